// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QPointF>
#include <QSizeF>

#include <optional>

namespace portal::home {

// The press-and-hold recogniser as a state machine, with no event loop: fed with one pointer's
// events (scene points, times in seconds) and the moment its hold timer fires, it says what to
// report. A press held for the minimum duration without moving more than the allowed distance is
// recognised ("began"); from then on every move reports the translation from where it was
// recognised, and the release reports the velocity measured between the last two moves. A press
// released before that, within the distance, is a tap. Before recognition, moving too far or a
// cancellation fails it silently.
class HoldTracker {
public:
    static constexpr double defaultMinimumPressDuration = 0.25;
    static constexpr double defaultAllowableMovement = 12;
    // The shortest interval a velocity divides by, so two events at once give no infinity.
    static constexpr double minimumInterval = 0.001;

    enum class Phase { idle, possible, recognised };

    struct Report {
        enum class Kind { none, began, changed, ended, tapped };
        Kind kind = Kind::none;
        QSizeF translation;
        // With ended: the release velocity in points per second, or none when the gesture was
        // cancelled (its translation is then zero).
        std::optional<QSizeF> velocity;

        friend bool operator==(const Report &, const Report &) = default;
    };

    double minimumPressDuration = defaultMinimumPressDuration;
    double allowableMovement = defaultAllowableMovement;

    Phase phase() const { return m_phase; }
    // When the hold timer should fire for the press in progress (press time + minimum duration).
    std::optional<double> holdDeadline() const;

    Report press(QPointF point, double time);
    Report move(QPointF point, double time);
    Report release(QPointF point, double time);
    // The pointer was taken away (another item grabbed it, the touch was cancelled).
    Report cancel();
    // The hold timer fired: recognises the press if it is still possible.
    Report holdElapsed(double time);

private:
    Phase m_phase = Phase::idle;
    QPointF m_pressPoint;
    double m_pressTime = 0;
    QPointF m_current; // latest known location
    QPointF m_start;   // where the hold was recognised
    QPointF m_lastPoint;
    double m_lastTime = 0;
    QSizeF m_velocity;
};

} // namespace portal::home
