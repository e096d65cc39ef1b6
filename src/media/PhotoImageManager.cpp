// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PhotoImageManager.h"

#include "HeifImage.h"
#include "OffMain.h"
#include "PhotoStore.h"
#include "ThumbnailCache.h"
#include "VideoFrame.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <optional>

namespace portal {

namespace {

// An extreme panorama asked to cover a square would otherwise be decoded nearly whole.
constexpr double longestSideOverTarget = 4.0;

double scaleFor(QSizeF shown, QSize target, PhotoImageManager::ContentMode mode)
{
    if (shown.isEmpty() || target.isEmpty())
        return 1.0;
    const double across = target.width() / shown.width();
    const double down = target.height() / shown.height();
    double scale = mode == PhotoImageManager::ContentMode::aspectFill ? std::max(across, down) : std::min(across, down);
    const double longest = longestSideOverTarget * std::max(target.width(), target.height());
    scale = std::min(scale, longest / std::max(shown.width(), shown.height()));
    return std::min(scale, 1.0);
}

QSize scaled(QSize size, double scale)
{
    return {std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale)))};
}

// A covering picture cut to the target's shape around its centre, then brought down to it.
QImage cutToShape(const QImage &image, QSize target)
{
    if (image.isNull() || target.isEmpty())
        return image;
    const double shape = double(target.width()) / target.height();
    QSize kept = image.size();
    if (double(kept.width()) / kept.height() > shape)
        kept.setWidth(std::max(1, int(std::lround(kept.height() * shape))));
    else
        kept.setHeight(std::max(1, int(std::lround(kept.width() / shape))));
    QImage cut = image.copy(QRect(QPoint((image.width() - kept.width()) / 2, (image.height() - kept.height()) / 2), kept));
    if (cut.width() > target.width() || cut.height() > target.height())
        cut = cut.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return cut;
}

QImage readPicture(const QString &path, QSize target, PhotoImageManager::ContentMode mode)
{
    if (heif::isHeifFile(path))
        return heif::read(path, [&](QSize shown) { return scaled(shown, scaleFor(shown, target, mode)); });
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid()) {
        const bool quarterTurn = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const double scale = scaleFor(quarterTurn ? stored.transposed() : stored, target, mode);
        // The JPEG reader hands the size on to libjpeg, which decodes at a reduced scale.
        if (scale < 1.0)
            reader.setScaledSize(scaled(stored, scale));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    const double rest = scaleFor(image.size(), target, mode);
    if (rest < 1.0)
        image = image.scaled(scaled(image.size(), rest), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage readFrame(const QString &path, const PortalAsset &asset, QSize target, PhotoImageManager::ContentMode mode)
{
    // The frame reader fits into a box; to cover the target the box is made from the video's
    // own shape when the listing knew it.
    const QSize shown(asset.pixelWidth, asset.pixelHeight);
    QSize box = target;
    if (mode == PhotoImageManager::ContentMode::aspectFill) {
        box = shown.isEmpty() ? target * longestSideOverTarget : scaled(shown, scaleFor(shown, target, mode));
        box = box.expandedTo(target);
    }
    return portal::readVideoFrame(path, box);
}

QImage readOriginal(const QString &path, const PortalAsset &asset, QSize target, PhotoImageManager::ContentMode mode)
{
    return asset.mediaType == PortalAsset::MediaType::video ? readFrame(path, asset, target, mode)
                                                            : readPicture(path, target, mode);
}

// Requests up to the cache's 512-pixel folder go through the desktop's shared thumbnail cache: a
// grid cell of 120 points at three pixels per point needs 480. Its entries are whole pictures
// fitted into the folder's square, so one entry serves both content modes. Larger requests (the
// 800-pixel preview) are rarer and decoded each time. None when the request is not for the cache.
std::optional<QImage> throughCache(const QString &path, const PortalAsset &asset, QSize target, PhotoImageManager::ContentMode mode)
{
    const QSize shown(asset.pixelWidth, asset.pixelHeight);
    if (shown.isEmpty())
        return std::nullopt;
    const QSize needed = scaled(shown, scaleFor(shown, target, mode));
    const auto flavor = thumbcache::flavorFor(std::max(needed.width(), needed.height()));
    if (!flavor || thumbcache::longestSide(*flavor) > thumbcache::longestSide(thumbcache::Flavor::xLarge))
        return std::nullopt;
    // Read before the picture is made: a file changed meanwhile then leaves a stale entry.
    const auto stamp = thumbcache::stampOf(path);
    if (!stamp)
        return std::nullopt;
    QImage fit = thumbcache::read(path, *flavor, *stamp);
    // An entry made by someone else from a smaller picture than the listing knew is not enough.
    const bool enough = !fit.isNull() && fit.width() + 1 >= needed.width() && fit.height() + 1 >= needed.height();
    if (!enough) {
        const int side = thumbcache::longestSide(*flavor);
        fit = readOriginal(path, asset, QSize(side, side), PhotoImageManager::ContentMode::aspectFit);
        if (fit.isNull())
            return QImage();
        thumbcache::write(path, *flavor, *stamp, fit);
    }
    const double rest = scaleFor(fit.size(), target, mode);
    if (rest < 1.0)
        fit = fit.scaled(scaled(fit.size(), rest), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return fit;
}

} // namespace

PhotoImageManager::PhotoImageManager(portal::PhotoStore &store) : m_store(store) {}

QImage PhotoImageManager::decode(const QString &path, const PortalAsset &asset, QSize target, ContentMode contentMode)
{
    // Only regular files: reading a FIFO or a device would block or never end.
    if (path.isEmpty() || target.isEmpty() || !QFileInfo(path).isFile())
        return {};
    const std::optional<QImage> cached = throughCache(path, asset, target, contentMode);
    QImage image = cached ? *cached : readOriginal(path, asset, target, contentMode);
    if (contentMode == ContentMode::aspectFill)
        image = cutToShape(image, target);
    return image;
}

void PhotoImageManager::requestImage(const PortalAsset &asset, QSize target, ContentMode contentMode, Options,
                                     Handler handler)
{
    const QString path = m_store.localFile(asset.localIdentifier);
    QFuture<QImage> decoding = portal::offMain([path, asset, target, contentMode] {
        return decode(path, asset, target, contentMode);
    });
    // Answered from the event loop, never inside the call.
    decoding.then(QCoreApplication::instance(), [handler = std::move(handler)](QImage image) {
        handler(std::move(image));
    });
}

} // namespace portal
