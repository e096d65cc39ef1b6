// SPDX-License-Identifier: GPL-3.0-or-later
// The companion against someone guessing its code or holding its door: the guessing limit on
// virtual time, and the real program refusing an address that failed too often and serving the
// phone while other peers sit in half-finished handshakes.
#include "CompanionProcess.h"
#include "GuessLimit.h"
#include "PairingKey.h"
#include "TlsTransport.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QTcpSocket>
#include <QTemporaryDir>

using portal::companion::GuessLimit;
using portal::test::CompanionProcess;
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

} // namespace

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
        portal::TlsServer server(PortalProtocol::parameters(code));
        // Eight groups of four fill every slot, as eight /64s would; loopback has only ::1.
        server.setGrouping([](const QHostAddress &address) {
            const quint32 v4 = address.toIPv4Address();
            return (v4 >> 8) == 0x7f0001 ? QStringLiteral("g%1").arg(v4 % 8) : address.toString();
        });
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        QStringList failed;
        connect(&server, &portal::TlsServer::handshakeFailed, this,
                [&](const QString &peer, const portal::LinkError &error) { failed.append(peer + u' ' + error.detail); });
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        auto open = [&](const QString &from) {
            auto socket = std::make_unique<QTcpSocket>();
            QVERIFY(socket->bind(QHostAddress(from)));
            socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server.serverPort());
            QVERIFY(socket->waitForConnected(5000));
            socket->write(QByteArray::fromHex("160303")); // half a hello
            QVERIFY(socket->waitForBytesWritten(5000));
            sockets.push_back(std::move(socket));
        };
        open(QStringLiteral("127.0.0.1")); // the phone, first and slow
        QTRY_COMPARE(server.handshakesUnderWay(), 1);
        for (int i = 1; i <= 2 * portal::TlsServer::maxHandshakes; ++i) {
            open(QStringLiteral("127.0.1.%1").arg(i));
            QTRY_COMPARE(server.handshakesUnderWay() + failed.size(), qsizetype(i + 1));
        }
        QCOMPARE(server.handshakesUnderWay(), portal::TlsServer::maxHandshakes);
        QVERIFY(failed.filter(QStringLiteral("given up for a newer connection")).size() > 0);
        QVERIFY2(failed.filter(QStringLiteral("127.0.0.1:")).isEmpty(), qPrintable(failed.join(u'\n')));

        failed.clear();
        server.setParameters(PortalProtocol::parameters(QStringLiteral("111111")));
        QCOMPARE(server.handshakesUnderWay(), 0);
        QCOMPARE(failed.size(), portal::TlsServer::maxHandshakes);
        QCOMPARE(failed.filter(QStringLiteral("ended: the code changed")).size(), failed.size());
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
            QVERIFY(open(QStringLiteral("127.0.1.%1").arg(i + 1), i % 2));
        QVERIFY2(companion.waitForLine(QStringLiteral("^Refused 127\\.0\\.0\\.2:\\d+: too many handshakes under way from that address$")),
                 qPrintable(companion.output()));
        QVERIFY(companion.waitForLine(QStringLiteral("given up for a newer connection")));

        PhoneClient real(port, code);
        QVERIFY2(real.waitReady(), qPrintable(companion.output()));
        const PortalProtocol::Header header{QUuid::createUuid(), QStringLiteral("nota.txt"), 4, 1};
        real.sendTransfer(header, "hola");
        const auto ack = real.waitAck(header.id);
        QVERIFY(ack && ack->ok);
        // None of those peers ever counted as a guess.
        QVERIFY(!companion.output().contains(QStringLiteral("Refusing ")));
    }
};

PORTAL_TEST_MAIN(TestCompanionGuard)
#include "tst_companion_guard.moc"
