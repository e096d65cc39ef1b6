// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The companion against someone guessing its code or holding its door, on virtual time: the
// guessing limit, the listener's stages (silent connections, floods, the slots known phones
// keep, accept running out of descriptors), the summary of drops and the session cap (with a
// paired phone's own key); and the real program refusing an address that failed too often and serving the phone while other peers
// sit in half-finished handshakes.
#include "Companion.h"
#include "CompanionProcess.h"
#include "DropTally.h"
#include "GuessLimit.h"
#include "PairingExchange.h"
#include "PairingKey.h"
#include "PairedPhones.h"
#include "SessionCap.h"
#include "TlsTransport.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using portal::LinkError;
using portal::TlsServer;
using portal::companion::DropTally;
using portal::companion::GuessLimit;
using portal::companion::SessionCap;
using portal::test::CompanionProcess;
using portal::test::connectFrom;
using portal::test::PhoneClient;

namespace {

const QString code = QStringLiteral("482916");
const QHostAddress phone(QStringLiteral("192.168.1.20"));
const QHostAddress stranger(QStringLiteral("192.168.1.66"));

std::optional<double> seconds(const std::optional<GuessLimit::Pause> &pause)
{
    return pause ? std::optional<double>(pause->seconds) : std::nullopt;
}

// Fails count handshakes from the address, one second apart; the pause the last one started.
std::optional<double> failTimes(GuessLimit &limit, portal::VirtualScheduler &clock, const QHostAddress &address, int count)
{
    std::optional<double> pause;
    for (int i = 0; i < count; ++i) {
        pause = seconds(limit.failed(address));
        clock.advance(1.0);
    }
    return pause;
}

// Virtual time for everything made after it (and outliving it, so it is declared first).
struct VirtualTime {
    VirtualTime() { portal::Scheduler::setInstance(&clock); }
    ~VirtualTime() { portal::Scheduler::setInstance(nullptr); }
    portal::VirtualScheduler clock;
};

const QByteArray halfHello = QByteArray::fromHex("160303");

// What a server reported as failed, by peer address.
struct Failures {
    explicit Failures(TlsServer &server)
    {
        QObject::connect(&server, &TlsServer::handshakeFailed, [this](const QString &peer, const LinkError &error) {
            entries.append({peer.section(u':', 0, 0), error});
        });
    }
    int from(const QString &address) const
    {
        return int(std::count_if(entries.begin(), entries.end(), [&](const auto &entry) { return entry.first == address; }));
    }
    QList<std::pair<QString, LinkError>> entries;
};

// The soft limit on open descriptors lowered so that the next one cannot be had, until destroyed.
struct OutOfDescriptors {
    OutOfDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        // Descriptors are handed out lowest first, so with every one below this in use, none is free.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit low = saved;
        low.rlim_cur = rlim_t(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~OutOfDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    rlimit saved{};
};

QByteArray pairing(char digit)
{
    return PortalProtocol::pairingIdentity(QString(32, QLatin1Char(digit)));
}

} // namespace

Q_DECLARE_METATYPE(QList<SessionCap::Held>)

class TestCompanionGuard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pausesGrowPerRound_data()
    {
        QTest::addColumn<int>("rounds");
        QTest::addColumn<double>("pause");
        QTest::newRow("first round: 30 s") << 1 << 30.0;
        QTest::newRow("second round: 60 s") << 2 << 60.0;
        QTest::newRow("third round: 120 s") << 3 << 120.0;
        QTest::newRow("never longer than 2 minutes") << 6 << 120.0;
    }
    void pausesGrowPerRound()
    {
        QFETCH(int, rounds);
        QFETCH(double, pause);
        portal::VirtualScheduler clock;
        GuessLimit limit(clock);
        std::optional<double> last;
        for (int round = 1; round <= rounds; ++round) {
            QVERIFY(limit.admits(phone));
            QCOMPARE(failTimes(limit, clock, phone, GuessLimit::failuresPerRound - 1), std::nullopt);
            last = seconds(limit.failed(phone));
            QVERIFY(last.has_value());
            QVERIFY(!limit.admits(phone));
            QVERIFY(limit.admits(stranger)); // one address's pause is its own
            if (round < rounds)
                clock.advance(*last);
        }
        QCOMPARE(*last, pause);
        clock.advance(pause - 0.5);
        QVERIFY(!limit.admits(phone));
        clock.advance(0.5);
        QVERIFY(limit.admits(phone)); // the phone's next retry gets in as the pause ends
    }

