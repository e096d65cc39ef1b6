// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Spring.h"

namespace portal::visuals {

// How a value travels to a new target: at once, by a spring, or by an ease curve of a fixed
// duration after an optional delay. Pure functions of elapsed time, so a view-model can compute
// the value for any moment its clock gives (virtual time in tests).
struct Motion {
    enum class Kind { Instant, Spring, EaseIn, EaseOut, EaseInOut };
    Kind kind = Kind::Instant;
    portal::visuals::Spring spring{};
    double duration = 0; // ease curves only
    double delay = 0;

    static Motion instant() { return {}; }
    static Motion springy(portal::visuals::Spring s) { return {Kind::Spring, s, 0, 0}; }
    static Motion easeIn(double duration, double delay = 0) { return {Kind::EaseIn, {}, duration, delay}; }
    static Motion easeOut(double duration, double delay = 0) { return {Kind::EaseOut, {}, duration, delay}; }
    static Motion easeInOut(double duration, double delay = 0) { return {Kind::EaseInOut, {}, duration, delay}; }

    // The fraction of the way travelled `elapsed` seconds after the change: 0 before the delay
    // ends, 1 once finished; a spring may overshoot on the way.
    double progress(double elapsed) const;
    // Seconds after the change at which the motion is logically complete.
    double endTime() const;
};

// The standard cubic ease curves (control points 0.42/0.58), solved for x.
double cubicEase(double x1, double y1, double x2, double y2, double x);

// One number animated over time. set() starts from wherever the value is at that moment, so a
// retargeted motion has no jump.
class AnimatedValue {
public:
    explicit AnimatedValue(double value = 0) : m_from(value), m_to(value) {}

    void set(double target, double now, Motion motion = Motion::instant());
    double value(double now) const;
    double target() const { return m_to; }
    // True while the value still changes with time.
    bool moving(double now) const;
    // When the current motion is logically complete.
    double endsAt() const { return m_start + m_motion.endTime(); }

private:
    double m_from;
    double m_to;
    double m_start = 0;
    Motion m_motion{};
};

} // namespace portal::visuals
