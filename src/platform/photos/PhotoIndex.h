// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PortalAsset.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

#include <sys/stat.h>

namespace portal {

// The listing of a folder-backed photo library and what it remembers between launches. A walk
// finds every picture and video under the root; what the listing needs of each file (type, size,
// dates, duration) is read from its content once and kept in an index file with the file's size
// and modification time, so later walks read again only files that changed.
// Used by one thread at a time.
class PhotoIndex {
public:
    struct File {
        QString path;
        PortalAsset asset;
    };

    // How a file or folder looked when the walk saw it; a folder's time moves when an entry is
    // added, removed or renamed.
    struct Stamp {
        qint64 size = -1;
        qint64 modifiedMs = 0;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };

    struct Listing {
        std::vector<File> files; // newest first
        QStringList folders;     // the root and every folder under it that was walked
        QStringList unsettled;   // empty or just-modified files that may still be being written,
                                 // most recently modified first, at most maxUnsettled
        QHash<QString, Stamp> stamps; // of every folder and unsettled file, as walked
    };

    PhotoIndex(QString root, QString indexFile);

    // Walks the tree. A set stop flag ends the walk early with what was found so far.
    Listing scan(const std::atomic<bool> &stop);

    // Reads the path afresh.
    static Stamp stampOf(const QString &path);
    static Stamp stampOf(const struct stat &st);

    // The media type a file name's extension says, unknown for anything else.
    static PortalAsset::MediaType typeForName(const QString &fileName);
    // The identifier of the file at this path relative to the root.
    static QString identifierFor(const QString &relativePath);

    // Files modified this recently may still be being written.
    static constexpr qint64 settlingMs = 5000;
    // A folder copied in makes many files young at once; watching every one of them would use up
    // the system's watches for little: the newest are the ones still being written.
    static constexpr int maxUnsettled = 256;

private:
    struct Entry {
        QString identifier;
        qint64 size = -1;
        qint64 modifiedMs = 0;
        PortalAsset::MediaType mediaType = PortalAsset::MediaType::unknown;
        qint32 pixelWidth = 0;
        qint32 pixelHeight = 0;
        bool hasDate = false;
        qint64 dateMs = 0;     // the creation date (or the file's time) as an instant
        qint32 offsetSeconds = 0; // the zone it was recorded in, seconds east of UTC
        double duration = 0.0;
    };

    void load();
    void save() const;
    static Entry read(const QString &path, PortalAsset::MediaType type, qint64 size, qint64 modifiedMs);
    static PortalAsset assetOf(const Entry &entry);

    QString m_root;
    QString m_indexFile;
    bool m_loaded = false;
    QHash<QString, Entry> m_entries; // by path relative to the root
};

} // namespace portal
