// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// Small file helpers the tests share: what a folder holds, a file's bytes, and a small disk of
// its own for full-disk cases.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sched.h>
#include <sys/mount.h>

namespace portal::test {

// Every file below root (hidden ones too), as sorted paths relative to it.
inline QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Mounts a tmpfs of `bytes` on `folder` in a mount namespace of the process's own, so nothing
// outside the test sees it. Needs root, and a process that runs no threads yet. Gives the reason
// when it cannot be done, nothing on success. Only a caller that is not root may skip; as root a
// reason here is a broken set-up (threads started too early, a mount refused) and fails the test.
inline std::optional<QString> mountSmallDisk(const QString &folder, qint64 bytes)
{
    const auto failed = [](const char *what) {
        return QString::fromLatin1(what) + QString::fromLocal8Bit(std::strerror(errno));
    };
    if (::unshare(CLONE_NEWNS) != 0)
        return failed("no private mount namespace: ");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("mounts cannot be made private: ");
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("portal-full-disk", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0)
        return failed("cannot mount a tmpfs: ");
    return std::nullopt;
}

} // namespace portal::test
