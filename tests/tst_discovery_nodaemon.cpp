// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "ServiceDiscovery.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using portal::ResolvedService;
using portal::ServiceBrowser;
using portal::ServiceEndpoint;
using portal::ServicePublisher;
using portal::ServiceResultSet;

namespace {

// Checks the discovery classes where no daemon can be reached, and the bookkeeping of sightings,
// which needs none. Result-set rows are written as short text steps that sighting() turns into
// endpoints and describe() turns back for comparison. The remaining slots start a browser, a
// publisher or a resolver against a dead bus address and wait for the failure to arrive as a
// signal or an empty result. That address is set in initTestCase(), before any of these objects
// exists, and the slots after it do not depend on one another.
const QString serviceType = QStringLiteral("_tarvok._tcp");

// "+A 2 v4" adds service A seen on interface 2 over IPv4, "-A 2 v4" removes that sighting.
ServiceEndpoint sighting(QStringView text)
{
    // Expects the name, interface and protocol separated by single spaces, without the leading
    // sign. Anything but "v4" is taken as IPv6.
    const auto parts = text.split(u' ');
    return ServiceEndpoint{parts.at(0).toString(), serviceType, QStringLiteral("local"), parts.at(1).toInt(),
                           parts.at(2) == u"v4" ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol};
}

// Writes the form sighting() reads. Type and domain are left out because they are the same for
// each endpoint here.
QString describe(const ServiceEndpoint &e)
{
    return QStringLiteral("%1 %2 %3")
        .arg(e.name)
        .arg(e.interfaceIndex)
        .arg(e.protocol == QAbstractSocket::IPv4Protocol ? QStringLiteral("v4") : QStringLiteral("v6"));
}

} // namespace

