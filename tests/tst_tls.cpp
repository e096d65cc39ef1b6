// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PairingKey.h"
#include "TestMain.h"
#include "TlsTransport.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;
using portal::Connection;
using portal::LinkError;
using portal::NetError;
using portal::NetParameters;
using portal::TlsConnection;
using portal::TlsServer;

namespace {

// Runs a TLS server and client against each other on loopback and checks what each side reports:
// states, errors, byte counts and completion order. A test usually builds a Link, with listen()
// first because dial() needs the server's port, and then drives sends and receives through helpers
// that record each completion in a shared result. The QTRY macros spin the event loop while they
// wait, which is when socket work and queued completions run, so a plain check straight after a
// call sees the state before any of that has happened.
constexpr int patience = 30000; // ms; QTRY_* polls and returns as soon as the condition holds

// The outcome of one receive, shared by the test and the completion. The other fields keep their
// defaults until done is true, so tests wait for done before reading them.
struct Received {
    QByteArray data;
    bool complete = false;
    NetError error;
    bool done = false;
    bool insideCall = false;
};

// One receive, recorded; also notes whether the completion ran inside receive() itself.
std::shared_ptr<Received> receiveOnce(Connection *connection, qsizetype minimum, qsizetype maximum)
{
    // Shared ownership matters because a QTRY macro returns from the test on a timeout. A
    // completion that runs later still finds a live record through its own copy of the pointer.
    auto result = std::make_shared<Received>();
    // True only while receive() is on the stack. The lambda holds the pointer, not a copy of the
    // flag, so a completion that runs later sees the false written after the call returns.
    auto calling = std::make_shared<bool>(true);
    connection->receive(minimum, maximum, [result, calling](QByteArray data, bool complete, NetError error) {
        result->insideCall = *calling;
        result->data = std::move(data);
        result->complete = complete;
        result->error = std::move(error);
        // Set last, so once done is true the data, flag and error are already in place.
        result->done = true;
    });
    *calling = false;
    return result;
}

struct SendResult {
    bool done = false;
    NetError error;
};

// Starts one send and returns a record that the completion fills in later. An error left empty
// after done means that the send succeeded.
std::shared_ptr<SendResult> sendOnce(Connection *connection, const QByteArray &data)
{
    auto result = std::make_shared<SendResult>();
    connection->send(data, [result](NetError error) {
        result->error = std::move(error);
        result->done = true;
    });
    return result;
}

// The same seed gives the same bytes, so a failing transfer can be repeated. The size must be a
// multiple of 4, because only size / 4 whole words are filled and a remainder would stay
// uninitialized: 300'000 bytes are 75'000 words.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// A server on loopback and a client pointed at it.
struct Link {
    // Members are destroyed in reverse order, so the spies go first, then the client, and the
    // server they were watching goes last.
    std::unique_ptr<TlsServer> server;
    std::unique_ptr<TlsConnection> client;
    std::unique_ptr<QSignalSpy> ready;
    std::unique_ptr<QSignalSpy> failed;

    // The connection from the latest connectionReady signal, or null when there has been none. The
    // pointer is not owned here, and tests take it only after ready has counted a signal.
    TlsConnection *accepted() const
    {
        return ready->isEmpty() ? nullptr : ready->last().at(0).value<TlsConnection *>();
    }
};

} // namespace

class TestTls : public QObject {
    Q_OBJECT

private:
    // QVERIFY returns only from the function it stands in, so a failure here does not stop the
    // calling test. Callers must check QTest::currentTestFailed() before they use the link.
    static void listen(Link &link, const QString &code)
    {
        link.server = std::make_unique<TlsServer>(PortalProtocol::parameters(code));
        // Both spies are attached before listen(), so no signal from an early connection can be
        // missed.
        link.ready = std::make_unique<QSignalSpy>(link.server.get(), &TlsServer::connectionReady);
        link.failed = std::make_unique<QSignalSpy>(link.server.get(), &TlsServer::handshakeFailed);
        // Port 0 lets the system choose a free port, so runs do not collide on a fixed number.
        // Clients read the real one from serverPort().
        QVERIFY2(link.server->listen(QHostAddress::LocalHost, 0), qPrintable(link.server->errorString()));
        QVERIFY(link.server->serverPort() != 0);
    }

    // Needs a server that is already listening, since the port is read here. It only starts the
    // connection, and the caller waits for Ready or sends ahead of it.
    static void dial(Link &link, NetParameters parameters)
    {
        link.client = std::make_unique<TlsConnection>(u"127.0.0.1"_s, link.server->serverPort(),
                                                      std::move(parameters));
        link.client->start();
    }

