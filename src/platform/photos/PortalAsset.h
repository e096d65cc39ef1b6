// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One photo-library entry: a plain value the store lists and every layer above it passes around.
struct PortalAsset {
    // The platform's raw media-type values.
    enum class MediaType { unknown = 0, image = 1, video = 2, audio = 3 };

    QString localIdentifier; // stable across launches
    MediaType mediaType = MediaType::unknown;
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::optional<QDateTime> creationDate;
    double duration = 0.0; // seconds; 0 for stills

    friend bool operator==(const PortalAsset &, const PortalAsset &) = default;
};
