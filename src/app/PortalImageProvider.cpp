// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalImageProvider.h"

#include "PhotoLibrary.h"
#include "PortalItemModel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace portal {

namespace {

// Serves pictures to QML by address. A request is split into a kind and a key, the kind picks a
// registered lookup, and that lookup is queued to the application's thread while the caller gets a
// pending response at once. The answer comes back through a callback that scales the picture and
// completes the response. The grid's lookup tries the item lists' own pictures first, then the
// library's kept thumbnails, and otherwise waits for one to load. The table of lookups is shared
// between threads, so a lock guards it.
class Response final : public QQuickImageResponse {
public:
    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

    void finish(QImage image, QString error = {})
    {
        m_image = std::move(image);
        // Tests the member because the argument has been moved from; a null picture without a
        // reason still gets an error text.
        m_error = m_image.isNull() && error.isEmpty() ? QStringLiteral("no picture") : std::move(error);
        Q_EMIT finished();
    }

private:
    QImage m_image;
    QString m_error;
};

// Fits within the size and keeps the proportions: 400x300 asked for at 200x200 becomes 200x150. If
// either side is zero or negative the picture stays as it is.
QImage fitted(QImage image, QSize requested)
{
    if (image.isNull() || !requested.isValid() || requested.isEmpty())
        return image;
    return image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

void PortalImageProvider::setLookup(const QString &kind, Lookup lookup)
{
    QWriteLocker locker(&m_lock);
    m_lookups.insert(kind, std::move(lookup));
}

QQuickImageResponse *PortalImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new Response;
    const qsizetype slash = id.indexOf(u'/');
    const QString kind = slash < 0 ? id : id.left(slash);
    // Only the first slash separates, and the key is decoded after the split: "item/a%2Fb" gives
    // kind "item" and key "a/b".
    const QString key = slash < 0 ? QString() : QUrl::fromPercentEncoding(id.mid(slash + 1).toUtf8());
    Lookup lookup;
    {
        QReadLocker locker(&m_lock);
        // Copied out so the lock is not held while the lookup runs; an unregistered kind yields an
        // empty function.
        lookup = m_lookups.value(kind);
    }
    if (!lookup || key.isEmpty()) {
        // Queued because the engine can connect to finished() only once it has the returned
        // response.
        QMetaObject::invokeMethod(response, [response, id] {
            response->finish({}, QStringLiteral("unknown picture: ") + id);
        }, Qt::QueuedConnection);
        return response;
    }
    // The engine may drop the response before the answer comes; the pointer notices.
    QPointer<Response> target(response);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [lookup, key, requestedSize, target] {
        lookup(key, requestedSize, [target, requestedSize](QImage image) {
            if (target)
                target->finish(fitted(std::move(image), requestedSize));
        });
    }, Qt::QueuedConnection);
    return response;
}

PortalImageProvider::Lookup PortalImageProvider::items(PhotoLibrary *library, QList<portal::PortalItemModel *> lists)
{
    QPointer<PhotoLibrary> guardLibrary(library);
    QList<QPointer<portal::PortalItemModel>> guardLists;
    for (portal::PortalItemModel *list : lists)
        guardLists.append(list);
    return [guardLibrary, guardLists](const QString &id, QSize requestedSize, Done done) {
        for (const QPointer<portal::PortalItemModel> &list : guardLists) {
            if (!list)
                continue;
            // An item without a picture of its own falls through to the library.
            if (const std::optional<PortalItem> item = list->item(id); item && !item->sampleImage.isNull()) {
                done(item->sampleImage);
                return;
            }
        }
        PhotoLibrary *photos = guardLibrary.data();
        if (!photos) {
            done({});
            return;
        }
        const auto asset = std::find_if(photos->assets().cbegin(), photos->assets().cend(),
                                        [&id](const PortalAsset &candidate) { return candidate.localIdentifier == id; });
        if (asset == photos->assets().cend()) {
            done({});
            return;
        }
        if (const auto kept = photos->thumbs().constFind(id); kept != photos->thumbs().cend()) {
            done(*kept);
            return;
        }
        // Wait for the library's thumbnail; the connection goes with its first answer.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(photos, &PhotoLibrary::thumbsChanged, photos,
                                       [photos, id, done, connection](const QString &changed) {
            if (changed != id)
                return;
            // Disconnected before answering, so later changes to this thumbnail cannot answer
            // again.
            QObject::disconnect(*connection);
            done(photos->thumbs().value(id));
        });
        const int side = requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height()) : 0;
        // loadThumb works in points at the screen's scale; the requested size is in pixels.
        const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        // At scale 2, a 300x200 request loads 150 points; with no size it loads 120. The signal is
        // already connected, so even an immediate answer is caught.
        photos->loadThumb(*asset, side > 0 ? side / scale : 120.0);
    };
}

} // namespace portal
