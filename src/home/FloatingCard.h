// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Motion.h"
#include "PortalItem.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace portal {

// The card lifted out of the grid: which item, its cell's frame at the lift, its picture, and
// its animated values (the centre's displacement from the cell's centre, the lean in degrees
// about its left edge, scale and opacity), computed for the time the screen's model gives, so
// tests run it on virtual time. The model decides when it lifts, follows, settles or flies.
class FloatingCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home screen's model makes its card")

    // The lifted item's id (empty when no card floats), its cell's frame in the screen's root
    // space and its picture (a QImage, null when the cell had none).
    Q_PROPERTY(QString itemId READ itemId NOTIFY liftedChanged)
    Q_PROPERTY(QRectF frame READ frame NOTIFY liftedChanged)
    Q_PROPERTY(QVariant image READ imageValue NOTIFY liftedChanged)
    Q_PROPERTY(QPointF offset READ offset NOTIFY offsetChanged)
    Q_PROPERTY(double tilt READ tilt NOTIFY tiltChanged)
    Q_PROPERTY(double scale READ scale NOTIFY scaleChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY opacityChanged)

public:
    struct Lifted {
        PortalItem item;
        QImage image;
        QRectF frame;
    };

    explicit FloatingCard(QObject *parent = nullptr);

    const std::optional<Lifted> &lifted() const { return m_lifted; }
    QString itemId() const { return m_lifted ? m_lifted->item.id : QString(); }
    QRectF frame() const { return m_lifted ? m_lifted->frame : QRectF(); }
    QImage image() const { return m_lifted ? m_lifted->image : QImage(); }
    QVariant imageValue() const { return image(); }
    QPointF offset() const { return m_shown.offset; }
    double tilt() const { return m_shown.tilt; }
    double scale() const { return m_shown.scale; }
    double opacity() const { return m_shown.opacity; }

    // Where the vertical displacement is heading (the launch starts from it).
    double targetY() const { return m_y.target(); }
    // True while any value still changes with time.
    bool moving(double now) const;

    // A new card at its cell, growing to the lifted scale.
    void lift(Lifted lifted, double now);
    // Under the finger: displaced by the translation, leaning with it.
    void follow(const QSizeF &translation, double now);
    // Springs back into its cell.
    void settle(double now);
    // Flies to a displacement, leaning, shrinking and fading into the portal.
    void fly(const QPointF &target, double now);
    // No card any more.
    void drop();
    // Recomputes the values for now and announces those that changed.
    void update(double now);

Q_SIGNALS:
    void liftedChanged();
    void offsetChanged();
    void tiltChanged();
    void scaleChanged();
    void opacityChanged();

private:
    struct Shown {
        QPointF offset;
        double tilt = 0;
        double scale = 1;
        double opacity = 1;
    };
    void setLifted(std::optional<Lifted> lifted);

    std::optional<Lifted> m_lifted;
    visuals::AnimatedValue m_x, m_y, m_tilt, m_scale{1}, m_opacity{1};
    Shown m_shown;
};

} // namespace portal
