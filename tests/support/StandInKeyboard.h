// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// The phone shell's on-screen keyboard as a program sees it on the session bus: the name
// sm.puri.OSK0 with SetVisible and Visible at /sm/puri/OSK0, recording what it was asked, in
// order. It draws nothing.
#include <QDBusConnection>
#include <QList>
#include <QObject>

namespace portal::test {

class StandInKeyboard : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "sm.puri.OSK0")
    Q_PROPERTY(bool Visible READ visible)
public:
    QList<bool> asked;
    bool visible() const { return m_visible; }

    // Offered on a bus connection of its own to `address`; false when the bus refused.
    bool offer(const QString &address)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("stand-in keyboard"));
        return bus.isConnected() &&
               bus.registerObject(QStringLiteral("/sm/puri/OSK0"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
               bus.registerService(QStringLiteral("sm.puri.OSK0"));
    }

public Q_SLOTS:
    void SetVisible(bool visible)
    {
        asked.append(visible);
        m_visible = visible;
    }

private:
    bool m_visible = false;
};

} // namespace portal::test
