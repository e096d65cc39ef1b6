// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PortalAsset.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

namespace portal {

class PhotoStore;

// Pictures of photo-library items at a requested size: the grid's thumbnails and the preview a
// transfer's thumbnail is made from. Decodes the store's files on the thread pool (Qt's image
// readers with the EXIF orientation applied, libheif for HEIF and AVIF, FFmpeg for a video's
// first frame) and answers on the main thread. Thumbnail-sized pictures are kept in the desktop's
// shared thumbnail cache and read from there while the original keeps its modification time.
// Tests override requestImage to hold or count requests.
class PhotoImageManager {
public:
    // The platform's raw values.
    enum class ContentMode { aspectFit = 0, aspectFill = 1 };
    enum class DeliveryMode { opportunistic = 0, highQualityFormat = 1, fastFormat = 2 };
    enum class ResizeMode { none = 0, fast = 1, exact = 2 };

    struct Options {
        DeliveryMode deliveryMode = DeliveryMode::opportunistic;
        ResizeMode resizeMode = ResizeMode::fast;
        bool networkAccessAllowed = false; // a local library has nothing to download
    };

    // Called on the main thread. An opportunistic request may answer more than once (a quick
    // picture first, a better one later); a high-quality one answers exactly once. A null image
    // means nothing could be made.
    using Handler = std::function<void(QImage)>;

    explicit PhotoImageManager(portal::PhotoStore &store);
    virtual ~PhotoImageManager() = default;

    // aspectFit: the whole picture within target. aspectFill: the picture covering target, cut
    // to its shape around the centre. Never enlarged. target is in pixels.
    virtual void requestImage(const PortalAsset &asset, QSize target, ContentMode contentMode, Options options,
                              Handler handler);

    // The decoding itself (or the cache's entry), on any thread: null when the file gives nothing.
    static QImage decode(const QString &path, const PortalAsset &asset, QSize target, ContentMode contentMode);

private:
    portal::PhotoStore &m_store;
};

} // namespace portal
