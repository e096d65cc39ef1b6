// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The phone's side of pairing keys over scripted connections and virtual time: it asks for a key
// of its own only where the companion announced them, keeps and confirms the key it agrees on,
// and from then on offers that key alone, to whoever answers; a refusal asks to pair again and a
// code typed starts over.
#include "KeptPairing.h"
#include "LinkFakes.h"
#include "PairingExchange.h"
#include "PairingKey.h"
#include "TestMain.h"

using namespace portal::test;
using namespace Qt::StringLiterals;
using PortalProtocol::Kind;

namespace {

const QString code = u"123456"_s;
const QString pairAgain = u"El Mac no reconoce este teléfono: vuelve a emparejarlo con su código"_s;

QList<QByteArray> payloadsOf(const QByteArray &stream, Kind kind)
{
    QList<QByteArray> found;
    for (const auto &[frameKind, payload] : framesIn(stream))
        if (frameKind == kind)
            found.append(payload);
    return found;
}

// The companion's half of an exchange, answering the offer the phone wrote.
struct CompanionHalf {
    PortalProtocol::ExchangeKey key = *PortalProtocol::ExchangeKey::generate();
    QString id = PortalProtocol::newPairingId();
    QByteArray agreed;

    bool answer(LinkRig &rig)
    {
        const QList<QByteArray> offers = payloadsOf(rig.connection()->written(), Kind::pair);
        if (offers.size() != 1)
            return false;
        const auto offer = PortalProtocol::PairingOffer::decode(offers.constFirst());
        if (!offer)
            return false;
        agreed = key.pairingKey(offer->publicKey, false).value_or(QByteArray());
        rig.fromMac(Kind::pair, PortalProtocol::PairingAnswer{key.publicKey(), id}.encode());
        return !agreed.isEmpty();
    }
};

// A client on the code whose first link came up with a companion that announces pairing keys.
void connectOnTheCode(LinkRig &rig)
{
    rig.secrets.values[u"portalCode"_s] = code;
    rig.txtOf[u"Estudio"_s] = {u"pk=1"_s};
    rig.make();
    rig.connectTo();
}

} // namespace

