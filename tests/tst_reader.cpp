// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedConnection.h"
#include "PortalReader.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

using namespace PortalProtocol;
using portal::ScriptedConnection;

namespace {

// Drives PortalReader over a ScriptedConnection, which stands in for the network and is fed by
// hand. Receive completions are queued, so play has to run the event loop before a result can be
// seen. Most tests let the two handlers collect messages and closes, then check them along with
// whether a receive is pending and how many were made. Together they cover framing, size caps,
// pausing, closing and destroying the reader while work is outstanding. A reader does nothing
// until start() is called.
struct Recorder {
    QList<QPair<int, QByteArray>> messages;
    QList<portal::NetError> closes;
};

// Feeds the stream in pieces, letting queued completions run between them.
void play(ScriptedConnection &connection, const QList<QByteArray> &segments)
{
    for (const QByteArray &segment : segments) {
        connection.feed(segment);
        QCoreApplication::processEvents();
    }
    // A completion may start another read, so further rounds are run after the last segment. With
    // an empty list this loop is all that play does, which lets queued work finish.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
}

// The last piece may be shorter: 320 bytes in steps of 7 give 45 full pieces and one of 5. The
// step must be above zero or the loop won't end.
QList<QByteArray> splitEvery(const QByteArray &bytes, int step)
{
    QList<QByteArray> out;
    for (qsizetype i = 0; i < bytes.size(); i += step)
        out.append(bytes.mid(i, step));
    return out;
}

} // namespace

class TestReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stream_data()
    {
        QTest::addColumn<QList<QByteArray>>("segments");
        QTest::addColumn<bool>("endStream");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("closes");
        QTest::addColumn<bool>("readingOn"); // a further head read is pending at the end

        // 15 bytes on the wire: a 5-byte head and 10 of payload. Rows below cut it at 3 and at 8.
        const QByteArray ten = frame(Kind::chunk, QByteArray("0123456789"));
        const QByteArray header = frame(Kind::header, QByteArray(300, 'h'));
        QTest::newRow("end frame then next head read") << QList<QByteArray>{frame(Kind::end, {})} << false << 1 << 0 << true;
        QTest::newRow("head and payload split byte by byte") << splitEvery(header, 1) << false << 1 << 0 << true;
        // The first frame is 305 bytes, not a multiple of 7, so one segment holds the end of its
        // payload and the start of the next head.
        QTest::newRow("split in odd segments") << splitEvery(header + ten, 7) << false << 2 << 0 << true;
        QTest::newRow("two frames in one segment") << QList<QByteArray>{ten + frame(Kind::style, "comet")} << false << 2 << 0 << true;
        // An unknown kind ends the link on its head, and the three payload bytes that follow are
        // not delivered.
        QTest::newRow("kind 9 closes without reading on") << QList<QByteArray>{QByteArray::fromHex("0900000003") + "abc"} << false << 0 << 1 << false;
        QTest::newRow("kind 0 after a good frame") << QList<QByteArray>{ten, QByteArray::fromHex("0000000000")} << false << 1 << 1 << false;
        // The peer's orderly close is reported through the same handler, once, after the complete
        // frame has been delivered.
        QTest::newRow("clean close between frames") << QList<QByteArray>{ten} << true << 1 << 1 << false;
        // Eight bytes are the head and 3 of the 10 payload bytes; the incomplete payload is
        // dropped, not passed on.
        QTest::newRow("close after 3 of 10 payload bytes") << QList<QByteArray>{ten.first(8)} << true << 0 << 1 << false;
        QTest::newRow("close inside a head") << QList<QByteArray>{ten.first(3)} << true << 0 << 1 << false;
        // A frame without payload is still a message, even for kinds that normally carry one.
        QTest::newRow("zero-length header frame") << QList<QByteArray>{frame(Kind::header, {}), frame(Kind::ack, {})} << false << 2 << 0 << true;
        // A record's cap is checked on the head alone: nothing of the payload is awaited.
        for (const Kind kind : {Kind::header, Kind::end, Kind::ack})
            QTest::addRow("%s one byte above its cap", qPrintable(kindName(kind)))
                << QList<QByteArray>{frameHead(kind, maxIncomingPayload(kind) + 1)} << false << 0 << 1 << false;
        QTest::newRow("header of a 5,000-character name in 4-byte characters")
            << QList<QByteArray>{frame(Kind::header, QByteArray(60'000, 'h'))} << false << 1 << 0 << true;
        // Exactly at the cap is still kept; the limit is exceeded from one byte more.
        QTest::newRow("style at its cap") << QList<QByteArray>{frame(Kind::style, QByteArray(int(maxKeptPayload(Kind::style)), 's'))} << false << 1 << 0 << true;
        QTest::newRow("thumbnail at its cap") << QList<QByteArray>{frame(Kind::thumb, QByteArray(int(maxKeptPayload(Kind::thumb)), 't'))} << false << 1 << 0 << true;
        // The fault: these ended the link, so the transfer they came with was never answered.
        QTest::newRow("style past its cap is read past") << QList<QByteArray>{frame(Kind::style, QByteArray(257, 's')) + frame(Kind::end, {})}
                                                         << false << 1 << 0 << true;
        // 3 << 19 is 1,572,864 bytes. The one message is the small chunk behind the thumbnail,
        // which shows that the skip ended exactly at the next head.
        QTest::newRow("1.5 MiB thumbnail is read past") << splitEvery(frame(Kind::thumb, QByteArray(3 << 19, 't')) + ten, 100'000)
                                                        << false << 1 << 0 << true;
        // 1 MiB is four times 262,144 bytes, and each full piece is delivered as a message of its
        // own.
        QTest::newRow("chunk of 1 MiB in four pieces") << QList<QByteArray>{frame(Kind::chunk, QByteArray(1 << 20, 'c'))} << false << 4 << 0 << true;
        // 2,097,153 bytes are eight full pieces and one of a single byte. The small chunk after
        // them makes ten messages.
        QTest::newRow("chunk of 2 MiB plus one byte in nine pieces") << splitEvery(frame(Kind::chunk, QByteArray((2 << 20) + 1, 'c')) + ten, 70'000)
                                                                     << false << 10 << 0 << true;
        // Announcing the most a head can say costs nothing until the bytes come.
        QTest::newRow("4 GiB announced, nothing sent") << QList<QByteArray>{QByteArray::fromHex("03FFFFFFFF")} << false << 0 << 0 << true;
        // Of the 300,000 bytes 5 are the head, leaving 299,995. The first piece of 262,144 is
        // delivered; the other 37,851 bytes are an incomplete second piece and are lost with the
        // close.
        QTest::newRow("close inside a chunk's second piece") << QList<QByteArray>{frame(Kind::chunk, QByteArray(1 << 20, 'c')).first(300'000)}
                                                            << true << 1 << 1 << false;
    }
    void stream()
    {
        QFETCH(QList<QByteArray>, segments);
        QFETCH(bool, endStream);
        QFETCH(int, messages);
        QFETCH(int, closes);
        QFETCH(bool, readingOn);

        // The connection and the recorder are declared before the reader, so they outlive it: it
        // holds a pointer to the one, and its handlers hold references to the other.
        ScriptedConnection connection;
        Recorder rec;
        PortalReader reader(
            &connection, [&](Kind k, const QByteArray &p) { rec.messages.append({int(k), p}); },
            [&](portal::NetError e) { rec.closes.append(e); });
        reader.start();
        play(connection, segments);
        if (endStream) {
            connection.endStream();
            // The close is seen after the event loop has run again.
            play(connection, {});
        }
        QCOMPARE(rec.messages.size(), messages);
        QCOMPARE(rec.closes.size(), closes);
        QCOMPARE(connection.hasPendingReceive(), readingOn);

        // Whatever was delivered is exactly what was framed, in order: a chunk's pieces follow on
        // and none is larger than a piece; a thumbnail or style past its cap is skipped whole.
        const QByteArray stream = segments.isEmpty() ? QByteArray() : segments.join();
        qsizetype offset = 0;
        // Walks the frames of the stream next to the recorded messages; m advances inside the
        // loop. It stops once the messages are used up, so a bad head or a cut-off frame after the
        // last one is not parsed.
        for (qsizetype m = 0; m < rec.messages.size();) {
            const Kind kind = Kind(quint8(stream.at(offset)));
            const quint32 length = qFromBigEndian<quint32>(stream.constData() + offset + 1);
            offset += 5;
            // A skipped frame has no recorded message, so just the offset moves. With a style of
            // 257 bytes it goes from 0 to 5 to 262, where the head of the end frame starts.
            if (length > maxKeptPayload(kind)) {
                offset += length;
                continue;
            }
            qsizetype at = 0;
            // The body runs at least once because an empty payload still has one message. The
            // check on m ends the loop for a chunk whose last pieces never came.
            do {
                const auto &[got, payload] = rec.messages.at(m++);
                QCOMPARE(got, int(kind));
                // Only chunks are cut into pieces; the other kinds arrive whole, however long.
                QVERIFY(payload.size() <= qsizetype(readPiece) || kind != Kind::chunk);
                QCOMPARE(stream.mid(offset + at, payload.size()), payload);
                at += payload.size();
            } while (at < qsizetype(length) && m < rec.messages.size());
            offset += length;
        }
    }

    // While paused the reader asks the connection for nothing, so the peer is held back by the
    // network; resumed, it reads on from exactly where it stopped, frames and pieces in order.
    void pauseHoldsTheNextRead_data()
    {
        // Counts from 0: the header, the chunk's two pieces, the end, then the style.
        QTest::addColumn<int>("pauseAt"); // pause inside the handler of this message
        QTest::newRow("after a header") << 0;
        QTest::newRow("between a chunk's pieces") << 1;
        QTest::newRow("after the end") << 3;
    }
    void pauseHoldsTheNextRead()
    {
        QFETCH(int, pauseAt);
        ScriptedConnection connection;
        Recorder rec;
        // The handler needs the reader before it is constructed, so it goes through this pointer,
        // which is set before start().
        PortalReader *reader = nullptr;
        PortalReader owned(
            &connection,
            [&](Kind k, const QByteArray &p) {
                // Compared before the append, so the size is the index of the message being
                // handled, and pauseAt + 1 messages are recorded in the end.
                if (rec.messages.size() == pauseAt)
                    reader->pause();
                rec.messages.append({int(k), p});
            },
            [&](portal::NetError e) { rec.closes.append(e); });
        reader = &owned;
        // Ten bytes more than a piece, so the chunk arrives as one full piece and one of 10 bytes.
        QByteArray chunk(qsizetype(readPiece) + 10, Qt::Uninitialized);
        // The period of 251 doesn't divide the piece size, so the second piece starts with a
        // different value than the first and a mix-up would show.
        for (qsizetype i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i % 251);
        // The whole stream is fed at once, so bytes are waiting during the pause and it is the
        // reader that must hold back.
        const QByteArray stream = frame(Kind::header, "{}") + frame(Kind::chunk, chunk) + frame(Kind::end, {}) + frame(Kind::style, "comet");
        reader->start();
        play(connection, {stream});
        QCOMPARE(rec.messages.size(), pauseAt + 1);
        QVERIFY(!connection.hasPendingReceive());
        const int receives = connection.receiveCount();
        play(connection, {});
        // Running the event loop again must not start a read; the count would show even one that
        // had already completed.
        QCOMPARE(connection.receiveCount(), receives);

        reader->resume();
        reader->resume(); // a second resume asks for nothing more
        play(connection, {});
        QCOMPARE(rec.closes.size(), 0);
        // After the last frame the reader waits for the next head, as if there had been no pause.
        QCOMPARE(connection.hasPendingReceive(), true);
        const QList<QPair<int, QByteArray>> expected{{int(Kind::header), "{}"}, {int(Kind::chunk), chunk.first(readPiece)},
                                                     {int(Kind::chunk), chunk.mid(readPiece)}, {int(Kind::end), {}},
                                                     {int(Kind::style), "comet"}};
        QCOMPARE(rec.messages, expected);
    }

    void closeCarriesTheError()
    {
        ScriptedConnection connection;
        QList<portal::NetError> closes;
        PortalReader reader(&connection, [](Kind, const QByteArray &) {}, [&](portal::NetError e) { closes.append(e); });
        reader.start();
        // Four of the five head bytes, so the stream ends in the middle of a head.
        connection.feed(QByteArray::fromHex("03000000"));
        connection.endStream(QStringLiteral("Connection reset by peer"));
        play(connection, {});
        QCOMPARE(closes.size(), 1);
        // The connection's own error must come through unchanged, not be replaced by one about the
        // incomplete head.
        QCOMPARE(closes.first(), portal::NetError(QStringLiteral("Connection reset by peer")));
    }

    // One receive per head and one per non-empty payload; nothing is read before start().
    void readsStrictlyOneFrameAtATime()
    {
        ScriptedConnection connection;
        int delivered = 0;
        PortalReader reader(&connection, [&](Kind, const QByteArray &) { ++delivered; }, [](portal::NetError) {});
        QCOMPARE(connection.receiveCount(), 0);
        reader.start();
        // The three frames come in one segment, so the count below depends on what the reader asks
        // for, not on how the data arrives.
        play(connection, {frame(Kind::chunk, "abc") + frame(Kind::end, {}) + frame(Kind::thumb, "x")});
        QCOMPARE(delivered, 3);
        // Head and payload of the chunk, the head alone for the end, head and payload of the
        // thumbnail, and the read for the next head that is still pending: 6.
        QCOMPARE(connection.receiveCount(), 2 + 1 + 2 + 1);
    }

    void completionAfterReaderIsGoneDoesNothing()
    {
        ScriptedConnection connection;
        int calls = 0;
        auto *reader = new PortalReader(&connection, [&](Kind, const QByteArray &) { ++calls; },
                                        [&](portal::NetError) { ++calls; });
        reader->start();
        connection.feed(frame(Kind::end, {})); // completion queued, not yet run
        delete reader;
        // Gives the close handler a reason to run as well, since calls counts both handlers.
        connection.endStream();
        play(connection, {});
        QCOMPARE(calls, 0);
    }

    // The handler may destroy the reader, so after calling it the reader must not touch its own
    // members or ask for more without knowing that it still exists.
    void ownerMayDropTheReaderInsideOnMessage()
    {
        ScriptedConnection connection;
        PortalReader *reader = nullptr;
        int messages = 0;
        reader = new PortalReader(&connection, [&](Kind, const QByteArray &) { ++messages; delete reader; reader = nullptr; },
                                  [](portal::NetError) {});
        reader->start();
        // A second frame is already waiting; a reader that carried on after its deletion would
        // raise the count to 2.
        play(connection, {frame(Kind::end, {}) + frame(Kind::end, {})});
        QCOMPARE(messages, 1);
        QVERIFY(!connection.hasPendingReceive());
    }
};

PORTAL_TEST_MAIN(TestReader)
#include "tst_reader.moc"
