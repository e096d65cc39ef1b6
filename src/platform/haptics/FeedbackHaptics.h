// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Haptics.h"

#include <QDBusConnection>
#include <QString>

namespace portal {

// Haptics through feedbackd (org.sigxcpu.Feedback), the feedback daemon of Linux phones: each
// moment is an event of its theme, which decides what the phone does with it (a short buzz, a
// sound, nothing in the silent profile). Calls are sent without waiting for an answer; where no
// daemon runs the bus refuses them and nothing is felt.
class FeedbackHaptics final : public Haptics {
public:
    // Event names of feedbackd's default theme: a light press for a lift, the short rumble of a
    // message gone out for a success (a vibration only, no sound, in every profile that vibrates).
    static constexpr const char *liftEvent = "button-pressed";
    static constexpr const char *successEvent = "message-sent-instant";

    FeedbackHaptics(QDBusConnection bus, QString appId);

    void lift() override;
    void success() override;

private:
    void trigger(const char *event);

    QDBusConnection m_bus;
    QString m_appId;
};

} // namespace portal