// Without a reachable daemon every discovery object must report failure from the event loop,
// never crash or hang. The system bus is pointed at a socket that does not exist, so the real
// bus (and any daemon on it) is never touched.
class TestDiscoveryNoDaemon : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the first use of the system bus, because a connection reads the address when
        // it is opened. The path lies in a fresh temporary directory where nothing creates a
        // socket.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_dir.filePath(QStringLiteral("no-bus"))));
    }

    // Steps and expected results are separated by ';'. changes has y/n per step: whether the set
    // of services changed.
    void resultSetKeepsOneResultPerService_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("expected");

        QTest::newRow("new service") << "+A 1 v4" << "y" << "A 1 v4";
        QTest::newRow("second protocol is the same service") << "+A 1 v4;+A 1 v6" << "yn" << "A 1 v4";
        // The endpoint on show moves from v6 to v4, yet the second step answers "n": a change
        // means a service came or went, not that another sighting now stands for it.
        QTest::newRow("IPv4 sighting preferred") << "+A 1 v6;+A 1 v4" << "yn" << "A 1 v4";
        QTest::newRow("second interface is the same service") << "+A 1 v4;+A 2 v4" << "yn" << "A 1 v4";
        // Removing the v4 sighting leaves the one on interface 2, so the service stays, now shown
        // as "A 2 v6".
        QTest::newRow("stays while seen elsewhere") << "+A 1 v4;+A 2 v6;-A 1 v4" << "ynn" << "A 2 v6";
        // After interface 2 goes, interfaces 1 (v6) and 3 (v4) remain. The v4 one wins although
        // the v6 one was seen earlier.
        QTest::newRow("falls back to a remaining IPv4 sighting")
            << "+A 1 v6;+A 2 v4;+A 3 v4;-A 2 v4" << "ynnn" << "A 3 v4";
        QTest::newRow("goes with its last sighting") << "+A 1 v4;+A 1 v6;-A 1 v4;-A 1 v6" << "ynny" << "";
        // Sightings are a set, not a count: adding the same one twice still needs only one
        // removal.
        QTest::newRow("repeated sighting counted once") << "+A 1 v4;+A 1 v4;-A 1 v4" << "yny" << "";
        QTest::newRow("removing an unknown service") << "-A 1 v4" << "n" << "";
        // The name is known but interface 2 never saw it, so the removal must leave the sighting
        // on interface 1 alone.
        QTest::newRow("removing a sighting never seen") << "+A 1 v4;-A 2 v4" << "yn" << "A 1 v4";
        QTest::newRow("different names are different services")
            << "+A 1 v4;+B 1 v4;-A 1 v4" << "yyy" << "B 1 v4";
        // B stays ahead of A because it was seen first, and its later v6 sighting neither moves
        // nor replaces it.
        QTest::newRow("order of first sighting kept") << "+B 1 v4;+A 1 v4;+B 1 v6" << "yyn" << "B 1 v4;A 1 v4";
    }

    void resultSetKeepsOneResultPerService()
    {
        QFETCH(QString, steps);
        QFETCH(QString, changes);
        QFETCH(QString, expected);

        ServiceResultSet set;
        QString seen;
        for (const QString &step : steps.split(u';')) {
            // Skips the sign, which the next line uses to choose between add() and remove().
            const ServiceEndpoint e = sighting(QStringView(step).mid(1));
            const bool changed = step.startsWith(u'+') ? set.add(e) : set.remove(e);
            // Builds one letter per step, so "+A 1 v4;+A 1 v4;-A 1 v4" must give "yny" to match
            // its row.
            seen.append(changed ? u'y' : u'n');
        }
        QCOMPARE(seen, changes);
        QStringList actual;
        for (const ServiceEndpoint &e : set.endpoints())
            actual.append(describe(e));
        QCOMPARE(actual.join(u';'), expected);
        // An empty expected text stands for a set with no services.
        QCOMPARE(set.isEmpty(), expected.isEmpty());
    }

    void browserReportsFailed()
    {
        ServiceBrowser browser(serviceType);
        QSignalSpy states(&browser, &ServiceBrowser::stateChanged);
        browser.start();
        QCOMPARE(states.count(), 0); // signals come from the event loop, never from inside start()
        QTRY_COMPARE_WITH_TIMEOUT(states.count(), 1, 10000);
        QCOMPARE(states.at(0).at(0).value<ServiceBrowser::State>(), ServiceBrowser::State::Failed);
        const auto error = states.at(0).at(1).value<portal::LinkError>();
        QCOMPARE(error.reason, portal::LinkError::Reason::DiscoveryUnavailable);
        QVERIFY(!error.detail.isEmpty());
        QCOMPARE(browser.state(), ServiceBrowser::State::Failed);
        QVERIFY(browser.results().isEmpty());

        // Starting again fails again rather than staying silent.
        browser.start();
        // The count goes from 1 to 3 because a restart first announces that it leaves Failed for
        // Setup. The very first start announced only Failed.
        QTRY_COMPARE_WITH_TIMEOUT(states.count(), 3, 10000);
        QCOMPARE(states.at(1).at(0).value<ServiceBrowser::State>(), ServiceBrowser::State::Setup);
        QCOMPARE(states.at(2).at(0).value<ServiceBrowser::State>(), ServiceBrowser::State::Failed);
    }

    void cancelDropsReportsOfTheAbandonedStart()
    {
        ServiceBrowser browser(serviceType);
        QSignalSpy states(&browser, &ServiceBrowser::stateChanged);
        browser.start(); // its Failed is already on its way
        browser.cancel();
        // The state changes at once, while the signal for it still has to come through the event
        // loop.
        QCOMPARE(browser.state(), ServiceBrowser::State::Cancelled);
        // Reports arrive in order, so the stale Failed would come first.
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), 10000);
        QCOMPARE(states.first().first().value<ServiceBrowser::State>(), ServiceBrowser::State::Cancelled);
        // By now Cancelled has arrived alone; a Failed from the abandoned start would have been
        // ahead of it.
        QCOMPARE(states.count(), 1);
    }

    void browserMayBeDeletedFromItsSignal()
    {
        auto *browser = new ServiceBrowser(serviceType);
        QPointer<ServiceBrowser> guard(browser);
        // Deletes the sender while its signal is still being delivered, so the browser must not
        // touch its own members after emitting. The guard becomes null when the object is
        // destroyed, which is how the wait below sees it.
        connect(browser, &ServiceBrowser::stateChanged, browser, [browser] { delete browser; });
        browser->start();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
    }

    void publisherReportsFailed()
    {
        ServicePublisher publisher;
        QSignalSpy published(&publisher, &ServicePublisher::published);
        QSignalSpy failed(&publisher, &ServicePublisher::failed);
        publisher.publish(QStringLiteral("Tarvok Test"), serviceType, 45123);
        // As with the browser, publish() itself must not emit: a caller may still be setting up
        // when it returns.
        QCOMPARE(failed.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        const auto error = failed.at(0).at(0).value<portal::LinkError>();
        QCOMPARE(error.reason, portal::LinkError::Reason::DiscoveryUnavailable);
        QVERIFY(!error.detail.isEmpty());
        QCOMPARE(published.count(), 0);
        QVERIFY(publisher.publishedName().isEmpty());
    }

    void resolveGivesNothing()
    {
        // Shared with the callback, which may outlive this slot if the wait fails. The outer
        // optional is filled on completion, the inner one only on success.
        auto outcome = std::make_shared<std::optional<std::optional<ResolvedService>>>();
        QCoro::connect(portal::resolve(ServiceEndpoint{QStringLiteral("Tarvok Test"), serviceType,
                                                       QStringLiteral("local")}),
                       this, [outcome](std::optional<ResolvedService> r) { *outcome = std::move(r); });
        QTRY_VERIFY_WITH_TIMEOUT(outcome->has_value(), 10000);
        // portal::resolve() reports failure as an empty result and gives no reason; the next slot
        // gets the reason from ServiceResolver.
        QVERIFY(!outcome->value().has_value());
    }

    void resolverReportsFailed()
    {
        portal::ServiceResolver resolver;
        QSignalSpy resolved(&resolver, &portal::ServiceResolver::resolved);
        QSignalSpy failed(&resolver, &portal::ServiceResolver::failed);
        resolver.resolve(ServiceEndpoint{QStringLiteral("Tarvok Test"), serviceType, QStringLiteral("local")});
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        const auto error = failed.at(0).at(0).value<portal::LinkError>();
        QCOMPARE(error.reason, portal::LinkError::Reason::DiscoveryUnavailable);
        QVERIFY(!error.detail.isEmpty());
        // A failed resolution must end in one failed() signal and no resolved(), so a listener
        // never sees both.
        QCOMPARE(resolved.count(), 0);
    }
};

PORTAL_TEST_MAIN(TestDiscoveryNoDaemon)
#include "tst_discovery_nodaemon.moc"
