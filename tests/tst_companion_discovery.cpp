// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "CompanionProcess.h"
#include "Required.h"
#include "ServiceDiscovery.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTest>

using namespace PortalProtocol;

// The companion as the phone meets it: found by its name through DNS-SD, then reached over TLS.
class TestCompanionDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Only inside the private namespace the harness makes; never announce on a real network.
        PORTAL_REQUIRE_NETNS();
    }

    // The phone side learns the port and address only from the announcement, never from the
    // companion object, so a wrong announcement makes the connection fail.
    void foundByNameAndReachable()
    {
        // The process id keeps the name apart from those of other test runs on the same daemon.
        const QString name = QStringLiteral("Mesa de prueba %1").arg(QCoreApplication::applicationPid());
        QTemporaryDir inbox;
        portal::test::CompanionProcess companion({QStringLiteral("--code"), QStringLiteral("030303"),
                                                  QStringLiteral("--name"), name, QStringLiteral("--inbox"), inbox.path()});
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")), qPrintable(companion.output()));

        portal::ServiceBrowser browser(QStringLiteral("_tarvok._tcp"));
        browser.start();
        std::optional<portal::ServiceEndpoint> endpoint;
        // Results arrive through the event loop, which qWaitFor keeps running while it polls.
        // Other services may be listed, so only an exact name match is taken.
        QVERIFY(QTest::qWaitFor([&] {
            for (const auto &e : browser.results())
                if (e.name == name)
                    endpoint = e;
            return endpoint.has_value();
        }, 15000));

        // The outer optional stays empty until the coroutine finishes; the inner one is empty if
        // it finished without resolving the service. They are checked separately, so a timeout and
        // a failed lookup show up as different failures, and only then is the double dereference
        // valid.
        std::optional<std::optional<portal::ResolvedService>> resolved;
        QCoro::connect(portal::resolve(*endpoint), this, [&](std::optional<portal::ResolvedService> r) { resolved = r; });
        QTRY_VERIFY_WITH_TIMEOUT(resolved.has_value(), 15000);
        QVERIFY(resolved->has_value());
        const portal::ResolvedService service = **resolved;

        portal::test::PhoneClient phone(service.port, QStringLiteral("030303"), service.address.toString());
        QVERIFY(phone.waitReady());
        // The declared size of 5 is the length of "hola!".
        const Header header{QUuid::createUuid(), QStringLiteral("descubierto.txt"), 5, 1};
        phone.sendTransfer(header, "hola!");
        const auto ack = phone.waitAck(header.id);
        QVERIFY(ack && ack->ok);
    }
};

PORTAL_TEST_MAIN(TestCompanionDiscovery)
#include "tst_companion_discovery.moc"
