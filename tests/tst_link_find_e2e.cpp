// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Finding the computer where the network makes it hard, with real companions, the real browser
// and real TLS inside the private namespace, on real time: two companions with different codes,
// a service whose first address leads nowhere, and a network where browsing finds nothing. Each
// case prints the time from the client's start to the link being up.
#include "CompanionProcess.h"
#include "LinkFakes.h"
#include "Required.h"
#include "ServiceDiscovery.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <algorithm>
#include <csignal>

using namespace portal::test;

namespace {

const QString serviceType = QStringLiteral("_tarvok._tcp");

// The phone: the real platform but for the secrets, the photo store and its settings file.
class Phone {
public:
    explicit Phone(const QString &code, const QString &settingsFile) : m_settingsFile(settingsFile)
    {
        secrets.values[QStringLiteral("portalCode")] = code;
    }
    ~Phone()
    {
        client.reset();
        settle();
    }
    PortalClient &start()
    {
        portal::LinkSeams seams = portal::LinkSeams::system();
        seams.photos = &photos;
        seams.secrets = &secrets;
        seams.settingsFile = m_settingsFile;
        clock.start();
        client = std::make_unique<PortalClient>(seams);
        return *client;
    }
    // Milliseconds from start() to connected, or -1.
    qint64 connect(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return client->state().isConnected(); }, timeoutMs) ? clock.elapsed() : -1;
    }

    MemorySecureStore secrets;
    portal::FakePhotoStore photos;
    std::unique_ptr<PortalClient> client;
    LogLines log;

private:
    QString m_settingsFile;
    QElapsedTimer clock;
};

bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

QStringList linesAfter(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            found.append(line.mid(prefix.size()));
    return found;
}

} // namespace