    void countingWindow_data()
    {
        QTest::addColumn<double>("spacing"); // seconds between failures
        QTest::addColumn<bool>("paused");
        QTest::newRow("ten within a minute") << 6.0 << true;
        QTest::newRow("ten spread over more than a minute") << 7.0 << false;
    }
    void countingWindow()
    {
        QFETCH(double, spacing);
        QFETCH(bool, paused);
        portal::VirtualScheduler clock;
        GuessLimit limit(clock);
        std::optional<double> pause;
        for (int i = 0; i < GuessLimit::failuresPerRound; ++i) {
            if (i > 0)
                clock.advance(spacing);
            pause = seconds(limit.failed(phone));
        }
        QCOMPARE(pause.has_value(), paused);
        QCOMPARE(limit.admits(phone), !paused);
    }

    void successForgetsTheAddress()
    {
        portal::VirtualScheduler clock;
        GuessLimit limit(clock);
        QVERIFY(failTimes(limit, clock, phone, GuessLimit::failuresPerRound));
        clock.advance(GuessLimit::firstPause);
        failTimes(limit, clock, phone, GuessLimit::failuresPerRound - 1);
        limit.succeeded(phone);
        // The count and the rounds start again: nine more failures pause nothing, the tenth 30 s.
        QCOMPARE(failTimes(limit, clock, phone, GuessLimit::failuresPerRound - 1), std::nullopt);
        QCOMPARE(seconds(limit.failed(phone)), std::optional<double>(GuessLimit::firstPause));
    }

    // IPv4 peers on a dual-stack socket come as ::ffff:a.b.c.d; they must not escape their count.
    void mappedAddressesCountAsTheirIpv4()
    {
        portal::VirtualScheduler clock;
        GuessLimit limit(clock);
        const QHostAddress mapped(QStringLiteral("::ffff:192.168.1.20"));
        failTimes(limit, clock, mapped, GuessLimit::failuresPerRound - 1);
        QVERIFY(limit.failed(phone));
        QVERIFY(!limit.admits(mapped));
    }

    // A host picks any address in its /64: ten guesses from ten of them are one group's ten.
    // A phone that connected before is its own group, so a guesser beside it does not shut it out.
    void ipv6CountsPerSlash64()
    {
        portal::VirtualScheduler clock;
        GuessLimit limit(clock);
        const QHostAddress pairedPhone(QStringLiteral("2001:db8:1:2::20"));
        limit.succeeded(pairedPhone);
        std::optional<double> pause;
        for (int i = 1; i <= GuessLimit::failuresPerRound; ++i)
            pause = seconds(limit.failed(QHostAddress(QStringLiteral("2001:db8:1:2:0:0:%1:1").arg(i, 0, 16))));
        QCOMPARE(pause, std::optional<double>(GuessLimit::firstPause));
        QVERIFY(!limit.admits(QHostAddress(QStringLiteral("2001:db8:1:2:ffff::99"))));
        QVERIFY(limit.admits(QHostAddress(QStringLiteral("2001:db8:1:3::1"))));
        QVERIFY(limit.admits(pairedPhone));
        QCOMPARE(limit.groupOf(pairedPhone), QStringLiteral("2001:db8:1:2::20"));
        QCOMPARE(limit.groupOf(QHostAddress(QStringLiteral("2001:db8:1:2::21"))), QStringLiteral("2001:db8:1:2::/64"));
    }

