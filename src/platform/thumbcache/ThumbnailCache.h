// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QImage>
#include <QString>

#include <optional>

// The thumbnail cache the desktop's file managers share: one PNG per original and size, named
// after the MD5 of the original's file URI and carrying that URI and the original's modification
// time, so a stale or foreign entry is recognised and made again. Safe on any thread.
namespace portal::thumbcache {

// The cache's size folders, each the longest side its pictures may have.
enum class Flavor { normal = 128, large = 256, xLarge = 512, xxLarge = 1024 };

inline int longestSide(Flavor flavor) { return int(flavor); }

// The smallest folder whose pictures have at least `side` pixels on their longer side; none past
// the largest.
std::optional<Flavor> flavorFor(int side);

// $XDG_CACHE_HOME/thumbnails, ~/.cache/thumbnails when that is unset or not absolute.
QString root();

// "file://" and the absolute path, percent-encoded.
QByteArray uriOf(const QString &path);

// Where the entry of that URI lives in that folder: the lower-case hex MD5 of the URI, ".png".
QString entryPath(const QByteArray &uri, Flavor flavor);

// What an entry records of its original to tell whether it still holds.
struct Stamp {
    qint64 mtime = 0; // modification time in whole seconds
    qint64 size = 0;  // bytes
};

// The original's stamp as it is now; none when the file cannot be looked at.
std::optional<Stamp> stampOf(const QString &path);

// The entry of the file at path, when its recorded URI and modification time (and size, when it
// records one) are those of stamp, which the caller read before deciding anything. Null
// otherwise: a missing, damaged, stale or foreign entry. The original itself is never opened.
QImage read(const QString &path, Flavor flavor, const Stamp &stamp);

// Writes the entry for the original at path (thumbnail at most the flavour's size, never more
// than the original): a private PNG written aside in the same folder and renamed over any older
// entry, folders made private. stamp is the original's, read before the picture was made, so a
// file changed meanwhile leaves a stale entry rather than a wrong one. False when nothing was
// written; files inside the cache itself are never given entries.
bool write(const QString &path, Flavor flavor, const Stamp &stamp, const QImage &thumbnail);

} // namespace portal::thumbcache
