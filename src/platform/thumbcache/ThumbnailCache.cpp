// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "ThumbnailCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portal::thumbcache {

namespace {

const char *folderName(Flavor flavor)
{
    switch (flavor) {
    case Flavor::normal:
        return "normal";
    case Flavor::large:
        return "large";
    case Flavor::xLarge:
        return "x-large";
    case Flavor::xxLarge:
        return "xx-large";
    }
    return "normal";
}

const QString uriKey = QStringLiteral("Thumb::URI");
const QString mtimeKey = QStringLiteral("Thumb::MTime");

// Whether a folder of the cache is this user's own and closed to everyone else, itself and not a
// link. Anyone else who could write there could plant pictures for us, or links to read through.
bool isPrivateFolder(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// A folder of the cache, made private when this creates it. An existing one is used only when it
// is private already: it belongs to whoever made it first (the file manager, usually).
bool makePrivateFolder(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateFolder(path);
}

// Entries are small pictures; anything far larger is not one of them.
constexpr qint64 largestEntry = 32 * 1024 * 1024;

const QString sizeKey = QStringLiteral("Thumb::Size");

// Times are whole seconds, so a file replaced within the second it was listed keeps its time;
// its size, when the entry records it, usually tells.
bool matches(const QImage &entry, const QByteArray &uri, const Stamp &stamp)
{
    bool isNumber = false;
    const qint64 recorded = entry.text(mtimeKey).trimmed().toLongLong(&isNumber);
    if (entry.text(uriKey) != QString::fromUtf8(uri) || !isNumber || recorded != stamp.mtime)
        return false;
    const QString size = entry.text(sizeKey).trimmed();
    return size.isEmpty() || size.toLongLong() == stamp.size;
}

} // namespace

std::optional<Flavor> flavorFor(int side)
{
    for (const Flavor flavor : {Flavor::normal, Flavor::large, Flavor::xLarge, Flavor::xxLarge}) {
        if (side <= longestSide(flavor))
            return flavor;
    }
    return std::nullopt;
}

QString root()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(cache + QStringLiteral("/thumbnails"));
}

QByteArray uriOf(const QString &path)
{
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toEncoded();
}

QString entryPath(const QByteArray &uri, Flavor flavor)
{
    const QByteArray name = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex();
    return root() + QLatin1Char('/') + QLatin1String(folderName(flavor)) + QLatin1Char('/') +
           QString::fromLatin1(name) + QStringLiteral(".png");
}

std::optional<Stamp> stampOf(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return Stamp{qint64(status.st_mtime), qint64(status.st_size)};
}

QImage read(const QString &path, Flavor flavor, const Stamp &stamp)
{
    const QByteArray uri = uriOf(path);
    const QString folder = root() + QLatin1Char('/') + QLatin1String(folderName(flavor));
    if (!isPrivateFolder(root()) || !isPrivateFolder(folder))
        return {};
    // Opened here, so a missing entry is one failed open rather than a probe of every suffix. A
    // link is not followed, and a pipe or device put in its place neither blocks nor is read.
    const int descriptor = ::open(QFile::encodeName(entryPath(uri, flavor)).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    QFile entry;
    if (!entry.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return {};
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > largestEntry)
        return {};
    // The recorded fields come with the picture: Qt's reader hands keys with "::" in them over
    // only as the decoded image's text, whatever kind of text chunk holds them.
    QImageReader reader(&entry, "png");
    reader.setDecideFormatFromContent(false);
    // The header's size first: a picture larger than its folder allows is not decoded at all.
    const QSize announced = reader.size();
    if (!announced.isValid() || std::max(announced.width(), announced.height()) > longestSide(flavor))
        return {};
    const QImage image = reader.read();
    if (image.isNull() || !matches(image, uri, stamp))
        return {};
    if (std::max(image.width(), image.height()) > longestSide(flavor))
        return {};
    return image;
}

bool write(const QString &path, Flavor flavor, const Stamp &stamp, const QImage &thumbnail)
{
    if (thumbnail.isNull() || std::max(thumbnail.width(), thumbnail.height()) > longestSide(flavor))
        return false;
    const QString cache = root();
    const QString original = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (original.startsWith(cache + QLatin1Char('/')))
        return false;
    const QString folder = cache + QLatin1Char('/') + QLatin1String(folderName(flavor));
    if (!QDir().mkpath(QFileInfo(cache).path()) || !makePrivateFolder(cache) || !makePrivateFolder(folder))
        return false;

    const QByteArray uri = uriOf(path);
    // Written aside under a hidden name in the same folder, then renamed over the entry, so a
    // reader never sees half a file. QTemporaryFile makes it readable by its owner only.
    QTemporaryFile aside(folder + QStringLiteral("/.tarvok-portal-XXXXXX.png"));
    if (!aside.open())
        return false;
    QImage bitmap = thumbnail;
    bitmap.setDevicePixelRatio(1.0);
    // Set on the image: QImageWriter::setText would split "Thumb::URI" at its first colon.
    bitmap.setText(uriKey, QString::fromUtf8(uri));
    bitmap.setText(mtimeKey, QString::number(stamp.mtime));
    bitmap.setText(sizeKey, QString::number(stamp.size));
    bitmap.setText(QStringLiteral("Software"), QStringLiteral("Tarvok Portal"));
    QImageWriter writer(&aside, "png");
    // A middling deflate level: entries are small, and a thumbnail is written while someone waits.
    writer.setQuality(50);
    if (!writer.write(bitmap) || !aside.flush())
        return false;
    if (std::rename(QFile::encodeName(aside.fileName()).constData(),
                    QFile::encodeName(entryPath(uri, flavor)).constData()) != 0)
        return false;
    aside.setAutoRemove(false);
    return true;
}

} // namespace portal::thumbcache