    // Guessing from many addresses meets the budget over all of them: new peers wait, the phone
    // that connected before does not, and the pause ends.
    void budgetOverAllAddresses()
    {
        portal::VirtualScheduler clock;
        GuessLimit limit(clock);
        limit.succeeded(phone);
        std::optional<GuessLimit::Pause> pause;
        int failures = 0;
        for (; failures < 10 * GuessLimit::budget && !pause; ++failures) {
            // Five guesses per address stay under each address's own limit.
            pause = limit.failed(QHostAddress(QStringLiteral("10.0.%1.%2").arg(failures / 5 / 250).arg(failures / 5 % 250 + 1)));
            clock.advance(2.0);
        }
        QVERIFY(pause);
        QCOMPARE(failures, GuessLimit::budget);
        QCOMPARE(int(pause->scope), int(GuessLimit::Pause::Scope::everyone));
        QCOMPARE(pause->groups, GuessLimit::budget / 5);
        QVERIFY(limit.everyonePaused());
        QVERIFY(!limit.admits(stranger));
        QVERIFY(limit.admits(phone));
        clock.advance(GuessLimit::budgetPause);
        QVERIFY(limit.admits(stranger));

        // Spread wider than the window, the same number pauses no one.
        GuessLimit slow(clock);
        for (int i = 0; i < GuessLimit::budget; ++i) {
            QVERIFY(!slow.failed(QHostAddress(QStringLiteral("10.1.0.%1").arg(i + 1))));
            clock.advance(GuessLimit::budgetWindow / GuessLimit::budget + 1);
        }
        QVERIFY(slow.admits(stranger));
    }

    // Every new address is a row: the table stays bounded however many come, and a timer
    // empties it once they go quiet.
    void tableStaysBounded()
    {
        portal::VirtualScheduler clock;
        GuessLimit limit(clock);
        for (int i = 0; i < 3 * GuessLimit::maxGroups; ++i) {
            limit.failed(QHostAddress(quint32(0x0a000000 + i)));
            QVERIFY(limit.groupsCounted() <= GuessLimit::maxGroups);
        }
        QCOMPARE(limit.groupsCounted(), GuessLimit::maxGroups);
        clock.advance(GuessLimit::forgetAfter + GuessLimit::sweepEvery);
        QCOMPARE(limit.groupsCounted(), 0);
        QCOMPARE(clock.pendingCount(), 0); // the sweep stops with nothing left to sweep
    }

    // Handshakes under way when the code changes end at once: they would finish on the old key.
    // And when the slots are full, the busiest group gives one up, never a quiet peer's only one.
    void handshakeSlots()
    {
        VirtualTime time;
        TlsServer server(PortalProtocol::parameters(code));
        // Eight groups of four fill every slot, as eight /64s would; loopback has only ::1.
        server.setGrouping([](const QHostAddress &address) {
            const quint32 v4 = address.toIPv4Address();
            return (v4 >> 8) == 0x7f0001 ? QStringLiteral("g%1").arg(v4 % 8) : address.toString();
        });
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        Failures failed(server);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        sockets.push_back(connectFrom(QStringLiteral("127.0.0.1"), server.serverPort(), halfHello)); // the phone, first and slow
        QTRY_COMPARE(server.handshakesUnderWay(), 1);
        for (int i = 1; i <= 2 * TlsServer::maxHandshakes; ++i) {
            sockets.push_back(connectFrom(QStringLiteral("127.0.1.%1").arg(i), server.serverPort(), halfHello));
            QVERIFY(sockets.back());
            QTRY_COMPARE(server.handshakesUnderWay() + failed.entries.size(), qsizetype(i + 1));
        }
        const int strangersMost = TlsServer::maxHandshakes - TlsServer::reservedForKnown;
        QCOMPARE(server.handshakesUnderWay(), strangersMost);
        QCOMPARE(failed.entries.size(), 2 * TlsServer::maxHandshakes + 1 - strangersMost);
        for (const auto &[peer, error] : std::as_const(failed.entries))
            QCOMPARE(error.detail, QStringLiteral("given up for a newer connection: too many handshakes under way"));
        QCOMPARE(failed.from(QStringLiteral("127.0.0.1")), 0);

        failed.entries.clear();
        server.setParameters(PortalProtocol::parameters(QStringLiteral("111111")));
        QCOMPARE(server.handshakesUnderWay(), 0);
        QCOMPARE(failed.entries.size(), strangersMost);
        for (const auto &[peer, error] : std::as_const(failed.entries))
            QCOMPARE(error.detail, QStringLiteral("ended: the code changed"));
    }

