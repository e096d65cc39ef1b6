// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "HoldRecognizer.h"

#include <QMouseEvent>
#include <QTouchEvent>

#include <algorithm>

using portal::home::HoldTracker;

// Turns Qt's mouse and touch events into calls on the HoldTracker, stamped with the scheduler's
// time. Each report passes through deliver(), which brings the timer, the followed pointer and the
// grab flags in line with the tracker's phase before it emits anything. m_mouse and m_touchId tell
// which pointer owns the gesture; at most one is set, because a press is refused while another is
// in progress.
HoldRecognizer::HoldRecognizer(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
}

HoldRecognizer::~HoldRecognizer() = default;

void HoldRecognizer::setMinimumPressDuration(double seconds)
{
    if (m_tracker.minimumPressDuration == seconds)
        return;
    // A timer already running keeps its old deadline, so a change during a press applies from the
    // next one.
    m_tracker.minimumPressDuration = seconds;
    Q_EMIT minimumPressDurationChanged();
}

void HoldRecognizer::setAllowableMovement(double points)
{
    if (m_tracker.allowableMovement == points)
        return;
    m_tracker.allowableMovement = points;
    Q_EMIT allowableMovementChanged();
}

void HoldRecognizer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || pressed()) {
        event->ignore();
        return;
    }
    m_mouse = true;
    event->accept();
    deliver(m_tracker.press(event->scenePosition(), portal::Scheduler::instance().now()));
}

void HoldRecognizer::mouseMoveEvent(QMouseEvent *event)
{
    // Also true after a press that moved too far: deliver() has dropped the pointer, and the rest
    // of that drag is ignored.
    if (!m_mouse)
        return;
    deliver(m_tracker.move(event->scenePosition(), portal::Scheduler::instance().now()));
}

void HoldRecognizer::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_mouse || event->button() != Qt::LeftButton)
        return;
    // Cleared before delivering, so the ungrab that follows a release finds no gesture to cancel.
    m_mouse = false;
    deliver(m_tracker.release(event->scenePosition(), portal::Scheduler::instance().now()));
}

void HoldRecognizer::mouseUngrabEvent()
{
    if (!m_mouse)
        return;
    m_mouse = false;
    deliver(m_tracker.cancel());
}

void HoldRecognizer::touchEvent(QTouchEvent *event)
{
    if (event->type() == QEvent::TouchCancel) {
        touchUngrabEvent();
        return;
    }
    const double now = portal::Scheduler::instance().now();
    for (const QEventPoint &point : event->points()) {
        if (!m_touchId) {
            // Only a fresh press is adopted. A finger still down from a failed gesture must lift
            // and press again.
            if (point.state() != QEventPoint::Pressed || pressed())
                continue;
            m_touchId = point.id();
            deliver(m_tracker.press(point.scenePosition(), now));
            continue;
        }
        if (point.id() != *m_touchId)
            continue;
        if (point.state() == QEventPoint::Updated) {
            deliver(m_tracker.move(point.scenePosition(), now));
        } else if (point.state() == QEventPoint::Released) {
            m_touchId.reset();
            deliver(m_tracker.release(point.scenePosition(), now));
        }
    }
    event->accept();
}

void HoldRecognizer::touchUngrabEvent()
{
    if (!m_touchId)
        return;
    m_touchId.reset();
    deliver(m_tracker.cancel());
}

void HoldRecognizer::deliver(const HoldTracker::Report &report)
{
    // The tracker has already moved on, so the previous state is read from the grab flags, which
    // are updated further down.
    const bool wasRecognised = keepMouseGrab() || keepTouchGrab();
    const HoldTracker::Phase phase = m_tracker.phase();

    // The timer runs exactly while a press may still become a hold.
    if (phase == HoldTracker::Phase::possible) {
        // Small moves arrive here in the possible phase too; m_timing keeps them from scheduling
        // the timer again.
        if (!m_timing)
            startHoldTimer();
    } else {
        // Without this, a failed press would leave its timer running to recognise the next press
        // too early.
        m_timing = false;
        m_holdTimer.cancel();
    }
    if (phase == HoldTracker::Phase::idle) {
        m_mouse = false;
        m_touchId.reset();
    }
    // Once recognised the drag is ours: a surrounding Flickable must not take it to scroll.
    const bool recognisedNow = phase == HoldTracker::Phase::recognised;
    setKeepMouseGrab(recognisedNow);
    setKeepTouchGrab(recognisedNow);

    // Signals start here, once the timer, pointer and grab flags are settled, so slots see the new
    // phase. Property changes go first: recognisedChanged() precedes began(), and on release
    // pressedChanged() precedes ended().
    if (m_wasPressed != (phase != HoldTracker::Phase::idle)) {
        m_wasPressed = !m_wasPressed;
        Q_EMIT pressedChanged();
    }
    if (wasRecognised != recognisedNow)
        Q_EMIT recognisedChanged();

    switch (report.kind) {
    case HoldTracker::Report::Kind::none:
        break;
    case HoldTracker::Report::Kind::began:
        Q_EMIT began();
        break;
    case HoldTracker::Report::Kind::changed:
        Q_EMIT changed(report.translation);
        break;
    case HoldTracker::Report::Kind::ended:
        Q_EMIT ended(report.translation, report.velocity ? QVariant::fromValue(*report.velocity) : QVariant());
        break;
    case HoldTracker::Report::Kind::tapped:
        Q_EMIT tapped();
        break;
    }
}

void HoldRecognizer::startHoldTimer()
{
    const auto deadline = m_tracker.holdDeadline();
    portal::Scheduler &scheduler = portal::Scheduler::instance();
    // Waits only for what remains: a press at 10.00 s with a 0.25 s minimum, timed from 10.02 s,
    // waits 0.23 s. An overdue deadline gives zero, not a negative wait.
    const double wait = deadline ? std::max(0.0, *deadline - scheduler.now()) : 0.0;
    m_timing = true;
    m_holdTimer = scheduler.after(wait, [this] { holdElapsed(); });
}

void HoldRecognizer::holdElapsed()
{
    m_timing = false;
    deliver(m_tracker.holdElapsed(portal::Scheduler::instance().now()));
}
