// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalResponse.h"

#include <algorithm>
#include <cmath>

namespace portal::home {

// Computes the portal's opening, the content's recession, the throw decision and the launch target
// from plain numbers, keeping no state. The launch curves ease through smoothstep(), and their
// pieces meet at equal values, so nothing jumps between phases. The drag formulas work from the
// card's left edge instead of time.
double smoothstep(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

double launchPulse(std::optional<double> t)
{
    if (!t || *t <= 0)
        return 0;
    if (*t < 0.2)
        return smoothstep(*t / 0.2);
    if (*t < 0.45)
        return 1;
    const double e = (*t - 0.45) / 0.35;
    return e >= 1 ? 0 : 1 - smoothstep(e);
}

double dragPull(std::optional<double> dragX, double width)
{
    if (!dragX)
        return 0;
    // At width 390 the pull starts below 214.5; an edge at 33 gives about 0.38.
    return std::max(0.0, 1 - *dragX / (0.55 * width)) * 0.45;
}

double portalOpenness(std::optional<double> t, std::optional<double> dragX, double width)
{
    return std::max(launchPulse(t), dragPull(dragX, width));
}

double contentPress(std::optional<double> t, double pull, bool reduceMotion)
{
    if (reduceMotion)
        return 0;
    double p = 0;
    if (!t) {
        p = 0.3 * pull;
    } else if (*t <= 0) {
        p = 0;
    } else if (*t < 0.25) {
        p = smoothstep(4 * *t);
    } else if (*t < 0.4) {
        p = 1;
    } else {
        // Falls from 0.4 s to 0.75 s, so the content is back at rest before the cleanup at 0.8 s.
        const double h = (*t - 0.4) / 0.35;
        p = h >= 1 ? 0 : 1 - smoothstep(h);
    }
    return 0.12 * p;
}

double blurRadius(double press)
{
    return press / 0.12 * 14;
}

double contentScale(double press)
{
    return 1 + 0.6 * press;
}

double cellSide(double width)
{
    // 390 gives 124; widths below 136 get the minimum of 40.
    return std::max(std::floor((width - 16) / 3), 40.0);
}

bool isThrow(double edgeX, double velocityX, double gridRight)
{
    return velocityX < throwSpeed || edgeX < throwZone * gridRight;
}

double followTilt(double dx)
{
    return std::clamp(-0.15 * dx, 0.0, maxTilt);
}

QPointF launchOffset(const QRectF &frame, double currentOffsetY, const QSizeF &velocity)
{
    // 0.35 widths is half the card at launchScale, leaving its right edge 30 points off screen,
    // tilt aside.
    const double targetX = -0.35 * frame.width() - 30;
    return {targetX - frame.center().x(), currentOffsetY + 0.08 * velocity.height()};
}

} // namespace portal::home
