// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvok-portal pair`: a code typed on standard input is filtered and stored, never echoed.
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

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
};

PORTAL_TEST_MAIN(TestPair)
#include "tst_pair.moc"
