// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "DocumentList.h"

#include "FileThumbnail.h"
#include "OffMain.h"
#include "Paths.h"
#include "PortalLog.h"
#include "SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <vector>

namespace portal {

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

} // namespace

DocumentList::DocumentList(QObject *parent) : QObject(parent) {}

QString DocumentList::hint()
{
    return QStringLiteral("Toca el documento o mantenlo y aviéntalo");
}

QCoro::Task<> DocumentList::loadDocs()
{
    QPointer<DocumentList> self(this);
    const quint64 generation = ++m_loadsStarted;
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
    // Loads overlap (the screen appearing, a file from the Mac, an import): a listing that began
    // before one already shown would bring back a folder without the newer files.
    if (!self || generation < m_loadApplied)
        co_return;
    m_loadApplied = generation;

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
            else if (const auto copy = portal::files::copyInto(source, folder, QFileInfo(source).fileName()); !copy.name)
                failure = copy.error;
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

} // namespace portal
