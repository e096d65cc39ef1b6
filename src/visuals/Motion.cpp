// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Motion.h"

#include <algorithm>
#include <cmath>

namespace portal::visuals {

// Computes animated values purely from elapsed time. AnimatedValue passes the time since its last
// set() to Motion::progress(), which picks a spring or an ease curve, and blends its two endpoints
// by the result. Ease curves are solved here by bisection, which needs x1 and x2 within 0 to 1.
double cubicEase(double x1, double y1, double x2, double y2, double x)
{
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    const auto bezier = [](double p1, double p2, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    // The curve's x is monotonic in t: bisect for the t that gives x.
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 50; ++i) {
        t = (lo + hi) / 2;
        if (bezier(x1, x2, t) < x)
            lo = t;
        else
            hi = t;
    }
    return bezier(y1, y2, (lo + hi) / 2);
}

double Motion::progress(double elapsed) const
{
    const double t = elapsed - delay;
    switch (kind) {
    case Kind::Instant:
        return 1;
    case Kind::Spring:
        // Ends on exactly 1 at the same moment endTime() reports.
        return t >= spring.settleTime() ? 1 : spring.value(t);
    case Kind::EaseIn:
    case Kind::EaseOut:
    case Kind::EaseInOut: {
        if (t <= 0)
            return 0;
        // Also keeps a zero duration out of the division below.
        if (duration <= 0 || t >= duration)
            return 1;
        const double x = t / duration;
        if (kind == Kind::EaseIn)
            return cubicEase(0.42, 0, 1, 1, x);
        if (kind == Kind::EaseOut)
            return cubicEase(0, 0, 0.58, 1, x);
        return cubicEase(0.42, 0, 0.58, 1, x);
    }
    }
    return 1;
}

double Motion::endTime() const
{
    switch (kind) {
    case Kind::Instant:
        return 0;
    case Kind::Spring:
        return delay + spring.settleTime();
    default:
        return delay + std::max(0.0, duration);
    }
}

void AnimatedValue::set(double target, double now, Motion motion)
{
    // Must come first: value() still reads the old target, start and motion. Going from 0 to 10 at
    // progress 0.4, the new motion starts from 4.
    m_from = value(now);
    m_to = target;
    m_start = now;
    m_motion = motion;
}

double AnimatedValue::value(double now) const
{
    return m_from + (m_to - m_from) * m_motion.progress(now - m_start);
}

bool AnimatedValue::moving(double now) const
{
    return m_from != m_to && now < endsAt();
}

} // namespace portal::visuals
