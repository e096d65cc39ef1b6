// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QEasingCurve>

namespace portal::visuals {

// A spring given the way the screens name it (response, damping fraction, blend duration),
// evaluated in closed form as a unit step response: it starts at 0 with no velocity and comes
// to rest at 1. The angular frequency is 2π / response; the damping ratio is the fraction.
struct Spring {
    double response = 0.35;
    double dampingFraction = 0.8;
    double blendDuration = 0.0; // how long a retargeted spring blends; no effect on the curve

    // Position at t seconds after the start (0 at t = 0, 1 at rest).
    double value(double t) const;
    // The time after which the spring stays within `tolerance` of 1 (a fraction of the distance
    // travelled): the logical end of an animation driven by it.
    double settleTime(double tolerance = 0.001) const;
    // An easing curve over [0, 1] that follows value() across settleTime(), for QML animations
    // whose duration is set to the settle time.
    QEasingCurve easingCurve() const;
};

} // namespace portal::visuals
