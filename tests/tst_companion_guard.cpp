// The companion against someone guessing its code or holding its door: the guessing limit on
// virtual time, and the real program refusing an address that failed too often and serving the
// phone while other peers sit in half-finished handshakes.
#include "CompanionProcess.h"
#include "GuessLimit.h"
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

// Fails count handshakes from the address, one second apart; the pause the last one started.
std::optional<double> failTimes(GuessLimit &limit, portal::VirtualScheduler &clock, const QHostAddress &address, int count)
{
    std::optional<double> pause;
    for (int i = 0; i < count; ++i) {
        pause = limit.failed(address);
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
            last = limit.failed(phone);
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
            pause = limit.failed(phone);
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
        QCOMPARE(limit.failed(phone), std::optional<double>(GuessLimit::firstPause));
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
