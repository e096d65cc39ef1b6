// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Haptics.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The haptics seam for QML: views call PortalHaptics.lift() and PortalHaptics.success() at the
// moments the design names, and the process-wide Haptics instance plays them (or not).
class PortalHaptics : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE void lift() { portal::Haptics::instance().lift(); }
    Q_INVOKABLE void success() { portal::Haptics::instance().success(); }
};
