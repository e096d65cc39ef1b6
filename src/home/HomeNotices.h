// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PortalSave.h"
#include "Scheduler.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <optional>

class PortalInbox;

namespace portal {

// The home screen's two notices: the toast (a line of text for 2.5 s) and the received banner
// (what the Mac sent, 2.2 s after it was kept, for 10 s, tapped to open where it went). Each
// timer decides for its own text, so a newer notice is never taken down by an older timer.
// Main thread only.
class HomeNotices final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home screen's model makes its notices")

    // The toast's text, or null.
    Q_PROPERTY(QVariant toast READ toastValue NOTIFY toastChanged)
    // The received banner: {name, place, title, detail}, or null.
    Q_PROPERTY(QVariant received READ receivedValue NOTIFY receivedChanged)

public:
    struct Received {
        QString name;
        PortalSave::Place place;
        friend bool operator==(const Received &, const Received &) = default;
    };

    static constexpr double toastSeconds = 2.5;
    static constexpr double receivedDelay = 2.2;
    static constexpr double receivedSeconds = 10;

    // The inbox and scheduler must outlive the notices.
    HomeNotices(PortalInbox &inbox, Scheduler &scheduler, QObject *parent = nullptr);

    const std::optional<QString> &toast() const { return m_toast; }
    QVariant toastValue() const { return m_toast ? QVariant(*m_toast) : QVariant(); }
    const std::optional<Received> &received() const { return m_received; }
    QVariant receivedValue() const;

    // Shows text in the toast for 2.5 s (a newer text replaces it at once).
    Q_INVOKABLE void show(const QString &text);
    // The banner's tap: opens where the file went and takes the banner down.
    Q_INVOKABLE void openReceived();

    // What the banner's tap opens for a place: the library's folder for new items (the Pictures
    // folder until there is one), or the documents folder.
    QUrl receivedPlaceUrl(PortalSave::Place place) const;

Q_SIGNALS:
    void toastChanged();
    void receivedChanged();

private:
    void lastSavedChanged();
    void setToast(std::optional<QString> toast);
    void setReceived(std::optional<Received> received);
    void after(double seconds, std::function<void()> work);

    PortalInbox &m_inbox;
    Scheduler &m_scheduler;
    std::optional<QString> m_toast;
    std::optional<Received> m_received;
    QString m_lastSavedId;
    std::map<quint64, DelayedCall> m_timers;
    quint64 m_nextTimer = 0;
};

} // namespace portal
