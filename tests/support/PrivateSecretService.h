#pragma once

// A Secret Service of the test's own: a session dbus-daemon on a private socket (no service
// activation, so nothing else can start on it) and gnome-keyring-daemon inside it with a login
// keyring unlocked by a throwaway password. The process's DBUS_SESSION_BUS_ADDRESS points at it
// for the whole run; both daemons are stopped when the object goes. Never the machine's bus.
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
        stop(m_keyring);
        stop(m_bus);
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
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString socket = m_dir.filePath(QStringLiteral("bus"));
        const QString runtime = m_dir.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the bus configuration");
        config.write(QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=%1</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n").arg(socket).toUtf8());
        config.close();

        m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                    QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        if (!m_bus.waitForStarted(10000) || !QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000))
            return QStringLiteral("the private dbus-daemon did not start");
        address = QStringLiteral("unix:path=") + socket;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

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

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/portal-secrets-XXXXXX")};
    QProcess m_bus;
    QProcess m_keyring;
    bool m_connected = false;
};

} // namespace portal::test
