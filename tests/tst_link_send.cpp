// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Sending over fakes: refusals, the frames of a transfer, acknowledgements, the time-out in
// virtual time, the lost link, the end frame's error, back-to-back sends and feeding a large file
// to a slow connection without a second copy.
#include "ScriptedConnection.h"
#include "CompanionProcess.h"
#include "LinkFakes.h"
#include "TestMain.h"

using namespace portal::test;
using PortalProtocol::Ack;
using PortalProtocol::Header;
using PortalProtocol::Kind;

namespace {

// Client states in which a send must be refused. The first two have a code stored; searching is
// driven with a connection that exists but has not become ready.
enum class Link { searching, failed, needsCode };

// The transfers in a written stream: header, chunk payload sizes, whether each ended, in order.
struct Transfer {
    Header header;
    QByteArray thumb;
    // Payload size of each chunk frame in arrival order, which shows where the sender cut the
    // file; the bytes themselves are joined in content.
    QList<qsizetype> chunks;
    QByteArray content;
    bool ended = false;
};

// Only the header carries the transfer's id, so the frames after it are credited by position to
// the latest header. This relies on transfers not being interleaved and on the stream opening with
// a header: a thumb, chunk or end before one would call last() on an empty list.
QList<Transfer> transfersIn(const QByteArray &stream)
{
    QList<Transfer> transfers;
    for (const auto &frame : framesIn(stream)) {
        switch (frame.first) {
        case Kind::header:
            transfers.append(Transfer{*Header::decode(frame.second), {}, {}, {}, false});
            break;
        case Kind::thumb:
            transfers.last().thumb = frame.second;
            break;
        case Kind::chunk:
            transfers.last().chunks.append(frame.second.size());
            transfers.last().content.append(frame.second);
            break;
        case Kind::end:
            transfers.last().ended = true;
            break;
        // Other kinds are passed over here, so a test that must rule out stray frames has to count
        // framesIn() itself, as frames() does.
        default:
            break;
        }
    }
    return transfers;
}

// One acknowledgement the Mac sends: for the transfer or for another id, accepted or not.
struct AckStep {
    // When false, acknowledgement() sends a freshly generated id that matches no send.
    bool forTheTransfer = true;
    bool ok = true;
    // Without a value, an accepted send reports the name it was sent under.
    std::optional<QString> savedAs;
};

} // namespace

// Lets addColumn and QFETCH carry the list through Qt's meta-type system. The macro specialises a
// Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<AckStep>)

