// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Keeping the phone awake and feeling the screen, against stand-ins for the desktop's services on
// a private session bus: the inhibitor held while a file moves either way and given back when the
// transfer ends; one inhibitor for several holders; the order portal, screen saver, logind and
// the one log line where none answers; feedbackd's events for a lift and a success.
#include "FeedbackHaptics.h"
#include "KeepAwake.h"
#include "LinkFakes.h"
#include "PrivateSessionBus.h"
#include "Required.h"
#include "StandInServices.h"
#include "TestMain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>

#include <poll.h>
#include <unistd.h>

#include <memory>

using namespace portal::test;
using portal::KeepAwake;
using PortalProtocol::Kind;
using Means = KeepAwake::Means;

namespace {

// These names and this path are shared by the offers in the tests and by cleanup(), which
// withdraws the same ones; a service offered under a further name has to be listed there too.
const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenSaverName = QStringLiteral("org.freedesktop.ScreenSaver");
const QString logindName = QStringLiteral("org.freedesktop.login1");
const QString feedbackName = QStringLiteral("org.sigxcpu.Feedback");
// Compared with a whole logged line, prefix included, so a change of wording in the log has to be
// made here as well.
const QString noneLine = QStringLiteral(
    "[Portal] nada impide que el teléfono se suspenda durante una transferencia: no hay portal, salvapantallas ni logind");

// Keeps the application names and the cookies given back, so a test can match what was taken with
// what was released.
class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList apps;
    QList<uint> released;
    // Raised before it is returned, so the first cookie is 42 and the second 43, the pair
    // servicesInOrder() expects back.
    uint next = 41;

public Q_SLOTS:
    uint Inhibit(const QString &app, const QString &)
    {
        apps.append(app);
        return ++next;
    }
    void UnInhibit(uint cookie) { released.append(cookie); }
};

// Hands out the writing end of a pipe and keeps the reading end: the inhibitor lasts until every
// writing end is closed, as logind's does.
class FakeLogind final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }
    QStringList whats;
    int readEnd = -1;

    // With a zero timeout this only looks and never blocks. POLLHUP shows on the reading end once
    // no writing end is open on either side of the bus. Before the first Inhibit() the descriptor
    // is -1 and the answer is false.
    bool released() const
    {
        pollfd probe{readEnd, POLLIN, 0};
        return readEnd >= 0 && ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP);
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &, const QString &, const QString &mode)
    {
        // Joined with a slash, as in "sleep:idle/block", so that one string covers both arguments.
        whats.append(what + u'/' + mode);
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        readEnd = ends[0];
        // The constructor duplicates the descriptor, so the original must be closed as well: left
        // open here, it would keep the pipe from hanging up and released() would stay false.
        QDBusUnixFileDescriptor given(ends[1]); // a copy of its own
        ::close(ends[1]);
        return given;
    }
};

} // namespace