    // A peer that connects and sends nothing is dropped once the hello is 2 s late, and that is no
    // guess at the code.
    void silentConnectionsGoAfterTwoSeconds()
    {
        VirtualTime time;
        TlsServer server(PortalProtocol::parameters(code));
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        Failures failed(server);
        const auto silent = connectFrom(QStringLiteral("127.0.0.3"), server.serverPort());
        QVERIFY(silent);
        QTRY_COMPARE(server.connectionsWaiting(), 1);
        time.clock.advance(TlsServer::helloSeconds - 0.1);
        QCoreApplication::processEvents();
        QCOMPARE(server.connectionsWaiting(), 1);
        QVERIFY(failed.entries.isEmpty());
        time.clock.advance(0.2);
        QCOMPARE(server.connectionsWaiting(), 0);
        QCOMPARE(failed.entries.size(), 1);
        QCOMPARE(failed.entries.first().second.reason, LinkError::Reason::TimedOut);
        QTRY_COMPARE(silent->state(), QAbstractSocket::UnconnectedState);
    }

    // Thousands of silent connects push out each other, oldest of the busiest address first; a
    // handshake that has its hello, and a quiet peer's one waiting connection, stay.
    void floodNeverEvictsAHello()
    {
        VirtualTime time;
        TlsServer server(PortalProtocol::parameters(code));
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        Failures failed(server);
        const auto quiet = connectFrom(QStringLiteral("127.0.0.1"), server.serverPort());
        const auto hello = connectFrom(QStringLiteral("127.0.0.2"), server.serverPort(), halfHello);
        QVERIFY(quiet && hello);
        QTRY_VERIFY(server.connectionsWaiting() == 1 && server.handshakesUnderWay() == 1);
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        const int total = 4 * TlsServer::maxWaiting;
        for (int i = 0; i < total; ++i) {
            flood.push_back(connectFrom(QStringLiteral("127.0.3.%1").arg(i % 16 + 1), server.serverPort()));
            QVERIFY(flood.back());
            QTRY_COMPARE(server.connectionsWaiting() + server.handshakesUnderWay() + failed.entries.size(), qsizetype(i + 3));
        }
        QCOMPARE(server.connectionsWaiting(), TlsServer::maxWaiting - TlsServer::reservedForKnown);
        QCOMPARE(server.handshakesUnderWay(), 1);
        QCOMPARE(failed.from(QStringLiteral("127.0.0.1")) + failed.from(QStringLiteral("127.0.0.2")), 0);
        for (const auto &[peer, error] : std::as_const(failed.entries))
            QVERIFY2(error.reason == LinkError::Reason::Other && error.detail.startsWith(QStringLiteral("given up for a newer connection")),
                     qPrintable(error.detail));
        // The quiet peer's hello still makes it a handshake.
        quiet->write(halfHello);
        QTRY_COMPARE(server.handshakesUnderWay(), 2);
    }

