// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PhotoMetadata.h"

// libexiv2 0.27 hands its images out as std::auto_ptr, deprecated since C++11.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "HeifImage.h"
#include "VideoInput.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <memory>
#include <mutex>

namespace portal {

namespace {

std::mutex xmpMutex;

void lockXmp(void *data, bool lock)
{
    auto *mutex = static_cast<std::mutex *>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

void prepareExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged files are expected in a photo library; their complaints would only clutter
        // the output.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The XMP toolkit is shared state; readers on several threads take turns through it.
        Exiv2::XmpParser::initialize(lockXmp, &xmpMutex);
        // HEIF and AVIF (a phone's own pictures) are read only when asked for.
        Exiv2::enableBMFF(true);
    });
}

QString exifText(const Exiv2::ExifData &exif, const char *key)
{
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end())
        return {};
    return QString::fromStdString(found->toString()).trimmed();
}

// "2024:01:05 15:04:00" with an optional "+01:00"; cameras that never had their clock set write
// zeros, which give no date.
std::optional<QDateTime> exifDate(const QString &stamp, const QString &offset)
{
    const QString text = stamp.left(19);
    QDateTime local = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!local.isValid())
        local = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!local.isValid())
        return std::nullopt;
    static const QRegularExpression offsetPattern(QStringLiteral("^([+-])(\\d\\d):(\\d\\d)$"));
    const QRegularExpressionMatch match = offsetPattern.match(offset);
    if (match.hasMatch()) {
        const int seconds = (match.captured(2).toInt() * 60 + match.captured(3).toInt()) * 60;
        const int signedSeconds = match.captured(1) == QLatin1String("-") ? -seconds : seconds;
        if (std::abs(signedSeconds) <= 14 * 3600)
            return QDateTime(local.date(), local.time(), QTimeZone(signedSeconds));
    }
    return local; // the camera's wall clock, taken as this machine's local time
}

std::optional<QDateTime> containerDate(const AVFormatContext *input, const AVStream *stream)
{
    const AVDictionaryEntry *entry = av_dict_get(input->metadata, "creation_time", nullptr, 0);
    if (!entry && stream)
        entry = av_dict_get(stream->metadata, "creation_time", nullptr, 0);
    if (!entry || !entry->value)
        return std::nullopt;
    QString text = QString::fromUtf8(entry->value).trimmed();
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid()) {
        // Six fractional digits ("...00.000000Z") are more than Qt's parser takes.
        static const QRegularExpression fraction(QStringLiteral("\\.\\d+"));
        when = QDateTime::fromString(text.remove(fraction), Qt::ISODate);
    }
    // An unset container time reads as the epoch of its format (1904 or 1970).
    if (!when.isValid() || when.toMSecsSinceEpoch() <= 0)
        return std::nullopt;
    return when;
}

std::optional<QDateTime> creationDateOf(const Exiv2::ExifData &exif)
{
    return exifDate(exifText(exif, "Exif.Photo.DateTimeOriginal"), exifText(exif, "Exif.Photo.OffsetTimeOriginal"));
}

// libexiv2 0.27 does not reliably reach the EXIF block of a HEIF file; libheif finds it and gives
// the size with the container's rotation applied. The block's own orientation tag is not applied:
// the container's rotation is the one that counts there.
PhotoMetadata readHeifMetadata(const QString &path)
{
    PhotoMetadata metadata;
    const std::optional<heif::Info> info = heif::readInfo(path);
    if (!info)
        return metadata;
    metadata.pixelWidth = info->shown.width();
    metadata.pixelHeight = info->shown.height();
    if (info->exif.isEmpty())
        return metadata;
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte *>(info->exif.constData()),
                                  uint32_t(info->exif.size()));
        metadata.creationDate = creationDateOf(exif);
    } catch (...) {
        // A damaged block gives no date.
    }
    return metadata;
}

} // namespace

PhotoMetadata readPictureMetadata(const QString &path)
{
    prepareExiv2();
    if (heif::isHeifFile(path))
        return readHeifMetadata(path);
    PhotoMetadata metadata;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString(), false);
        if (!image.get())
            return metadata;
        image->readMetadata();
        metadata.pixelWidth = std::max(0, image->pixelWidth());
        metadata.pixelHeight = std::max(0, image->pixelHeight());
        const Exiv2::ExifData &exif = image->exifData();
        if (!exif.empty()) {
            bool isNumber = false;
            const int orientation = exifText(exif, "Exif.Image.Orientation").toInt(&isNumber);
            // Orientations 5 to 8 turn the picture a quarter: it shows with its sides swapped.
            if (isNumber && orientation >= 5 && orientation <= 8)
                std::swap(metadata.pixelWidth, metadata.pixelHeight);
            metadata.creationDate = creationDateOf(exif);
        }
    } catch (...) {
        // libexiv2 reports unreadable and damaged files by throwing; whatever was read stays.
    }
    return metadata;
}

PhotoMetadata readVideoMetadata(const QString &path)
{
    PhotoMetadata metadata;
    const video::Input input = video::openInput(path);
    if (!input)
        return metadata;
    int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Containers with a full header (MPEG-4, QuickTime, Matroska) answer without reading
    // packets; the others need a look at the stream first.
    if (index < 0 || input->streams[index]->codecpar->width <= 0 || input->duration == AV_NOPTS_VALUE) {
        if (avformat_find_stream_info(input.get(), nullptr) >= 0)
            index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    const AVStream *stream = index >= 0 ? input->streams[index] : nullptr;
    if (stream) {
        metadata.pixelWidth = std::max(0, stream->codecpar->width);
        metadata.pixelHeight = std::max(0, stream->codecpar->height);
        if (video::displayRotation(stream) % 180 != 0)
            std::swap(metadata.pixelWidth, metadata.pixelHeight);
    }
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        metadata.duration = double(input->duration) / AV_TIME_BASE;
    else if (stream && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        metadata.duration = double(stream->duration) * av_q2d(stream->time_base);
    metadata.creationDate = containerDate(input.get(), stream);
    return metadata;
}

} // namespace portal

#pragma GCC diagnostic pop
