// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Spring.h"

#include <QColor>
#include <QEasingCurve>
#include <QMatrix4x4>
#include <QObject>
#include <QPointF>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace portal::visuals {

// A spring for QML: animate with `duration: spring.duration` and `easing: spring.easing`; the
// animation is logically complete when it stops, at the spring's settle time.
class PortalSpring {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(double response READ response CONSTANT)
    Q_PROPERTY(double dampingFraction READ dampingFraction CONSTANT)
    Q_PROPERTY(double blendDuration READ blendDuration CONSTANT)
    Q_PROPERTY(double settleTime READ settleTime CONSTANT)
    Q_PROPERTY(int duration READ duration CONSTANT)
    Q_PROPERTY(QEasingCurve easing READ easing CONSTANT)
public:
    PortalSpring() = default;
    explicit PortalSpring(portal::visuals::Spring spring) : m_spring(spring) {}

    double response() const { return m_spring.response; }
    double dampingFraction() const { return m_spring.dampingFraction; }
    double blendDuration() const { return m_spring.blendDuration; }
    double settleTime() const { return m_spring.settleTime(); }
    int duration() const { return int(std::ceil(settleTime() * 1000)); }
    QEasingCurve easing() const { return m_spring.easingCurve(); }
    Q_INVOKABLE double value(double seconds) const { return m_spring.value(seconds); }
    const portal::visuals::Spring &spring() const { return m_spring; }

private:
    portal::visuals::Spring m_spring;
};

} // namespace portal::visuals

// The shared visual vocabulary: named colours, the two springs and the card's turn.
class PortalTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor bg READ bg CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor glow READ glow CONSTANT)
    // The platform's own colours in the dark appearance, where a view asks for them by role.
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor accentDisabled READ accentDisabled CONSTANT)
    Q_PROPERTY(QColor orange READ orange CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(portal::visuals::PortalSpring springFast READ springFast CONSTANT)
    Q_PROPERTY(portal::visuals::PortalSpring springArrive READ springArrive CONSTANT)
public:
    using QObject::QObject;
    static PortalTheme *create(QQmlEngine *, QJSEngine *);
    // Makes Inter the application's font where it is installed: of the fonts a desktop has, it is
    // the closest to the design's system font. Other systems keep their own.
    static void installFont();

    static QColor bg() { return QColor(0, 0, 0); }
    static QColor surface() { return QColor(28, 28, 30); }
    static QColor text() { return QColor(255, 255, 255); }
    static QColor textMuted() { return QColor(152, 152, 159); }
    static QColor success() { return QColor(48, 209, 88); }
    static QColor glow() { return QColor(255, 255, 255); }
    static QColor accent() { return QColor(10, 132, 255); }
    static QColor accentDisabled() { return QColor(235, 235, 245, 77); }
    static QColor orange() { return QColor(255, 159, 10); }
    static QColor green() { return QColor(48, 209, 88); }
    static portal::visuals::PortalSpring springFast() { return portal::visuals::PortalSpring({0.35, 0.8, 0.0}); }
    static portal::visuals::PortalSpring springArrive() { return portal::visuals::PortalSpring({0.5, 0.75, 0.0}); }

    // The matrix that turns a card of this size by `tiltDegrees` about the vertical axis through
    // `hinge` (unit point), for a Matrix4x4 transform.
    Q_INVOKABLE static QMatrix4x4 cardTransform(double width, double height, double tiltDegrees, QPointF hinge);
};
