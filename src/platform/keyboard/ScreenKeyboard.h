// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QDBusConnection>
#include <QObject>

namespace portal {

// The shell's on-screen keyboard, raised and put away through its own session-bus interface
// (sm.puri.OSK0). Qt's Wayland input speaks text-input v1 and v2; a shell that offers only v3
// never brings its keyboard up for a focused field, but still answers this. Only a keyboard that
// already owns the name is asked (the bus is told not to start one), and only a keyboard this
// program raised is put away, so one raised by someone else stays.
class ScreenKeyboard final : public QObject {
    Q_OBJECT
public:
    explicit ScreenKeyboard(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void show();
    void hide();
    // Whether this program has the keyboard up, as far as it asked and the keyboard answered.
    bool raised() const { return m_raised; }

    static ScreenKeyboard &instance();

    static const QString service;
    static const QString path;

Q_SIGNALS:
    void raisedChanged(bool raised);

private:
    void ask(bool visible);
    void setRaised(bool raised);

    QDBusConnection m_bus;
    bool m_wanted = false;
    bool m_raised = false;
};

} // namespace portal
