// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalThumbnail.h"

#include "HeifImage.h"
#include "PortalProtocol.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <new>
#include <cmath>

namespace portal::thumbnail {

QSize fitted(QSize size, int maxSide)
{
    if (size.isEmpty() || maxSide <= 0)
        return {};
    const double factor = std::min(double(maxSide) / double(std::max(size.width(), size.height())), 1.0);
    return {std::max(1, int(std::lround(size.width() * factor))),
            std::max(1, int(std::lround(size.height() * factor)))};
}

QImage readFitted(QIODevice *device, int maxSide, QSize *shown)
{
    // Qt has no reader for a phone's own format: libheif reads it, from the file itself when
    // there is one (it then reads only the parts it needs).
    if (heif::isHeif(device->peek(256))) {
        const auto fit = [maxSide, shown](QSize size) {
            if (shown)
                *shown = size;
            return fitted(size, maxSide);
        };
        if (auto *file = qobject_cast<QFile *>(device); file && !file->fileName().isEmpty())
            return heif::read(file->fileName(), fit);
        return heif::read(device->readAll(), fit);
    }
    QImageReader reader(device);
    reader.setAutoTransform(true);
    // The stored size, before the orientation is applied; the bound is the same either way.
    const QSize stored = reader.size();
    if (stored.isValid()) {
        const QSize target = fitted(stored, maxSide);
        if (target.isEmpty())
            return {};
        // Qt's JPEG reader passes the scaled size on to libjpeg, which then decodes at a reduced
        // scale instead of building the full picture first.
        if (target != stored)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (shown) {
        *shown = stored.isValid() ? stored : image.size();
        if (stored.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
            shown->transpose();
    }
    const QSize target = fitted(image.size(), maxSide);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage decodeReceived(const QByteArray &frame, int maxSide)
{
    const char *format = frame.startsWith("\xFF\xD8\xFF")                       ? "jpeg"
                         : frame.startsWith("\x89PNG\r\n\x1A\n") ? "png"
                                                                             : nullptr;
    if (!format)
        return {};
    try {
        QBuffer buffer;
        buffer.setData(frame);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setDecideFormatFromContent(false);
        const QSize stored = reader.size();
        if (!stored.isValid() || qint64(stored.width()) * stored.height() > maxReceivedPixels)
            return {};
        const QSize target = fitted(stored, maxSide);
        if (target.isEmpty())
            return {};
        if (target != stored)
            reader.setScaledSize(target);
        return reader.read();
    } catch (const std::bad_alloc &) {
        return {};
    }
}

QByteArray encodeJpeg(const QImage &image, int quality)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    // JPEG has no transparency: transparent parts come out black, as the platform's encoder does.
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace portal::thumbnail

namespace {

constexpr int jpegQuality = 70;

} // namespace

QByteArray portalThumbnail(const QImage &image, int maxSide)
{
    if (image.isNull())
        return {};
    // Pixels, not points: the bound is on the bytes that travel, whatever the picture's scale.
    const QSize target = portal::thumbnail::fitted(image.size(), maxSide);
    if (target.isEmpty())
        return {};
    QImage bitmap = target == image.size()
        ? image
        : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    bitmap.setDevicePixelRatio(1.0);
    return portal::thumbnail::encodeJpeg(bitmap, jpegQuality);
}

QByteArray portalThumbnailFromFile(const QString &path, int maxSide)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return portal::thumbnail::encodeJpeg(portal::thumbnail::readFitted(&file, maxSide), jpegQuality);
}

portal::thumbnail::TransferPicture portal::thumbnail::transferPictureOf(const QString &path)
{
    QFile file(path);
    QSize shown;
    const QImage image = file.open(QIODevice::ReadOnly)
        ? readFitted(&file, PortalProtocol::thumbnailSide, &shown)
        : QImage();
    if (image.isNull() || shown.isEmpty())
        return {};
    return {double(shown.width()) / double(shown.height()),
            encodeJpeg(image.convertToFormat(QImage::Format_RGB32), jpegQuality)};
}

QByteArray portalThumbnailFromData(const QByteArray &encoded, int maxSide)
{
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    return portal::thumbnail::encodeJpeg(portal::thumbnail::readFitted(&buffer, maxSide), jpegQuality);
}
