// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The link thread's seam: a ThreadedConnection over real TLS on loopback, read through
// PortalReader on the main thread, against a server end on the main thread too.
#include "PairingKey.h"
#include "PortalProtocol.h"
#include "PortalReader.h"
#include "TestMain.h"
#include "ThreadedConnection.h"
#include "TlsTransport.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;
using portal::Connection;
using portal::NetError;
using portal::ThreadedConnection;
using portal::TlsConnection;
using portal::TlsServer;
using PortalProtocol::Kind;

namespace {

constexpr int patience = 30000; // ms; QTRY_* returns as soon as the condition holds

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

struct Frame {
    Kind kind;
    QByteArray payload;
};

// A server on loopback, a threaded client dialled to it, and a reader on the client that records
// every frame (and the thread it came on) and how often the stream closed.
struct Link {
    TlsServer server{PortalProtocol::parameters(u"734120"_s)};
    std::unique_ptr<ThreadedConnection> client;
    std::unique_ptr<PortalReader> reader;
    QPointer<TlsConnection> peer;
    QList<Frame> frames;
    bool offMain = false;
    int closes = 0;
    NetError closeError;
    // Called inside the handler after each frame.
    std::function<void(const Frame &)> onFrame;

    bool open()
    {
        QSignalSpy ready(&server, &TlsServer::connectionReady);
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        const quint16 port = server.serverPort();
        client = std::make_unique<ThreadedConnection>([port] {
            return std::make_unique<TlsConnection>(u"127.0.0.1"_s, port, PortalProtocol::parameters(u"734120"_s));
        });
        reader = std::make_unique<PortalReader>(
            client.get(),
            [this](Kind kind, const QByteArray &payload) {
                offMain = offMain || QThread::currentThread() != qApp->thread();
                frames.append({kind, payload});
                if (onFrame)
                    onFrame(frames.last());
            },
            [this](NetError error) {
                ++closes;
                closeError = error;
            });
        QObject::connect(client.get(), &Connection::stateChanged, reader.get(), [this](Connection::State state) {
            if (state == Connection::State::Ready)
                reader->start();
        });
        client->start();
        if (!QTest::qWaitFor([&] { return !ready.isEmpty() && client->state() == Connection::State::Ready; }, patience))
            return false;
        peer = ready.first().first().value<TlsConnection *>();
        return peer != nullptr;
    }
};

// Chunk bytes as the reader hands them over: the pieces of consecutive chunk frames joined.
QByteArray chunkBytes(const QList<Frame> &frames, qsizetype from = 0)
{
    QByteArray out;
    for (qsizetype i = from; i < frames.size(); ++i)
        if (frames[i].kind == Kind::chunk)
            out += frames[i].payload;
    return out;
}

} // namespace

