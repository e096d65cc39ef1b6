// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "HoldTracker.h"

#include <QLineF>

#include <algorithm>

namespace portal::home {

namespace {

// Takes one press from idle to possible and perhaps recognised, then back to idle. Only
// holdElapsed() leads to recognised, and it does not check the time, so the caller must schedule
// it from holdDeadline(). release() and cancel() return to idle from either active phase, move()
// only from possible.
QSizeF difference(QPointF a, QPointF b)
{
    return {a.x() - b.x(), a.y() - b.y()};
}

} // namespace

std::optional<double> HoldTracker::holdDeadline() const
{
    if (m_phase != Phase::possible)
        return std::nullopt;
    return m_pressTime + minimumPressDuration;
}

HoldTracker::Report HoldTracker::press(QPointF point, double time)
{
    if (m_phase != Phase::idle)
        return {};
    m_phase = Phase::possible;
    m_pressPoint = point;
    m_pressTime = time;
    m_current = point;
    return {};
}

HoldTracker::Report HoldTracker::move(QPointF point, double time)
{
    switch (m_phase) {
    case Phase::idle:
        return {};
    case Phase::possible:
        m_current = point;
        // Measured from the press point, so slow drift adds up. With the default 12, a move of (9,
        // 9) is about 12.7 away and fails; exactly 12 still passes.
        if (QLineF(m_pressPoint, point).length() > allowableMovement)
            m_phase = Phase::idle;
        return {};
    case Phase::recognised: {
        const double dt = std::max(time - m_lastTime, minimumInterval);
        const QSizeF moved = difference(point, m_lastPoint);
        // Each move replaces the velocity, with no averaging: 6 points in 0.02 s give 300 points
        // per second.
        m_velocity = QSizeF(moved.width() / dt, moved.height() / dt);
        m_lastPoint = point;
        m_lastTime = time;
        m_current = point;
        return {Report::Kind::changed, difference(point, m_start), std::nullopt};
    }
    }
    return {};
}

HoldTracker::Report HoldTracker::release(QPointF point, double)
{
    const Phase phase = std::exchange(m_phase, Phase::idle);
    // Checked again because the release may lie farther away than the last move seen.
    if (phase == Phase::possible && QLineF(m_pressPoint, point).length() <= allowableMovement)
        return {Report::Kind::tapped, {}, std::nullopt};
    // The release point counts in the translation but not in the velocity.
    if (phase == Phase::recognised)
        return {Report::Kind::ended, difference(point, m_start), m_velocity};
    return {};
}

HoldTracker::Report HoldTracker::cancel()
{
    const Phase phase = std::exchange(m_phase, Phase::idle);
    if (phase == Phase::recognised)
        return {Report::Kind::ended, QSizeF(0, 0), std::nullopt};
    return {};
}

HoldTracker::Report HoldTracker::holdElapsed(double time)
{
    // The timer is the authority on the duration: a real clock may read a hair early when it fires.
    if (m_phase != Phase::possible)
        return {};
    m_phase = Phase::recognised;
    // Translations count from here, not from the press: pressed at x 100 and drifted to 105, a
    // move to 115 reports 10.
    m_start = m_current;
    m_lastPoint = m_current;
    m_lastTime = time;
    m_velocity = QSizeF(0, 0);
    return {Report::Kind::began, QSizeF(0, 0), std::nullopt};
}

} // namespace portal::home
