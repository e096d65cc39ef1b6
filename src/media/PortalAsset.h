#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One photo-library entry as the media layer sees it: a plain value, filled by the photo library
// from the user's Pictures library (or by a test).
struct PortalAsset {
    // The platform's raw media-type values.
    enum class MediaType { unknown = 0, image = 1, video = 2, audio = 3 };

    QString localIdentifier;
    MediaType mediaType = MediaType::unknown;
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::optional<QDateTime> creationDate;
    double duration = 0.0; // seconds; 0 for stills

    friend bool operator==(const PortalAsset &, const PortalAsset &) = default;
};