    // A flood from more addresses than there are slots gives up each connection in turn, the
    // oldest first. An address that completed a handshake before finds a slot kept for it, even
    // in a full stage, and keeps it.
    void knownAddressesKeepTheirSlots_data()
    {
        QTest::addColumn<bool>("withHello"); // the stage: waiting for a hello, or a handshake
        QTest::addColumn<bool>("known");
        QTest::newRow("waiting: a known phone gets in and stays") << false << true;
        QTest::newRow("waiting: a stranger pushes one out and goes in turn") << false << false;
        QTest::newRow("handshake: a known phone gets in and stays") << true << true;
        QTest::newRow("handshake: a stranger pushes one out and goes in turn") << true << false;
    }
    void knownAddressesKeepTheirSlots()
    {
        QFETCH(bool, withHello);
        QFETCH(bool, known);
        VirtualTime time;
        TlsServer server(PortalProtocol::parameters(code));
        const QHostAddress phoneAddress(QStringLiteral("127.0.0.1"));
        server.setKnown([&](const QHostAddress &address) { return known && address == phoneAddress; });
        QVERIFY(server.listen(phoneAddress));
        Failures failed(server);
        const QByteArray bytes = withHello ? halfHello : QByteArray();
        const auto inStage = [&] { return withHello ? server.handshakesUnderWay() : server.connectionsWaiting(); };
        const int slots = withHello ? TlsServer::maxHandshakes : TlsServer::maxWaiting;
        const int strangersMost = slots - TlsServer::reservedForKnown;
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        int opened = 0;
        const auto floodWith = [&](int count) {
            for (int i = 0; i < count; ++i, ++opened) {
                flood.push_back(connectFrom(QStringLiteral("127.0.4.%1").arg(opened + 1), server.serverPort(), bytes));
                QVERIFY(flood.back());
                QTRY_COMPARE(inStage() + failed.entries.size(), qsizetype(opened + 1 + (opened >= slots ? 1 : 0)));
            }
        };
        floodWith(slots);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(inStage(), strangersMost);
        const qsizetype before = failed.entries.size();
        const auto phone = connectFrom(phoneAddress.toString(), server.serverPort(), bytes);
        QVERIFY(phone);
        QTRY_COMPARE(inStage() + failed.entries.size(), qsizetype(slots + 1));
        QCOMPARE(inStage(), strangersMost + (known ? 1 : 0));
        QCOMPARE(failed.entries.size() - before, known ? 0 : 1);
        floodWith(slots);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(failed.from(phoneAddress.toString()), known ? 0 : 1);
        QCOMPARE(inStage(), strangersMost + (known ? 1 : 0));
    }