class TestLinkPairing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { settle(); }

    // A pairing frame goes only to a companion whose record says "pk=1", and never from a phone
    // told to speak only the code link.
    void asksOnlyWhereAnnounced_data()
    {
        QTest::addColumn<QStringList>("txt");
        QTest::addColumn<bool>("contractOnly");
        QTest::addColumn<bool>("asks");
        QTest::newRow("no record") << QStringList() << false << false;
        QTest::newRow("other entries") << QStringList{u"pk=0"_s, u"pkx=1"_s, u"version=2"_s} << false << false;
        QTest::newRow("announced") << QStringList{u"version=2"_s, u"pk=1"_s} << false << true;
        QTest::newRow("announced, phone on the code only") << QStringList{u"pk=1"_s} << true << false;
    }

    void asksOnlyWhereAnnounced()
    {
        QFETCH(QStringList, txt);
        QFETCH(bool, contractOnly);
        QFETCH(bool, asks);
        LinkRig rig;
        rig.secrets.values[u"portalCode"_s] = code;
        if (!txt.isEmpty())
            rig.txtOf[u"Estudio"_s] = txt;
        PortalClient &client = rig.make();
        if (contractOnly)
            client.requestContractOnly();
        rig.connectTo();
        QVERIFY(client.state().isConnected());
        const QList<QByteArray> offers = payloadsOf(rig.connection()->written(), Kind::pair);
        QCOMPARE(offers.size(), asks ? 1 : 0);
        if (asks)
            QVERIFY(PortalProtocol::PairingOffer::decode(offers.constFirst()));
        QCOMPARE(rig.identities.constLast(), QByteArray("tarvok"));
    }

    // The agreed key is kept, confirmed, and from then on the only one offered: to the same
    // service, to its remembered address, and to any other advertiser alike.
    void ownKeyIsTheOnlyOneOfferedAfterwards()
    {
        LinkRig rig;
        connectOnTheCode(rig);
        CompanionHalf companion;
        QVERIFY(companion.answer(rig));
        QTRY_VERIFY(rig.client->hasOwnKey());
        const auto kept = portal::KeptPairing::decode(rig.secrets.values[u"portalPairing"_s]);
        QVERIFY(kept);
        QCOMPARE(kept->id, companion.id);
        QCOMPARE(kept->key, companion.agreed);
        // Confirmed once kept, on the same link.
        QTRY_COMPARE(payloadsOf(rig.connection()->written(), Kind::pair).size(), 2);
        const auto confirmation = PortalProtocol::PairingConfirmation::decode(
            payloadsOf(rig.connection()->written(), Kind::pair).constLast());
        QVERIFY(confirmation);
        QCOMPARE(confirmation->proof, PortalProtocol::PairingConfirmation::proofFor(companion.agreed, companion.id));

        const qsizetype before = rig.keys.size();
        // The computer goes; a retry finds it again, then nothing (its remembered address is
        // tried), then another advertiser.
        rig.connection()->setState(portal::Connection::State::Failed, {portal::LinkError::Reason::ConnectionLost, {}});
        settle();
        rig.clock.advance(PortalClient::retryDelay);
        rig.browser()->announce({mac(u"Estudio"_s)});
        settle();
        rig.connection()->setState(portal::Connection::State::Failed, {portal::LinkError::Reason::ConnectionRefused, {}});
        settle();
        rig.clock.advance(PortalClient::retryDelay);
        rig.clock.advance(PortalClient::knownAddressDelay);
        settle();
        rig.connection()->setState(portal::Connection::State::Failed, {portal::LinkError::Reason::TimedOut, {}});
        settle();
        rig.clock.advance(PortalClient::retryDelay);
        rig.browser()->announce({mac(u"Estudio (2)"_s)});
        settle();
        QVERIFY(rig.keys.size() >= before + 3);
        for (qsizetype i = before; i < rig.keys.size(); ++i) {
            QCOMPARE(rig.keys.at(i), companion.agreed);
            QCOMPARE(rig.identities.at(i), PortalProtocol::pairingIdentity(companion.id));
        }
        QVERIFY(!rig.keys.mid(before).contains(PortalProtocol::preSharedKey(code)));
        // No second exchange on a link made with the key.
        rig.connection()->setState(portal::Connection::State::Ready);
        settle();
        QVERIFY(payloadsOf(rig.connection()->written(), Kind::pair).isEmpty());
    }

    // A refusal of our key asks to pair again, and the next round offers the same key.
    void refusedKeyAsksToPairAgain()
    {
        LinkRig rig;
        connectOnTheCode(rig);
        CompanionHalf companion;
        QVERIFY(companion.answer(rig));
        QTRY_VERIFY(rig.client->hasOwnKey());
        rig.connection()->setState(portal::Connection::State::Failed, {portal::LinkError::Reason::ConnectionLost, {}});
        settle();
        for (int round = 0; round < 2; ++round) {
            rig.clock.advance(PortalClient::retryDelay);
            rig.browser()->announce({mac(u"Estudio"_s)});
            settle();
            rig.connection()->setState(portal::Connection::State::Failed,
                                       {portal::LinkError::Reason::HandshakeRefused, u"TLS handshake failed"_s});
            settle();
            QCOMPARE(rig.client->state(), LinkState::failed(pairAgain));
            QCOMPARE(rig.keys.constLast(), companion.agreed);
        }
    }

    // Answers that cannot be used leave the phone on the code, as if it had not asked.
    void unusableAnswersKeepTheCode_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("not JSON") << QByteArray("nope");
        QTest::newRow("zero point") << PortalProtocol::PairingAnswer{QByteArray(32, '\0'), PortalProtocol::newPairingId()}.encode();
        QTest::newRow("bad id") << QByteArray("{\"pub\":\"") + QByteArray(32, '\x09').toBase64() + "\",\"id\":\"x\"}";
    }

    void unusableAnswersKeepTheCode()
    {
        QFETCH(QByteArray, answer);
        LinkRig rig;
        connectOnTheCode(rig);
        rig.fromMac(Kind::pair, answer);
        QVERIFY(!rig.client->hasOwnKey());
        QVERIFY(!rig.secrets.values.contains(u"portalPairing"_s));
        QVERIFY(rig.client->state().isConnected());
        // A second answer is not taken either: the one exchange of this link is over.
        CompanionHalf late;
        rig.fromMac(Kind::pair, PortalProtocol::PairingAnswer{late.key.publicKey(), late.id}.encode());
        QVERIFY(!rig.client->hasOwnKey());
    }

    // A code typed pairs again: the kept key is given up and the code offered.
    void typedCodeStartsOver()
    {
        LinkRig rig;
        connectOnTheCode(rig);
        CompanionHalf companion;
        QVERIFY(companion.answer(rig));
        QTRY_VERIFY(rig.client->hasOwnKey());
        rig.client->setCode(u"654321"_s);
        settle();
        QVERIFY(!rig.client->hasOwnKey());
        QCOMPARE(rig.secrets.values[u"portalPairing"_s], QString());
        rig.browser()->announce({mac(u"Estudio"_s)});
        settle();
        QCOMPARE(rig.keys.constLast(), PortalProtocol::preSharedKey(u"654321"_s));
        QCOMPARE(rig.identities.constLast(), QByteArray("tarvok"));
    }

    // A key kept from an earlier run is read at start and used at once.
    void keptKeyIsUsedFromTheStart()
    {
        LinkRig rig;
        const portal::KeptPairing kept{PortalProtocol::newPairingId(), QByteArray(32, '\x33')};
        rig.secrets.values[u"portalCode"_s] = code;
        rig.secrets.values[u"portalPairing"_s] = kept.encode();
        rig.make();
        rig.browser()->announce({mac(u"Estudio"_s)});
        settle();
        QCOMPARE(rig.keys.constLast(), kept.key);
        QCOMPARE(rig.identities.constLast(), PortalProtocol::pairingIdentity(kept.id));
    }
};

PORTAL_TEST_MAIN(TestLinkPairing)
#include "tst_link_pairing.moc"