    // Both ends Ready with the right code.
    static void connectPair(Link &link)
    {
        listen(link, u"734120"_s);
        if (QTest::currentTestFailed())
            return;
        dial(link, PortalProtocol::parameters(u"734120"_s));
        // The two ends finish the handshake at different moments, so both are awaited before a
        // test relies on either.
        QTRY_COMPARE_WITH_TIMEOUT(link.ready->size(), 1, patience);
        QTRY_COMPARE_WITH_TIMEOUT(link.client->state(), Connection::State::Ready, patience);
    }

private Q_SLOTS:
    // QSignalSpy stores arguments as QVariant, and accepted() takes the connection pointer back
    // out of one, so the type has to be known to the meta-type system.
    void initTestCase() { qRegisterMetaType<portal::TlsConnection *>(); }

    void handshake_data()
    {
        QTest::addColumn<QString>("clientCode");
        QTest::addColumn<QByteArray>("clientIdentity");
        QTest::addColumn<bool>("accepted");
        // The other rows each change one thing from this one: the last digit of the code, or the
        // identity. Either alone must be enough for a refusal.
        QTest::newRow("right code") << u"734120"_s << QByteArray("tarvok") << true;
        QTest::newRow("wrong code") << u"734121"_s << QByteArray("tarvok") << false;
        QTest::newRow("unknown identity") << u"734120"_s << QByteArray("intruder") << false;
    }

    void handshake()
    {
        QFETCH(QString, clientCode);
        QFETCH(QByteArray, clientIdentity);
        QFETCH(bool, accepted);

        Link link;
        listen(link, u"734120"_s);
        if (QTest::currentTestFailed())
            return;
        NetParameters parameters = PortalProtocol::parameters(clientCode);
        // The identity is replaced after the parameters are built from the code, so the unknown
        // identity row still carries the right code.
        parameters.tls.identity = clientIdentity;
        link.client = std::make_unique<TlsConnection>(u"127.0.0.1"_s, link.server->serverPort(), parameters);
        // The client is built here and not by dial() so that this spy is in place before start()
        // and sees every state change.
        QSignalSpy states(link.client.get(), &Connection::stateChanged);
        link.client->start();
        // Queued before the handshake has finished. On success it has to stay pending, because the
        // server sends nothing, and on refusal it has to complete with the error and not hang.
        const auto pending = receiveOnce(link.client.get(), 1, 16);

        if (accepted) {
            QTRY_COMPARE_WITH_TIMEOUT(link.client->state(), Connection::State::Ready, patience);
            QTRY_COMPARE_WITH_TIMEOUT(link.ready->size(), 1, patience);
            QCOMPARE(link.failed->size(), 0);
            for (const TlsConnection *end : {static_cast<const TlsConnection *>(link.client.get()),
                                             static_cast<const TlsConnection *>(link.accepted())}) {
                QCOMPARE(end->state(), Connection::State::Ready);
                // The suite checked below belongs to TLS 1.2 and authenticates by pre-shared key,
                // with no certificate. Both ends are checked, so they must agree on the outcome.
                QCOMPARE(end->sessionProtocol(), QSsl::TlsV1_2);
                QCOMPARE(end->sessionCipher().name(), u"PSK-AES128-GCM-SHA256"_s);
            }
            QVERIFY(!pending->done);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(link.client->state(), Connection::State::Failed, patience);
            QTRY_VERIFY_WITH_TIMEOUT(pending->done, patience);
            QVERIFY(pending->error);
            QVERIFY2(pending->error->contains(u"TLS"_s), qPrintable(*pending->error));
            // The signal carries the new state as argument 0 and the LinkError as argument 1.
            QCOMPARE(states.last().at(0).value<Connection::State>(), Connection::State::Failed);
            const auto error = states.last().at(1).value<LinkError>();
            QCOMPARE(error.reason, LinkError::Reason::HandshakeRefused);
            QVERIFY2(error.detail.contains(u"TLS"_s), qPrintable(error.detail));
            // The server learns of the refusal separately from the client, so its signal gets its
            // own wait.
            QTRY_COMPARE_WITH_TIMEOUT(link.failed->size(), 1, patience);
            QCOMPARE(link.failed->first().at(1).value<LinkError>().reason, LinkError::Reason::HandshakeRefused);
            QCOMPARE(link.ready->size(), 0);
        }
    }

