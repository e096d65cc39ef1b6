// SPDX-License-Identifier: GPL-3.0-or-later
#include "FeedbackHaptics.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace portal {

FeedbackHaptics::FeedbackHaptics(QDBusConnection bus, QString appId)
    : m_bus(std::move(bus))
    , m_appId(std::move(appId))
{
}

void FeedbackHaptics::lift()
{
    trigger(liftEvent);
}

void FeedbackHaptics::success()
{
    trigger(successEvent);
}

void FeedbackHaptics::trigger(const char *event)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.sigxcpu.Feedback"), QStringLiteral("/org/sigxcpu/Feedback"),
                                                       QStringLiteral("org.sigxcpu.Feedback"), QStringLiteral("TriggerEvent"));
    // -1: the length the theme gives the feedback.
    call << m_appId << QString::fromLatin1(event) << QVariantMap() << int(-1);
    // The feel of a moment is over when the moment is: a late or missing answer changes nothing.
    m_bus.asyncCall(call);
}

} // namespace portal
