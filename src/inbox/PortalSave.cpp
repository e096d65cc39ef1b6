#include "PortalSave.h"

#include "FileTypes.h"
#include "Paths.h"
#include "PortalLog.h"
#include "PortalProtocol.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace PortalSave {

namespace {

// Leaves room under the usual 255-byte limit for " 12" and for the 37-character prefix of the
// library's sibling copy.
constexpr qsizetype maxNameBytes = 200;
constexpr qsizetype maxKeptExtension = 16;

// The longest start of text that fits in the given UTF-8 bytes, never splitting a character.
QString leadingWithin(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const qsizetype width = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

bool taken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::optional<QString> copyToDocuments(const QString &source, const QString &name)
{
    const QString folder = portal::Paths::documentsDirectory();
    if (folder.isEmpty())
        return std::nullopt;
    const QDir dir(folder);
    const QString stem = FileTypes::stem(name);
    const QString extension = FileTypes::extension(name);
    QString candidate = dir.filePath(name);
    for (int counter = 2;; ++counter) {
        if (!taken(candidate)) {
            if (QFile::copy(source, candidate))
                return documentsPlace();
            return std::nullopt;
        }
        QString next = stem + QLatin1Char(' ') + QString::number(counter);
        if (!extension.isEmpty())
            next += QLatin1Char('.') + extension;
        candidate = dir.filePath(next);
    }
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

QString safeName(const QString &name)
{
    QString safe = name;
    for (QChar &c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('-');
    }
    if (safe.isEmpty() || safe == QStringLiteral(".") || safe == QStringLiteral(".."))
        return QStringLiteral("archivo");
    if (safe.toUtf8().size() <= maxNameBytes)
        return safe;
    const QString extension = FileTypes::extension(safe);
    if (extension.isEmpty() || extension.size() > maxKeptExtension)
        return leadingWithin(safe, maxNameBytes);
    const QString suffix = QLatin1Char('.') + extension;
    return leadingWithin(FileTypes::stem(safe), maxNameBytes - suffix.toUtf8().size()) + suffix;
}

QCoro::Task<std::optional<QString>> save(QUrl url, QString name, portal::PhotoStore &photos)
{
    const QString source = url.toLocalFile();
    if (source.isEmpty())
        co_return std::nullopt;
    const QString safe = safeName(name);
    const FileTypes::Kind kind = FileTypes::kindForExtension(FileTypes::extension(safe));
    if (kind != FileTypes::Kind::other) {
        // The library needs the extension, which the temporary file lacks. A failed copy makes the
        // change fail, and the documents folder is tried.
        const QString sibling = QFileInfo(source).dir().filePath(
            PortalProtocol::uuidText(QUuid::createUuid()) + QLatin1Char('-') + safe);
        QFile::copy(source, sibling);
        portal::PhotoStore::CreationRequest request{
            kind == FileTypes::Kind::movie ? portal::PhotoStore::ResourceType::video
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

} // namespace PortalSave
