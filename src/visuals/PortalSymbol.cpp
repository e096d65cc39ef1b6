// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalSymbol.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <cmath>

namespace portal::visuals::Symbols {

// Turns SVG drawings from the resources into tinted pictures and shows one of them as an item. The
// free functions list the drawings and rasterise one by name. The item's setters store a changed
// value and request a repaint; paint() then rasterises afresh at the item's current size, as no
// picture is kept between paints.
QStringList names()
{
    QStringList found;
    for (const QString &file : QDir(QStringLiteral(":/symbols")).entryList({QStringLiteral("*.svg")}, QDir::Files))
        found.append(file.chopped(4));
    return found;
}

QImage image(const QString &name, const QColor &color, int pixels)
{
    const QString file = QStringLiteral(":/symbols/%1.svg").arg(name);
    // An item without area asks for 0 pixels and gets a null image, which paint() skips.
    if (pixels <= 0 || !QFile::exists(file))
        return {};
    QSvgRenderer renderer(file);
    if (!renderer.isValid())
        return {};
    // The drawings are black shapes; keeping their coverage and filling it with the colour tints
    // strokes and solid parts alike while the cut-outs stay clear.
    QImage shape(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(shape.rect(), color);
    painter.end();
    return shape;
}

} // namespace portal::visuals::Symbols

PortalSymbol::PortalSymbol(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
}

void PortalSymbol::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
    Q_EMIT nameChanged();
}

void PortalSymbol::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void PortalSymbol::setSize(double size)
{
    if (size == m_size)
        return;
    m_size = size;
    // An item given no explicit width or height follows the point size this way; paint() itself
    // goes by the actual width and height.
    setImplicitSize(size, size);
    update();
    Q_EMIT sizeChanged();
}

void PortalSymbol::paint(QPainter *painter)
{
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const double side = std::min(width(), height());
    // Rounding up avoids a raster smaller than the target: 17 points at ratio 1.25 are 21.25
    // pixels, so 22 are rasterised and then scaled into the 17-point square.
    const QImage picture = portal::visuals::Symbols::image(m_name, m_color, int(std::ceil(side * ratio)));
    if (picture.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), picture);
}
