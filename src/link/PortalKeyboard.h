// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "ScreenKeyboard.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The shell's on-screen keyboard for QML: the pairing sheet asks for it while its code field
// has focus and puts it away when it closes. Where the shell raises it by itself (text-input)
// or has none, the calls change nothing. `coveredHeight` is how much of the window the keyboard
// covers where the platform says (Qt's input method, typed here for the views).
class PortalKeyboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal coveredHeight READ coveredHeight NOTIFY coveredHeightChanged)
public:
    explicit PortalKeyboard(QObject *parent = nullptr)
        : QObject(parent)
    {
        connect(QGuiApplication::inputMethod(), &QInputMethod::keyboardRectangleChanged, this,
                &PortalKeyboard::coveredHeightChanged);
    }
    Q_INVOKABLE void show() { portal::ScreenKeyboard::instance().show(); }
    Q_INVOKABLE void hide() { portal::ScreenKeyboard::instance().hide(); }
    // Empty while the keyboard is down.
    qreal coveredHeight() const { return qMax(0.0, QGuiApplication::inputMethod()->keyboardRectangle().height()); }

Q_SIGNALS:
    void coveredHeightChanged();
};
