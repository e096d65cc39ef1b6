// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "TransferFolder.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace portal::TransferFolder {

QString path()
{
    const QString temp = portal::Paths::temporaryDirectory();
    if (temp.isEmpty())
        return {};
#ifdef Q_OS_UNIX
    const QString dir = QDir(temp).filePath(QStringLiteral("tarvok-portal-%1").arg(::getuid()));
    const QByteArray native = QFile::encodeName(dir);
    // EEXIST passes because the folder is normally left from an earlier call; what really stands
    // at that name is checked next.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    // lstat() does not follow links, so a link planted under this name fails the directory test
    // even when it points to a directory.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    // 077 picks the bits of group and others: 0755 gives 055 and is tightened to 0700, while 0700
    // gives 0 and needs no chmod.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return {};
    return dir;
#else
    const QString dir = QDir(temp).filePath(QStringLiteral("tarvok-portal"));
    return QDir().mkpath(dir) ? dir : QString();
#endif
}

void removeFilesOlderThan(const QDateTime &time)
{
    const QString dir = path();
    if (dir.isEmpty())
        return;
    // Subfolders are not listed. QDir::System is what brings in dangling links.
    const auto entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        // A dangling link has no time of its own worth keeping it for.
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid() || modified < time)
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace portal::TransferFolder
