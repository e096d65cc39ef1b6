// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// A Secret Service of the test's own: a private session bus (PrivateSessionBus) and
// gnome-keyring-daemon on it with a login keyring unlocked by a throwaway password. The process's DBUS_SESSION_BUS_ADDRESS points at it
// for the whole run; both daemons are stopped when the object goes. Never the machine's bus.
#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace portal::test {

class PrivateSecretService {
public:
    PrivateSecretService() = default;
    PrivateSecretService(const PrivateSecretService &) = delete;
    PrivateSecretService &operator=(const PrivateSecretService &) = delete;
    ~PrivateSecretService()
    {
        PrivateSessionBus::stop(m_keyring);
        if (m_connected)
            QDBusConnection::disconnectFromBus(connectionName());
    }

    // The first tool the service needs that is not installed; empty when all are.
    static QString missingTool()
    {
        for (const char *tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QString::fromLatin1(tool);
        return {};
    }

    // Empty when it is running; otherwise why it could not be started. With every tool installed
    // (missingTool() empty) any reason is a fault of the set-up, which the caller fails on.
    QString start()
    {
        if (const QString tool = missingTool(); !tool.isEmpty())
            return QStringLiteral("%1 is not installed").arg(tool);
        if (const QString error = m_bus.start(); !error.isEmpty())
            return error;
        address = m_bus.address;
        const QString runtime = m_bus.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_keyring.setProcessEnvironment(environment);
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(10000))
            return QStringLiteral("gnome-keyring-daemon did not start");
        m_keyring.write("throwaway-test-password");
        m_keyring.closeWriteChannel();

        QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName());
        m_connected = true;
        if (!bus.isConnected())
            return QStringLiteral("cannot reach the private bus");
        const bool owned = QTest::qWaitFor([&] {
            return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
        }, 15000);
        return owned ? QString() : QStringLiteral("gnome-keyring-daemon did not take org.freedesktop.secrets");
    }

    // What the service holds for QtKeychain's attributes, looked up with libsecret's own tool.
    QString lookup(const QString &service, const QString &key) const
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"), key,
                                                   QStringLiteral("server"), service});
        tool.waitForFinished(15000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    QString address;

private:
    static QString connectionName() { return QStringLiteral("portal-test-secret-service"); }

    PrivateSessionBus m_bus;
    QProcess m_keyring;
    bool m_connected = false;
};

} // namespace portal::test
