// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Originals.h"

#include "OffMain.h"
#include "Paths.h"
#include "PhotoLibrary.h"
#include "PortalLog.h"
#include "SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPromise>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <utility>

using portal::PhotoStore;

namespace portal::Originals {

namespace {

// Leaves room in a file name's 255 bytes for the UUID and its hyphen.
constexpr qsizetype maxTemporaryNameBytes = 200;

} // namespace

QString fallbackName()
{
    return QStringLiteral("Foto.jpg");
}

QString preferredExtension(const QString &typeIdentifier)
{
    if (typeIdentifier.isEmpty())
        return {};
    const QMimeType type = QMimeDatabase().mimeTypeForName(typeIdentifier);
    return type.isValid() ? type.preferredSuffix() : QString();
}

QString nameForType(const QString &name, const QString &typeIdentifier)
{
    const QString extension = preferredExtension(typeIdentifier);
    if (extension.isEmpty())
        return name;
    return portal::files::stem(name) + QLatin1Char('.') + extension;
}

std::optional<PhotoStore::Resource> videoResourceToCopy(const QList<PhotoStore::Resource> &resources)
{
    for (const auto &resource : resources)
        if (resource.type == PhotoStore::ResourceType::fullSizeVideo)
            return resource;
    for (const auto &resource : resources)
        if (resource.type == PhotoStore::ResourceType::video)
            return resource;
    return std::nullopt;
}

QString videoName(const QList<PhotoStore::Resource> &resources, const PhotoStore::Resource &chosen)
{
    for (const auto &resource : resources)
        if (resource.type == PhotoStore::ResourceType::video)
            return resource.originalFilename;
    return chosen.originalFilename;
}

Stored openStored(const QString &path)
{
    Stored stored;
    QString error;
    stored.source = portal::files::ByteSource::open(path, &error);
    if (!stored.source) {
        stored.error = error;
        return stored;
    }
    // The type the bytes show, whatever the name says, from their beginning (as much as the type
    // database looks at when it reads a file).
    constexpr qint64 headBytes = 16 * 1024;
    QByteArray head(qsizetype(std::min(headBytes, stored.source->size())), Qt::Uninitialized);
    if (!stored.source->read(0, head.size(), head.data()))
        head.clear();
    const QMimeType type = QMimeDatabase().mimeTypeForData(head);
    if (!head.isEmpty() && type.isValid() && !type.isDefault())
        stored.typeIdentifier = type.name();
    return stored;
}

QString temporaryName(const QUuid &id, const QString &name)
{
    QString safe = QFileInfo(name).fileName();
    if (safe.isEmpty() || safe == QStringLiteral(".") || safe == QStringLiteral("..")
        || QFile::encodeName(safe).size() > maxTemporaryNameBytes)
        safe = QStringLiteral("video");
    return id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') + safe;
}

} // namespace portal::Originals

namespace {

// The one answer of a request whose handler might be dropped without being called: dropping it
// answers with a null image, so a task waiting for it always resumes.
class ImageAnswer {
public:
    ImageAnswer() { m_promise.start(); }
    ~ImageAnswer() { give(QImage()); }
    ImageAnswer(const ImageAnswer &) = delete;
    ImageAnswer &operator=(const ImageAnswer &) = delete;

    QFuture<QImage> future() { return m_promise.future(); }
    void give(QImage image)
    {
        if (m_given)
            return;
        m_given = true;
        m_promise.addResult(std::move(image));
        m_promise.finish();
    }

private:
    QPromise<QImage> m_promise;
    bool m_given = false;
};

} // namespace

QCoro::Task<std::optional<QImage>> PhotoLibrary::preview(PortalAsset asset)
{
    auto answer = std::make_shared<ImageAnswer>();
    QFuture<QImage> delivered = answer->future();
    portal::PhotoImageManager::Options options;
    options.deliveryMode = portal::PhotoImageManager::DeliveryMode::highQualityFormat;
    options.networkAccessAllowed = true;
    // The answer lives only in the handler: the frame keeps none of it, so a dropped handler
    // still ends the wait.
    m_manager.requestImage(asset, QSize(800, 800), portal::PhotoImageManager::ContentMode::aspectFit, options,
                           [answer = std::move(answer)](QImage image) { answer->give(std::move(image)); });
    const QImage image = co_await delivered;
    if (image.isNull())
        co_return std::nullopt;
    co_return image;
}

