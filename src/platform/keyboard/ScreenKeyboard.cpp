// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "ScreenKeyboard.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace portal {

const QString ScreenKeyboard::service = QStringLiteral("sm.puri.OSK0");
const QString ScreenKeyboard::path = QStringLiteral("/sm/puri/OSK0");

ScreenKeyboard::ScreenKeyboard(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

ScreenKeyboard &ScreenKeyboard::instance()
{
    static ScreenKeyboard keyboard;
    return keyboard;
}

void ScreenKeyboard::show()
{
    m_wanted = true;
    ask(true);
}

void ScreenKeyboard::hide()
{
    const bool ours = m_wanted || m_raised;
    m_wanted = false;
    if (ours)
        ask(false);
}

void ScreenKeyboard::ask(bool visible)
{
    if (!m_bus.isConnected())
        return;
    // Who owns the name first: a desktop without the keyboard gets no call at all. The replies
    // come back in the order asked, so a quick show and hide reach the keyboard in that order.
    const QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
                               << service;
    auto *asking = new QDBusPendingCallWatcher(m_bus.asyncCall(owner), this);
    connect(asking, &QDBusPendingCallWatcher::finished, this, [this, visible](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<bool> present = *done;
        if (!present.isValid() || !present.value())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("SetVisible")) << visible;
        // Between the two calls the keyboard may have gone; the bus must not start another.
        call.setAutoStartService(false);
        auto *setting = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(setting, &QDBusPendingCallWatcher::finished, this, [this, visible](QDBusPendingCallWatcher *set) {
            set->deleteLater();
            if (!set->isError())
                setRaised(visible);
        });
    });
}

void ScreenKeyboard::setRaised(bool raised)
{
    if (m_raised == raised)
        return;
    m_raised = raised;
    Q_EMIT raisedChanged(raised);
}

} // namespace portal
