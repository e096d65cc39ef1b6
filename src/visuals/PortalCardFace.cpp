// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalCardFace.h"

#include "CardGeometry.h"
#include "Render.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace portal::visuals {

namespace {
constexpr double cornerRadius = 16;
constexpr double shadowBlur = 24;
constexpr double shadowOffsetY = 12;
constexpr double shadowOpacity = 0.5;
} // namespace

PortalCardFace::PortalCardFace(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

double PortalCardFace::margin()
{
    // The blur is given 3 * 24 = 72 of room and the downward shift adds 12, so the margin is 84 on
    // each side: an item 368 wide holds a card 200 wide.
    return 3 * shadowBlur + shadowOffsetY;
}

void PortalCardFace::setImage(const QImage &image)
{
    // Bindings hand the same picture again on every animation frame; a new texture each time
    // would cost an upload per frame.
    if (image.cacheKey() == m_image.cacheKey() && !image.isNull())
        return;
    // A null image gets here even when the old one was null too, so clearing twice signals twice.
    m_image = image;
    update();
    Q_EMIT imageChanged();
}

namespace {

// The picture cropped into the outline, and the stroke: everything of the card but its shadow.
void paintFace(QPainter &painter, const QImage &image, QSizeF size)
{
    const QRectF card(QPointF(0, 0), size);
    painter.save();
    painter.setClipPath(continuousRoundedRect(card, cornerRadius));
    if (!image.isNull() && image.width() > 0 && image.height() > 0) {
        // Fill and crop: the larger scale covers the card, the overflow is cut by the clip.
        const double fit = std::max(size.width() / image.width(), size.height() / image.height());
        const QSizeF drawn(image.width() * fit, image.height() * fit);
        const QRectF target(QPointF((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn);
        painter.drawImage(target, image);
    }
    painter.restore();

    // Inset by half the line so the whole stroke lies inside the card.
    QPen pen(QColor::fromRgbF(1, 1, 1, 0.25), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(continuousRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}

} // namespace

void PortalCardFace::paintCard(QPainter &painter, const QImage &image, QSizeF size, double scale, ShadowCache *cache)
{
    const QRectF card(QPointF(0, 0), size);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // The shadow is the face's own coverage in black, blurred once per picture and size at a
    // resolution where the blur is a few pixels wide.
    const double m = 3 * shadowBlur;
    const QRectF shadowRect = card.adjusted(-m, -m, m, m);
    const double low = std::min(scale, 3.0 / shadowBlur);
    const QSize pixels(int(std::ceil(shadowRect.width() * low)), int(std::ceil(shadowRect.height() * low)));
    ShadowCache local;
    ShadowCache &kept = cache ? *cache : local;
    const qint64 key = image.isNull() ? 0 : image.cacheKey();
    if (kept.shadow.size() != pixels || kept.pictureKey != key) {
        kept.pictureKey = key;
        kept.shadow = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        kept.shadow.fill(Qt::transparent);
        QPainter p(&kept.shadow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(pixels.width() / shadowRect.width(), pixels.height() / shadowRect.height());
        p.translate(m, m);
        paintFace(p, image, size);
        p.resetTransform();
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(kept.shadow.rect(), Qt::black);
        p.end();
        gaussianBlur(kept.shadow, shadowBlur * pixels.width() / shadowRect.width());
    }
    painter.save();
    painter.setOpacity(painter.opacity() * shadowOpacity);
    painter.drawImage(shadowRect.translated(0, shadowOffsetY), kept.shadow);
    painter.restore();

    paintFace(painter, image, size);
}

void PortalCardFace::paint(QPainter *painter)
{
    const double m = margin();
    const QSizeF card(width() - 2 * m, height() - 2 * m);
    if (card.width() <= 0 || card.height() <= 0)
        return;
    painter->translate(m, m);
    paintCard(*painter, m_image, card, window() ? window()->effectiveDevicePixelRatio() : 1.0, &m_shadow);
}

} // namespace portal::visuals