    // accept failing for want of descriptors pauses accepting, said once, and tries again a
    // second later (on the scheduler): not at once, over and over.
    void acceptPausesWhenOutOfDescriptors()
    {
        VirtualTime time;
        TlsServer server(PortalProtocol::parameters(code));
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        QSignalSpy paused(&server, &TlsServer::acceptPaused);
        QSignalSpy resumed(&server, &TlsServer::acceptResumed);
        QSignalSpy failed(&server, &TlsServer::handshakeFailed);
        // One accepted and gone first, as in a companion that has served: Qt's own accept loop
        // only went wrong after that. (It also makes, with descriptors to spare, the first of the
        // calls the sanitizers check, whose runtime needs a descriptor of its own for those.)
        connectFrom(QStringLiteral("127.0.0.2"), server.serverPort()).reset();
        QTRY_COMPARE(failed.size(), 1);
        // Made before the limit: only the server's accept is left without a descriptor.
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(client >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.serverPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        {
            OutOfDescriptors limit;
            QCOMPARE(::connect(client, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
            QTRY_COMPARE(paused.size(), 1);
            QVERIFY2(paused.first().first().toString().contains(QStringLiteral("open files")), qPrintable(paused.first().first().toString()));
            // Tried again a second later, failing the same way: not said again.
            time.clock.advance(TlsServer::acceptPauseSeconds);
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            QCOMPARE(paused.size(), 1);
            QCOMPARE(server.connectionsWaiting(), 0);
        }
        // Descriptors to spare again, and still nothing is accepted until the pause ends.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(server.connectionsWaiting(), 0);
        QCOMPARE(resumed.size(), 0);
        time.clock.advance(TlsServer::acceptPauseSeconds);
        QTRY_COMPARE(server.connectionsWaiting(), 1);
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(paused.size(), 1);
        ::close(client);
    }

    // Drops that are no guess get a line each only when alone; a burst is summed up.
    void dropsAreSummarised()
    {
        portal::VirtualScheduler clock;
        QStringList lines;
        DropTally tally(clock, [&](const QString &line) { lines.append(line); });
        tally.add(QStringLiteral("10.0.0.1:4000"), QStringLiteral("10.0.0.1"), QStringLiteral("closed before its TLS hello"));
        QCOMPARE(lines, QStringList{QStringLiteral("Dropped 10.0.0.1:4000: closed before its TLS hello")});
        lines.clear();
        clock.advance(DropTally::summaryEvery);
        clock.advance(DropTally::summaryEvery);
        QVERIFY(lines.isEmpty());

        // A thousand from 64 addresses within one period, then quiet: one line at once, one after.
        for (int i = 0; i < 1000; ++i)
            tally.add(QStringLiteral("10.0.1.%1:%2").arg(i % 64).arg(5000 + i), QStringLiteral("10.0.1.%1").arg(i % 64),
                      i % 4 ? QStringLiteral("no TLS hello within 2 s") : QStringLiteral("closed before its TLS hello"));
        QCOMPARE(lines.size(), 1);
        clock.advance(DropTally::summaryEvery);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.last(), QStringLiteral("Dropped 999 more connections from 64 addresses in 2 s: 750 no TLS hello within 2 s; 249 closed before its TLS hello"));
        clock.advance(3 * DropTally::summaryEvery);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(portal::test::droppedIn(lines.join(u'\n')), 1000);
        QCOMPARE(clock.pendingCount(), 0);
    }

    void sessionCap_data()
    {
        QTest::addColumn<QList<SessionCap::Held>>("held"); // oldest first; ids are their indexes
        QTest::addColumn<QString>("group");
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<bool>("admitted");
        QTest::addColumn<QList<int>>("replaced");
        QTest::addColumn<QList<int>>("displaced");
        const QByteArray theCode("tarvok");
        const auto held = [](std::initializer_list<std::pair<const char *, QByteArray>> sessions) {
            QList<SessionCap::Held> list;
            for (const auto &[group, identity] : sessions)
                list.append({int(list.size()), QString::fromLatin1(group), identity});
            return list;
        };
        const auto fourWithTheCode = held({{"a", theCode}, {"b", theCode}, {"c", theCode}, {"d", theCode}});
        QTest::newRow("room left") << held({{"a", theCode}, {"b", theCode}, {"c", theCode}}) << u"e"_qs << theCode << true << QList<int>{} << QList<int>{};
        QTest::newRow("four in all: the fifth is closed") << fourWithTheCode << u"e"_qs << theCode << false << QList<int>{} << QList<int>{};
        QTest::newRow("two from one address: the third is closed") << held({{"a", theCode}, {"a", theCode}}) << u"a"_qs << theCode << false << QList<int>{} << QList<int>{};
        QTest::newRow("full: a pairing takes the oldest code session's place")
            << held({{"a", pairing('1')}, {"b", theCode}, {"c", theCode}, {"d", theCode}}) << u"e"_qs << pairing('2') << true << QList<int>{} << QList<int>{1};
        QTest::newRow("full of pairings: a new one is closed")
            << held({{"a", pairing('1')}, {"b", pairing('2')}, {"c", pairing('3')}, {"d", pairing('4')}}) << u"e"_qs << pairing('5') << false << QList<int>{} << QList<int>{};
        QTest::newRow("the same pairing replaces its older session, from anywhere")
            << held({{"a", theCode}, {"b", pairing('1')}, {"c", theCode}, {"d", theCode}}) << u"e"_qs << pairing('1') << true << QList<int>{1} << QList<int>{};
        QTest::newRow("an address full of code sessions: a pairing takes the oldest there")
            << held({{"b", theCode}, {"a", theCode}, {"a", theCode}}) << u"a"_qs << pairing('1') << true << QList<int>{} << QList<int>{1};
        QTest::newRow("not a pairing's id: counted as the code") << fourWithTheCode << u"e"_qs << QByteArray("tarvok-pair:123") << false << QList<int>{} << QList<int>{};
    }
    void sessionCap()
    {
        QFETCH(QList<SessionCap::Held>, held);
        QFETCH(QString, group);
        QFETCH(QByteArray, identity);
        QFETCH(bool, admitted);
        QFETCH(QList<int>, replaced);
        QFETCH(QList<int>, displaced);
        const SessionCap::Decision decision = SessionCap::decide(held, group, identity);
        QCOMPARE(decision.admitted, admitted);
        QCOMPARE(decision.refusal.isEmpty(), admitted);
        QCOMPARE(decision.replaced, replaced);
        QCOMPARE(decision.displaced, displaced);
    }

    // The companion itself on virtual time: a hundred bare connects from eleven addresses and ten
    // silent ones are told in a few lines, none as a guess, and the code still pairs.
    void scansAreNoGuesses()
    {
        VirtualTime time;
        QTemporaryDir inbox;
        CompanionOptions options;
        options.code = code;
        options.inbox = inbox.path();
        options.discovery = false;
        options.listenAddress = QHostAddress(QStringLiteral("127.0.0.1"));
        QString said;
        QTextStream out(&said);
        Companion companion(options, out);
        QVERIFY(companion.start());
        for (int i = 0; i < 100; ++i) {
            auto scan = connectFrom(QStringLiteral("127.0.0.%1").arg(i % 11 + 2), companion.port());
            QVERIFY(scan);
            scan->close();
            QCoreApplication::processEvents(); // accepted as they come, as the backlog is short
        }
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < 10; ++i) {
            silent.push_back(connectFrom(QStringLiteral("127.0.0.%1").arg(i + 2), companion.port()));
            QVERIFY(silent.back());
        }
        // Each look moves the clock on, so silent ones time out and summaries are said.
        QTRY_COMPARE((time.clock.advance(DropTally::summaryEvery), portal::test::droppedIn(said)), 110);
        QVERIFY2(said.count(QStringLiteral("\nDropped ")) <= 8, qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("wrong code")) && !said.contains(QStringLiteral("Refusing")), qPrintable(said));

        PhoneClient phone(companion.port(), code);
        QVERIFY2(phone.waitReady(), qPrintable(said));
        QTRY_VERIFY(said.contains(QStringLiteral("Phone connected")));
    }

