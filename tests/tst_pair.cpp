// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// `tarvok-portal pair`: a code typed on standard input is filtered and stored, never echoed.
#include "PrivateSessionBus.h"
#include "TestMain.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

// Owns the credential service's name on a private bus and never answers a call: a keyring that
// waits for its user to unlock it, with nobody there.
class SilentKeyring final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};

} // namespace

class TestPair : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storesOnlyAValidCode_data()
    {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("stored"); // empty: nothing stored
        QTest::newRow("six digits") << QByteArray("482916\n") << 0 << QByteArray("482916");
        QTest::newRow("spaced in pairs") << QByteArray("48 29 16\n") << 0 << QByteArray("482916");
        QTest::newRow("five digits") << QByteArray("48291\n") << 2 << QByteArray();
        QTest::newRow("letters only") << QByteArray("abcdef\n") << 2 << QByteArray();
    }
    void storesOnlyAValidCode()
    {
        QFETCH(QByteArray, typed);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, stored);
        const QString secret = QDir::home().filePath(QStringLiteral(".config/tarvok-portal/portalCode.secret"));
        QFile::remove(secret);

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No secret service for the child: the code goes to the private fallback file, never to a
        // keyring of the machine running the tests.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tarvok-test-bus"));
        app.setProcessEnvironment(env);
        app.start(qEnvironmentVariable("PORTAL_APP"), {QStringLiteral("pair")});
        QVERIFY(app.waitForStarted());
        app.write(typed);
        app.closeWriteChannel();
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), exitCode);
        const QByteArray output = app.readAllStandardOutput() + app.readAllStandardError();
        QVERIFY(!output.contains("482916"));
        QVERIFY(!output.contains("48 29 16"));
        // It stores and exits: it neither looks for the computer nor waits for anything from it.
        QVERIFY2(!output.contains("[Portal] buscar"), output.constData());

        QFile file(secret);
        if (stored.isEmpty()) {
            QVERIFY(!file.exists());
            return;
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    // A wrong command line is refused with status 2 and a word on standard error, with no display
    // at all (where the window's application would abort); Qt's own options still pass.
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        const auto words = [](const char *line) { return QString::fromUtf8(line).split(QLatin1Char(' ')); };
        const auto text = [](const char *t) { return QString::fromUtf8(t); };
        QTest::newRow("unknown option") << words("--bogus") << 2 << text("Unknown option 'bogus'");
        QTest::newRow("unknown command") << words("frobnicate") << 2 << text("Unknown command: frobnicate");
        QTest::newRow("-v") << words("-v") << 2 << text("Unknown option 'v'");
        QTest::newRow("pair and more") << words("pair 123456") << 2 << text("Unknown command: pair 123456");
        QTest::newRow("option without its value") << words("--screenshots") << 2 << text("Missing value after '--screenshots'");
        QTest::newRow("Qt's own option, then --version") << words("-platform offscreen --version") << 0 << text("tarvok-portal ");
        QTest::newRow("--help") << words("--help") << 0 << text("Usage: tarvok-portal");
    }
    void commandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        app.setProcessEnvironment(env);
        app.start(qEnvironmentVariable("PORTAL_APP"), arguments);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), exitCode);
        const QString output = QString::fromUtf8(exitCode == 0 ? app.readAllStandardOutput() : app.readAllStandardError());
        QVERIFY2(output.contains(said), qPrintable(output));
    }

    // A keyring that never answers: the terminal is told at once what is waiting, and the code
    // still ends up kept (in the private file) instead of the command hanging.
    void silentKeyringIsSaidAndOutwaited()
    {
        const QString secret = QDir::home().filePath(QStringLiteral(".config/tarvok-portal/portalCode.secret"));
        QFile::remove(secret);
        portal::test::PrivateSessionBus bus;
        QVERIFY2(bus.start().isEmpty(), "private session bus");
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("silent-keyring"));
        QVERIFY(connection.isConnected());
        SilentKeyring keyring;
        QVERIFY(connection.registerVirtualObject(QStringLiteral("/"), &keyring, QDBusConnection::SubPath));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.secrets")));

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        app.setProcessEnvironment(env);
        app.start(qEnvironmentVariable("PORTAL_APP"), {QStringLiteral("pair")});
        QVERIFY(app.waitForStarted());
        app.write("482916\n");
        app.closeWriteChannel();
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += app.readAllStandardError()).contains("keyring is waiting"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(app.state() == QProcess::NotRunning, 90000);
        QCOMPARE(app.exitCode(), 0);
        QFile file(secret);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("482916"));
        QDBusConnection::disconnectFromBus(QStringLiteral("silent-keyring"));
    }
};

PORTAL_TEST_MAIN(TestPair)
#include "tst_pair.moc"
