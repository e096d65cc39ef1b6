// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <functional>

namespace portal::companion {

// The running companion on the session bus, one per user: scripts, file managers and a second
// start hand it files or bring its window forward.
class CompanionService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tarvok.Companion")
public:
    static QString serviceName() { return QStringLiteral("org.tarvok.Companion"); }
    static QString objectPath() { return QStringLiteral("/org/tarvok/Companion"); }

    CompanionService(std::function<void(const QStringList &)> send, std::function<void()> activate,
                     QObject *parent = nullptr);
    // Takes the name and exports the object; false when another companion holds the name (or
    // there is no bus), with why in error.
    bool registerOn(QDBusConnection bus, QString *error);

public Q_SLOTS:
    // Absolute paths of regular files this user can read; none is sent when one is not.
    Q_SCRIPTABLE void SendFiles(const QStringList &paths);
    Q_SCRIPTABLE void Activate();

private:
    std::function<void(const QStringList &)> m_send;
    std::function<void()> m_activate;
};

// Why a file cannot be sent, or empty when it can: it must be a regular file this user can read.
QString unreadableReason(const QString &path);

// "tarvok-companion send FILE...": hands the files to the running companion. Returns the exit
// status; message says what happened (for standard error when the status is not 0).
int sendToRunning(const QStringList &files, QDBusConnection bus, QString *message);
// Asks the running companion to bring its window forward; false when none answers.
bool activateRunning(QDBusConnection bus);

} // namespace portal::companion