    // The cap in the companion, with a phone paired before: a fifth session with the code is
    // closed at once, the paired phone takes the place of the oldest one made with the code, and
    // back from another address (it roamed) its new session replaces its old one.
    void capMakesRoomForThePairedPhone()
    {
        VirtualTime time;
        QTemporaryDir dir;
        const QString id(32, u'7');
        const QByteArray key(PortalProtocol::pairingKeySize, '\x42');
        {
            portal::companion::PairedPhones phones(dir.filePath(QStringLiteral("phones")));
            const QDateTime then = QDateTime::currentDateTimeUtc();
            phones.propose({id, QStringLiteral("Pixel"), key, then, then});
            QCOMPARE(phones.confirm(id), QString());
        }
        CompanionOptions options;
        options.code = code;
        options.inbox = dir.path();
        options.phonesFile = dir.filePath(QStringLiteral("phones"));
        options.discovery = false;
        options.listenAddress = QHostAddress(QStringLiteral("127.0.0.1"));
        QString said;
        QTextStream out(&said);
        Companion companion(options, out);
        QVERIFY(companion.start());
        using portal::test::PskSession;
        const auto from = [](int last) { return QStringLiteral("127.0.0.%1").arg(last); };
        std::vector<std::unique_ptr<PskSession>> withCode;
        for (int i = 2; i <= 5; ++i) {
            withCode.push_back(std::make_unique<PskSession>(from(i), companion.port(), PortalProtocol::parameters(code)));
            QTRY_COMPARE(companion.phones().size(), i - 1); // in this order
        }
        PskSession fifth(from(6), companion.port(), PortalProtocol::parameters(code));
        QTRY_VERIFY2(said.contains(QStringLiteral("\nClosed 127.0.0.6 at once: 4 phones connected already")), qPrintable(said));

        PskSession paired(from(7), companion.port(), PortalProtocol::pairedParameters(id, key));
        QTRY_COMPARE(companion.phones(), (QStringList{from(3), from(4), from(5), from(7)}));
        QVERIFY2(said.contains(QStringLiteral("\nPhone connected: Pixel, with its own key\n")), qPrintable(said));
        QVERIFY(said.contains(QStringLiteral("\nClosing connection: a paired phone needed its place")));
        QTRY_COMPARE(withCode.front()->socket.state(), QAbstractSocket::UnconnectedState);

        PskSession roamed(from(8), companion.port(), PortalProtocol::pairedParameters(id, key));
        QTRY_COMPARE(companion.phones(), (QStringList{from(3), from(4), from(5), from(8)}));
        QVERIFY(said.contains(QStringLiteral("\nClosing connection: the same phone connected again")));
        QTRY_COMPARE(paired.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(fifth.socket.state(), QAbstractSocket::UnconnectedState);
    }

    // The real program: ten wrong codes in a row from one address, then even the right one from
    // there is turned away until the pause ends.
    void companionRefusesAGuesser()
    {
        QTemporaryDir inbox;
        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--no-discovery"), QStringLiteral("--inbox"), inbox.path()});
        const quint16 port = companion.port();
        QVERIFY(port);
        for (int i = 0; i < GuessLimit::failuresPerRound; ++i) {
            PhoneClient guesser(port, QStringLiteral("%1").arg(100000 + i));
            QTRY_VERIFY_WITH_TIMEOUT(guesser.failure.isError(), 15000);
        }
        QVERIFY2(companion.waitForLine(QStringLiteral("^Refusing 127\\.0\\.0\\.1 for 30 s: 10 failed handshakes within a minute")),
                 qPrintable(companion.output()));
        QCOMPARE(companion.output().count(QStringLiteral("Refusing ")), 1);

        PhoneClient rightCode(port, code);
        QTRY_VERIFY_WITH_TIMEOUT(rightCode.failure.isError(), 15000);
        QVERIFY(!rightCode.reader);
        QVERIFY(!companion.output().contains(QStringLiteral("Phone connected")));
    }

    // Peers that connect and never finish their hello (or send half of one and stop) hold no
    // more than their share of handshakes; the phone is served at once, not after 15 s.
    void slowPeersDoNotStopThePhone()
    {
        QTemporaryDir inbox;
        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--no-discovery"),
                                    QStringLiteral("--inbox"), inbox.path()});
        const quint16 port = companion.port();
        QVERIFY(port);
        // Many from one address, and one each from many more addresses than the overall limit.
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        auto open = [&](const QString &from, bool halfHello) {
            auto socket = std::make_unique<QTcpSocket>();
            if (!socket->bind(QHostAddress(from)))
                return false;
            socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
            if (!socket->waitForConnected(5000))
                return false;
            if (halfHello)
                socket->write(QByteArray::fromHex("160303"));
            slow.push_back(std::move(socket));
            return true;
        };
        for (int i = 0; i < 3 * portal::TlsServer::maxHandshakesPerAddress; ++i)
            QVERIFY(open(QStringLiteral("127.0.0.2"), i % 2));
        for (int i = 0; i < portal::TlsServer::maxHandshakes + 8; ++i)
            QVERIFY(open(QStringLiteral("127.0.1.%1").arg(i + 1), true));
        // Seen and told: the most common ending, the busiest giving up their oldest handshakes.
        QVERIFY2(companion.waitForLine(QStringLiteral("^Dropped \\d+ more .*given up for a newer connection: too many handshakes under way")),
                 qPrintable(companion.output()));

        PhoneClient real(port, code);
        QVERIFY2(real.waitReady(), qPrintable(companion.output()));
        const PortalProtocol::Header header{QUuid::createUuid(), QStringLiteral("nota.txt"), 4, 1};
        real.sendTransfer(header, "hola");
        const auto ack = real.waitAck(header.id);
        QVERIFY(ack && ack->ok);
        // None of those peers ever counted as a guess.
        QVERIFY(!companion.output().contains(QStringLiteral("Refusing ")));
        QVERIFY(!companion.output().contains(QStringLiteral("wrong code")));
    }
};

PORTAL_TEST_MAIN(TestCompanionGuard)
#include "tst_companion_guard.moc"
