// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "FramePacer.h"
#include "Motion.h"
#include "PortalInbox.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace portal {

// The moving parts of the incoming overlay, as values of the scheduler's clock: the entrance
// (the card springs in from the left while it turns flat), the exit 1.6 s after the arrival is
// done (it slides right, grows and fades, with the dim layer and the glow), the status line and
// the card's size. The overlay draws these; a new arrival id starts the entrance over. QML calls
// tick() on every frame while `animating` is true, and at no other time.
class IncomingMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PortalInbox *inbox READ inbox WRITE setInbox NOTIFY inboxChanged)
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(bool entered READ entered NOTIFY changed)
    Q_PROPERTY(bool leaving READ leaving NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // The card's picture: the arrival's thumbnail, or the document symbol while there is none.
    // A QImage; declared as a variant because QML has no image value type.
    Q_PROPERTY(QVariant cardImage READ cardImageValue NOTIFY changed)
    Q_PROPERTY(double aspect READ aspect NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    // The arrival's `done`: null while arriving.
    Q_PROPERTY(QVariant done READ done NOTIFY changed)
    // 0 before the entrance, 1 when in place (a spring, so it overshoots a little).
    Q_PROPERTY(double enter READ enter NOTIFY changed)
    // 0 until the exit starts, 1 when it is over.
    Q_PROPERTY(double leave READ leave NOTIFY changed)
    // The card's turn about its left edge: −55° before the entrance, flat once in.
    Q_PROPERTY(double tilt READ tilt NOTIFY changed)
    Q_PROPERTY(double glowIntensity READ glowIntensity NOTIFY changed)
    // The whole overlay's opacity: 1, except that a new arrival replacing a shown one fades in
    // over 0.2 s (ease-out) instead of jumping in.
    Q_PROPERTY(double appear READ appear NOTIFY changed)
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)

public:
    static constexpr double leaveDelay = 1.6;
    static constexpr double leaveDuration = 0.35;
    static constexpr double startTilt = -55;
    static constexpr double replaceDuration = 0.2;

    explicit IncomingMotion(QObject *parent = nullptr);

    PortalInbox *inbox() const { return m_inbox; }
    void setInbox(PortalInbox *inbox);

    bool present() const { return m_arrival.has_value(); }
    bool entered() const { return m_entered; }
    bool leaving() const { return m_leaving; }
    QString status() const { return m_arrival ? status(*m_arrival) : QString(); }
    QImage cardImage() const;
    QVariant cardImageValue() const { return cardImage(); }
    double aspect() const { return m_arrival ? m_arrival->aspect : 1.0; }
    double progress() const { return m_arrival ? m_arrival->progress : 0.0; }
    QVariant done() const { return m_arrival ? m_arrival->doneValue() : QVariant(); }
    double enter() const { return m_enter.value(now()); }
    double leave() const { return m_leave.value(now()); }
    double tilt() const { return startTilt * (1 - enter()); }
    double appear() const { return m_appear.value(now()); }
    double glowIntensity() const;
    bool animating() const { return m_animating; }

    // The status line for an arrival.
    static QString status(const Arrival &arrival);
    // The card for a screen of W x H and a picture of this aspect (width over height).
    Q_INVOKABLE static QSizeF cardSize(double screenWidth, double screenHeight, double aspect);

    // Brings the time-based values to the scheduler's now.
    Q_INVOKABLE void tick();

Q_SIGNALS:
    void inboxChanged();
    void changed();
    void animatingChanged();

private:
    double now() const;
    void follow();
    void refreshAnimating();

    QPointer<PortalInbox> m_inbox;
    QMetaObject::Connection m_connection;
    std::optional<Arrival> m_arrival;
    bool m_entered = false;
    bool m_leaving = false;
    portal::visuals::AnimatedValue m_enter{0};
    portal::visuals::AnimatedValue m_leave{0};
    portal::visuals::AnimatedValue m_appear{1};
    bool m_animating = false;
    visuals::FramePacer::Subscription m_progressFrame; // a progress change waiting for its frame
};

} // namespace portal
