// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Where the companion core sends a file when more than one phone may be there: phones on
// in-memory connections to an in-process Companion, paired ones and ones on the code. It sends to
// the only phone connected, holds a file for the first phone that connects, refuses to pick one
// among several, and sends to the one named; a forgotten phone's connection closes, the files meant
// for it fail rather than go elsewhere, and its key no longer opens a connection.
#include "Companion.h"
#include "CompanionProcess.h"
#include "CompanionSessions.h"
#include "PairingExchange.h"
#include "TestMain.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using PortalProtocol::Kind;
using portal::NetParameters;
using portal::test::PhoneClient;
using portal::test::connectPhone;
using portal::test::pairedPhone;
using portal::test::sentNames;
using portal::test::settle;
using SendResult = Companion::SendResult;

Q_DECLARE_METATYPE(Companion::SendResult)

namespace {

const QDateTime pairedAt(QDate(2027, 1, 2), QTime(9, 30));

struct Rig {
    Rig()
    {
        CompanionOptions options;
        options.code = QStringLiteral("482916");
        options.inbox = inbox.path();
        options.phonesFile.clear(); // in memory
        options.discovery = false;
        options.listenAddress = QHostAddress::LocalHost;
        companion = std::make_unique<Companion>(options, out);
        file = files.filePath(QStringLiteral("informe.pdf"));
        QFile write(file);
        if (write.open(QIODevice::WriteOnly))
            write.write(QByteArray(3 * PortalProtocol::chunkSize, 'r'));
    }
    // A paired phone, kept as the exchange keeps it; its id.
    QString pair(const QString &name)
    {
        const portal::companion::PairedPhone phone = pairedPhone(name, pairedAt, pairedAt);
        portal::test::keepPaired(companion->pairedPhones(), phone);
        return phone.id;
    }

    QTemporaryDir inbox;
    QTemporaryDir files;
    QString file;
    QString said;
    QTextStream out{&said};
    std::unique_ptr<Companion> companion;
};

} // namespace