QCoro::Task<std::optional<portal::Originals::Original>> PhotoLibrary::original(PortalAsset asset)
{
    if (asset.mediaType == PortalAsset::MediaType::video) {
        auto reading = originalVideo(asset);
        co_return co_await reading;
    }
    const QList<PhotoStore::Resource> resources = m_store.assetResources(asset.localIdentifier);
    const QString provisional = resources.isEmpty() ? portal::Originals::fallbackName() : resources.first().originalFilename;
    // Stored as a file: read in place as it is sent, never read into memory first.
    const QString storedPath = resources.isEmpty() ? QString() : m_store.resourceFile(resources.first());
    if (!storedPath.isEmpty()) {
        auto opening = portal::offMain([storedPath] { return portal::Originals::openStored(storedPath); });
        const portal::Originals::Stored stored = co_await opening;
        if (!stored.source || stored.source->isEmpty()) {
            plog("[Portal] no se pudo leer la foto:", stored.source ? storedPath + QStringLiteral(": archivo vacío") : stored.error);
            co_return std::nullopt;
        }
        co_return portal::Originals::Original{*stored.source, portal::Originals::nameForType(provisional, stored.typeIdentifier)};
    }
    auto requesting = m_store.requestImageData(asset.localIdentifier);
    const PhotoStore::ImageData delivered = co_await requesting;
    if (delivered.data.isEmpty()) {
        plog("[Portal] no se pudo leer la foto:", delivered.info);
        co_return std::nullopt;
    }
    co_return portal::Originals::Original{portal::files::ByteSource(delivered.data),
                                          portal::Originals::nameForType(provisional, delivered.typeIdentifier)};
}

QCoro::Task<std::optional<portal::Originals::Original>> PhotoLibrary::originalVideo(PortalAsset asset)
{
    const QList<PhotoStore::Resource> resources = m_store.assetResources(asset.localIdentifier);
    const std::optional<PhotoStore::Resource> chosen = portal::Originals::videoResourceToCopy(resources);
    if (!chosen)
        co_return std::nullopt;
    const QString name = portal::Originals::videoName(resources, *chosen);

    // Stored as a file: read in place as it is sent, never copied.
    const QString storedPath = m_store.resourceFile(*chosen);
    if (!storedPath.isEmpty()) {
        auto opening = portal::offMain([storedPath] { return portal::Originals::openStored(storedPath); });
        const portal::Originals::Stored stored = co_await opening;
        if (!stored.source) {
            plog("[Portal] no se pudo leer el video:", stored.error);
            co_return std::nullopt;
        }
        co_return portal::Originals::Original{*stored.source, name};
    }

    // Otherwise the library writes a copy, which is opened and then removed at once: the open
    // file keeps its bytes readable until the send lets go of them. The copy goes into a folder of its
    // own, closed to other users (the temporary directory is shared on a desktop), and the folder
    // goes with everything in it when this call ends, whatever happened.
    QTemporaryDir folder(QDir(portal::Paths::temporaryDirectory()).filePath(QStringLiteral("tarvok-portal-video-XXXXXX")));
    if (!folder.isValid()) {
        plog("[Portal] no se pudo leer el video:", folder.errorString());
        co_return std::nullopt;
    }
    const QString path = folder.filePath(portal::Originals::temporaryName(QUuid::createUuid(), name));
    auto writing = m_store.writeResourceData(*chosen, path);
    const PhotoStore::Outcome written = co_await writing;
    if (!written.ok) {
        plog("[Portal] no se pudo leer el video:", written.error);
        co_return std::nullopt;
    }
    auto opening = portal::offMain([path] {
        std::optional<portal::files::ByteSource> source = portal::files::ByteSource::open(path);
        QFile::remove(path);
        return source;
    });
    const std::optional<portal::files::ByteSource> source = co_await opening;
    if (!source)
        co_return std::nullopt;
    co_return portal::Originals::Original{*source, name};
}
