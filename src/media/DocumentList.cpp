#include "DocumentList.h"

#include "FileThumbnail.h"
#include "OffMain.h"
#include "Paths.h"
#include "PortalLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

struct Entry {
    QString path;
    QString name;
    qint64 size = -1;
    QDateTime modified; // invalid when it could not be read
};

// Regular files (and links to them) only: no folders, no hidden files, no sockets or FIFOs.
std::vector<Entry> listDocuments(const QString &folder)
{
    std::vector<Entry> entries;
    if (folder.isEmpty())
        return entries;
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : infos) {
        if (!info.isFile())
            continue;
        entries.push_back({info.absoluteFilePath(), info.fileName(), info.size(),
                           info.lastModified()});
    }
    // Newest first; an unreadable date counts as the distant past. Names settle ties.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.modified.isValid() != b.modified.isValid())
            return a.modified.isValid();
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.name < b.name;
    });
    return entries;
}

QString numberedName(const QString &name, int counter)
{
    const QString suffix = FileThumbnail::extension(name);
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    QString numbered = base + QLatin1Char(' ') + QString::number(counter);
    if (!suffix.isEmpty())
        numbered += QLatin1Char('.') + suffix;
    return numbered;
}

bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Copies into a hidden file first and renames it to the first free name, so the listing never
// shows a half-copied file and a name taken meanwhile is skipped instead of replaced.
// Returns the reason when the copy failed.
std::optional<QString> copyInto(const QDir &folder, const QString &source, const QString &name)
{
    if (!QFileInfo(source).isFile())
        return QStringLiteral("%1: no es un archivo").arg(source);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(source, in.errorString());
    QFile out(folder.filePath(QStringLiteral(".partial-") + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("%1: %2").arg(folder.path(), out.errorString());
    QString failure;
    while (failure.isEmpty() && !in.atEnd()) {
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty())
            failure = in.errorString();
        else if (out.write(block) != block.size())
            failure = out.errorString();
    }
    out.close();
    if (failure.isEmpty() && out.error() != QFileDevice::NoError)
        failure = out.errorString();
    if (!failure.isEmpty()) {
        out.remove();
        return QStringLiteral("%1: %2").arg(source, failure);
    }
    QString destination = folder.filePath(name);
    for (int counter = 2;; ++counter) {
        if (!occupied(destination)) {
            // rename never replaces a file; when it fails on a free name, something else is wrong.
            if (out.rename(destination))
                return std::nullopt;
            if (!occupied(destination)) {
                failure = out.errorString();
                out.remove();
                return QStringLiteral("%1: %2").arg(destination, failure);
            }
        }
        destination = folder.filePath(numberedName(name, counter));
    }
}

} // namespace

DocumentList::DocumentList(QObject *parent) : QObject(parent) {}

QString DocumentList::hint()
{
    return QStringLiteral("Toca el documento o mantenlo y aviéntalo");
}

QCoro::Task<> DocumentList::loadDocs()
{
    QPointer<DocumentList> self(this);
    const QString folder = portal::Paths::documentsDirectory();
    // Awaited by name: GCC 12 mishandles temporaries inside a co_await expression.
    auto listing = portal::offMain([folder] { return listDocuments(folder); });
    const std::vector<Entry> entries = co_await listing;
    if (!self)
        co_return;

    // Every picture that cannot be reused is started at once; the pool makes them side by side
    // and they are collected in list order.
    struct Pending {
        PortalItem item;
        Source source;
        std::optional<QCoro::Task<QImage>> picture;
    };
    QHash<QString, QImage> shown;
    for (const PortalItem &item : std::as_const(m_docs))
        shown.insert(item.id, item.sampleImage);
    std::vector<Pending> pending;
    pending.reserve(entries.size());
    for (const Entry &entry : entries) {
        Pending next;
        next.item.id = QStringLiteral("doc-") + entry.name;
        next.item.label = QStringLiteral("Documento, ") + entry.name;
        next.item.fileURL = QUrl::fromLocalFile(entry.path);
        next.source = Source{entry.size, entry.modified};
        const QImage known = shown.value(next.item.id);
        const auto seen = m_sources.find(next.item.id);
        if (!known.isNull() && seen != m_sources.end() && seen->second == next.source)
            next.item.sampleImage = known;
        else
            next.picture = FileThumbnail::make(next.item.fileURL);
        pending.push_back(std::move(next));
    }

    QList<PortalItem> docs;
    std::map<QString, Source> sources;
    for (Pending &entry : pending) {
        if (entry.picture) {
            QCoro::Task<QImage> &picture = *entry.picture;
            entry.item.sampleImage = co_await picture;
        }
        sources[entry.item.id] = entry.source;
        docs.append(std::move(entry.item));
    }
    if (!self)
        co_return;

    plog("[Portal] documentos:", docs.size());
    m_docs = std::move(docs);
    m_items.setItems(m_docs);
    m_sources = std::move(sources);
    Q_EMIT docsChanged();
}

QCoro::Task<> DocumentList::addDocs(QList<QUrl> urls)
{
    QPointer<DocumentList> self(this);
    const QString folder = portal::Paths::documentsDirectory();
    auto copying = portal::offMain([folder, urls] {
        for (const QUrl &url : urls) {
            const QString source = url.isLocalFile() ? url.toLocalFile() : QString();
            std::optional<QString> failure;
            if (folder.isEmpty())
                failure = QStringLiteral("no hay carpeta de documentos");
            else if (source.isEmpty())
                failure = QStringLiteral("%1: no es un archivo local").arg(url.toString());
            else
                failure = copyInto(QDir(folder), source, QFileInfo(source).fileName());
            if (failure)
                plog("[Portal] no se pudo copiar:", *failure);
        }
    });
    co_await copying;
    if (!self)
        co_return;
    auto loading = loadDocs();
    co_await loading;
    if (!self)
        co_return;
    if (!urls.isEmpty())
        Q_EMIT toast(hint());
}
