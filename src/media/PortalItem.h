// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PortalAsset.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>
#include <utility>

class QPainter;

// The one record the home screen shows and sends: a photo-library asset, a sample photo or a
// document. Which optional fields are present says which kind it is.
struct PortalItem {
    QString id;
    std::optional<PortalAsset> asset; // photo-library items only
    QImage sampleImage;               // samples and documents; null when absent
    QString label;
    QUrl fileURL;                     // documents only; empty when absent

    // Width over height, sent to the Mac with the file.
    double aspect() const;

    static PortalItem from(const PortalAsset &asset);
    // Renders the sample picture, 300 x 300 points at scale 2.
    static PortalItem sample(int index);

    friend bool operator==(const PortalItem &, const PortalItem &) = default;
};

// Twelve generated pictures stand in for the photo library while it offers nothing.
namespace SamplePhotos {

using Palette = std::pair<QColor, QColor>; // top, bottom

constexpr int side = 300; // points
constexpr qreal scale = 2.0;

const std::array<Palette, 6> &palettes();
// The picture of sample index, in a side x side point square whose origin is the painter's.
void paint(QPainter &painter, int index);
QImage render(int index);

} // namespace SamplePhotos
