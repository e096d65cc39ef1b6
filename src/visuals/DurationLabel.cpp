// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "DurationLabel.h"

#include "Render.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace portal::visuals {

// Formats a duration as text and paints it in white over a blurred black copy of itself. A change
// of seconds re-measures the text and asks for a repaint. Measuring and painting share one font
// and one rule for character advances, so the text fills exactly the width that was reserved for
// it. Rounding comes before the split into minutes, so 59.6 gives 1:00 and not 0:60; negative
// input gives 0:00.
QString minutesAndSeconds(double seconds)
{
    const long long whole = std::llround(std::max(0.0, seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace portal::visuals

namespace {

QFont labelFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(int(DurationLabel::pointSize));
    font.setWeight(QFont::DemiBold);
    return font;
}

// The widest digit's advance: the one width every digit is given.
double digitWidth(const QFontMetricsF &metrics)
{
    double widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}

// Both measure() and drawText() take their advances from here; a different rule in either would
// let the text outgrow the item.
double advanceOf(QChar c, const QFontMetricsF &metrics, double digit)
{
    return c.isDigit() ? digit : metrics.horizontalAdvance(c);
}

// The text drawn a character at a time, each digit centred in its fixed cell.
void drawText(QPainter &painter, const QString &text, QPointF origin, const QFontMetricsF &metrics)
{
    const double digit = digitWidth(metrics);
    double x = origin.x();
    for (const QChar c : text) {
        const double advance = advanceOf(c, metrics, digit);
        // Half the spare room goes before the digit: a 4-wide digit in a 7-wide cell starts 1.5
        // in.
        const double inset = c.isDigit() ? (advance - metrics.horizontalAdvance(c)) / 2 : 0;
        // QPainter places text by its baseline, so the ascent turns the top of the line into one.
        painter.drawText(QPointF(x + inset, origin.y() + metrics.ascent()), QString(c));
        x += advance;
    }
}

} // namespace

DurationLabel::DurationLabel(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    measure();
}

void DurationLabel::setSeconds(double seconds)
{
    if (seconds == m_seconds)
        return;
    m_seconds = seconds;
    Q_EMIT secondsChanged();
    measure();
    // Needed even when the size stays the same: 0:05 and 0:06 measure alike but must be redrawn.
    update();
}

void DurationLabel::measure()
{
    const QFontMetricsF metrics(labelFont());
    const double digit = digitWidth(metrics);
    double width = 0;
    for (const QChar c : text())
        width += advanceOf(c, metrics, digit);
    setImplicitSize(std::ceil(width) + 2 * margin(), std::ceil(metrics.height()) + 2 * margin());
}

void DurationLabel::paint(QPainter *painter)
{
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const QString shown = text();
    const double scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;

    // The shadow: the text's own shape in black, blurred, drawn under it.
    const double room = margin();
    // Sized in device pixels, rounded up so a fractional scale cuts nothing off: 33 points at 1.5
    // take 50 pixels.
    QImage shadow(QSize(int(std::ceil(width() * scale)), int(std::ceil(height() * scale))), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    shadow.fill(Qt::transparent);
    {
        QPainter p(&shadow);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setFont(font);
        p.setPen(Qt::black);
        drawText(p, shown, QPointF(room, room), metrics);
    }
    // The image is in pixels, so the radius is scaled too: 2 points become 4 pixels at scale 2.
    // The block above has already ended its painter on the image.
    portal::visuals::gaussianBlur(shadow, shadowRadius * scale);

    painter->save();
    // Multiplies the opacity already set; the restore below keeps the white text from being dimmed
    // as well.
    painter->setOpacity(painter->opacity() * shadowOpacity);
    painter->drawImage(QRectF(0, 0, width(), height()), shadow);
    painter->restore();

    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setFont(font);
    painter->setPen(Qt::white);
    drawText(*painter, shown, QPointF(room, room), metrics);
}
