// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The real companion against scans and floods from many local addresses (all of 127/8 is this
// host): port scans are no guesses, a flood of idle connections leaves room for the phone and
// never more sessions than the cap, and running out of descriptors neither spins nor stops it for
// good.
#include "CompanionProcess.h"
#include "GuessLimit.h"
#include "PairingKey.h"
#include "SessionCap.h"
#include "TestMain.h"
#include "TlsTransport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>

#include <unistd.h>

using portal::companion::GuessLimit;
using portal::companion::SessionCap;
using portal::test::CompanionProcess;
using portal::test::PhoneClient;

namespace {

const QString code = QStringLiteral("482916");

QStringList companionArguments(const QString &inbox)
{
    return {QStringLiteral("--code"), code, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--no-discovery"), QStringLiteral("--inbox"), inbox};
}

// A session with the code from a chosen local address.
struct CodeSession : portal::test::PskSession {
    CodeSession(const QString &from, quint16 port) : PskSession(from, port, PortalProtocol::parameters(code)) {}
};

// Connections opened from the test's event loop, `perTick` every 10 ms, each from the next of
// `addresses` local addresses, sending `bytes` once connected (nothing: an idle connection).
class Flood {
public:
    Flood(quint16 port, int addresses, int perTick, QList<QByteArray> bytes = {{}})
        : m_port(port), m_addresses(addresses), m_perTick(perTick), m_bytes(std::move(bytes))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(10);
    }
    void stop()
    {
        m_timer.stop();
        m_sockets.clear();
    }
    qint64 opened() const { return m_opened; }

private:
    void tick()
    {
        // Those closed by the companion, and any older than 3 s, go: the test holds few descriptors.
        std::erase_if(m_sockets, [](const Open &open) {
            return open.socket->state() == QAbstractSocket::UnconnectedState || open.age.elapsed() > 3000;
        });
        for (int i = 0; i < m_perTick; ++i, ++m_opened) {
            Open open{std::make_unique<QTcpSocket>(), {}};
            open.age.start();
            QTcpSocket *socket = open.socket.get();
            socket->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(m_opened % m_addresses + 1)));
            const QByteArray bytes = m_bytes.at(int(m_opened % m_bytes.size()));
            if (!bytes.isEmpty())
                QObject::connect(socket, &QTcpSocket::connected, socket, [socket, bytes] { socket->write(bytes); });
            socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), m_port);
            m_sockets.push_back(std::move(open));
        }
    }

    struct Open {
        std::unique_ptr<QTcpSocket> socket;
        QElapsedTimer age;
    };
    quint16 m_port;
    int m_addresses;
    int m_perTick;
    QList<QByteArray> m_bytes;
    QTimer m_timer;
    std::deque<Open> m_sockets;
    qint64 m_opened = 0;
};

// Sessions opened, as the companion's lines tell it: each opens with a "Phone connected" line.
int sessionsOpened(const QString &output)
{
    return int(output.split(u'\n').filter(QRegularExpression(QStringLiteral("^Phone connected"))).size());
}

// The most sessions open at once, as the companion's lines tell it: each opens with a "Phone
// connected" line and ends with one "Closing connection:" line.
int mostSessionsAtOnce(const QString &output)
{
    int open = 0, most = 0;
    for (const QString &line : output.split(u'\n')) {
        if (line.startsWith(QStringLiteral("Phone connected")))
            most = std::max(most, ++open);
        else if (line.startsWith(QStringLiteral("Closing connection:")))
            --open;
    }
    return most;
}

// Seconds of CPU the process has used, user and system, from /proc.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // After the name in parentheses: state is the first field (3), utime and stime are 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

bool sendsAndIsKept(PhoneClient &phone, const QString &name)
{
    const PortalProtocol::Header header{QUuid::createUuid(), name, 4, 1};
    phone.sendTransfer(header, "hola");
    const auto ack = phone.waitAck(header.id);
    return ack && ack->ok;
}

} // namespace

