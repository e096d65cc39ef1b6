// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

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

// What "send" takes, as a local path: a path as it is, or a file:// URI (what file managers hand
// over, so no quoting stands between a name and this program) percent-decoded. Nothing for
// another scheme or another host's file, with why.
std::optional<QString> localPath(const QString &argument, QString *why);

// "tarvok-companion send FILE...": hands the files to the running companion; each FILE a path or
// a file:// URI. Returns the exit
// status; message says what happened (for standard error when the status is not 0).
int sendToRunning(const QStringList &files, QDBusConnection bus, QString *message);
// Asks the running companion to bring its window forward; false when none answers.
bool activateRunning(QDBusConnection bus);

} // namespace portal::companion
