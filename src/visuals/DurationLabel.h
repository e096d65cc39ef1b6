// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace portal::visuals {
// "m:ss" for a duration, rounded to whole seconds.
QString minutesAndSeconds(double seconds);
} // namespace portal::visuals

// A video's length over its picture: white, semibold, with every digit as wide as the widest so
// the label does not wobble from one cell to the next, and a soft black shadow all round (no
// offset) that keeps it readable on a light picture.
class DurationLabel : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double seconds READ seconds WRITE setSeconds NOTIFY secondsChanged)
    Q_PROPERTY(QString text READ text NOTIFY secondsChanged)
    // The item reaches this far beyond the text on every side, where the shadow falls.
    Q_PROPERTY(double margin READ margin CONSTANT)
public:
    static constexpr double pointSize = 11;
    static constexpr double shadowRadius = 2;
    static constexpr double shadowOpacity = 0.33;

    explicit DurationLabel(QQuickItem *parent = nullptr);

    double seconds() const { return m_seconds; }
    void setSeconds(double seconds);
    QString text() const { return portal::visuals::minutesAndSeconds(m_seconds); }
    static double margin() { return 3 * shadowRadius; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void secondsChanged();

private:
    void measure();

    double m_seconds = 0;
};
