// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace portal {

// What the listing needs to know about one picture or video file, read from its content.
struct PhotoMetadata {
    int pixelWidth = 0;  // as shown: a picture's EXIF orientation and a video's rotation applied
    int pixelHeight = 0;
    std::optional<QDateTime> creationDate; // absent when the content carries none
    double duration = 0.0;                 // seconds; 0 for pictures
};

// A picture through libexiv2: its size and EXIF DateTimeOriginal (with OffsetTimeOriginal when
// present, local time otherwise); a HEIF or AVIF file's size and EXIF block through libheif.
// Damaged or unknown files give what could be read, never throw.
// Safe on any thread.
PhotoMetadata readPictureMetadata(const QString &path);

// A video through FFmpeg's demuxers: size and rotation of its main video stream, the container's
// creation time and its duration. Safe on any thread.
PhotoMetadata readVideoMetadata(const QString &path);

} // namespace portal
