// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PairingExchange.h"
#include "PairingKey.h"
#include "PortalReader.h"
#include "ScriptedConnection.h"
#include "TestMain.h"
#include "TlsTransport.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QVariantMap>

using namespace Qt::StringLiterals;
using portal::Connection;
using portal::TlsConnection;
using portal::TlsServer;

namespace {

// Milliseconds, and only an upper bound: the QTRY macros return as soon as their condition holds,
// so a long wait costs time only when a test fails.
constexpr int patience = 30000;

// QByteArray::fromHex skips characters that are not hex digits instead of failing, so a typing
// slip in a constant shows up only as a mismatch in the test that uses it.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

// Checks pairing from the bottom up: the key derivation, the two key halves, the JSON bodies that
// carry them, the identity that names a pairing, the frame kind on a scripted connection, and last
// a real TLS handshake on loopback where the server looks the key up. Each test builds its own
// objects, so no state passes between them. Only the last two wait on the event loop; the others
// are plain calls whose results are compared directly.
class TestPairingExchange : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The key derivation's building block against the published known answers (RFC 5869, cases 1
    // and 3: with salt and info, and with neither).
    void hkdfKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("expected");
        // The 42 bytes expected are more than one SHA-256 output of 32, so this also covers the
        // second expansion block and cutting it to its first 10 bytes.
        QTest::newRow("salt and info") << QByteArray(22, '\x0b') << hex("000102030405060708090a0b0c")
                                       << hex("f0f1f2f3f4f5f6f7f8f9")
                                       << hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                                              "34007208d5b887185865");
        // HKDF treats a missing salt as 32 zero bytes. HMAC pads a short key with zeros, so an
        // empty salt must give the same result.
        QTest::newRow("neither") << QByteArray(22, '\x0b') << QByteArray() << QByteArray()
                                 << hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                                        "9d201395faa4b61a96c8");
    }

    void hkdfKnownAnswers()
    {
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, expected);
        // The length asked for comes from the expected value. Comparing as hex makes a failure
        // readable.
        QCOMPARE(PortalProtocol::hkdfSha256(secret, salt, info, int(expected.size())).toHex(), expected.toHex());
    }

    // Both halves arrive at one key; another exchange, a third party or a changed public key do not.
    void bothEndsAgreeAndNobodyElse()
    {
        const auto phone = PortalProtocol::ExchangeKey::generate();
        const auto companion = PortalProtocol::ExchangeKey::generate();
        const auto stranger = PortalProtocol::ExchangeKey::generate();
        // generate() can come back empty, so all three are checked before they are dereferenced
        // below.
        QVERIFY(phone && companion && stranger);
        QCOMPARE(phone->publicKey().size(), PortalProtocol::exchangePublicKeySize);

        // The flag gives the role of the calling end: true for the phone, false for the companion.
        // The two ends must pass opposite values to reach the same key.
        const auto phoneKey = phone->pairingKey(companion->publicKey(), true);
        const auto companionKey = companion->pairingKey(phone->publicKey(), false);
        QVERIFY(phoneKey && companionKey);
        QCOMPARE(phoneKey->size(), PortalProtocol::pairingKeySize);
        QCOMPARE(*phoneKey, *companionKey);

        // Roles are part of the key: both believing they are the phone gives another key.
        QVERIFY(*companion->pairingKey(phone->publicKey(), true) != *phoneKey);
        // Someone who saw both public keys but holds neither private half.
        QVERIFY(*stranger->pairingKey(phone->publicKey(), false) != *phoneKey);
        QByteArray altered = companion->publicKey();
        // One flipped bit in one byte, with the length unchanged, so a size check alone cannot
        // catch it.
        altered[5] = char(altered[5] ^ 0x01);
        const auto alteredKey = phone->pairingKey(altered, true);
        // Both outcomes are fine: the derivation may refuse the altered key or yield a different
        // one. What must not happen is that it arrives at the same key.
        QVERIFY(!alteredKey || *alteredKey != *phoneKey);

        // A new phone half against the same companion key gives a new pairing key, so a key from
        // one exchange does not come back in the next.
        const auto again = PortalProtocol::ExchangeKey::generate();
        QVERIFY(*again->pairingKey(companion->publicKey(), true) != *phoneKey);
    }

    // Peer keys that cannot be used: the wrong size, or a point of small order, whose secret
    // would be all zeros whatever our half is.
    void unusablePeerKeys_data()
    {
        QTest::addColumn<QByteArray>("peer");
        QTest::newRow("empty") << QByteArray();
        // This row and the next sit one byte either side of the 32 that a public key has, so the
        // length must match exactly.
        QTest::newRow("31 bytes") << QByteArray(31, '\x09');
        QTest::newRow("33 bytes") << QByteArray(33, '\x09');
        QTest::newRow("zero point") << QByteArray(32, '\0');
        QTest::newRow("point of order 8")
            << hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
    }

    void unusablePeerKeys()
    {
        QFETCH(QByteArray, peer);
        const auto ours = PortalProtocol::ExchangeKey::generate();
        QVERIFY(ours);
        // The result must be empty, not a key: one derived from a secret known beforehand could be
        // computed by anyone who saw the exchange.
        QVERIFY(!ours->pairingKey(peer, true));
    }

    // Each row gives one body and says whether it decodes as an offer and whether it decodes as an
    // answer. An offer needs a key and a name, an answer a key and an id, and a broken member
    // makes the body neither.
    void framesDecode_data()
    {
        const QString key = QString::fromLatin1(QByteArray(32, '\x42').toBase64());
        const QString id = u"0123456789abcdef0123456789abcdef"_s;
        const auto json = [](const QVariantMap &members) { return QJsonDocument::fromVariant(members).toJson(); };
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("offer");
        QTest::addColumn<bool>("answer");
        QTest::newRow("offer") << json({{u"pub"_s, key}, {u"name"_s, u"Pixel"_s}}) << true << false;
        QTest::newRow("answer") << json({{u"pub"_s, key}, {u"id"_s, id}}) << false << true;
        // Four base64 characters carry three bytes where a key needs 32. Name and id are both
        // present and well formed, so the key alone is why both decoders refuse.
        QTest::newRow("short key") << json({{u"pub"_s, u"QUJD"_s}, {u"name"_s, u"x"_s}, {u"id"_s, id}}) << false << false;
        QTest::newRow("key not base64") << json({{u"pub"_s, u"%%%%"_s}, {u"name"_s, u"x"_s}}) << false << false;
        // Only the letters a to f change, so this pins the id to lower case and leaves each
        // pairing a single spelling.
        QTest::newRow("id in capitals") << json({{u"pub"_s, key}, {u"id"_s, id.toUpper()}}) << false << false;
        QTest::newRow("id too short") << json({{u"pub"_s, key}, {u"id"_s, u"0123"_s}}) << false << false;
        // A number is refused, not turned into the text "7".
        QTest::newRow("name a number") << json({{u"pub"_s, key}, {u"name"_s, 7}}) << false << false;
        QTest::newRow("not JSON") << QByteArray("pub=") << false << false;
    }

    void framesDecode()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, offer);
        QFETCH(bool, answer);
        // Both decoders run on every row, so an offer accepted as an answer, or the reverse, fails
        // here too.
        QCOMPARE(PortalProtocol::PairingOffer::decode(json).has_value(), offer);
        QCOMPARE(PortalProtocol::PairingAnswer::decode(json).has_value(), answer);
    }

    void framesRoundTrip()
    {
        const QByteArray key(32, '\x17');
        // Encoding and decoding run back to back, so the shortened name checked below may come
        // from either step.
        const auto offer = PortalProtocol::PairingOffer::decode(
            PortalProtocol::PairingOffer{key, QString(200, u'n')}.encode());
        QVERIFY(offer);
        QCOMPARE(offer->publicKey, key);
        // A long name is cut to what the computer keeps.
        QCOMPARE(offer->name, QString(PortalProtocol::maxPhoneNameLength, u'n'));
        const QString id = PortalProtocol::newPairingId();
        QVERIFY(PortalProtocol::isPairingId(id));
        // The id tells one pairing from another, so two calls in a row must not return the same
        // one.
        QVERIFY(id != PortalProtocol::newPairingId());
        const auto answer = PortalProtocol::PairingAnswer::decode(PortalProtocol::PairingAnswer{key, id}.encode());
        QVERIFY(answer);
        QCOMPARE(answer->id, id);

        // The confirmation proves the key for this pairing only.
        const QByteArray proof = PortalProtocol::PairingConfirmation::proofFor(key, id);
        const auto confirmation = PortalProtocol::PairingConfirmation::decode(PortalProtocol::PairingConfirmation{proof}.encode());
        QVERIFY(confirmation);
        QCOMPARE(confirmation->proof, proof);
        // One input changes at a time: first another key with the same id, then the same key with
        // another id. The proof has to depend on both.
        QVERIFY(proof != PortalProtocol::PairingConfirmation::proofFor(QByteArray(32, '\x18'), id));
        QVERIFY(proof != PortalProtocol::PairingConfirmation::proofFor(key, PortalProtocol::newPairingId()));
        // Well-formed JSON whose proof is only three bytes long is refused.
        QVERIFY(!PortalProtocol::PairingConfirmation::decode("{\"confirm\":\"QUJD\"}"));
    }

    // An empty id in a row means that no pairing id may be found in that identity.
    void identities_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<QString>("id");
        QTest::newRow("a pairing") << QByteArray("tarvok-pair:0123456789abcdef0123456789abcdef")
                                   << u"0123456789abcdef0123456789abcdef"_s;
        QTest::newRow("the code's") << QByteArray("tarvok") << QString();
        QTest::newRow("prefix only") << QByteArray("tarvok-pair:") << QString();
        QTest::newRow("id cut short") << QByteArray("tarvok-pair:0123456789abcdef") << QString();
        // The first 32 digits are a valid id, so the match has to run to the end of the identity
        // and not stop once it has enough.
        QTest::newRow("id with more") << QByteArray("tarvok-pair:0123456789abcdef0123456789abcdef/") << QString();
        // As long as a valid identity, with only the colon replaced by an "s", so checking the
        // length and the digits is not enough.
        QTest::newRow("other prefix") << QByteArray("tarvok-pairs0123456789abcdef0123456789abcdef") << QString();
    }

    void identities()
    {
        QFETCH(QByteArray, identity);
        QFETCH(QString, id);
        const std::optional<QString> found = PortalProtocol::pairingIdOf(identity);
        // value_or turns "no id found" into an empty string, which is how the rows write it.
        QCOMPARE(found.value_or(QString()), id);
        // Where there is an id, building the identity from it must give back the same bytes, so
        // the two functions undo each other.
        if (!id.isEmpty())
            QCOMPARE(PortalProtocol::pairingIdentity(id), identity);
    }

    // A pairing frame is a frame only where this end said it speaks pairing keys; elsewhere 7 is
    // an unknown kind, which ends the stream as before.
    void readerTakesPairingFramesOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("not asked") << false;
        QTest::newRow("asked") << true;
    }

    void readerTakesPairingFramesOnlyWhenAsked()
    {
        QFETCH(bool, accept);
        portal::ScriptedConnection connection;
        QList<PortalProtocol::Kind> kinds;
        int closes = 0;
        PortalReader reader(&connection, [&](PortalProtocol::Kind kind, const QByteArray &) { kinds.append(kind); },
                            [&](portal::NetError) { ++closes; });
        // Set before start(), so that the very first frame is already read under this setting.
        reader.setPairingFrames(accept);
        // The head announces 2 bytes, exactly the length of "{}", so the end frame begins where
        // the reader looks for its next head.
        connection.feed(PortalProtocol::frameHead(PortalProtocol::Kind::pair, 2) + "{}"
                        + PortalProtocol::frame(PortalProtocol::Kind::end, {}));
        reader.start();
        // Waits for either outcome, a closed stream or both frames, so neither row has to run into
        // the timeout. The branches below then decide which one was right.
        QTRY_VERIFY(closes > 0 || kinds.size() == 2);
        if (accept) {
            QCOMPARE(kinds, (QList<PortalProtocol::Kind>{PortalProtocol::Kind::pair, PortalProtocol::Kind::end}));
            QCOMPARE(closes, 0);
        } else {
            // The end frame behind the unknown one is not delivered either: the stream stops at
            // the first kind it does not take.
            QVERIFY(kinds.isEmpty());
            QCOMPARE(closes, 1);
        }
    }

    // The server answers a pairing's identity with the key it looks up, the code's identity with
    // the code's key, and nothing else; each session says which identity made it.
    void serverLooksUpPairingKeys_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("ready");
        const QString id = u"0123456789abcdef0123456789abcdef"_s;
        // The same 32 bytes that the lookup below returns for this id, so a row with this key and
        // this identity matches on both ends.
        const QByteArray paired(32, '\x5a');
        QTest::newRow("pairing, its key") << PortalProtocol::pairingIdentity(id) << paired << true;
        // The server knows this identity, but the client holds different key bytes, so naming a
        // pairing is not enough to connect.
        QTest::newRow("pairing, another key") << PortalProtocol::pairingIdentity(id) << QByteArray(32, '\x5b') << false;
        // Knowing the six-digit code does not let a client pass for a paired phone.
        QTest::newRow("pairing, the code's key") << PortalProtocol::pairingIdentity(id)
                                                 << PortalProtocol::preSharedKey(u"734120"_s) << false;
        // The key is right but the lookup does not know the id, so the server has nothing to check
        // it against and refuses.
        QTest::newRow("forgotten pairing") << PortalProtocol::pairingIdentity(u"ffffffffffffffffffffffffffffffff"_s)
                                           << paired << false;
        QTest::newRow("code") << QByteArray("tarvok") << PortalProtocol::preSharedKey(u"734120"_s) << true;
        // The reverse mix: a pairing's key is not accepted under the code's identity.
        QTest::newRow("code's identity, pairing key") << QByteArray("tarvok") << paired << false;
    }

    void serverLooksUpPairingKeys()
    {
        QFETCH(QByteArray, identity);
        QFETCH(QByteArray, key);
        QFETCH(bool, ready);
        TlsServer server(PortalProtocol::parameters(u"734120"_s));
        QList<QByteArray> looked;
        // Installed before listen(), so that it is in place for the first handshake. It records
        // each identity it is asked for, which the last check of the test reads.
        server.setKeyLookup([&looked](const QByteArray &asked) -> std::optional<QByteArray> {
            looked.append(asked);
            if (asked == PortalProtocol::pairingIdentity(u"0123456789abcdef0123456789abcdef"_s))
                return QByteArray(32, '\x5a');
            return std::nullopt;
        });
        // Both spies exist before the client starts, since QSignalSpy records only what is emitted
        // after it is created.
        QSignalSpy accepted(&server, &TlsServer::connectionReady);
        QSignalSpy refused(&server, &TlsServer::handshakeFailed);
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The client
        // reads the port from serverPort() afterwards.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));

        // The client starts from the server's own parameters and replaces only identity and key,
        // so a refusal comes down to those two.
        portal::NetParameters parameters = PortalProtocol::parameters(u"734120"_s);
        parameters.tls.identity = identity;
        parameters.tls.preSharedKey = key;
        TlsConnection client(u"127.0.0.1"_s, server.serverPort(), parameters);
        client.start();
        if (ready) {
            QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, patience);
            auto *session = accepted.first().first().value<TlsConnection *>();
            QCOMPARE(session->pskIdentity(), identity);
            QCOMPARE(client.pskIdentity(), identity);
            // The server's signal says nothing about how far the client has got, so the client's
            // own state is waited for separately.
            QTRY_COMPARE_WITH_TIMEOUT(client.state(), Connection::State::Ready, patience);
        } else {
            // Waiting for the refusal first gives the next check its meaning: before the handshake
            // ends, the accepted count would be zero in any case.
            QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, patience);
            QCOMPARE(accepted.size(), 0);
        }
        // The code's own identity never reaches the lookup.
        QCOMPARE(looked.contains(QByteArray("tarvok")), false);
    }
};

PORTAL_TEST_MAIN(TestPairingExchange)
#include "tst_pairing_exchange.moc"
