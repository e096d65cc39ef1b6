// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// A session bus of the test's own: a dbus-daemon on a private socket that activates only the
// services the test names, so nothing else of the desktop (a keyring) runs on it. The process's DBUS_SESSION_BUS_ADDRESS points
// at it from start() on, so the processes the test starts use it too; the daemon is stopped when
// the object goes. Never the machine's bus.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace portal::test {

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;
    ~PrivateSessionBus() { stop(m_bus); }

    static QString missingTool()
    {
        return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ? QStringLiteral("dbus-daemon")
                                                                                       : QString();
    }

    // Empty when it runs; otherwise why it could not be started. `activatable`: D-Bus service
    // files (such as the accessibility bus's) the bus may start on demand.
    QString start(const QStringList &activatable = {})
    {
        if (const QString tool = missingTool(); !tool.isEmpty())
            return tool + QStringLiteral(" is not installed");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString services = m_dir.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        for (const QString &file : activatable) {
            if (!QFile::copy(file, QDir(services).filePath(QFileInfo(file).fileName())))
                return QStringLiteral("cannot offer ") + file;
        }
        const QString socket = m_dir.filePath(QStringLiteral("bus"));
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the bus configuration");
        config.write(QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=%1</listen>\n"
            "  <servicedir>%2</servicedir>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n").arg(socket, services).toUtf8());
        config.close();
        m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                    QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        if (!m_bus.waitForStarted(10000) || !QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000))
            return QStringLiteral("the private dbus-daemon did not start");
        address = QStringLiteral("unix:path=") + socket;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        return {};
    }

    // A folder beside the socket, for what goes with this bus (a runtime folder).
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString address;

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/portal-bus-XXXXXX")};
    QProcess m_bus;
};

} // namespace portal::test
