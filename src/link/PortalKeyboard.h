// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScreenKeyboard.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The shell's on-screen keyboard for QML: the pairing sheet asks for it while its code field
// has focus and puts it away when it closes. Where the shell raises it by itself (text-input)
// or has none, the calls change nothing.
class PortalKeyboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE void show() { portal::ScreenKeyboard::instance().show(); }
    Q_INVOKABLE void hide() { portal::ScreenKeyboard::instance().hide(); }
};