class TestCompanionSends : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendsWhereMeant_data()
    {
        QTest::addColumn<QStringList>("phones");  // in the order they connect: "paired" or "code"
        QTest::addColumn<bool>("connectAfter");   // the phones connect only after the send
        QTest::addColumn<int>("chosen");          // which one the send names; -1: none
        QTest::addColumn<bool>("chosenLeft");     // the one named went away before the send
        QTest::addColumn<SendResult>("result");
        QTest::addColumn<int>("receiver");        // the one that gets the file; -1: none
        const QStringList two{QStringLiteral("paired"), QStringLiteral("code")};
        QTest::newRow("one connected: to it") << QStringList{QStringLiteral("code")} << false << -1 << false << SendResult::queued << 0;
        QTest::newRow("one connected and named") << QStringList{QStringLiteral("paired")} << false << 0 << false << SendResult::queued << 0;
        QTest::newRow("none connected: held for the first to connect, not the newest")
            << QStringList{QStringLiteral("paired"), QStringLiteral("paired")} << true << -1 << false << SendResult::held << 0;
        QTest::newRow("several, none named: refused, not the newest") << two << false << -1 << false << SendResult::notChosen << -1;
        QTest::newRow("several, the older named") << two << false << 0 << false << SendResult::queued << 0;
        QTest::newRow("several, the newer named") << two << false << 1 << false << SendResult::queued << 1;
        QTest::newRow("the one named has gone: refused, the other gets nothing") << two << false << 0 << true << SendResult::phoneGone << -1;
    }
    void sendsWhereMeant()
    {
        QFETCH(QStringList, phones);
        QFETCH(bool, connectAfter);
        QFETCH(int, chosen);
        QFETCH(bool, chosenLeft);
        QFETCH(SendResult, result);
        QFETCH(int, receiver);
        Rig rig;
        QList<QPointer<portal::ScriptedConnection>> connections;
        const auto connectAll = [&] {
            for (qsizetype i = 0; i < phones.size(); ++i) {
                const QString id = phones[i] == QStringLiteral("paired") ? rig.pair(QStringLiteral("Teléfono %1").arg(i + 1)) : QString();
                connections.append(connectPhone(*rig.companion, QStringLiteral("192.168.1.%1").arg(20 + i), id));
            }
        };
        if (!connectAfter)
            connectAll();
        std::optional<ConnectedPhone> to;
        if (chosen >= 0) {
            to = rig.companion->connectedPhones().at(chosen);
            QCOMPARE(to->pairingId.isEmpty(), phones[chosen] == QStringLiteral("code"));
        }
        if (chosenLeft) {
            connections[chosen]->endStream();
            settle();
        }
        QSignalSpy finished(rig.companion.get(), &Companion::outgoingFinished);
        QCOMPARE(rig.companion->sendFile(rig.file, to), result);
        settle();
        if (connectAfter)
            connectAll();

        for (qsizetype i = 0; i < connections.size(); ++i) {
            if (i == chosen && chosenLeft)
                continue;
            QVERIFY(connections[i]);
            QCOMPARE(sentNames(connections[i]->written()), i == receiver ? QStringList{QStringLiteral("informe.pdf")} : QStringList{});
        }
        // A refusal is told as a send that ended, naming the phone it was meant for.
        if (receiver < 0) {
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished[0][0].toString(), rig.file);
            QCOMPARE(finished[0][1].toBool(), false);
            QCOMPARE(finished[0][3].value<ConnectedPhone>(), to.value_or(ConnectedPhone{}));
        }
    }

    // Paired phones first, oldest pairing first, with their connection when there is one; then
    // the phones on the code. A phone on the code that pairs moves among the paired ones.
    void listsPairedThenCodePhones()
    {
        Rig rig;
        const QString tablet = rig.pair(QStringLiteral("Tableta"));
        const QString pixel = rig.pair(QStringLiteral("Pixel de Ana"));
        const QPointer<portal::ScriptedConnection> ana = connectPhone(*rig.companion, QStringLiteral("192.168.1.20"), pixel);
        const QPointer<portal::ScriptedConnection> first = connectPhone(*rig.companion, QStringLiteral("192.168.1.30"));
        const QPointer<portal::ScriptedConnection> luis = connectPhone(*rig.companion, QStringLiteral("192.168.1.31"));
        const auto summary = [&rig] {
            QStringList rows;
            for (const ListedPhone &phone : rig.companion->listedPhones())
                rows.append(QStringLiteral("%1|%2|%3").arg(phone.pairingId.isEmpty() ? QStringLiteral("code") : phone.name,
                                                           phone.connection ? phone.connection->address : QStringLiteral("-"),
                                                           phone.connection ? phone.connection->name : QString()));
            return rows;
        };
        QCOMPARE(summary(), (QStringList{QStringLiteral("Tableta|-|"), QStringLiteral("Pixel de Ana|192.168.1.20|Pixel de Ana"),
                                         QStringLiteral("code|192.168.1.30|"), QStringLiteral("code|192.168.1.31|")}));
        QCOMPARE(rig.companion->listedPhones().at(0).pairingId, tablet);
        QCOMPARE(rig.companion->listedPhones().at(0).paired, pairedAt);

        // The last phone on the code asks for a key of its own.
        QSignalSpy changed(rig.companion.get(), &Companion::phonesChanged);
        std::optional<PortalProtocol::ExchangeKey> key = PortalProtocol::ExchangeKey::generate();
        QVERIFY(key);
        luis->feed(PortalProtocol::frame(Kind::pair, PortalProtocol::PairingOffer{key->publicKey(), QStringLiteral("Móvil de Luis")}.encode()));
        settle();
        std::optional<PortalProtocol::PairingAnswer> answer;
        for (const portal::test::Frame &frame : portal::test::framesIn(luis->written()))
            if (frame.kind == Kind::pair)
                answer = PortalProtocol::PairingAnswer::decode(frame.payload);
        QVERIFY(answer);
        const std::optional<QByteArray> agreed = key->pairingKey(answer->publicKey, true);
        QVERIFY(agreed);
        // Not listed as paired until the phone confirms the key.
        QCOMPARE(rig.companion->listedPhones().size(), 4);
        QCOMPARE(rig.companion->listedPhones().at(3).pairingId, QString());
        luis->feed(PortalProtocol::frame(Kind::pair, PortalProtocol::PairingConfirmation{PortalProtocol::PairingConfirmation::proofFor(*agreed, answer->id)}.encode()));
        settle();
        QVERIFY(changed.count() >= 1);
        QCOMPARE(summary(), (QStringList{QStringLiteral("Tableta|-|"), QStringLiteral("Pixel de Ana|192.168.1.20|Pixel de Ana"),
                                         QStringLiteral("Móvil de Luis|192.168.1.31|Móvil de Luis"), QStringLiteral("code|192.168.1.30|")}));
    }

    // Forgetting a phone closes its connection; what was on its way to it, or waiting to go, ends
    // as not sent and never moves to the phone that is left.
    void forgettingAPhone()
    {
        Rig rig;
        const QString id = rig.pair(QStringLiteral("Pixel de Ana"));
        const QPointer<portal::ScriptedConnection> ana = connectPhone(*rig.companion, QStringLiteral("192.168.1.20"), id, true);
        const QPointer<portal::ScriptedConnection> other = connectPhone(*rig.companion, QStringLiteral("192.168.1.30"));
        const ConnectedPhone toAna = rig.companion->connectedPhones().at(0);
        QCOMPARE(toAna.name, QStringLiteral("Pixel de Ana"));
        QSignalSpy finished(rig.companion.get(), &Companion::outgoingFinished);
        QCOMPARE(rig.companion->sendFile(rig.file, toAna), SendResult::queued); // its writes held: under way
        QCOMPARE(rig.companion->sendFile(rig.file, toAna), SendResult::queued); // waiting behind it
        settle();

        rig.companion->forgetPhone(id);
        settle();
        QVERIFY(ana.isNull());
        QVERIFY(other);
        QVERIFY(!rig.companion->pairedPhones().find(id));
        QCOMPARE(rig.companion->listedPhones().size(), 1);
        QVERIFY(rig.said.contains(QStringLiteral("Forgot Pixel de Ana")));
        QCOMPARE(finished.count(), 2);
        for (const QList<QVariant> &end : std::as_const(finished)) {
            QCOMPARE(end[1].toBool(), false);
            QCOMPARE(end[2].toString(), QStringLiteral("connection closed"));
            QCOMPARE(end[3].value<ConnectedPhone>().session, toAna.session);
        }
        QCOMPARE(sentNames(other->written()), QStringList{});
    }

    // Over TLS on loopback: the key a forgotten phone holds no longer opens a connection.
    void forgottenKeyIsRefused()
    {
        Rig rig;
        QVERIFY(rig.companion->start());
        const portal::companion::PairedPhone phone = pairedPhone(QStringLiteral("Pixel de Ana"), pairedAt, pairedAt);
        portal::test::keepPaired(rig.companion->pairedPhones(), phone);
        const NetParameters key = PortalProtocol::pairedParameters(phone.id, phone.key);
        PhoneClient before(rig.companion->port(), key);
        QVERIFY(before.waitReady());
        QTRY_COMPARE_WITH_TIMEOUT(rig.companion->connectedPhones().size(), 1, 15000);
        QCOMPARE(rig.companion->connectedPhones().at(0).pairingId, phone.id);

        rig.companion->forgetPhone(phone.id);
        QTRY_VERIFY_WITH_TIMEOUT(before.closed, 15000);
        QVERIFY(rig.companion->connectedPhones().isEmpty());
        PhoneClient after(rig.companion->port(), key);
        QTRY_VERIFY_WITH_TIMEOUT(after.failure.isError(), 15000);
        QCOMPARE(after.failure.reason, portal::LinkError::Reason::HandshakeRefused);
        QVERIFY(rig.companion->connectedPhones().isEmpty());
    }
};

PORTAL_TEST_MAIN(TestCompanionSends)
#include "tst_companion_sends.moc"
