#include "PortalSave.h"

#include "FileTypes.h"
#include "Paths.h"
#include "PortalLog.h"
#include "PortalProtocol.h"
#include "SafeFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace portal::PortalSave {

namespace {

std::optional<QString> copyToDocuments(const QString &source, const QString &name)
{
    const QString folder = portal::Paths::documentsDirectory();
    if (folder.isEmpty())
        return std::nullopt;
    if (!portal::files::copyInto(source, folder, name).name)
        return std::nullopt;
    return documentsPlace();
}

} // namespace

QString photosPlace()
{
    return QStringLiteral("Fotos");
}

QString documentsPlace()
{
    return QStringLiteral("Archivos");
}

QCoro::Task<std::optional<QString>> save(QUrl url, QString name, portal::PhotoStore &photos)
{
    const QString source = url.toLocalFile();
    if (source.isEmpty())
        co_return std::nullopt;
    const QString safe = portal::files::safeName(name, portal::files::phoneNames);
    const portal::FileTypes::Kind kind = portal::FileTypes::kindForExtension(portal::files::extension(safe));
    if (kind != portal::FileTypes::Kind::other) {
        // The library needs the extension, which the temporary file lacks. A failed copy makes the
        // change fail, and the documents folder is tried.
        const QString sibling = QFileInfo(source).dir().filePath(
            PortalProtocol::uuidText(QUuid::createUuid()) + QLatin1Char('-') + safe);
        QFile::copy(source, sibling);
        portal::PhotoStore::CreationRequest request{
            kind == portal::FileTypes::Kind::movie ? portal::PhotoStore::ResourceType::video
                                           : portal::PhotoStore::ResourceType::photo,
            sibling, QDateTime::currentDateTime(), safe};
        // Awaited by name: GCC 12 mishandles temporaries inside a co_await expression.
        auto change = photos.performChanges(std::move(request));
        const auto outcome = co_await std::move(change);
        QFile::remove(sibling);
        if (outcome.ok)
            co_return photosPlace();
        plog("[Portal] no se pudo guardar en Fotos:", outcome.error);
    }
    co_return copyToDocuments(source, safe);
}

} // namespace portal::PortalSave
