// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// Runs tarvok-companion as a child process for end-to-end tests, and a minimal phone-side client
// that speaks frames to it over TLS.
#include "PairingKey.h"
#include "PortalReader.h"
#include "TlsTransport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace portal::test {

class CompanionProcess {
public:
    // Standard error goes to the test's own, or with keepErrors is kept for errors(), where a test
    // can hold the program to saying nothing there (no Qt warning, for one).
    explicit CompanionProcess(QStringList arguments, bool keepErrors = false)
        : CompanionProcess(companionProgram(), std::move(arguments), keepErrors)
    {
    }
    // Another program that answers where the companion does and prints "Listening on port N"
    // as it does (the tests' impostor), or one that runs the companion (prlimit, say).
    CompanionProcess(const QString &program, QStringList arguments, bool keepErrors = false)
    {
        m_process.setProgram(program);
        // Any free port unless a test names one: several companions run at once, and beside
        // whatever holds the fixed default.
        if (!arguments.contains(QStringLiteral("--port")))
            arguments << QStringLiteral("--port") << QStringLiteral("0");
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(keepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_errors += QString::fromUtf8(m_process.readAllStandardError());
        });
        m_process.start();
    }
    // CTest and scripts/bench.sh name the built companion; a benchmark run by hand finds it
    // beside its own build folder.
    static QString companionProgram()
    {
        return qEnvironmentVariable("PORTAL_COMPANION",
                                    QCoreApplication::applicationDirPath() + QStringLiteral("/../companion/tarvok-companion"));
    }
    ~CompanionProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool waitForLine(const QString &pattern, QString *captured = nullptr, int timeoutMs = 15000)
    {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        const bool found = QTest::qWaitFor([&] { match = re.match(m_output); return match.hasMatch(); }, timeoutMs);
        if (found && captured)
            *captured = match.captured(1);
        return found;
    }
    quint16 port()
    {
        QString text;
        return waitForLine(QStringLiteral("^Listening on port (\\d+)$"), &text) ? quint16(text.toUInt()) : 0;
    }
    QString output() const { return m_output; }
    QString errors() const { return m_errors; }
    bool running() const { return m_process.state() == QProcess::Running; }
    void write(const QByteArray &input) { m_process.write(input); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QString m_output;
    QString m_errors;
};

// The phone's side, reduced to what the tests need.
class PhoneClient {
public:
    PhoneClient(quint16 port, const QString &code, const QString &host = QStringLiteral("127.0.0.1"))
        : PhoneClient(port, PortalProtocol::parameters(code), host)
    {
    }
    // With other parameters than the code's: a paired phone's own key (PortalProtocol::pairedParameters).
    PhoneClient(quint16 port, NetParameters parameters, const QString &host = QStringLiteral("127.0.0.1"))
        : connection(std::make_unique<TlsConnection>(host, port, std::move(parameters)))
    {
        QObject::connect(connection.get(), &Connection::stateChanged, [this](Connection::State s, const LinkError &e) {
            if (s == Connection::State::Ready && !reader) {
                reader = std::make_unique<PortalReader>(
                    connection.get(),
                    [this](PortalProtocol::Kind k, const QByteArray &p) { messages.append({k, p}); },
                    [this](NetError e) { closed = true; closeError = e; });
                reader->start();
            }
            if (s == Connection::State::Failed)
                failure = e;
        });
        connection->start();
    }
    bool waitReady() { return QTest::qWaitFor([this] { return reader != nullptr; }, 15000); }
    void send(const QByteArray &bytes) { connection->send(bytes, {}); }
    void sendTransfer(const PortalProtocol::Header &header, const QByteArray &content)
    {
        send(PortalProtocol::frame(PortalProtocol::Kind::header, *header.encode()));
        send(PortalProtocol::frame(PortalProtocol::Kind::thumb, {}));
        for (qsizetype at = 0; at < content.size(); at += PortalProtocol::chunkSize)
            send(PortalProtocol::frame(PortalProtocol::Kind::chunk, content.mid(at, PortalProtocol::chunkSize)));
        send(PortalProtocol::frame(PortalProtocol::Kind::end, {}));
    }
    // The acknowledgement for one transfer, once it arrives.
    std::optional<PortalProtocol::Ack> waitAck(const QUuid &id, int timeoutMs = 30000)
    {
        std::optional<PortalProtocol::Ack> found;
        (void)QTest::qWaitFor([&] {
            for (const auto &[kind, payload] : std::as_const(messages))
                if (kind == PortalProtocol::Kind::ack)
                    if (auto ack = PortalProtocol::Ack::decode(payload); ack && ack->id == id)
                        found = ack;
            return found.has_value() || closed;
        }, timeoutMs);
        return found;
    }

    std::unique_ptr<TlsConnection> connection;
    // Declared after connection so that it is destroyed first, as it was given the raw connection
    // pointer.
    std::unique_ptr<PortalReader> reader;
    QList<QPair<PortalProtocol::Kind, QByteArray>> messages;
    bool closed = false;
    NetError closeError;
    LinkError failure;
};

// A TCP connection to a server on 127.0.0.1 from a local address (all of 127/8 is this host),
// having sent `bytes`; nothing when it could not be made.
inline std::unique_ptr<QTcpSocket> connectFrom(const QString &from, quint16 port, const QByteArray &bytes = {})
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(from)))
        return nullptr;
    socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    if (!bytes.isEmpty()) {
        socket->write(bytes);
        if (!socket->waitForBytesWritten(5000))
            return nullptr;
    }
    return socket;
}

// A TLS session from a chosen local address under the given parameters (PhoneClient always comes
// from 127.0.0.1), enough for the companion to count it as a phone.
struct PskSession {
    PskSession(const QString &from, quint16 port, const NetParameters &parameters)
    {
        socket.setSslConfiguration(parameters.tls.configuration);
        QObject::connect(&socket, &QSslSocket::preSharedKeyAuthenticationRequired,
                         [parameters](QSslPreSharedKeyAuthenticator *authenticator) {
                             authenticator->setIdentity(parameters.tls.identity);
                             authenticator->setPreSharedKey(parameters.tls.preSharedKey);
                         });
        socket.bind(QHostAddress(from));
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    QSslSocket socket;
};

// How many dropped connections the companion's lines tell of: one per "Dropped peer: why", and
// N per "Dropped N more ...".
inline qint64 droppedIn(const QString &lines)
{
    static const QRegularExpression one(QStringLiteral("^Dropped [0-9a-f.:\\[\\]]+:\\d+: "), QRegularExpression::MultilineOption);
    static const QRegularExpression more(QStringLiteral("^Dropped (\\d+) more "), QRegularExpression::MultilineOption);
    qint64 count = 0;
    for (auto it = one.globalMatch(lines); it.hasNext(); it.next())
        ++count;
    for (auto it = more.globalMatch(lines); it.hasNext();)
        count += it.next().captured(1).toLongLong();
    return count;
}

inline QByteArray patternBytes(qsizetype size, int seed = 1)
{
    QByteArray out(size, Qt::Uninitialized);
    // A linear congruential generator, wrapping at 32 bits: the same seed gives the same bytes on
    // every run. The top byte is taken because the low bits repeat quickly. Seed 0 starts at x =
    // 1, steps to 1015568748 and yields 60 first.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

} // namespace portal::test
