// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortalProtocol.h"
#include "TestMain.h"

#include <QTest>

#include <limits>

using namespace PortalProtocol;

// Pins down the bytes of the wire protocol: the five-byte frame head, the set of valid kinds, and
// the JSON of headers and acks. Encoding is checked against fixed bytes or by decoding the result
// again, and decoding against tables of good and broken input. Decoders return an empty optional
// for input they refuse, so the tests check for a value before they look inside it. The tests
// share no state and can run in any order.
class TestProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void frameBytes_data()
    {
        // The kind travels as a plain int, a type the test tables already know, and is cast back
        // to Kind in the test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("payloadSize");
        QTest::addColumn<QByteArray>("expectedHead");
        // A frame without payload still carries its four length bytes, all zero.
        QTest::newRow("end is five bytes") << int(Kind::end) << 0 << QByteArray::fromHex("0400000000");
        // 262144 is 0x00040000, so the length bytes after kind 03 are 00 04 00 00, highest byte
        // first.
        QTest::newRow("full chunk") << int(Kind::chunk) << 262144 << QByteArray::fromHex("0300040000");
        // 300 is 0x012C: both low bytes are in use, so a swapped byte order would show.
        QTest::newRow("300-byte payload") << int(Kind::thumb) << 300 << QByteArray::fromHex("020000012C");
        QTest::newRow("style") << int(Kind::style) << 5 << QByteArray::fromHex("0600000005");
    }
    void frameBytes()
    {
        QFETCH(int, kind);
        QFETCH(int, payloadSize);
        QFETCH(QByteArray, expectedHead);
        // The bytes are undefined until the loop below has set each of them.
        QByteArray payload(payloadSize, Qt::Uninitialized);
        // Multiplying by 7 and keeping the low byte runs through 256 different values before
        // repeating (index 37 gives 259, stored as 3), so a shifted payload would not compare
        // equal.
        for (int i = 0; i < payloadSize; ++i)
            payload[i] = char(i * 7);
        const QByteArray out = frame(Kind(kind), payload);
        QCOMPARE(out.size(), 5 + payloadSize);
        QCOMPARE(out.first(5), expectedHead);
        QCOMPARE(out.sliced(5), payload);
        // frameHead must agree with frame, since a head can also be built without its payload, as
        // the reader tests do.
        QCOMPARE(frameHead(Kind(kind), quint32(payloadSize)), expectedHead);
    }

    void kinds()
    {
        // Goes through the whole byte range, so the neighbours 0 and 7 are covered along with the
        // far values.
        for (int raw = 0; raw < 256; ++raw) {
            const auto kind = kindFromRaw(std::uint8_t(raw));
            QCOMPARE(kind.has_value(), raw >= 1 && raw <= 6);
            if (kind)
                QCOMPARE(int(*kind), raw);
        }
    }

    void headerDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("idRead"); // the sender of an unusable header can still be answered
        // Lower case on purpose: the test expects the upper-case form from uuidText, so case must
        // not matter on input.
        const QByteArray id = "\"id\":\"3f2504e0-4f89-11d3-9a0c-0305e82c3301\"";
        QByteArray escaped; // 5,000 characters outside the BMP, each as two \u escapes
        // Each character takes 12 bytes of JSON, 60,000 in total, and becomes two UTF-16 units
        // once decoded.
        for (int i = 0; i < 5000; ++i)
            escaped += "\\ud83d\\ude00";
        QTest::newRow("complete, lower-case id") << ("{" + id + ",\"name\":\"a.jpg\",\"size\":12,\"aspect\":1.5}") << true << true;
        QTest::newRow("extra member ignored") << ("{" + id + ",\"name\":\"a\",\"size\":1,\"aspect\":2,\"future\":[1]}") << true << true;
        // A number with a zero fraction counts as whole, so 12.0 is taken while 1.5 below is
        // refused.
        QTest::newRow("integral double size") << ("{" + id + ",\"name\":\"a\",\"size\":12.0,\"aspect\":1}") << true << true;
        // The header as a whole is unusable, yet idOf still finds the id, because it doesn't need
        // the other members.
        QTest::newRow("missing aspect") << ("{" + id + ",\"name\":\"a\",\"size\":1}") << false << true;
        QTest::newRow("missing id") << QByteArray("{\"name\":\"a\",\"size\":1,\"aspect\":1}") << false << false;
        QTest::newRow("fractional size") << ("{" + id + ",\"name\":\"a\",\"size\":1.5,\"aspect\":1}") << false << true;
        QTest::newRow("size as string") << ("{" + id + ",\"name\":\"a\",\"size\":\"1\",\"aspect\":1}") << false << true;
        QTest::newRow("aspect as string") << ("{" + id + ",\"name\":\"a\",\"size\":1,\"aspect\":\"1\"}") << false << true;
        QTest::newRow("name as number") << ("{" + id + ",\"name\":5,\"size\":1,\"aspect\":1}") << false << true;
        // The fault: names past 1024 units made the header unreadable, so the sender was never answered.
        QTest::newRow("5,000-character name") << ("{" + id + ",\"name\":\"" + QByteArray(5000, 'n') + "\",\"size\":1,\"aspect\":1}") << true << true;
        QTest::newRow("5,000 escaped 4-byte characters") << ("{" + id + ",\"name\":\"" + escaped + "\",\"size\":1,\"aspect\":1}") << true << true;
        // QUuid::fromString accepts braces, so refusing them takes a check of the text itself.
        QTest::newRow("id with braces") << QByteArray("{\"id\":\"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}\",\"name\":\"a\",\"size\":1,\"aspect\":1}") << false << false;
        QTest::newRow("id not a uuid") << QByteArray("{\"id\":\"3f2504e0-4f89-11d3-9a0c-0305e82c33zz\",\"name\":\"a\",\"size\":1,\"aspect\":1}") << false << false;
        QTest::newRow("empty payload") << QByteArray() << false << false;
        QTest::newRow("array") << QByteArray("[1,2]") << false << false;
        // The id text is complete here, but it is not read from a document that fails to parse.
        QTest::newRow("broken json") << ("{" + id + ",\"name\":") << false << false;
    }
    void headerDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(bool, idRead);
        // Guards the table itself: a row above the cap would test input that the reader refuses
        // before it gets to decoding.
        QVERIFY(json.size() <= qsizetype(maxIncomingPayload(Kind::header)));
        const auto header = Header::decode(json);
        QCOMPARE(header.has_value(), decodes);
        if (header)
            QCOMPARE(uuidText(header->id), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
        const auto readId = Header::idOf(json);
        QCOMPARE(readId.has_value(), idRead);
        if (readId)
            QCOMPARE(uuidText(*readId), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    }

    void headerRoundTrip()
    {
        // The size is 2^53 + 1, which a double can't hold; going through one would give
        // 9007199254740992. The name mixes a non-ASCII letter, quotes and a slash to exercise
        // escaping, and the aspect, 4/3, has no finite binary form.
        const Header h{QUuid::createUuid(), QStringLiteral("Año \"1\"/x.heic"), 9007199254740993LL, 4032.0 / 3024.0};
        const auto json = h.encode();
        QVERIFY(json);
        QVERIFY(json->contains(uuidText(h.id).toUtf8())); // written upper case
        QVERIFY(!json->contains('\n'));
        // An empty optional doesn't equal a value, so a failed decode fails here too.
        QCOMPARE(Header::decode(*json), h); // 64-bit size survives exactly
    }

    // JSON has no way to write NaN or infinity, so encode must return nothing instead of a
    // document the peer can't parse.
    void nonFiniteAspectCannotBeEncoded_data()
    {
        QTest::addColumn<double>("aspect");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("inf") << std::numeric_limits<double>::infinity();
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    }
    void nonFiniteAspectCannotBeEncoded()
    {
        QFETCH(double, aspect);
        const Header header{QUuid::createUuid(), QStringLiteral("a"), 1, aspect};
        QVERIFY(!header.encode());
    }

    void ackDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("savedAs"); // null string: absent
        const QByteArray id = "\"id\":\"3F2504E0-4F89-11D3-9A0C-0305E82C3301\"";
        QTest::newRow("with savedAs") << ("{" + id + ",\"ok\":true,\"savedAs\":\"a 2.jpg\"}") << true << true << QStringLiteral("a 2.jpg");
        QTest::newRow("savedAs missing") << ("{" + id + ",\"ok\":false}") << true << false << QString();
        // An explicit null means the same as a missing member, whereas a number in the next row
        // spoils the whole ack.
        QTest::newRow("savedAs null") << ("{" + id + ",\"ok\":true,\"savedAs\":null}") << true << true << QString();
        QTest::newRow("savedAs number") << ("{" + id + ",\"ok\":true,\"savedAs\":3}") << false << false << QString();
        // Only a JSON boolean counts for ok; 1 is not taken as true.
        QTest::newRow("ok as number") << ("{" + id + ",\"ok\":1}") << false << false << QString();
        QTest::newRow("ok missing") << ("{" + id + "}") << false << false << QString();
        QTest::newRow("zero-length") << QByteArray() << false << false << QString();
    }
    void ackDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(bool, ok);
        QFETCH(QString, savedAs);
        const auto ack = Ack::decode(json);
        QCOMPARE(ack.has_value(), decodes);
        // Rows that don't decode end here, so their ok and savedAs columns are placeholders.
        if (!ack)
            return;
        QCOMPARE(ack->ok, ok);
        // Tests for null rather than empty, because a null string in the table stands for an
        // absent member.
        QCOMPARE(ack->savedAs.has_value(), !savedAs.isNull());
        if (ack->savedAs)
            QCOMPARE(*ack->savedAs, savedAs);
    }

    void ackEncoding()
    {
        const Ack bare{QUuid::createUuid(), true, std::nullopt};
        // An absent name is left out of the JSON altogether, not written as null.
        QVERIFY(!bare.encode().contains("savedAs"));
        QCOMPARE(Ack::decode(bare.encode()), bare);
        // A name together with ok false must survive as well: the two members are independent.
        const Ack named{bare.id, false, QStringLiteral("x.pdf")};
        QCOMPARE(Ack::decode(named.encode()), named);
    }
};

PORTAL_TEST_MAIN(TestProtocol)
#include "tst_protocol.moc"