    // Refused before any TLS: the socket's own reason, not a wrong code.
    void nothingListening()
    {
        quint16 closedPort = 0;
        {
            // The probe borrows a free port, and leaving the inner scope closes it before the
            // client dials, so the connection attempt meets no listener.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        TlsConnection client(u"127.0.0.1"_s, closedPort, PortalProtocol::parameters(u"734120"_s));
        QSignalSpy states(&client, &Connection::stateChanged);
        client.start();
        const auto pending = receiveOnce(&client, 1, 16);
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), Connection::State::Failed, patience);
        const auto error = states.last().at(1).value<LinkError>();
        QCOMPARE(error.reason, LinkError::Reason::ConnectionRefused);
        QVERIFY(!error.detail.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, patience);
        // A receive that was waiting gets the same text as the state change, so a caller sees one
        // reason whichever way it listens.
        QCOMPARE(pending->error, std::optional<QString>(error.detail));
    }

    // Queues data before the handshake, reads it back in two exact pieces to see that the
    // transport takes no more than it was asked for, and then sends a short reply in the other
    // direction.
    void bytesFlowBothWays()
    {
        Link link;
        listen(link, u"734120"_s);
        if (QTest::currentTestFailed())
            return;
        dial(link, PortalProtocol::parameters(u"734120"_s));
        // Sent before the handshake is over: held until the link is encrypted.
        const QByteArray body = randomBytes(300'000, 7);
        QSignalSpy drained(link.client.get(), &Connection::drained);
        const auto first = sendOnce(link.client.get(), "hello");
        const auto second = sendOnce(link.client.get(), body);
        // The event loop has not run since start(), so the handshake cannot be over and the send
        // cannot have completed.
        QVERIFY(!first->done);
        QTRY_COMPARE_WITH_TIMEOUT(link.ready->size(), 1, patience);
        TlsConnection *server = link.accepted();

        QTRY_VERIFY_WITH_TIMEOUT(first->done && second->done, patience);
        QVERIFY(!first->error);
        QVERIFY(!second->error);
        QCOMPARE(link.client->pendingWriteBytes(), 0);
        QVERIFY(!drained.isEmpty());

        // Everything has been written, so these receives find their bytes already waiting and must
        // still complete later, never inside the call.
        const auto head = receiveOnce(server, 5, 5);
        QVERIFY(!head->done);
        QTRY_VERIFY_WITH_TIMEOUT(head->done, patience);
        QVERIFY(!head->insideCall);
        QCOMPARE(head->data, QByteArray("hello"));
        QVERIFY(!head->complete);
        QVERIFY(!head->error);
        // Only what the receive asked for was taken from the socket; the rest waits there.
        const auto *socket = server->findChild<QSslSocket *>();
        QVERIFY(socket);
        // With the 5 bytes of the greeting taken, exactly 300'000 must remain. It is polled
        // because the tail may still be arriving.
        QTRY_COMPARE_WITH_TIMEOUT(socket->bytesAvailable(), body.size(), patience);

        const auto rest = receiveOnce(server, body.size(), body.size());
        QVERIFY(!rest->done);
        QTRY_VERIFY_WITH_TIMEOUT(rest->done, patience);
        QVERIFY(!rest->insideCall);
        QCOMPARE(rest->data.size(), body.size());
        QVERIFY(rest->data == body);

        // And back, in a range: anything from 1 to 64 bytes per completion.
        const auto reply = sendOnce(server, "welcome back");
        QByteArray got;
        // The reply is 12 bytes long and may come in several parts, so they are joined until the
        // count is reached.
        while (got.size() < 12) {
            const auto part = receiveOnce(link.client.get(), 1, 64);
            QTRY_VERIFY_WITH_TIMEOUT(part->done, patience);
            QVERIFY(!part->error);
            QVERIFY(!part->data.isEmpty());
            got += part->data;
        }
        QCOMPARE(got, QByteArray("welcome back"));
        QTRY_VERIFY_WITH_TIMEOUT(reply->done, patience);
        QVERIFY(!reply->error);
    }

    // Bytes sent before a close must still be delivered, followed by a clean end of stream, even
    // when the reader asks only after the socket has disconnected.
    void peerCloseEndsStream()
    {
        Link link;
        connectPair(link);
        if (QTest::currentTestFailed())
            return;
        TlsConnection *server = link.accepted();
        const auto bye = sendOnce(server, "bye");
        // cancel() fails sends that are still pending, so the bytes must be written before the
        // server is cancelled.
        QTRY_VERIFY_WITH_TIMEOUT(bye->done, patience);
        server->cancel();
        // Let the client see the close before anyone reads: the bytes must still come first.
        const auto *socket = link.client->findChild<QSslSocket *>();
        QVERIFY(socket);
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, patience);

        // Fewer than the minimum, because the stream is over; no error, it closed cleanly.
        const auto last = receiveOnce(link.client.get(), 10, 10);
        QTRY_VERIFY_WITH_TIMEOUT(last->done, patience);
        QCOMPARE(last->data, QByteArray("bye"));
        QVERIFY(last->complete);
        QVERIFY2(!last->error, qPrintable(last->error.value_or(QString())));
        // The peer's close ends the stream but leaves the state at Ready, so the state alone does
        // not tell whether a write can succeed. The send below does fail.
        QCOMPARE(link.client->state(), Connection::State::Ready);

        const auto late = sendOnce(link.client.get(), "anyone?");
        QTRY_VERIFY_WITH_TIMEOUT(late->done, patience);
        QVERIFY(late->error);
    }

    // None of these proposed a key, so none is reported as a refused handshake (a guess at the code).
    void garbageDoesNotStopTheServer_data()
    {
        QTest::addColumn<QByteArray>("garbage");
        QTest::addColumn<QString>("detail");
        // The detail column is a prefix of the expected text, because the check uses startsWith
        // and allows more to follow.
        QTest::newRow("plain text") << QByteArray("GET / HTTP/1.1\r\nHost: portal\r\n\r\n") << u"not a TLS hello"_s;
        // A handshake record header announcing 512 bytes, then the start of a hello, then gone.
        QTest::newRow("truncated hello") << QByteArray::fromHex("1603010200010001fc0303") << u"TLS handshake ended before a key was proposed"_s;
        QTest::newRow("empty") << QByteArray() << u"closed before its TLS hello"_s;
    }

    void garbageDoesNotStopTheServer()
    {
        QFETCH(QByteArray, garbage);
        QFETCH(QString, detail);
        Link link;
        listen(link, u"734120"_s);
        if (QTest::currentTestFailed())
            return;

        QTcpSocket intruder;
        intruder.connectToHost(QHostAddress::LocalHost, link.server->serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(intruder.state(), QAbstractSocket::ConnectedState, patience);
        intruder.write(garbage);
        // disconnectFromHost() lets pending writes go out before it closes, so the server gets the
        // garbage first and then the end of the connection.
        intruder.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(link.failed->size(), 1, patience);
        QCOMPARE(link.ready->size(), 0);
        const auto error = link.failed->first().at(1).value<LinkError>();
        QCOMPARE(error.reason, LinkError::Reason::Other);
        QVERIFY2(error.detail.startsWith(detail), qPrintable(error.detail));

        // The same server, still listening, must now take a proper client.
        dial(link, PortalProtocol::parameters(u"734120"_s));
        QTRY_COMPARE_WITH_TIMEOUT(link.ready->size(), 1, patience);
        QTRY_COMPARE_WITH_TIMEOUT(link.client->state(), Connection::State::Ready, patience);
    }

    void largeTransfer_data()
    {
        QTest::addColumn<qsizetype>("minimum");
        QTest::addColumn<qsizetype>("maximum");
        QTest::newRow("any size up to 256 KiB") << qsizetype(1) << qsizetype(256 * 1024);
        // 64 KiB divides 32 MiB evenly into 512 receives, so the last one is not left waiting for
        // bytes that never come.
        QTest::newRow("exact 64 KiB") << qsizetype(64 * 1024) << qsizetype(64 * 1024);
    }

    void largeTransfer()
    {
        QFETCH(qsizetype, minimum);
        QFETCH(qsizetype, maximum);
        Link link;
        connectPair(link);
        if (QTest::currentTestFailed())
            return;
        TlsConnection *server = link.accepted();

        constexpr qsizetype total = 32 * 1024 * 1024;
        constexpr qsizetype chunk = 256 * 1024;
        QCryptographicHash sent(QCryptographicHash::Sha256);
        int sendsDone = 0;
        int sendErrors = 0;
        for (qsizetype offset = 0; offset < total; offset += chunk) {
            // The seed is the chunk's index, so the pieces differ and a lost, repeated or swapped
            // one changes the hash. There are 128 pieces of 256 KiB.
            const QByteArray piece = randomBytes(chunk, quint32(offset / chunk));
            sent.addData(piece);
            link.client->send(piece, [&](NetError error) {
                ++sendsDone;
                sendErrors += error ? 1 : 0;
            });
        }
        // The event loop has not run since the first send, so the full 32 MiB must still count as
        // pending.
        QCOMPARE(link.client->pendingWriteBytes(), total);

        // Nothing is read yet, so most of it cannot have left: the peer's bounded buffers and the
        // kernel's hold a few MiB at most. Counting bytes as written when they are merely
        // encrypted into the socket would report nothing pending here.
        qint64 pendingAtDrain = -1;
        connect(link.client.get(), &Connection::drained, this,
                [&] { pendingAtDrain = link.client->pendingWriteBytes(); });
        QTRY_VERIFY_WITH_TIMEOUT(pendingAtDrain >= 0, patience);
        // More than 16 MiB must still be pending, so drained here does not mean that the queue is
        // empty.
        QVERIFY2(pendingAtDrain > total / 2, qPrintable(QString::number(pendingAtDrain)));
        QVERIFY(sendsDone < int(total / chunk));

        QCryptographicHash arrived(QCryptographicHash::Sha256);
        qsizetype received = 0;
        while (received < total) {
            const auto part = receiveOnce(server, minimum, maximum);
            QTRY_VERIFY_WITH_TIMEOUT(part->done, patience);
            QVERIFY2(!part->error, qPrintable(part->error.value_or(QString())));
            QVERIFY(!part->complete);
            QVERIFY(part->data.size() >= minimum);
            QVERIFY(part->data.size() <= maximum);
            arrived.addData(part->data);
            received += part->data.size();
        }
        QCOMPARE(received, total);
        QCOMPARE(arrived.result().toHex(), sent.result().toHex());
        QTRY_COMPARE_WITH_TIMEOUT(sendsDone, int(total / chunk), patience);
        QCOMPARE(sendErrors, 0);
        QCOMPARE(link.client->pendingWriteBytes(), 0);
    }

    void keepAliveOnBothEnds_data()
    {
        QTest::addColumn<bool>("clientEnd");
        QTest::newRow("client") << true;
        QTest::newRow("accepted") << false;
    }

    void keepAliveOnBothEnds()
    {
        QFETCH(bool, clientEnd);
        Link link;
        connectPair(link);
        if (QTest::currentTestFailed())
            return;
        const TlsConnection *end = clientEnd ? link.client.get() : link.accepted();
        const auto *socket = end->findChild<QSslSocket *>();
        QVERIFY(socket);
        // The options are read from the kernel's own socket, so the check covers what is in force
        // and not only what was requested.
        const int fd = int(socket->socketDescriptor());
        int value = 0;
        socklen_t length = sizeof value;
        QCOMPARE(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
        QCOMPARE(value, 1);
        QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &value, &length), 0);
        // TCP_KEEPIDLE is in seconds, so probing starts after two idle seconds.
        QCOMPARE(value, 2);
    }

    void cancelEndsPendingWork()
    {
        Link link;
        connectPair(link);
        if (QTest::currentTestFailed())
            return;
        TlsConnection *server = link.accepted();
        const auto serverSide = receiveOnce(server, 1, 1024);
        const auto pending = receiveOnce(link.client.get(), 1, 1024);
        // Large enough, and with no turn of the event loop before cancel(), to be still unsent
        // when the connection is cancelled.
        const auto unsent = sendOnce(link.client.get(), randomBytes(4 * 1024 * 1024, 3));
        // Attached once the link is Ready, so the count of one below covers only the change made
        // by cancel().
        QSignalSpy states(link.client.get(), &Connection::stateChanged);

        link.client->cancel();
        QCOMPARE(link.client->state(), Connection::State::Cancelled);
        QCOMPARE(states.size(), 1);
        QCOMPARE(link.client->pendingWriteBytes(), 0);
        // The state and the pending count change inside cancel(), but the completions come later.
        // A caller is therefore not re-entered while it is cancelling.
        QVERIFY(!pending->done);
        QVERIFY(!unsent->done);

        QTRY_VERIFY_WITH_TIMEOUT(pending->done && unsent->done, patience);
        QVERIFY(pending->error);
        QVERIFY(unsent->error);
        // The other end sees its stream end, one way or another.
        QTRY_VERIFY_WITH_TIMEOUT(serverSide->done, patience);
        QVERIFY(serverSide->complete || serverSide->error);

        // A receive started after the cancel must still complete, with an error, and not wait
        // forever.
        const auto after = receiveOnce(link.client.get(), 1, 1);
        QTRY_VERIFY_WITH_TIMEOUT(after->done, patience);
        QVERIFY(after->error);
    }
};

PORTAL_TEST_MAIN(TestTls)
#include "tst_tls.moc"