class TestCompanionFlood : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A hundred bare connects (connect, close, not a byte of TLS) from eleven addresses are no
    // guesses: they neither pause new phones nor keep the code from pairing, and wrong codes
    // are still limited.
    void scans()
    {
        QTemporaryDir inbox;
        CompanionProcess companion(companionArguments(inbox.path()));
        const quint16 port = companion.port();
        QVERIFY(port);
        for (int i = 0; i < 100; ++i) {
            auto scan = portal::test::connectFrom(QStringLiteral("127.0.0.%1").arg(i % 11 + 2), port);
            QVERIFY(scan);
            scan->close();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(portal::test::droppedIn(companion.output()) == 100, qPrintable(companion.output()), 15000);

        PhoneClient phone(port, code);
        QVERIFY2(phone.waitReady(), qPrintable(companion.output()));
        QVERIFY(sendsAndIsKept(phone, QStringLiteral("nota.txt")));
        for (int i = 0; i < GuessLimit::failuresPerRound; ++i) {
            PhoneClient guesser(port, QStringLiteral("%1").arg(100000 + i));
            QTRY_VERIFY_WITH_TIMEOUT(guesser.failure.isError(), 15000);
        }
        QVERIFY2(companion.waitForLine(QStringLiteral("^Refusing 127\\.0\\.0\\.1 for 30 s: 10 failed handshakes within a minute")),
                 qPrintable(companion.output()));
        QCOMPARE(companion.output().count(QStringLiteral("(wrong code?)")), GuessLimit::failuresPerRound);
        QVERIFY(!companion.output().contains(QStringLiteral("Refusing new phones")));
    }

    // While idle connections arrive by the hundred each second from 64 addresses, the phone
    // connects and sends, more sessions with the code than the cap allows are closed at once,
    // the flood is told in a few lines, and afterwards the companion serves as before.
    void floods()
    {
        QTemporaryDir inbox;
        CompanionProcess companion(companionArguments(inbox.path()));
        const quint16 port = companion.port();
        QVERIFY(port);
        Flood flood(port, 64, 4);
        QTRY_VERIFY(flood.opened() > 200);

        auto phone = std::make_unique<PhoneClient>(port, code);
        QVERIFY2(phone->waitReady(), qPrintable(companion.output()));
        QVERIFY(sendsAndIsKept(*phone, QStringLiteral("durante.txt")));
        // One from each of six more addresses: three fill the cap, three are closed at once.
        std::vector<std::unique_ptr<CodeSession>> others;
        for (int i = 0; i < 6; ++i)
            others.push_back(std::make_unique<CodeSession>(QStringLiteral("127.0.0.%1").arg(i + 2), port));
        const int refused = 6 - (SessionCap::maxSessions - 1);
        QTRY_VERIFY2_WITH_TIMEOUT(companion.output().count(QStringLiteral(" at once: ")) == refused, qPrintable(companion.output()), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(flood.opened() > 1000, 15000);
        flood.stop();

        const QString during = companion.output();
        QCOMPARE(sessionsOpened(during), SessionCap::maxSessions);
        QCOMPARE(mostSessionsAtOnce(during), SessionCap::maxSessions);
        QVERIFY2(!during.contains(QStringLiteral("wrong code")) && !during.contains(QStringLiteral("Refusing")), qPrintable(during));
        // A line for each connection would be over a thousand.
        QVERIFY2(during.count(QStringLiteral("\nDropped ")) < 50, qPrintable(during));

        phone.reset();
        others.clear();
        QTRY_COMPARE_WITH_TIMEOUT(companion.output().count(QStringLiteral("\nClosing connection:")), SessionCap::maxSessions, 15000);
        PhoneClient after(port, code);
        QVERIFY2(after.waitReady(), qPrintable(companion.output()));
        QVERIFY(sendsAndIsKept(after, QStringLiteral("despues.txt")));
        QCOMPARE(mostSessionsAtOnce(companion.output()), SessionCap::maxSessions);
    }

    // With 64 descriptors, sessions with the code and a stream of connections use them all and
    // accept fails: the companion pauses accepting (said, not once per failure) instead of
    // retrying at full CPU, and serves again once they are gone.
    void outOfDescriptors()
    {
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        if (prlimit.isEmpty())
            QSKIP("prlimit (util-linux) is not installed");
        QTemporaryDir inbox;
        CompanionProcess companion(prlimit, QStringList{QStringLiteral("--nofile=64:64"), CompanionProcess::companionProgram()}
                                                + companionArguments(inbox.path()));
        const quint16 port = companion.port();
        QVERIFY(port);
        const qint64 pid = companion.process().processId();
        std::vector<std::unique_ptr<CodeSession>> sessions;
        for (int i = 0; i < SessionCap::maxSessions; ++i)
            sessions.push_back(std::make_unique<CodeSession>(QStringLiteral("127.0.0.%1").arg(i + 2), port));
        QTRY_COMPARE_WITH_TIMEOUT(sessionsOpened(companion.output()), SessionCap::maxSessions, 15000);
        // Half hellos hold handshakes, idle ones the waiting stage: more than 64 descriptors' worth.
        QElapsedTimer sinceFlood;
        sinceFlood.start();
        Flood flood(port, 40, 2, {QByteArray(), QByteArray::fromHex("160303")});
        QVERIFY2(companion.waitForLine(QStringLiteral("^Not accepting connections for now: Too many open files")), qPrintable(companion.output()));

        const double cpuBefore = cpuSeconds(pid);
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(2000); // the flood goes on meanwhile
        const double cpu = cpuSeconds(pid) - cpuBefore;
        const double seconds = double(wall.elapsed()) / 1000.0;
        // Spinning on accept would take the whole time; a busy machine still leaves a wide margin.
        QVERIFY2(cpuBefore >= 0 && cpu < 0.5 * seconds, qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpu).arg(seconds)));
        flood.stop();
        // Each pause lasts its second, and repeated failures within one are not said again.
        const int pauses = int(companion.output().count(QStringLiteral("\nNot accepting connections")));
        QVERIFY2(pauses <= 1 + int(double(sinceFlood.elapsed()) / 1000.0 / portal::TlsServer::acceptPauseSeconds), qPrintable(companion.output()));
        sessions.clear();

        QTRY_COMPARE_WITH_TIMEOUT(companion.output().count(QStringLiteral("\nClosing connection:")), SessionCap::maxSessions, 15000);
        PhoneClient phone(port, code);
        QVERIFY2(phone.waitReady(), qPrintable(companion.output()));
        QVERIFY(sendsAndIsKept(phone, QStringLiteral("luego.txt")));
        QVERIFY(companion.output().contains(QStringLiteral("\nAccepting connections again\n")));
    }
};

PORTAL_TEST_MAIN(TestCompanionFlood)
#include "tst_companion_flood.moc"
