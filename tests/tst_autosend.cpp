// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The "--autosend" test file, end to end: the client finds the companion through Avahi inside
// the private network namespace and sends the first sample photo once per process.
#include "CompanionProcess.h"
#include "LinkE2E.h"
#include "Paths.h"
#include "PortalLogFile.h"
#include "Required.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

using namespace portal::test;

namespace {

QStringList logLines(const QString &containing)
{
    return portalLogLines().filter(containing);
}

} // namespace

class TestAutoSend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
    }
    void init() { QFile::remove(portalLogPath()); }

    void sendsTheFirstSampleOncePerProcess()
    {
        const QString name = QStringLiteral("Autosend %1").arg(QCoreApplication::applicationPid());
        QTemporaryDir inbox;
        // Closing after the first transfer makes the client reconnect, which must not send again.
        CompanionProcess companion({QStringLiteral("--code"), QStringLiteral("424242"), QStringLiteral("--name"), name,
                                    QStringLiteral("--inbox"), inbox.path(), QStringLiteral("--close-after"), QStringLiteral("1")});
        QVERIFY(companion.waitForLine(QStringLiteral("^Advertised as")));
        QVERIFY(onlyServiceIs(name));
        E2E phone(QStringLiteral("424242"));
        phone.make(true);
        QVERIFY(phone.reach(LinkState::connected(name)));

        QString saved;
        QVERIFY2(companion.waitForLine(QStringLiteral("^Saved Prueba Tarvok.jpg as (.*)$"), &saved), qPrintable(companion.output()));
        QVERIFY(companion.output().contains(QStringLiteral("Receiving Prueba Tarvok.jpg (")));
        QVERIFY(companion.output().contains(QStringLiteral(", aspect 1)")));
        QVERIFY(!companion.output().contains(QStringLiteral("Prueba Tarvok.jpg: thumbnail of 0 B")));
        QVERIFY(companion.output().contains(QStringLiteral("Prueba Tarvok.jpg: thumbnail of ")));
        QImageReader picture(inbox.filePath(saved));
        QCOMPARE(picture.format(), QByteArray("jpeg"));
        QCOMPARE(picture.size(), QSize(600, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!logLines(QStringLiteral("[Portal] autosend:")).isEmpty(), 15000);
        QCOMPARE(logLines(QStringLiteral("[Portal] autosend:")).size(), 1);
        QVERIFY(logLines(QStringLiteral("[Portal] autosend:")).constFirst().endsWith(QStringLiteral("[Portal] autosend: ") + saved));

        // The companion closes; the client reconnects without sending the test file again.
        QTRY_VERIFY_WITH_TIMEOUT(!phone.client->state().isConnected(), 15000);
        QVERIFY(phone.reach(LinkState::connected(name)));
        QCOMPARE(companion.output().count(QStringLiteral("Phone connected")), 2);
        QCOMPARE(logLines(QStringLiteral("[Portal] enviar")).size(), 1);
    }

    void nothingIsSentWithoutTheArgument()
    {
        const QString name = QStringLiteral("Quieto %1").arg(QCoreApplication::applicationPid());
        QTemporaryDir inbox;
        CompanionProcess companion({QStringLiteral("--code"), QStringLiteral("515151"), QStringLiteral("--name"), name,
                                    QStringLiteral("--inbox"), inbox.path()});
        QVERIFY(companion.waitForLine(QStringLiteral("^Advertised as")));
        QVERIFY(onlyServiceIs(name));
        E2E phone(QStringLiteral("515151"));
        phone.make();
        QVERIFY(phone.reach(LinkState::connected(name)));
        // Sending starts within the ready handler itself, so by now it would have been logged.
        QVERIFY(logLines(QStringLiteral("[Portal] enviar")).isEmpty());
        QVERIFY(!companion.output().contains(QStringLiteral("Receiving")));
    }
};

PORTAL_GUI_TEST_MAIN(TestAutoSend)
#include "tst_autosend.moc"
