// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FloatingCard.h"

#include "PortalResponse.h"
#include "PortalTheme.h"

namespace portal {

namespace {

using visuals::Motion;

// Animates the lifted card on the caller's clock. The gesture methods only give new targets to
// five animated values; the properties keep their old values until update() samples those five
// into m_shown and signals the differences. A caller therefore follows each change with update(),
// and repeats it while moving() is true.
Motion springFast()
{
    return Motion::springy(PortalTheme::springFast().spring());
}

// A value at rest is exactly its target, whatever rounding the clock's arithmetic brings.
double at(const visuals::AnimatedValue &value, double now)
{
    return value.moving(now) ? value.value(now) : value.target();
}

} // namespace

FloatingCard::FloatingCard(QObject *parent) : QObject(parent) {}

bool FloatingCard::moving(double now) const
{
    return m_x.moving(now) || m_y.moving(now) || m_tilt.moving(now) || m_scale.moving(now) || m_opacity.moving(now);
}

void FloatingCard::lift(Lifted lifted, double now)
{
    setLifted(std::move(lifted));
    m_x.set(0, now);
    m_y.set(0, now);
    m_tilt.set(0, now);
    m_opacity.set(1, now);
    m_scale.set(home::liftScale, now, springFast());
}

// No motion is passed, so the card keeps to the pointer instead of trailing it; the lean depends
// on the horizontal translation alone.
void FloatingCard::follow(const QSizeF &translation, double now)
{
    m_x.set(translation.width(), now);
    m_y.set(translation.height(), now);
    m_tilt.set(home::followTilt(translation.width()), now);
}

void FloatingCard::settle(double now)
{
    m_x.set(0, now, springFast());
    m_y.set(0, now, springFast());
    m_tilt.set(0, now, springFast());
    m_scale.set(1, now, springFast());
}

void FloatingCard::fly(const QPointF &target, double now)
{
    m_x.set(target.x(), now, springFast());
    m_y.set(target.y(), now, springFast());
    m_tilt.set(home::launchTilt, now, springFast());
    m_scale.set(home::launchScale, now, springFast());
    // The fade runs on its own duration and delay, apart from the spring that drives the other
    // four values.
    m_opacity.set(0, now, Motion::easeIn(home::launchFadeDuration, home::launchFadeDelay));
}

// The animated values keep their last targets; the next lift() gives all five new ones.
void FloatingCard::drop()
{
    setLifted(std::nullopt);
}

void FloatingCard::setLifted(std::optional<Lifted> lifted)
{
    // The has_value() test comes first, so m_lifted is dereferenced only when both hold a card.
    // Comparing cacheKey() avoids a pixel-by-pixel comparison of the pictures.
    const bool same = lifted.has_value() == m_lifted.has_value() &&
                      (!lifted || (lifted->item.id == m_lifted->item.id && lifted->frame == m_lifted->frame &&
                                   lifted->image.cacheKey() == m_lifted->image.cacheKey()));
    // Stored even when judged the same, since item fields other than the id may differ.
    m_lifted = std::move(lifted);
    if (!same)
        Q_EMIT liftedChanged();
}

void FloatingCard::update(double now)
{
    const Shown next{QPointF(at(m_x, now), at(m_y, now)), at(m_tilt, now), at(m_scale, now), at(m_opacity, now)};
    // All values are replaced before the first signal, so a slot reading several properties gets
    // them from the same moment.
    const Shown before = std::exchange(m_shown, next);
    if (before.offset != next.offset)
        Q_EMIT offsetChanged();
    if (before.tilt != next.tilt)
        Q_EMIT tiltChanged();
    if (before.scale != next.scale)
        Q_EMIT scaleChanged();
    if (before.opacity != next.opacity)
        Q_EMIT opacityChanged();
}

} // namespace portal