class TestLinkFindE2E : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Only inside the private namespace the harness makes; never announce on a real network.
        PORTAL_REQUIRE_NETNS();
    }
    void cleanup() { settle(); }

    // Two computers on one network, each with its own code: the phone reaches its own within one
    // retry round, whichever the browser lists first.
    void twoCompanions_data()
    {
        QTest::addColumn<int>("paired"); // which of the two the phone has the code of
        QTest::newRow("paired with the first") << 0;
        QTest::newRow("paired with the second") << 1;
    }
    void twoCompanions()
    {
        QFETCH(int, paired);
        const QStringList codes{QStringLiteral("111111"), QStringLiteral("222222")};
        const QStringList names{QStringLiteral("Casa Uno %1").arg(paired), QStringLiteral("Casa Dos %1").arg(paired)};
        QTemporaryDir inbox;
        CompanionProcess first({QStringLiteral("--code"), codes[0], QStringLiteral("--name"), names[0],
                                QStringLiteral("--inbox"), inbox.path()});
        CompanionProcess second({QStringLiteral("--code"), codes[1], QStringLiteral("--name"), names[1],
                                 QStringLiteral("--inbox"), inbox.path()});
        QVERIFY2(first.waitForLine(QStringLiteral("^Advertised as")), qPrintable(first.output()));
        QVERIFY2(second.waitForLine(QStringLiteral("^Advertised as")), qPrintable(second.output()));
        QVERIFY(QTest::qWaitFor([] {
            portal::ServiceBrowser browser(serviceType);
            browser.start();
            return QTest::qWaitFor([&] { return browser.results().size() >= 2; }, 3000);
        }, 20000));

        QTemporaryDir settings;
        Phone phone(codes[paired], settings.filePath(QStringLiteral("settings.ini")));
        phone.start();
        const qint64 ms = phone.connect();
        QVERIFY2(ms >= 0, qPrintable(phone.log.lines.join(u'\n')));
        QCOMPARE(phone.client->state(), LinkState::connected(names[paired]));
        // One attempt, or the other one first and then ours: within one round.
        const QStringList tried = linesAfter(phone.log.lines, QStringLiteral("[Portal] probar servicio: "));
        QVERIFY2(tried.size() <= 2 && tried.constLast() == names[paired], qPrintable(tried.join(u',')));
        qInfo("two companions, %s: connected after %lld ms, services tried: %s", QTest::currentDataTag(), ms,
              qPrintable(tried.join(QStringLiteral(", "))));
    }

    // A service that resolves to an address nothing answers at before one that works: both are
    // tried, the second wins without waiting for the first to give up. The silent address sits
    // behind a virtual link whose other end has no address: its packets go out and vanish, as
    // on a bridge to a virtual machine that is not running.
    void unreachableAddressFirst()
    {
        const QString silent = QStringLiteral("198.51.100.7");
        const auto ip = [](const QString &arguments) { return run(QStringLiteral("ip"), arguments.split(u' ')); };
        QVERIFY(ip(QStringLiteral("link add tarvok-void type veth peer name tarvok-peer")));
        const auto removeLink = qScopeGuard([ip] { ip(QStringLiteral("link del tarvok-void")); });
        QVERIFY(ip(QStringLiteral("addr add 198.51.100.1/24 dev tarvok-void")));
        QVERIFY(ip(QStringLiteral("link set tarvok-void up")));
        QVERIFY(ip(QStringLiteral("link set tarvok-peer up")));
        // No one answers for it, so it never needs asking.
        QVERIFY(ip(QStringLiteral("neigh add %1 lladdr 02:00:00:00:00:07 dev tarvok-void nud permanent").arg(silent)));

        const QString code = QStringLiteral("333333");
        QTemporaryDir inbox;
        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--no-discovery"),
                                    QStringLiteral("--inbox"), inbox.path()});
        const quint16 port = companion.port();
        QVERIFY(port);
        portal::ServicePublisher publisher;
        QSignalSpy published(&publisher, &portal::ServicePublisher::published);
        publisher.publish(QStringLiteral("Puente"), serviceType, port, QStringLiteral("tarvok-puente.local"),
                          {QHostAddress(silent), QHostAddress(QHostAddress::LocalHostIPv6)});
        QVERIFY(published.wait(15000));

        QTemporaryDir settings;
        Phone phone(code, settings.filePath(QStringLiteral("settings.ini")));
        phone.start();
        const qint64 ms = phone.connect();
        QVERIFY2(ms >= 0, qPrintable(phone.log.lines.join(u'\n')));
        const QStringList attempts = linesAfter(phone.log.lines, QStringLiteral("[Portal] intentar dirección: "));
        // The silent one first, as the service's one IPv4 address; the working one is IPv6, found
        // next among the host's records.
        const QStringList expected{QStringLiteral("%1:%2").arg(silent).arg(port), QStringLiteral("[::1]:%1").arg(port)};
        QCOMPARE(attempts, expected);
        QCOMPARE(phone.client->state(), LinkState::connected(QStringLiteral("Puente")));
        const std::optional<portal::KnownMac> known = portal::KnownMac::load(settings.filePath(QStringLiteral("settings.ini")));
        QVERIFY(known);
        QCOMPARE(known->addresses, (QList<QHostAddress>{QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(silent)}));
        qInfo("unreachable address first: connected after %lld ms, attempts: %s", ms, qPrintable(attempts.join(QStringLiteral(", "))));
    }

    // The computer moved (another port here, as after a new address): the kept address leads
    // nowhere, browsing goes on, and once the computer is announced again the phone finds it
    // there and keeps the new place.
    void movedComputer()
    {
        const QString code = QStringLiteral("555555");
        const QString name = QStringLiteral("Portátil");
        QTemporaryDir inbox;
        QTemporaryDir settings;
        const QString settingsFile = settings.filePath(QStringLiteral("settings.ini"));
        const QStringList arguments{QStringLiteral("--code"), code, QStringLiteral("--name"), name,
                                    QStringLiteral("--inbox"), inbox.path()};
        quint16 before = 0;
        {
            CompanionProcess companion(arguments);
            before = companion.port();
            QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as")), qPrintable(companion.output()));
            Phone phone(code, settingsFile);
            phone.start();
            QVERIFY(phone.connect() >= 0);
        }
        QVERIFY(QTest::qWaitFor([] {
            portal::ServiceBrowser browser(serviceType);
            browser.start();
            QTest::qWait(1500);
            return browser.results().isEmpty();
        }, 20000));

        Phone phone(code, settingsFile);
        phone.start();
        const QString knownLine = QStringLiteral("[Portal] probar la dirección conocida de %1").arg(name);
        QVERIFY2(QTest::qWaitFor([&] {
            return std::any_of(phone.log.lines.cbegin(), phone.log.lines.cend(),
                               [&](const QString &line) { return line.startsWith(knownLine); });
        }, 20000), qPrintable(phone.log.lines.join(u'\n')));
        QVERIFY(!phone.client->state().isConnected());

        CompanionProcess companion(arguments);
        const quint16 after = companion.port();
        QVERIFY(after && after != before);
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as")), qPrintable(companion.output()));
        const qint64 ms = phone.connect();
        QVERIFY2(ms >= 0, qPrintable(phone.log.lines.join(u'\n')));
        QCOMPARE(phone.client->state(), LinkState::connected(name));
        QVERIFY(linesAfter(phone.log.lines, QStringLiteral("[Portal] probar servicio: ")).contains(name));
        const std::optional<portal::KnownMac> known = portal::KnownMac::load(settingsFile);
        QVERIFY(known);
        QCOMPARE(known->port, after);
        qInfo("moved: connected through browsing %lld ms after the phone started", ms);
    }

    // Paired and connected once; then browsing finds nothing, or cannot run at all, and both
    // programs start again: the phone reaches the computer at the address it used before, and a
    // file goes through. The second row stops this namespace's mDNS daemon, so it comes last.
    void remembered_data()
    {
        QTest::addColumn<bool>("noDaemon");
        QTest::newRow("browsing finds nothing") << false;
        QTest::newRow("no mDNS daemon reachable") << true;
    }
    void remembered()
    {
        QFETCH(bool, noDaemon);
        const QString code = QStringLiteral("444444");
        const QString name = QStringLiteral("Oficina %1").arg(int(noDaemon));
        QTemporaryDir inbox;
        QTemporaryDir settings;
        const QString settingsFile = settings.filePath(QStringLiteral("settings.ini"));
        quint16 port = 0;
        {
            CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--name"), name,
                                        QStringLiteral("--inbox"), inbox.path()});
            port = companion.port();
            QVERIFY(port);
            QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as")), qPrintable(companion.output()));
            Phone phone(code, settingsFile);
            phone.start();
            const qint64 ms = phone.connect();
            QVERIFY2(ms >= 0, qPrintable(phone.log.lines.join(u'\n')));
            qInfo("%s, first start with browsing: connected after %lld ms", QTest::currentDataTag(), ms);
        }
        const std::optional<portal::KnownMac> known = portal::KnownMac::load(settingsFile);
        QVERIFY(known);
        QCOMPARE(known->port, port);
        QCOMPARE(known->name, name);

        // Both start again. Without the daemon, neither can announce nor browse; with it, the
        // computer does not announce itself, as when its announcements never arrive.
        QStringList arguments{QStringLiteral("--code"), code, QStringLiteral("--name"), name, QStringLiteral("--port"),
                              QString::number(port), QStringLiteral("--inbox"), inbox.path()};
        if (noDaemon) {
            const qint64 daemon = qEnvironmentVariableIntValue("PORTAL_NETNS_AVAHI_PID");
            QVERIFY(daemon > 0 && ::kill(pid_t(daemon), SIGTERM) == 0);
        } else {
            arguments.append(QStringLiteral("--no-discovery"));
        }
        // Until a browse no longer shows the computer's earlier announcement (or cannot run).
        QVERIFY(QTest::qWaitFor([] {
            portal::ServiceBrowser browser(serviceType);
            bool failed = false;
            QObject::connect(&browser, &portal::ServiceBrowser::stateChanged,
                             [&failed](portal::ServiceBrowser::State state) { failed = state == portal::ServiceBrowser::State::Failed; });
            browser.start();
            QTest::qWait(1500);
            return failed || browser.results().isEmpty();
        }, 20000));
        CompanionProcess companion(arguments);
        QCOMPARE(companion.port(), port);
        // What the person reads on the computer names the address the phone kept.
        QVERIFY2(companion.waitForLine(QStringLiteral("^Reachable at .*127\\.0\\.0\\.1:%1").arg(port)), qPrintable(companion.output()));
        Phone phone(code, settingsFile);
        phone.start();
        const qint64 ms = phone.connect();
        QVERIFY2(ms >= 0, qPrintable(phone.log.lines.join(u'\n')));
        QCOMPARE(phone.client->state(), LinkState::connected(name));
        const QString knownLine = QStringLiteral("[Portal] probar la dirección conocida de %1 127.0.0.1:%2").arg(name).arg(port);
        QVERIFY2(std::any_of(phone.log.lines.cbegin(), phone.log.lines.cend(),
                             [&](const QString &line) { return line.startsWith(knownLine); }),
                 qPrintable(phone.log.lines.join(u'\n')));
        QVERIFY(linesAfter(phone.log.lines, QStringLiteral("[Portal] probar servicio: ")).isEmpty());
        if (noDaemon)
            QVERIFY2(companion.output().contains(QStringLiteral("phones on this network cannot find this computer")), qPrintable(companion.output()));

        const auto sent = startSend(*phone.client, "hola desde la dirección conocida", QStringLiteral("conocida.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(sent->finished, 20000);
        QCOMPARE(sent->text, QStringLiteral("conocida.txt"));
        QFile arrived(QDir(inbox.path()).filePath(QStringLiteral("conocida.txt")));
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QCOMPARE(arrived.readAll(), QByteArray("hola desde la dirección conocida"));
        qInfo("%s, restarted: connected through the known address after %lld ms", QTest::currentDataTag(), ms);
    }
};

PORTAL_TEST_MAIN(TestLinkFindE2E)
#include "tst_link_find_e2e.moc"
