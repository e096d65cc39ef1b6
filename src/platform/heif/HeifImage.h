// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

// HEIF and AVIF pictures through libheif, which Qt's image readers do not know. Safe on any
// thread.
namespace portal::heif {

// Whether the bytes that start a file (a few hundred are plenty) are a HEIF or AVIF file.
bool isHeif(const QByteArray &head);
bool isHeifFile(const QString &path);

// Pictures are refused above these sizes before anything is decoded: a file of a few hundred
// bytes may announce a picture that would take gigabytes to hold, and it is read again at every
// start while it stays in the library. An embedded thumbnail that large is no thumbnail.
inline constexpr qint64 maxPixels = 100'000'000;
inline constexpr qint64 maxThumbnailPixels = 4'000'000;

// Given the picture's size as shown, the size wanted (at most that size).
using TargetFor = std::function<QSize(QSize shown)>;

// The primary picture with the container's rotation and mirroring applied, brought to the size
// targetFor asks for. The embedded thumbnail is decoded instead when it has at least that many
// pixels and the same shape. Null when the file cannot be read, when the picture is larger than
// maxPixels (targetFor is then not asked), or when memory runs out.
QImage read(const QString &path, const TargetFor &targetFor);
QImage read(const QByteArray &data, const TargetFor &targetFor);

struct Info {
    QSize shown;     // the primary picture's size, rotation applied
    QByteArray exif; // the EXIF block from its TIFF header on; empty when there is none
};

// What the listing needs, without decoding any picture. Empty when the file is not readable.
std::optional<Info> readInfo(const QString &path);

} // namespace portal::heif
