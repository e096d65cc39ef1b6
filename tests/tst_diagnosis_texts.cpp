// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// What the diagnosis reads without root: the kernel's table of TCP sockets, ufw's rules, what
// firewalld lists, and whether an address is on one of this computer's networks.
#include "Diagnosis.h"
#include "TestMain.h"

#include <QTest>

using namespace portal::companion;

// Feeds fixed texts to four functions and compares their answers, so no socket, firewall or
// network interface of the machine takes part. The first slot parses two socket tables, one for
// IPv4 and one for IPv6. The ufw and firewalld slots are data-driven: a _data() function fills
// rows, and the slot of the same name runs once per row, asking about TCP 51847 and UDP 5353
// separately. The last slot matches phone addresses against a hand-made list of interface entries.
// The slots share no state, so their order does not matter.
class TestDiagnosisTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listeningSocketsOfTheKernelTable()
    {
        // The header line, a listener on every IPv4 address (port 51847 = 0xCA87, uid 1000), one
        // on loopback only, and an established connection, which is no listener.
        const QByteArray tcp =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 00000000:CA87 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0000000000000000 100 0 0 10 0\n"
            "   1: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4243 1 0000000000000000 100 0 0 10 0\n"
            "   2: 0100007F:CA87 0100007F:D2F4 01 00000000:00000000 00:00000000 00000000  1000        0 4244 1 0000000000000000 20 4 30 10 -1\n";
        // Three rows go in and two come out: row 2 has the same port and uid as row 0 but state
        // 01, so only the state can exclude it.
        const QList<ListeningSocket> sockets = listeningSockets(tcp);
        QCOMPARE(sockets.size(), 2);
        QCOMPARE(sockets[0].address, QHostAddress(QStringLiteral("0.0.0.0")));
        QCOMPARE(sockets[0].port, quint16(51847));
        QCOMPARE(sockets[0].uid, 1000u);
        QCOMPARE(sockets[1].address, QHostAddress::LocalHost);
        // 0x0277 is 2*256 + 7*16 + 7 = 631.
        QCOMPARE(sockets[1].port, quint16(631));

        // IPv6: each 32-bit word as the kernel holds it. "::1" and fe80::1234.
        const QByteArray tcp6 =
            "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 00000000000000000000000001000000:CA87 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
            "   1: 000080FE000000000000000034120000:CA87 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2 1 0 100 0 0 10 0\n";
        // Bytes are reversed within each word, not across the whole address: 000080FE becomes
        // fe80:0000 and 34120000 becomes 0000:1234, which together give fe80::1234.
        const QList<ListeningSocket> six = listeningSockets(tcp6);
        QCOMPARE(six.size(), 2);
        QCOMPARE(six[0].address, QHostAddress::LocalHostIPv6);
        QCOMPARE(six[1].address, QHostAddress(QStringLiteral("fe80::1234")));
    }

    void ufwRules_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("tcpAllowed");
        QTest::addColumn<bool>("mdnsAllowed");
        // The rule line under the tuple is the same for each row, even the denied and outgoing
        // ones. Those rows therefore pass only if the verdict comes from the tuple comment and not
        // from "-j ACCEPT".
        const auto tuple = [](const char *t) { return QStringLiteral("### tuple ### ") + QString::fromUtf8(t) + QStringLiteral("\n-A ufw-user-input -j ACCEPT\n"); };
        QTest::newRow("nothing") << QString() << false << false;
        QTest::newRow("the port and mDNS") << tuple("allow tcp 51847 0.0.0.0/0 any 0.0.0.0/0 in") + tuple("allow udp 5353 0.0.0.0/0 any 0.0.0.0/0 in") << true << true;
        // A source limited to local networks still counts as allowed, and the profile name and
        // dash before the direction must not upset the reading of the fields.
        QTest::newRow("the application profile, from local networks") << tuple("allow tcp 51847 0.0.0.0/0 any 192.168.0.0/16 Tarvok%20Companion - in") << true << false;
        // 51847 lies between 51000 and 52000, and "in_wlan0" counts as incoming although it names
        // an interface.
        QTest::newRow("a range, on one interface") << tuple("allow tcp 51000:52000 0.0.0.0/0 any 0.0.0.0/0 in_wlan0") << true << false;
        // Protocol "any" covers UDP, and a missing direction is read as incoming. The port still
        // has to match, so TCP 51847 stays closed.
        QTest::newRow("a rule of an older version, without direction") << tuple("allow any 5353 0.0.0.0/0 any 0.0.0.0/0") << false << true;
        QTest::newRow("denied") << tuple("deny tcp 51847 0.0.0.0/0 any 0.0.0.0/0 in") << false << false;
        QTest::newRow("outgoing only") << tuple("allow tcp 51847 0.0.0.0/0 any 0.0.0.0/0 out") << false << false;
        QTest::newRow("another port") << tuple("allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in") << false << false;
    }
    void ufwRules()
    {
        QFETCH(QString, rules);
        QFETCH(bool, tcpAllowed);
        QFETCH(bool, mdnsAllowed);
        // Both questions go to the same text, so a rule that opens one port must not leak into the
        // answer for the other.
        QCOMPARE(ufwAllows(rules, 51847, QStringLiteral("tcp")), tcpAllowed);
        QCOMPARE(ufwAllows(rules, 5353, QStringLiteral("udp")), mdnsAllowed);
    }

    void firewalldListing_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<bool>("tcpAllowed");
        QTest::addColumn<bool>("mdnsAllowed");
        // Arguments are the zone's target, its services separated by spaces, and its ports as
        // number/protocol; an empty string leaves that line with nothing after the colon.
        const auto zone = [](const char *target, const char *services, const char *ports) {
            return QStringLiteral("home (active)\n  target: %1\n  interfaces: wlan0\n  services: %2\n  ports: %3\n  protocols:\n")
                .arg(QString::fromUtf8(target), QString::fromUtf8(services), QString::fromUtf8(ports));
        };
        QTest::newRow("the home zone with our port") << zone("default", "dhcpv6-client mdns ssh", "51847/tcp") << true << true;
        QTest::newRow("public: neither") << zone("default", "dhcpv6-client ssh", "") << false << false;
        // Ranges are written with a dash here, where ufw uses a colon. 5353/udp is enough for mDNS
        // even though the mdns service is not listed.
        QTest::newRow("a range of ports, and mDNS by its port") << zone("default", "ssh", "51000-52000/tcp 5353/udp") << true << true;
        QTest::newRow("the port for the wrong protocol") << zone("default", "", "51847/udp") << false << false;
        // Nothing is listed, so both answers must come from the ACCEPT target alone.
        QTest::newRow("trusted: everything") << zone("ACCEPT", "", "") << true << true;
    }
    void firewalldListing()
    {
        QFETCH(QString, listing);
        QFETCH(bool, tcpAllowed);
        QFETCH(bool, mdnsAllowed);
        // The empty last argument means no service name can stand in for the TCP port; for mDNS
        // either the service or the port will do.
        QCOMPARE(firewalldAllows(listing, 51847, QStringLiteral("tcp"), QString()), tcpAllowed);
        QCOMPARE(firewalldAllows(listing, 5353, QStringLiteral("udp"), QStringLiteral("mdns")), mdnsAllowed);
    }

    void phonesNetwork()
    {
        QNetworkAddressEntry home;
        home.setIp(QHostAddress(QStringLiteral("192.168.1.20")));
        home.setPrefixLength(24);
        QNetworkAddressEntry link;
        link.setIp(QHostAddress(QStringLiteral("fe80::1%wlan0")));
        link.setPrefixLength(64);
        const QList<QNetworkAddressEntry> entries{home, link};
        QCOMPARE(networkOf(QHostAddress(QStringLiteral("192.168.1.77")), entries)->ip(), home.ip());
        QVERIFY(!networkOf(QHostAddress(QStringLiteral("192.168.50.23")), entries)); // a guest network
        QVERIFY(networkOf(QHostAddress(QStringLiteral("fe80::abcd%wlan0")), entries).has_value());
        // A null address belongs to no network and must give an empty result.
        QVERIFY(!networkOf(QHostAddress(), entries));
    }
};

PORTAL_TEST_MAIN(TestDiagnosisTexts)
#include "tst_diagnosis_texts.moc"
