// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalTheme.h"

#include "CardGeometry.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>

// Hands QML one process-wide theme object, forwards the card's turn to the geometry code and sets
// the application font.
PortalTheme *PortalTheme::create(QQmlEngine *, QJSEngine *)
{
    static PortalTheme theme;
    // The theme is a function-local static, so an engine that took ownership would end up deleting
    // an object that was never allocated with new.
    QQmlEngine::setObjectOwnership(&theme, QQmlEngine::CppOwnership);
    return &theme;
}

QMatrix4x4 PortalTheme::cardTransform(double width, double height, double tiltDegrees, QPointF hinge)
{
    return portal::visuals::cardTransform(QSizeF(width, height), tiltDegrees, hinge);
}

void PortalTheme::installFont()
{
    const QString family = QStringLiteral("Inter");
    if (!QFontDatabase::families().contains(family))
        return;
    QFont font(family);
    font.setPixelSize(17);
    QGuiApplication::setFont(font);
}