class TestLinkSend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { settle(); }

    void refusedWhileNotConnected_data()
    {
        QTest::addColumn<Link>("link");
        QTest::newRow("searching") << Link::searching;
        QTest::newRow("failed") << Link::failed;
        QTest::newRow("needs code") << Link::needsCode;
    }
    void refusedWhileNotConnected()
    {
        QFETCH(Link, link);
        LinkRig rig;
        // Leaving the code out is the whole set-up of the needsCode row; it also gets no
        // announcement and therefore no connection from this test.
        if (link != Link::needsCode)
            rig.secrets.values[QStringLiteral("portalCode")] = QStringLiteral("123456");
        PortalClient &client = rig.make();
        if (link != Link::needsCode)
            rig.browser()->announce({mac(QStringLiteral("Estudio"))}); // a connection, not ready
        if (link == Link::failed)
            rig.connection()->setState(portal::Connection::State::Failed,
                                       {portal::LinkError::Reason::ConnectionRefused, QStringLiteral("Connection refused")});
        const auto result = startSend(client, "abc");
        QVERIFY(result->finished); // at once, without the event loop
        QVERIFY(!result->text);
        settle();
        // An entry can be null by now, which counts as nothing written; any connection still there
        // must not have received a single byte.
        for (const auto &connection : std::as_const(rig.connections))
            QVERIFY(!connection || connection->written().isEmpty());
    }

    // Chunks hold at most 262'144 bytes and only the last may be shorter: 1'000'000 is three full
    // ones (786'432) plus 213'568. An empty file gives no chunk frame at all, not one empty chunk.
    void frames_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QList<qsizetype>>("chunks");
        QTest::newRow("empty") << qsizetype(0) << QList<qsizetype>{};
        QTest::newRow("exactly one chunk") << qsizetype(262'144) << QList<qsizetype>{262'144};
        QTest::newRow("one byte more") << qsizetype(262'145) << QList<qsizetype>{262'144, 1};
        QTest::newRow("a million bytes") << qsizetype(1'000'000) << QList<qsizetype>{262'144, 262'144, 262'144, 213'568};
    }
    void frames()
    {
        QFETCH(qsizetype, size);
        QFETCH(QList<qsizetype>, chunks);
        LinkRig rig;
        PortalClient &client = rig.connected();
        const QByteArray data = patternBytes(size);
        startSend(client, data, QStringLiteral("Vacaciones.mov"), QByteArrayLiteral("\xff\xd8thumb"));
        settle();
        const QList<Transfer> sent = transfersIn(rig.connection()->written());
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].header.name, QStringLiteral("Vacaciones.mov"));
        QCOMPARE(sent[0].header.size, qint64(size));
        QCOMPARE(sent[0].header.aspect, 1.5);
        QVERIFY(!sent[0].header.id.isNull());
        QCOMPARE(sent[0].thumb, QByteArrayLiteral("\xff\xd8thumb"));
        QCOMPARE(sent[0].chunks, chunks);
        QVERIFY(sent[0].content == data);
        QVERIFY(sent[0].ended);
        // The 3 are header, thumb and end, so the million-byte row expects 3 + 4 = 7 frames. Kinds
        // that transfersIn() ignores would show up in this count.
        QCOMPARE(framesIn(rig.connection()->written()).size(), 3 + chunks.size()); // nothing else
    }

    void notEncodable()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        auto result = std::make_shared<SendResult>();
        // The NaN aspect is what keeps the header from being encoded. The refusal must be there
        // before settle() runs, and nothing, not even a partial transfer, may follow on the wire.
        collect(client.send(QByteArray("abc"), QStringLiteral("x.jpg"), std::numeric_limits<double>::quiet_NaN(), {}), result);
        QVERIFY(result->finished);
        QVERIFY(!result->text);
        settle();
        QVERIFY(rig.connection()->written().isEmpty());
    }

    void acknowledgement_data()
    {
        QTest::addColumn<QList<AckStep>>("acks");
        // False only for the row whose sole acknowledgement names an unknown id: that send goes on
        // waiting. A refusal does finish the send, just without a text.
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("text"); // empty: no result
        const auto saved = [](const char *name) { return std::optional<QString>(QString::fromUtf8(name)); };
        QTest::newRow("ok with savedAs") << QList<AckStep>{{true, true, saved("foto 2.jpg")}} << true << "foto 2.jpg";
        QTest::newRow("ok without savedAs") << QList<AckStep>{{true, true, {}}} << true << "foto.jpg";
        QTest::newRow("ok false") << QList<AckStep>{{true, false, {}}} << true << QString();
        // The first acknowledgement for an id settles the send, so a later one can neither rename
        // the result nor, in the next row, turn a refusal into success.
        QTest::newRow("two acknowledgements, the first decides")
            << QList<AckStep>{{true, true, saved("a.jpg")}, {true, true, saved("b.jpg")}} << true << "a.jpg";
        QTest::newRow("refused, then accepted") << QList<AckStep>{{true, false, {}}, {true, true, saved("b.jpg")}}
                                                << true << QString();
        QTest::newRow("unknown id") << QList<AckStep>{{false, true, saved("otro.jpg")}} << false << QString();
        QTest::newRow("unknown id, then ours") << QList<AckStep>{{false, true, saved("otro.jpg")}, {true, true, {}}}
                                               << true << "foto.jpg";
    }
    void acknowledgement()
    {
        QFETCH(QList<AckStep>, acks);
        QFETCH(bool, finished);
        QFETCH(QString, text);
        LinkRig rig;
        PortalClient &client = rig.connected();
        const auto result = startSend(client, "abc", QStringLiteral("foto.jpg"));
        settle();
        // The client picks the id itself, so it has to be read back from the written header; the
        // settle() above is what lets that header get out first.
        const QUuid id = transfersIn(rig.connection()->written()).constFirst().header.id;
        for (const AckStep &step : std::as_const(acks))
            rig.fromMac(Kind::ack, Ack{step.forTheTransfer ? id : QUuid::createUuid(), step.ok, step.savedAs}.encode());
        QCOMPARE(result->finished, finished);
        QCOMPARE(result->text.value_or(QString()), text);
        // value_or() above turns a missing text into an empty one, so this line is what tells "no
        // result" from a result with an empty name.
        QCOMPARE(result->text.has_value(), !text.isEmpty());
    }

    // Neither an empty object nor an empty payload gives a usable acknowledgement. Both must leave
    // the send waiting and the link up, rather than count as a refusal or a protocol failure.
    void undecodableAckIsDropped()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        const auto result = startSend(client, "abc");
        rig.fromMac(Kind::ack, "{}");
        rig.fromMac(Kind::ack, {});
        QVERIFY(!result->finished);
        QCOMPARE(client.state().kind(), LinkState::Case::connected);
    }

    // The allowance is 120 seconds plus one second per million bytes: 1000 bytes add 0.001, and
    // 100'000'000 bytes add 100, giving 220.
    void timeout_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<double>("seconds");
        QTest::newRow("empty file") << qsizetype(0) << 120.0;
        QTest::newRow("1,000 bytes") << qsizetype(1000) << 120.001;
        QTest::newRow("100,000,000 bytes") << qsizetype(100'000'000) << 220.0;
    }
    void timeout()
    {
        QFETCH(qsizetype, size);
        QFETCH(double, seconds);
        LinkRig rig;
        rig.holdWrites = true; // nothing needs to reach the wire for the clock to run
        PortalClient &client = rig.connected();
        const auto result = startSend(client, QByteArray(size, 'x'));
        // Brackets the deadline from both sides: for the largest file the send must still be
        // waiting at 219.99 and be over at 220.01.
        rig.clock.advance(seconds - 0.01);
        settle();
        QVERIFY(!result->finished);
        rig.clock.advance(0.02);
        settle();
        QVERIFY(result->finished);
        QVERIFY(!result->text);
        QCOMPARE(client.state().kind(), LinkState::Case::connected); // a send never changes the link
    }

    void lateAckAfterTimeoutIsDropped()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        const auto result = startSend(client, "abc");
        settle();
        const QUuid id = transfersIn(rig.connection()->written()).constFirst().header.id;
        // Three bytes add next to nothing to the 120 seconds, so 121 is past the deadline. The
        // acknowledgement below then finds a send already finished, and its name must not replace
        // the empty result.
        rig.clock.advance(121);
        settle();
        rig.fromMac(Kind::ack, Ack{id, true, QStringLiteral("tarde.jpg")}.encode());
        QVERIFY(result->finished);
        QVERIFY(!result->text);
    }

    // The clock is not advanced here, so both sends must be ended by the loss of the link itself
    // and not by their time-outs.
    void linkLostWhileTwoSendsWait()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        const auto first = startSend(client, "abc");
        const auto second = startSend(client, "defg");
        settle();
        rig.connection()->endStream();
        settle();
        QVERIFY(first->finished && !first->text);
        QVERIFY(second->finished && !second->text);
    }

    // A failed write ends the send with no result straight away, yet the link stays connected:
    // only the connection's own state or stream brings it down.
    void endFrameError()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        rig.connection()->failSends(QStringLiteral("Broken pipe"));
        const auto result = startSend(client, "abc");
        settle(); // no time passes
        QVERIFY(result->finished);
        QVERIFY(!result->text);
        QCOMPARE(client.state().kind(), LinkState::Case::connected);
        rig.clock.advance(120); // the time-out still clears what is left
        settle();
    }

    void twoSendsBackToBack()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        const QByteArray big = patternBytes(300'000, 1);
        const QByteArray small = patternBytes(10, 2);
        const auto first = startSend(client, big, QStringLiteral("a.bin"));
        const auto second = startSend(client, small, QStringLiteral("b.bin"));
        settle();
        const QList<Transfer> sent = transfersIn(rig.connection()->written());
        QCOMPARE(sent.size(), 2);
        QVERIFY(sent[0].header.id != sent[1].header.id);
        QVERIFY(sent[0].ended && sent[1].ended);
        QVERIFY(sent[0].content == big);
        QVERIFY(sent[1].content == small);
        // Acknowledged in reverse order, so the match has to be by id: the second send finishes
        // while the first still waits, and each gets its own name.
        rig.fromMac(Kind::ack, Ack{sent[1].header.id, true, QStringLiteral("b 2.bin")}.encode());
        QVERIFY(!first->finished);
        QCOMPARE(second->text, QStringLiteral("b 2.bin"));
        rig.fromMac(Kind::ack, Ack{sent[0].header.id, true, std::nullopt}.encode());
        QCOMPARE(first->text, QStringLiteral("a.bin"));
    }

    // A slow connection takes frames only as it drains: what waits on it stays within the
    // window plus one frame, the transfers keep their order, and the end frame's completion
    // comes only once it is really out.
    void largeFileFedAsTheConnectionDrains()
    {
        LinkRig rig;
        rig.holdWrites = true;
        rig.sendWindow = 1 << 20;
        PortalClient &client = rig.connected();
        // 20'971'520 bytes, twenty times the window, so the client has to refill the connection
        // many times over to get it all out.
        const QByteArray big = patternBytes(20 << 20, 3);
        const auto first = startSend(client, big, QStringLiteral("grande.bin"));
        const auto second = startSend(client, "fin", QStringLiteral("pequeño.txt"));
        portal::ScriptedConnection *connection = rig.connection();
        settle();
        // The window of 1'048'576 bytes may be overrun by one frame begun while there was still
        // room: a full chunk of 262'144 plus 5 bytes, with 4096 more allowed.
        QVERIFY(connection->pendingWriteBytes() <= rig.sendWindow + 262'149 + 4096);
        int rounds = 0;
        // At 300'000 bytes a round this takes about 70 rounds; the cap keeps a stalled transfer
        // from looping forever. The settle() in each round lets the client top the connection up.
        // Without it, a few drains would empty what is queued and end the loop with most of the
        // file unsent.
        while (connection->pendingWriteBytes() > 0 && ++rounds < 10'000) {
            connection->drain(300'000);
            settle();
        }
        // The earlier check saw only the first fill; the peak covers every refill during the loop
        // as well.
        QVERIFY(connection->peakPendingBytes() <= rig.sendWindow + 262'149 + 4096);
        const QList<Transfer> sent = transfersIn(connection->written());
        QCOMPARE(sent.size(), 2);
        QVERIFY(sent[0].content == big);
        QCOMPARE(sent[1].content, QByteArray("fin"));
        QVERIFY(sent[0].ended && sent[1].ended);
        // Having every byte out is not success: both sends wait until the Mac acknowledges them.
        QVERIFY(!first->finished && !second->finished);
        rig.fromMac(Kind::ack, Ack{sent[0].header.id, true, std::nullopt}.encode());
        QCOMPARE(first->text, QStringLiteral("grande.bin"));
    }

    void linkLostWhileFeedingAbandonsTheRest()
    {
        LinkRig rig;
        rig.holdWrites = true;
        rig.sendWindow = 1 << 20;
        PortalClient &client = rig.connected();
        const auto first = startSend(client, patternBytes(8 << 20, 4), QStringLiteral("grande.bin"));
        const auto second = startSend(client, "fin", QStringLiteral("pequeño.txt"));
        // A QPointer, because the client may delete the connection once the link is lost; it then
        // reads as null instead of dangling.
        QPointer<portal::ScriptedConnection> old = rig.connection();
        old->drain(300'000);
        settle();
        // The window keeps most of the 8'388'608 bytes back in the client at this point, with the
        // second transfer queued behind them. That backlog is what must be dropped.
        old->endStream(QStringLiteral("Connection reset by peer"));
        settle();
        QVERIFY(first->finished && !first->text);
        QVERIFY(second->finished && !second->text);
        // Nothing of either transfer reaches the next connection.
        rig.clock.advance(3.0);
        rig.connectTo();
        settle();
        QCOMPARE(rig.connections.size(), 2);
        // Both checks are needed: with writes held, leftover frames would sit in the pending bytes
        // and not yet appear in written().
        QCOMPARE(rig.connection()->pendingWriteBytes(), 0);
        QVERIFY(rig.connection()->written().isEmpty());
    }
};

PORTAL_TEST_MAIN(TestLinkSend)
#include "tst_link_send.moc"
