// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Required.h"
#include "ServiceDiscovery.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

#include <signal.h>

using portal::ResolvedService;
using portal::ServiceBrowser;
using portal::ServiceEndpoint;
using portal::ServicePublisher;

namespace {

// Publishes services through a live mDNS daemon, finds them with a browser, resolves them to
// addresses and finally takes the daemon away. The slots run in the order they are declared and
// hand their state on through the members: the browser started in the first one serves all later
// ones, and the two publishers stay up until a later slot ends them. Waiting runs the event loop
// until a condition holds or the time limit passes, because results arrive as signals. A new slot
// must go before the last one, which leaves no daemon behind.
const QString serviceType = QStringLiteral("_tarvok._tcp");
// The two ports differ so that a resolved port tells which of the two publishers of the same
// requested name was reached.
const quint16 firstPort = 45123;
const quint16 secondPort = 45124;
// Milliseconds, and an upper limit only: the waits return as soon as their condition holds.
const int patience = 15000;

// Empty when the resolution did not finish in time.
std::optional<std::optional<ResolvedService>> resolveAndWait(QObject *context, const ServiceEndpoint &endpoint)
{
    // Shared, so a completion arriving after we gave up writes nowhere dangerous.
    auto outcome = std::make_shared<std::optional<std::optional<ResolvedService>>>();
    // The lambda holds its own reference to the shared result, so the storage outlives this
    // function if the wait below runs out first.
    QCoro::connect(portal::resolve(endpoint), context,
                   [outcome](std::optional<ResolvedService> r) { *outcome = std::move(r); });
    (void)QTest::qWaitFor([&] { return outcome->has_value(); }, patience);
    // The outer optional says whether the resolution finished, the inner one whether it found
    // anything. A timeout gives an empty outer value; a failed resolution gives a filled outer
    // value holding an empty inner one.
    return *outcome;
}

// Gives the endpoint only if the name occurs exactly once, so a browser that lists one service per
// interface or protocol makes the positive checks fail.
std::optional<ServiceEndpoint> find(const QList<ServiceEndpoint> &results, const QString &name)
{
    std::optional<ServiceEndpoint> found;
    for (const ServiceEndpoint &e : results) {
        if (e.name == name) {
            if (found)
                return std::nullopt; // the same name twice is as wrong as not at all
            found = e;
        }
    }
    return found;
}

} // namespace

// Runs inside the private network namespace of tests/netns/run-in-netns.sh, which has its own
// system bus and mDNS daemon. The functions form one story and run in order.
class TestDiscovery : public QObject {
    Q_OBJECT
    QString m_name;
    // Created by publishedServiceIsBrowsed() and withdrawn by unpublishedServiceGoesAway().
    std::unique_ptr<ServicePublisher> m_first;
    // Asks for the name m_first already holds, and is still published when the daemon is stopped,
    // so that it can report the loss.
    std::unique_ptr<ServicePublisher> m_second;
    QString m_secondName;
    std::unique_ptr<ServiceBrowser> m_browser;
    // Records the browser's result signals from before its start. Declared after m_browser, it is
    // destroyed before the object it watches.
    std::unique_ptr<QSignalSpy> m_resultSignals;

    // Publishes and waits for the outcome; empty when it failed or never came.
    QString publishAndWait(ServicePublisher &publisher, quint16 port)
    {
        // Both spies are attached before publish() so that neither outcome can be missed.
        QSignalSpy published(&publisher, &ServicePublisher::published);
        QSignalSpy failed(&publisher, &ServicePublisher::failed);
        // The requested name is m_name for whichever publisher is passed; the second call relies
        // on this to cause a name collision.
        publisher.publish(m_name, serviceType, port);
        (void)QTest::qWaitFor([&] { return published.count() + failed.count() > 0; }, patience);
        if (!failed.isEmpty())
            qWarning() << "publish failed:" << failed.first().first().value<portal::LinkError>().detail;
        // Returns the name the signal reports, which differs from the requested one after a
        // rename.
        return published.isEmpty() ? QString() : published.first().first().toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Outside the namespace this would announce on the real network.
        PORTAL_REQUIRE_NETNS();
        // The process id keeps names from different runs apart.
        m_name = QStringLiteral("Tarvok Test %1").arg(QCoreApplication::applicationPid());
    }

