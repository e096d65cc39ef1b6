// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

// The small JPEG that goes with every transfer: at most maxSide pixels on its longer side, quality
// 0.7, never enlarged. Empty bytes when there is nothing to encode. Safe on any thread.
QByteArray portalThumbnail(const QImage &image, int maxSide);

// The same from an encoded picture, read through Qt's image readers with its EXIF orientation
// applied (HEIF and AVIF through libheif, with the container's orientation). A JPEG is decoded straight at a reduced scale instead of at full size first.
QByteArray portalThumbnailFromFile(const QString &path, int maxSide);
QByteArray portalThumbnailFromData(const QByteArray &encoded, int maxSide);

namespace portal::thumbnail {

// size shrunk by min(maxSide / longer side, 1); every side at least one pixel. Empty when size
// is empty or maxSide is not positive.
QSize fitted(QSize size, int maxSide);

// Reads a picture no larger than maxSide on its longer side (decoding at reduced scale where the
// format allows it, from a HEIF's embedded thumbnail when that is big enough), orientation
// applied. Null on failure. shown, when given, gets the whole picture's size as shown.
QImage readFitted(QIODevice *device, int maxSide, QSize *shown = nullptr);

// The picture a peer's thumbnail frame carries, for showing: JPEG or PNG only (told by its first
// bytes, never by the installed readers' guesses), refused without decoding when its header
// announces more than maxReceivedPixels, brought within maxSide. Null for anything else, and when
// memory runs out. Meant to run off the main thread.
inline constexpr qint64 maxReceivedPixels = 4096LL * 4096;
QImage decodeReceived(const QByteArray &frame, int maxSide);

// What a file sent from here travels with: its picture's shown aspect (width over height) and
// its JPEG thumbnail, at most the protocol's thumbnail side; aspect 1 and no thumbnail for a
// file that is no picture.
struct TransferPicture {
    double aspect = 1.0;
    QByteArray jpeg;
};
TransferPicture transferPictureOf(const QString &path);

QByteArray encodeJpeg(const QImage &image, int quality);

} // namespace portal::thumbnail
