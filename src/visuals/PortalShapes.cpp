// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalShapes.h"

#include "CardGeometry.h"

#include <QPainter>

// Paints one filled shape: the outline comes from the shared continuous-corner path builder, and a
// setter that sees a new value signals it and schedules a repaint.
PortalRoundedRect::PortalRoundedRect(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PortalRoundedRect::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void PortalRoundedRect::setRadius(double radius)
{
    // The comparison is exact, so a binding that delivers the same radius again costs neither a
    // signal nor a repaint.
    if (radius == m_radius)
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void PortalRoundedRect::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(portal::visuals::continuousRoundedRect(QRectF(0, 0, width(), height()), m_radius), m_color);
}
