// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "CardGeometry.h"

#include <algorithm>
#include <cmath>

namespace portal::visuals {

QMatrix4x4 cardTransform(QSizeF size, double tiltDegrees, QPointF hinge, double perspective)
{
    const double theta = tiltDegrees * 0.017453292519943295;
    const double hx = hinge.x() * size.width();
    const double hy = hinge.y() * size.height();
    const double eye = std::max(size.width(), size.height()) / perspective;
    const double c = std::cos(theta);
    const double s = std::sin(theta);

    // About the hinge: x' = x cos θ, z' = −x sin θ, then w = 1 − z'/eye. The card is flat
    // (z = 0) and its turned depth only reaches w, so z stays 0 and nothing is depth-clipped.
    const QMatrix4x4 turn(float(c), 0, 0, 0,
                          0, 1, 0, 0,
                          0, 0, 1, 0,
                          float(s / eye), 0, 0, 1);
    QMatrix4x4 m;
    m.translate(float(hx), float(hy));
    m *= turn;
    m.translate(float(-hx), float(-hy));
    return m;
}

QPainterPath continuousRoundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Each corner is two cubics: they leave the side with zero curvature at `a` from the corner
    // and meet at the point a circular corner of radius r passes through at 45°.
    const double a = std::min(1.528 * r, std::min(rect.width(), rect.height()) / 2);
    const double m = r * (1 - std::sqrt(0.5));
    const double p = (a + 2 * m) / 2;

    // Corner in local terms: u along the incoming side, v along the outgoing one.
    auto corner = [&](QPointF c, QPointF u, QPointF v) {
        // Start on the incoming side at distance a from the corner c, end on the outgoing side.
        const QPointF mid = c + m * u + m * v;
        path.cubicTo(c + p * u, c + 2 * m * u, mid);
        path.cubicTo(c + 2 * m * v, c + p * v, c + a * v);
    };
    const QPointF tl = rect.topLeft(), tr = rect.topRight(), br = rect.bottomRight(), bl = rect.bottomLeft();
    path.moveTo(tl + QPointF(a, 0));
    path.lineTo(tr - QPointF(a, 0));
    corner(tr, QPointF(-1, 0), QPointF(0, 1));
    path.lineTo(br - QPointF(0, a));
    corner(br, QPointF(0, -1), QPointF(-1, 0));
    path.lineTo(bl + QPointF(a, 0));
    corner(bl, QPointF(1, 0), QPointF(0, -1));
    path.lineTo(tl + QPointF(0, a));
    corner(tl, QPointF(0, 1), QPointF(1, 0));
    path.closeSubpath();
    return path;
}

} // namespace portal::visuals
