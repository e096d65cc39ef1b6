// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "IncomingMotion.h"

#include "FramePacer.h"
#include "Haptics.h"
#include "PortalSymbol.h"
#include "PortalTheme.h"
#include "Scheduler.h"

#include <algorithm>

namespace portal {

using visuals::Motion;

IncomingMotion::IncomingMotion(QObject *parent) : QObject(parent) {}

double IncomingMotion::now() const
{
    return Scheduler::instance().now();
}

void IncomingMotion::setInbox(PortalInbox *inbox)
{
    if (inbox == m_inbox)
        return;
    QObject::disconnect(m_connection);
    m_inbox = inbox;
    if (inbox)
        m_connection = connect(inbox, &PortalInbox::currentChanged, this, &IncomingMotion::follow);
    Q_EMIT inboxChanged();
    follow();
}

void IncomingMotion::follow()
{
    const std::optional<Arrival> next = m_inbox ? m_inbox->current() : std::nullopt;
    // Progress moves with every chunk, hundreds of times a second on a fast link; the screen
    // shows it at the next frame, so each change does not ask for a frame of its own.
    const auto onlyProgress = [this, &next] {
        Arrival same = *next;
        same.progress = m_arrival->progress;
        return same == *m_arrival;
    };
    if (next && m_arrival && next->progress != m_arrival->progress && onlyProgress()) {
        m_arrival = next;
        if (!m_progressFrame)
            m_progressFrame = visuals::FramePacer::instance().subscribe([this] {
                m_progressFrame.reset();
                Q_EMIT changed();
            });
        return;
    }
    m_progressFrame.reset();
    const std::optional<Arrival> previous = std::exchange(m_arrival, next);
    const double t = now();
    if (!next) {
        m_entered = m_leaving = false;
        m_enter = visuals::AnimatedValue(0);
        m_leave = visuals::AnimatedValue(0);
        m_appear = visuals::AnimatedValue(1);
    } else if (!previous || previous->id != next->id) {
        // A new arrival (or the first): both flags start false without animation, then the
        // card springs in.
        m_leaving = false;
        m_leave = visuals::AnimatedValue(0);
        m_enter = visuals::AnimatedValue(0);
        m_enter.set(1, t, Motion::springy(PortalTheme::springArrive().spring()));
        m_entered = true;
        m_appear = visuals::AnimatedValue(previous ? 0 : 1);
        if (previous)
            m_appear.set(1, t, Motion::easeOut(replaceDuration));
    }
    if (next && previous && previous->done != next->done) {
        // Success or not, the end of a transfer is felt.
        Haptics::instance().success();
    }
    if (next && next->done && (!previous || previous->id != next->id || !previous->done)) {
        m_leave.set(1, t, Motion::easeIn(leaveDuration, leaveDelay));
        m_leaving = true;
    }
    Q_EMIT changed();
    refreshAnimating();
}

double IncomingMotion::glowIntensity() const
{
    if (!m_arrival)
        return 0;
    const double base = m_arrival->done ? 0.4 : 1.0;
    return base * (1 - leave());
}

QImage IncomingMotion::cardImage() const
{
    if (m_arrival && !m_arrival->image.isNull())
        return m_arrival->image;
    static const QImage document = visuals::Symbols::image(QStringLiteral("doc.fill"), Qt::white, 256);
    return document;
}

QString IncomingMotion::status(const Arrival &arrival)
{
    if (!arrival.done)
        return QStringLiteral("Llegando del Mac: ") + arrival.name;
    if (!*arrival.done)
        return QStringLiteral("No se pudo guardar ") + arrival.name;
    if (arrival.savedWhere == portal::PortalSave::Place::photos)
        return QStringLiteral("Guardado en Fotos");
    return QStringLiteral("Guardado en Archivos › Tarvok Portal");
}

QSizeF IncomingMotion::cardSize(double screenWidth, double screenHeight, double aspect)
{
    const double w = 0.62 * screenWidth;
    // Very tall pictures are treated as 0.3 wide per unit of height, and no card is taller than
    // half the screen.
    const double h = std::min(w / std::max(aspect, 0.3), 0.5 * screenHeight);
    return {w, h};
}

void IncomingMotion::tick()
{
    Q_EMIT changed();
    refreshAnimating();
}

void IncomingMotion::refreshAnimating()
{
    const double t = now();
    const bool moving = m_arrival && (m_enter.moving(t) || m_leave.moving(t) || m_appear.moving(t) || (m_leaving && t < m_leave.endsAt()));
    if (moving == m_animating)
        return;
    m_animating = moving;
    Q_EMIT animatingChanged();
}

} // namespace portal
