// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QMatrix4x4>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace portal::visuals {

// The card's turn about the vertical axis through `hinge` (a unit point across the card), seen
// in perspective, as a matrix on the card's own coordinates (points, y down).
//
// `perspective` is the relative closeness of the eye: it sits at max(width, height) / perspective
// in front of the card's plane, looking at the hinge. A positive tilt moves the part of the card
// right of the hinge away from the viewer. The turned depth only enters the perspective divide,
// so the scene never clips the card against near or far planes.
QMatrix4x4 cardTransform(QSizeF size, double tiltDegrees, QPointF hinge, double perspective = 0.6);

// A rounded rectangle whose corners ease into the straight sides (curvature grows from zero
// instead of jumping to 1/radius), spanning about 1.53 radii along each side.
QPainterPath continuousRoundedRect(const QRectF &rect, double radius);

} // namespace portal::visuals
