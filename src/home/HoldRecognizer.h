// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "HoldTracker.h"
#include "Scheduler.h"

#include <QQuickItem>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QMouseEvent;
class QTouchEvent;

// Press-and-hold for a grid cell: fill the cell with it. Mouse, touch and pen (which reaches it as
// a mouse) are treated alike; one pointer at a time. Held for minimumPressDuration seconds
// without moving more than allowableMovement points, it reports began(), then changed() with the
// translation since then on every move, and ended() with the last translation and the velocity
// between the last two moves (zero for a hold released without moving). If the pointer is taken
// away after began(), ended() comes with a zero translation and a null velocity. A press released
// earlier within the distance reports tapped(); anything else before recognition ends silently,
// including a surrounding Flickable taking the pointer to scroll. Once recognised it keeps its
// grab, so the grid cannot steal the drag. Time and the hold timer come from
// portal::Scheduler::instance(), so tests replay gestures on virtual time.
class HoldRecognizer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double minimumPressDuration READ minimumPressDuration WRITE setMinimumPressDuration
                   NOTIFY minimumPressDurationChanged)
    Q_PROPERTY(double allowableMovement READ allowableMovement WRITE setAllowableMovement
                   NOTIFY allowableMovementChanged)
    // True from the press until the gesture ends, fails or is recognised-and-ended.
    Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)
    Q_PROPERTY(bool recognised READ recognised NOTIFY recognisedChanged)

public:
    explicit HoldRecognizer(QQuickItem *parent = nullptr);
    ~HoldRecognizer() override;

    double minimumPressDuration() const { return m_tracker.minimumPressDuration; }
    void setMinimumPressDuration(double seconds);
    double allowableMovement() const { return m_tracker.allowableMovement; }
    void setAllowableMovement(double points);
    bool pressed() const { return m_tracker.phase() != portal::home::HoldTracker::Phase::idle; }
    bool recognised() const { return m_tracker.phase() == portal::home::HoldTracker::Phase::recognised; }

Q_SIGNALS:
    void began();
    void changed(QSizeF translation);
    // velocity: a QSizeF in points per second, or null when cancelled.
    void ended(QSizeF translation, QVariant velocity);
    void tapped();

    void minimumPressDurationChanged();
    void allowableMovementChanged();
    void pressedChanged();
    void recognisedChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void touchEvent(QTouchEvent *event) override;
    void touchUngrabEvent() override;

private:
    void deliver(const portal::home::HoldTracker::Report &report);
    void startHoldTimer();
    void holdElapsed();

    portal::home::HoldTracker m_tracker;
    portal::DelayedCall m_holdTimer;
    std::optional<int> m_touchId; // the touch point followed, when a touch started it
    bool m_mouse = false;
    bool m_timing = false;
    bool m_wasPressed = false;
};