    void publishedServiceIsBrowsed()
    {
        m_first = std::make_unique<ServicePublisher>();
        QCOMPARE(publishAndWait(*m_first, firstPort), m_name);
        QCOMPARE(m_first->publishedName(), m_name);

        m_browser = std::make_unique<ServiceBrowser>(serviceType);
        QSignalSpy states(m_browser.get(), &ServiceBrowser::stateChanged);
        // Attached before start(), so the first result set is recorded too.
        m_resultSignals = std::make_unique<QSignalSpy>(m_browser.get(), &ServiceBrowser::resultsChanged);
        m_browser->start();
        QTRY_VERIFY_WITH_TIMEOUT(find(m_browser->results(), m_name).has_value(), patience);
        QCOMPARE(m_browser->state(), ServiceBrowser::State::Ready);
        // One signal in all: the browser goes to Ready once, without announcing any state in
        // between.
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.first().first().value<ServiceBrowser::State>(), ServiceBrowser::State::Ready);

        const ServiceEndpoint found = *find(m_browser->results(), m_name);
        QCOMPARE(found.type, serviceType);
        QCOMPARE(found.protocol, QAbstractSocket::IPv4Protocol);
        QVERIFY(!found.domain.isEmpty());
        // The signal carries the full set, the same one results() gives.
        QTRY_VERIFY_WITH_TIMEOUT(!m_resultSignals->isEmpty(), patience);
        QVERIFY(find(m_resultSignals->last().first().value<QList<ServiceEndpoint>>(), m_name).has_value());
    }

    void browsedServiceResolvesToLoopback()
    {
        // Qt Test goes on to the next slot after a failure, so a browser that was never created
        // has to be caught here before it is dereferenced.
        QVERIFY(m_browser);
        const auto outcome = resolveAndWait(this, *find(m_browser->results(), m_name));
        QVERIFY2(outcome.has_value(), "resolution never finished");
        QVERIFY2(outcome->has_value(), "resolution failed");
        // The first star opens "finished", the second "found"; the two checks above make both
        // valid.
        const ResolvedService &service = **outcome;
        QCOMPARE(service.address, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(service.port, firstPort);
        QVERIFY2(service.hostName.endsWith(QStringLiteral(".local")), qPrintable(service.hostName));
        QCOMPARE(service.endpoint.name, m_name);
    }

    void takenNameIsRenamed()
    {
        m_second = std::make_unique<ServicePublisher>();
        m_secondName = publishAndWait(*m_second, secondPort);
        QVERIFY(!m_secondName.isEmpty());
        // The daemon must have settled the clash by giving the newcomer another name, and the
        // publisher must report that name as its own.
        QVERIFY(m_secondName != m_name);
        QCOMPARE(m_second->publishedName(), m_secondName);

        QTRY_VERIFY_WITH_TIMEOUT(find(m_browser->results(), m_secondName).has_value(), patience);
        QVERIFY(find(m_browser->results(), m_name).has_value());
        const auto outcome = resolveAndWait(this, *find(m_browser->results(), m_secondName));
        QVERIFY(outcome.has_value() && outcome->has_value());
        // The port proves that the new name leads to the second publisher and not to the first.
        QCOMPARE((*outcome)->port, secondPort);
    }

    // A host with several addresses, IPv4 and IPv6: the resolver gives the first at once and the
    // others after it, then says it is done.
    void everyAddressOfAHost()
    {
        const QString name = QStringLiteral("Puente %1").arg(QCoreApplication::applicationPid());
        // One address from each range reserved for documentation, plus loopback, so the set mixes
        // IPv4 with IPv6.
        const QList<QHostAddress> addresses{QHostAddress(QStringLiteral("192.0.2.7")),
                                            QHostAddress(QStringLiteral("2001:db8::7")),
                                            QHostAddress(QHostAddress::LocalHost)};
        ServicePublisher publisher;
        QSignalSpy published(&publisher, &ServicePublisher::published);
        publisher.publish(name, serviceType, secondPort, QStringLiteral("tarvok-multi.local"), addresses);
        QVERIFY(published.wait(patience));
        std::optional<ServiceEndpoint> endpoint;
        // The condition also stores what it finds, so endpoint is filled once the wait succeeds.
        QVERIFY(QTest::qWaitFor([&] { return (endpoint = find(m_browser->results(), name)).has_value(); }, patience));

        portal::ServiceResolver resolver;
        QList<QHostAddress> found;
        quint16 port = 0;
        bool done = false;
        // The first address and the port come with resolved(), further addresses with
        // addressFound(). Both append to one list, which lets the checks below see order and
        // duplicates.
        connect(&resolver, &portal::ServiceResolver::resolved, this, [&](const ResolvedService &service) {
            found.append(service.address);
            port = service.port;
        });
        connect(&resolver, &portal::ServiceResolver::addressFound, this,
                [&](const QHostAddress &address) { found.append(address); });
        connect(&resolver, &portal::ServiceResolver::allFound, this, [&] { done = true; });
        resolver.resolve(*endpoint, true);
        QVERIFY(QTest::qWaitFor([&] { return done; }, patience));
        QCOMPARE(port, secondPort);
        QVERIFY(!found.isEmpty());
        // Checked before sorting, since only the first position is fixed.
        QCOMPARE(found.constFirst().protocol(), QAbstractSocket::IPv4Protocol); // the resolver's own
        QStringList texts; // each once
        for (const QHostAddress &address : std::as_const(found))
            texts.append(address.toString());
        // The later addresses may come in any order, so they are compared as sorted text. A
        // repeated address would make the list longer than three and fail.
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("192.0.2.7"), QStringLiteral("2001:db8::7")}));
    }

    void unpublishedServiceGoesAway()
    {
        QVERIFY(m_first && m_second);
        m_first->unpublish();
        // Checked without running the event loop: the name is cleared by the time unpublish()
        // returns.
        QVERIFY(m_first->publishedName().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!find(m_browser->results(), m_name).has_value(), patience);
        QVERIFY(find(m_browser->results(), m_secondName).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(!find(m_resultSignals->last().first().value<QList<ServiceEndpoint>>(), m_name),
                                 patience);
    }

    // Last: stops the namespace's daemon for good.
    void daemonGoingAwayIsReported()
    {
        QVERIFY(m_browser && m_second);
        // New spies count from here, so the Ready signal of the first slot is not included and a
        // single Failed is expected.
        QSignalSpy browserStates(m_browser.get(), &ServiceBrowser::stateChanged);
        QSignalSpy publisherFailed(m_second.get(), &ServicePublisher::failed);

        const qint64 daemon = qEnvironmentVariableIntValue("PORTAL_NETNS_AVAHI_PID");
        // An unset or unreadable variable gives 0, and kill() with pid 0 would signal this test's
        // whole process group.
        QVERIFY(daemon > 0);
        QCOMPARE(::kill(pid_t(daemon), SIGTERM), 0);

        QTRY_COMPARE_WITH_TIMEOUT(browserStates.count(), 1, patience);
        QCOMPARE(browserStates.first().first().value<ServiceBrowser::State>(), ServiceBrowser::State::Failed);
        // The state signal carries the error as its second argument.
        const auto error = browserStates.first().at(1).value<portal::LinkError>();
        QCOMPARE(error.reason, portal::LinkError::Reason::DiscoveryUnavailable);
        QVERIFY(!error.detail.isEmpty());
        // Services found earlier must not linger once nobody can say whether they still exist.
        QTRY_VERIFY_WITH_TIMEOUT(m_browser->results().isEmpty(), patience);
        QTRY_COMPARE_WITH_TIMEOUT(publisherFailed.count(), 1, patience);
        QVERIFY(m_second->publishedName().isEmpty());

        // The bus is still there, the daemon is not: new objects fail straight away.
        ServiceBrowser browser(serviceType);
        QSignalSpy states(&browser, &ServiceBrowser::stateChanged);
        browser.start();
        QTRY_COMPARE_WITH_TIMEOUT(states.count(), 1, patience);
        QCOMPARE(states.first().first().value<ServiceBrowser::State>(), ServiceBrowser::State::Failed);

        ServicePublisher publisher;
        QSignalSpy failed(&publisher, &ServicePublisher::failed);
        publisher.publish(m_name, serviceType, firstPort);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, patience);

        const auto outcome = resolveAndWait(this, ServiceEndpoint{m_secondName, serviceType, QStringLiteral("local")});
        QVERIFY2(outcome.has_value(), "resolution never finished");
        // The resolution has to finish with nothing; running into the time limit would leave the
        // outer value empty and fail the check above.
        QVERIFY(!outcome->has_value());
    }
};

PORTAL_TEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