class TestKeepAwake : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A bus that does not start or a connection that does not open fails here, and Qt Test then
    // runs none of the tests.
    void initTestCase()
    {
        if (const QString tool = PrivateSessionBus::missingTool(); !tool.isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED(qPrintable(tool + QStringLiteral(" is not installed")));
        const QString problem = m_bus.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        m_services = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("services"));
        m_app = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("app"));
        QVERIFY(m_services.isConnected() && m_app.isConnected());
    }

    // Runs after each test and each data row. A name left on the bus would let a later row find a
    // service that the row says is absent.
    void cleanup()
    {
        for (const QString &name : {portalName, screenSaverName, logindName, feedbackName})
            m_services.unregisterService(name);
        for (const QString &path : {portalPath, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                    QStringLiteral("/org/freedesktop/login1"), QStringLiteral("/org/sigxcpu/Feedback")})
            m_services.unregisterObject(path);
    }

    // Both directions crossed with both endings: linkLost puts a failed connection in place of the
    // ack or of the last chunk and end.
    void heldWhileAFileMoves_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("linkLost");
        QTest::newRow("a send acknowledged") << true << false;
        QTest::newRow("a send cut by the link going") << true << true;
        QTest::newRow("an arrival saved") << false << false;
        QTest::newRow("an arrival cut by the link going") << false << true;
    }
    void heldWhileAFileMoves()
    {
        QFETCH(bool, sending);
        QFETCH(bool, linkLost);
        StandInInhibitPortal portal(m_services);
        offer(portal, portalName, portalPath);
        // Only the portal is on offer and the last connection leads nowhere, so no other service
        // can answer in its place.
        KeepAwake awake(QStringLiteral("org.tarvok.Portal"), QStringLiteral("prueba"), m_app, nowhere());
        // The rig's client is not handed this object; the transfers reach it through the shared
        // instance.
        KeepAwake::setInstance(&awake);

        LinkRig rig;
        PortalClient &client = rig.connected();
        settle();
        QCOMPARE(portal.inhibits, 0); // a link alone keeps nothing awake
        std::shared_ptr<SendResult> sent;
        // Ten bytes are announced and "hola!" brings five, so the arrival is still open while the
        // inhibitor is checked; "mundo" brings the other five.
        const PortalProtocol::Header incoming{QUuid::createUuid(), QStringLiteral("nota.txt"), 10, 1.0};
        if (sending) {
            sent = startSend(client, "abc");
        } else {
            rig.fromMac(Kind::header, *incoming.encode());
            rig.fromMac(Kind::chunk, "hola!");
        }
        QTRY_COMPARE(awake.means(), Means::portal); // the portal's answer has come back
        QCOMPARE(portal.inhibits, 1);
        QCOMPARE(portal.flags, 4u | 8u);
        // Gives an early Close time to arrive; without the wait, zero closes could merely mean
        // that none had been delivered yet.
        settle();
        QCOMPARE(portal.closes, 0);

        if (linkLost) {
            rig.connection()->setState(portal::Connection::State::Failed, {portal::LinkError::Reason::ConnectionLost, {}});
        } else if (sending) {
            // The client chose the id of its own transfer, so it is read from the first frame
            // written; the ack has to carry the same one.
            const auto header = PortalProtocol::Header::decode(framesIn(rig.connection()->written()).at(0).second);
            rig.fromMac(Kind::ack, PortalProtocol::Ack{header->id, true, std::nullopt}.encode());
        } else {
            rig.fromMac(Kind::chunk, "mundo");
            rig.fromMac(Kind::end, {});
        }
        // One close against one inhibit shows that the inhibitor lasted for the whole transfer and
        // was not taken a second time.
        QTRY_COMPARE(portal.closes, 1);
        QCOMPARE(portal.inhibits, 1);
        QCOMPARE(awake.holders(), 0);
        QCOMPARE(awake.means(), Means::none);
        if (sending) {
            QVERIFY(sent->finished);
            QCOMPARE(sent->text.has_value(), !linkLost);
        } else {
            // The outcome of an arrival comes later, so it is awaited; the wait also makes sure
            // both optionals are filled before they are dereferenced.
            QTRY_VERIFY(client.inbox()->current().has_value() && client.inbox()->current()->done.has_value());
            QCOMPARE(*client.inbox()->current()->done, !linkLost);
        }
    }

    void severalHoldersShareOneInhibitor()
    {
        StandInInhibitPortal portal(m_services);
        offer(portal, portalName, portalPath);
        KeepAwake awake(QStringLiteral("org.tarvok.Portal"), QStringLiteral("Transfiriendo"), m_app, nowhere());

        KeepAwake::Hold first = awake.hold();
        KeepAwake::Hold second = awake.hold();
        QTRY_COMPARE(awake.means(), Means::portal);
        QCOMPARE(portal.options.value(QStringLiteral("reason")).toString(), QStringLiteral("Transfiriendo"));
        // Moving passes the claim on and adds none: first is left empty, and once second is reset,
        // moved is the last holder and the inhibitor must still stand.
        KeepAwake::Hold moved = std::move(first);
        QVERIFY(!first.holds());
        second.reset();
        settle();
        QCOMPARE(portal.inhibits, 1);
        QCOMPARE(portal.closes, 0);
        moved.reset();
        QTRY_COMPARE(portal.closes, 1);

        // Let go of before the portal answered: the answer is given back as soon as it comes.
        { const KeepAwake::Hold brief = awake.hold(); }
        // The close is awaited first because the request may still be on its way when the block
        // ends; once it has come, the second inhibit has been counted too.
        QTRY_COMPARE(portal.closes, 2);
        QCOMPARE(portal.inhibits, 2);
        QCOMPARE(awake.means(), Means::none);
    }

    // Each row takes away the services ahead of the expected one and leaves those behind it, so it
    // also shows that a later service is not asked while an earlier one answers.
    void servicesInOrder_data()
    {
        QTest::addColumn<bool>("withPortal");
        QTest::addColumn<bool>("withScreenSaver");
        QTest::addColumn<bool>("withLogind");
        QTest::addColumn<Means>("used");
        QTest::newRow("the portal first") << true << true << true << Means::portal;
        QTest::newRow("no portal: the screen saver") << false << true << true << Means::screenSaver;
        QTest::newRow("only logind") << false << false << true << Means::logind;
        QTest::newRow("none at all") << false << false << false << Means::none;
    }
    void servicesInOrder()
    {
        QFETCH(bool, withPortal);
        QFETCH(bool, withScreenSaver);
        QFETCH(bool, withLogind);
        QFETCH(Means, used);
        StandInInhibitPortal portal(m_services);
        FakeScreenSaver screenSaver;
        FakeLogind logind;
        if (withPortal)
            offer(portal, portalName, portalPath);
        if (withScreenSaver)
            offer(screenSaver, screenSaverName, QStringLiteral("/org/freedesktop/ScreenSaver"));
        if (withLogind)
            offer(logind, logindName, QStringLiteral("/org/freedesktop/login1"));
        LogLines log;
        // The application's own, with logind asked on the (here private) bus given as the system's.
        const std::unique_ptr<KeepAwake> awake = portal::LinkSeams::makeKeepAwake(m_app, withLogind ? m_app : nowhere());

        // The second round shows that a released inhibitor can be taken afresh, and that the line
        // for no service is not logged again.
        for (int round = 0; round < 2; ++round) {
            KeepAwake::Hold hold = awake->hold();
            // With no service means() is none from the start, which gives nothing to wait for, so
            // the logged line marks the end of the search instead.
            if (used != Means::none)
                QTRY_COMPARE(awake->means(), used);
            else
                QTRY_VERIFY(log.lines.contains(noneLine));
            hold.reset();
            QTRY_COMPARE(awake->means(), Means::none);
        }
        QCOMPARE(portal.inhibits, used == Means::portal ? 2 : 0);
        QTRY_COMPARE(portal.closes, portal.inhibits);
        QCOMPARE(screenSaver.apps, used == Means::screenSaver ? QStringList(2, QStringLiteral("org.tarvok.Portal")) : QStringList());
        const QList<uint> cookies = used == Means::screenSaver ? QList<uint>{42, 43} : QList<uint>();
        QTRY_COMPARE(screenSaver.released, cookies);
        QCOMPARE(logind.whats, used == Means::logind ? QStringList(2, QStringLiteral("sleep:idle/block")) : QStringList());
        // There is no release call to count for logind: closing the descriptor is the release, so
        // the hang-up of the pipe is awaited.
        if (used == Means::logind)
            QTRY_VERIFY(logind.released());
        // Said once per run, not once per transfer.
        QCOMPARE(log.lines.count(noneLine), used == Means::none ? 1 : 0);
    }

    void feedbackdPlaysTheMoments()
    {
        StandInFeedback feedback(m_services);
        offer(feedback, feedbackName, QStringLiteral("/org/sigxcpu/Feedback"));
        portal::FeedbackHaptics haptics(m_app, QStringLiteral("org.tarvok.Portal"));
        portal::Haptics::setInstance(&haptics);
        portal::Haptics::instance().lift();
        portal::Haptics::instance().success();
        // The shared instance must not outlive the local object it points to.
        portal::Haptics::setInstance(nullptr);
        // The calls may still be under way, so the list is awaited; comparing it whole fixes the
        // order and leaves no room for a third event.
        QTRY_COMPARE(feedback.events, (QStringList{QStringLiteral("org.tarvok.Portal button-pressed -1"),
                                                   QStringLiteral("org.tarvok.Portal message-sent-instant -1")}));
    }

private:
    // The object is registered before the name, so whoever sees the name finds the object already
    // answering. Only slots are exported, which is why the fakes declare their bus methods as
    // slots.
    void offer(QObject &service, const QString &name, const QString &path)
    {
        QVERIFY(m_services.registerObject(path, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(m_services.registerService(name));
    }
    // A connection that never opens, for a bus that cannot be reached.
    static QDBusConnection nowhere()
    {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
    }

    PrivateSessionBus m_bus;
    // QDBusConnection has no default constructor, so both start under a name that is not connected
    // until initTestCase() assigns the real ones.
    QDBusConnection m_services{QStringLiteral("unset")};
    QDBusConnection m_app{QStringLiteral("unset")};
};

PORTAL_TEST_MAIN(TestKeepAwake)
#include "tst_keep_awake.moc"