class TestLinkThread : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<portal::TlsConnection *>(); }

    // Every kind, with chunks of several MiB between them, comes to the main thread in the order
    // sent and byte for byte.
    void framesArriveInOrderOnTheMainThread()
    {
        Link link;
        QVERIFY(link.open());
        const QByteArray header = R"({"id":"x","name":"a.jpg","size":6291456})";
        const QByteArray thumb = randomBytes(40000, 1);
        const QByteArray file = randomBytes(6 << 20, 2);
        const QList<Frame> sent{{Kind::header, header}, {Kind::thumb, thumb}, {Kind::style, "confetti"},
                                {Kind::chunk, file.left(4 << 20)}, {Kind::chunk, file.mid(4 << 20)},
                                {Kind::end, {}}, {Kind::ack, R"({"ok":true})"}};
        for (const Frame &frame : sent)
            link.peer->send(PortalProtocol::frame(frame.kind, frame.payload), {});
        QTRY_VERIFY_WITH_TIMEOUT(!link.frames.isEmpty() && link.frames.last().kind == Kind::ack, patience);
        QVERIFY(!link.offMain);
        QList<Kind> kinds;
        for (const Frame &frame : link.frames)
            if (kinds.isEmpty() || frame.kind != Kind::chunk || kinds.last() != Kind::chunk)
                kinds.append(frame.kind);
        QCOMPARE(kinds, (QList<Kind>{Kind::header, Kind::thumb, Kind::style, Kind::chunk, Kind::end, Kind::ack}));
        QCOMPARE(link.frames.at(0).payload, header);
        QCOMPARE(link.frames.at(1).payload, thumb);
        QVERIFY(chunkBytes(link.frames) == file);
        QCOMPARE(link.closes, 0);
    }

    // Sends leave in the order given and complete in that order; an acknowledgement queued after
    // a file's data reaches the peer after every byte of it.
    void anAckNeverOvertakesItsData()
    {
        Link link;
        QVERIFY(link.open());
        QByteArray received;
        qsizetype ackAt = -1;
        PortalReader peerReader(
            link.peer,
            [&](Kind kind, const QByteArray &payload) {
                if (kind == Kind::ack)
                    ackAt = received.size();
                else
                    received += payload;
            },
            {});
        peerReader.start();
        const QByteArray file = randomBytes(8 << 20, 3);
        QList<int> completions;
        for (int i = 0; i < 32; ++i)
            link.client->send(PortalProtocol::frame(Kind::chunk, file.mid(i * (256 << 10), 256 << 10)),
                              [&completions, i](NetError error) { if (!error) completions.append(i); });
        link.client->send(PortalProtocol::frame(Kind::ack, R"({"ok":true})"), [&completions](NetError error) {
            if (!error)
                completions.append(32);
        });
        QTRY_COMPARE_WITH_TIMEOUT(completions.size(), 33, patience);
        QList<int> inOrder;
        for (int i = 0; i <= 32; ++i)
            inOrder.append(i);
        QCOMPARE(completions, inOrder);
        QCOMPARE(link.client->pendingWriteBytes(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ackAt, file.size(), patience);
        QVERIFY(received == file);
    }

    // While the reader is paused, what the link thread reads ahead stays bounded: the peer's
    // sends do not complete, and on resume everything arrives intact.
    void aPausedReaderHoldsTheLinkBack()
    {
        Link link;
        QVERIFY(link.open());
        link.onFrame = [&](const Frame &frame) {
            if (frame.kind == Kind::header)
                link.reader->pause();
        };
        const QByteArray file = randomBytes(48 << 20, 4);
        bool sent = false;
        link.peer->send(PortalProtocol::frame(Kind::header, R"({"id":"x"})"), {});
        link.peer->send(PortalProtocol::frame(Kind::chunk, file), [&sent](NetError) { sent = true; });
        QTRY_COMPARE_WITH_TIMEOUT(link.frames.size(), 1, patience);
        // Time for a reader that does not hold back to take all of it.
        QTest::qWait(1000);
        QCOMPARE(link.frames.size(), 1);
        QVERIFY(!sent);
        QVERIFY(link.peer->pendingWriteBytes() > file.size() / 2);
        link.reader->resume();
        QTRY_VERIFY_WITH_TIMEOUT(sent && chunkBytes(link.frames).size() == file.size(), patience);
        QVERIFY(chunkBytes(link.frames) == file);
    }

    // A link cut mid-frame, by the peer or by this end, closes the reader once, and a threaded
    // connection dropped with a receive pending goes without a completion after it.
    void aCutMidFrameClosesOnce_data()
    {
        QTest::addColumn<bool>("byPeer");
        QTest::newRow("the peer aborts") << true;
        QTest::newRow("this end cancels") << false;
    }
    void aCutMidFrameClosesOnce()
    {
        QFETCH(bool, byPeer);
        Link link;
        QVERIFY(link.open());
        const QByteArray whole = PortalProtocol::frame(Kind::chunk, randomBytes(2 << 20, 5));
        link.peer->send(PortalProtocol::frame(Kind::header, R"({"id":"x"})"), {});
        link.peer->send(whole.left(whole.size() / 2), {});
        QTRY_VERIFY_WITH_TIMEOUT(chunkBytes(link.frames).size() >= PortalProtocol::readPiece, patience);
        if (byPeer)
            link.peer->cancel();
        else
            link.client->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(link.closes, 1, patience);
        QVERIFY(link.closeError.has_value() || byPeer);
        QVERIFY(chunkBytes(link.frames).size() < whole.size() - PortalProtocol::frameHeadSize);
        link.client.reset();
        QTest::qWait(100);
        QCOMPARE(link.closes, 1);
    }
};

PORTAL_TEST_MAIN(TestLinkThread)
#include "tst_link_thread.moc"
