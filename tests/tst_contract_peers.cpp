// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Peers that speak only the code link and nothing of ours: OpenSSL's own command-line client and
// server, keyed with the code as any implementation of the link would key them. Our companion
// serves such a phone as before, and our phone never shows such a computer a pairing frame unless
// its record announced pairing keys. Loopback only.
#include "CompanionProcess.h"
#include "LinkFakes.h"
#include "PairingKey.h"
#include "Required.h"
#include "TestFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace portal::test;
using namespace Qt::StringLiterals;
using PortalProtocol::Kind;

namespace {

const QString code = u"135790"_s;

QStringList pskArguments()
{
    return {u"-tls1_2"_s, u"-cipher"_s, u"PSK-AES128-GCM-SHA256"_s,
            u"-psk"_s, QString::fromLatin1(PortalProtocol::preSharedKey(code).toHex())};
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

class TestContractPeers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED("openssl command not found; no independent peer");
    }
    void cleanup() { settle(); }

    // OpenSSL's client as the phone: one transfer, kept and acknowledged, and the companion never
    // sends it a frame it does not know, nor spends the code.
    void independentPhoneSendsToOurCompanion()
    {
        QTemporaryDir inbox;
        CompanionProcess companion({u"--code"_s, code, u"--listen"_s, u"127.0.0.1"_s, u"--no-discovery"_s,
                                    u"--inbox"_s, inbox.path()});
        const quint16 port = companion.port();
        QVERIFY(port);

        QProcess phone;
        phone.start(u"openssl"_s, QStringList{u"s_client"_s, u"-quiet"_s, u"-connect"_s, u"127.0.0.1:%1"_s.arg(port),
                                              u"-psk_identity"_s, u"tarvok"_s} + pskArguments());
        QVERIFY(phone.waitForStarted());
        QVERIFY2(companion.waitForLine(u"^Phone connected$"_s), qPrintable(companion.output()));
        const QByteArray content = patternBytes(70'000, 4);
        const PortalProtocol::Header header{QUuid::createUuid(), u"de openssl.bin"_s, content.size(), 1.0};
        phone.write(PortalProtocol::frame(Kind::header, *header.encode()) + PortalProtocol::frame(Kind::thumb, {})
                    + PortalProtocol::frame(Kind::chunk, content) + PortalProtocol::frame(Kind::end, {}));

        QByteArray received;
        std::optional<PortalProtocol::Ack> ack;
        QVERIFY2(QTest::qWaitFor([&] {
                     received += phone.readAllStandardOutput();
                     for (const auto &[kind, payload] : framesIn(received))
                         if (kind == Kind::ack)
                             ack = PortalProtocol::Ack::decode(payload);
                     return ack.has_value();
                 }, 15000),
                 qPrintable(companion.output()));
        QCOMPARE(ack->id, header.id);
        QVERIFY(ack->ok);
        QCOMPARE(readFile(QDir(inbox.path()).filePath(u"de openssl.bin"_s)), content);
        for (const auto &[kind, payload] : framesIn(received))
            QVERIFY2(kind == Kind::ack || kind == Kind::style, qPrintable(PortalProtocol::kindName(kind)));
        // The code shown at start is the only one: nothing spent it.
        QCOMPARE(companion.output().count(QRegularExpression(u"^Code: "_s, QRegularExpression::MultilineOption)), 1);
        phone.kill();
        phone.waitForFinished();
    }

    // OpenSSL's server as the computer: our phone connects with the code and sends; a pairing
    // frame goes out only where the record announced pairing keys (a record that claims so is
    // the one case, to show the check sees one).
    void ourPhoneToAnIndependentComputer_data()
    {
        QTest::addColumn<QStringList>("txt");
        QTest::addColumn<bool>("pairingFrame");
        QTest::newRow("no record, as such a computer announces") << QStringList() << false;
        QTest::newRow("a record claiming pairing keys") << QStringList{u"pk=1"_s} << true;
    }

    void ourPhoneToAnIndependentComputer()
    {
        QFETCH(QStringList, txt);
        QFETCH(bool, pairingFrame);
        const quint16 port = freePort();
        QVERIFY(port);
        QProcess computer;
        computer.start(u"openssl"_s, QStringList{u"s_server"_s, u"-quiet"_s, u"-nocert"_s, u"-naccept"_s, u"1"_s,
                                                 u"-accept"_s, u"127.0.0.1:%1"_s.arg(port)} + pskArguments());
        QVERIFY(computer.waitForStarted());
        // Standard input stays open: the server stops at its end.

        LinkRig rig;
        rig.secrets.values[u"portalCode"_s] = code;
        if (!txt.isEmpty())
            rig.txtOf[u"Estudio"_s] = txt;
        portal::LinkSeams seams = rig.seams();
        seams.connections = [port](const QHostAddress &, quint16, const portal::NetParameters &parameters) {
            return std::make_unique<portal::TlsConnection>(u"127.0.0.1"_s, port, parameters);
        };
        rig.client = std::make_unique<PortalClient>(seams);
        QTRY_VERIFY(rig.browser());
        // The server may take a moment to listen; each round tries again.
        QVERIFY(QTest::qWaitFor([&] {
            if (rig.client->state().isFailed())
                rig.clock.advance(PortalClient::retryDelay);
            rig.browser()->announce({mac(u"Estudio"_s)});
            return rig.client->state().isConnected();
        }, 15000));
        // It never answers: what counts is what reached it.
        const auto sending = startSend(*rig.client, patternBytes(1000, 2), u"foto.jpg"_s);
        Q_UNUSED(sending);

        QByteArray received;
        QVERIFY(QTest::qWaitFor([&] {
            received += computer.readAllStandardOutput();
            const auto frames = framesIn(received);
            return !frames.isEmpty() && frames.constLast().first == Kind::end;
        }, 15000));
        QList<Kind> kinds;
        for (const auto &[kind, payload] : framesIn(received))
            kinds.append(kind);
        const QList<Kind> transfer{Kind::header, Kind::thumb, Kind::chunk, Kind::end};
        QCOMPARE(kinds, pairingFrame ? QList<Kind>{Kind::pair} + transfer : transfer);
        computer.kill();
        computer.waitForFinished();
    }
};

PORTAL_TEST_MAIN(TestContractPeers)
#include "tst_contract_peers.moc"
