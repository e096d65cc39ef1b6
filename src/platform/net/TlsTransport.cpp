// SPDX-License-Identifier: GPL-3.0-or-later
#include "TlsTransport.h"

#include "Scheduler.h"

#include <QHash>
#include <QMetaObject>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace portal {

namespace {

// Decrypted bytes the socket may hold before it stops reading from the network; the peer is
// then held back by TCP flow control until a receive takes some.
constexpr qint64 socketReadBuffer = 1 << 20;
// A client that sent its hello and never finishes the handshake is dropped after this long.
constexpr double serverHandshakeSeconds = 15.0;

LinkError handshakeError(const QSslSocket *socket)
{
    return {LinkError::Reason::HandshakeRefused, QStringLiteral("TLS handshake failed: ") + socket->errorString()};
}

// The reason for a socket error seen before or without a TLS session.
LinkError::Reason reasonFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return LinkError::Reason::ConnectionRefused;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError: // also "host unreachable"
        return LinkError::Reason::HostUnreachable;
    case QAbstractSocket::SocketTimeoutError:
        return LinkError::Reason::TimedOut;
    case QAbstractSocket::RemoteHostClosedError:
        return LinkError::Reason::ConnectionLost;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return LinkError::Reason::HandshakeRefused;
    default:
        return LinkError::Reason::Other;
    }
}

// A transfer moves every byte through several transient buffers of a few hundred KiB (frames,
// the TLS layer's record and socket buffers). With glibc's default thresholds those come from
// fresh mappings or from heap memory just handed back to the system, so every buffer faults its
// pages in again, which costs more than the encryption. Freed memory is kept for reuse instead;
// large blocks (a whole file) still get mappings of their own and are returned when freed.
void keepTransferBuffers()
{
#ifdef __GLIBC__
    static const bool done = [] {
        mallopt(M_MMAP_THRESHOLD, 8 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)done;
#endif
}

} // namespace

QSslConfiguration pskConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2);
    configuration.setCiphers({QSslCipher(QStringLiteral("PSK-AES128-GCM-SHA256"))});
    configuration.setCaCertificates({});
    configuration.setLocalCertificateChain({});
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

bool applyTcpOptions(qintptr descriptor, const TcpOptions &options)
{
    if (descriptor < 0)
        return false;
    const int fd = int(descriptor);
    const int on = options.keepAlive ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        return false;
    if (!options.keepAlive)
        return true;
    const int idle = std::max(1, options.keepAliveIdleSeconds);
    return ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0;
}

// ---- TlsConnection ----------------------------------------------------------------------------

TlsConnection::TlsConnection(QString host, quint16 port, NetParameters parameters, QObject *parent)
    : Connection(parent), m_host(std::move(host)), m_port(port), m_parameters(std::move(parameters))
{
    keepTransferBuffers();
}

TlsConnection::TlsConnection(QObject *parent) : Connection(parent)
{
    keepTransferBuffers();
}

TlsConnection::~TlsConnection()
{
    // The socket is our child; make sure nothing it emits while going away reaches us.
    if (m_socket)
        m_socket->disconnect(this);
}

TlsConnection *TlsConnection::adopt(QSslSocket *encrypted, const QByteArray &identity, QObject *parent)
{
    auto *connection = new TlsConnection(parent);
    connection->m_parameters.tls.identity = identity;
    encrypted->setParent(connection);
    connection->m_tcpConnected = true;
    connection->attach(encrypted);
    connection->m_state = State::Ready;
    if (encrypted->state() != QAbstractSocket::ConnectedState)
        connection->onPeerClosed();
    return connection;
}

void TlsConnection::start()
{
    if (m_state != State::Setup || m_socket)
        return;
    auto *socket = new QSslSocket(this);
    socket->setSslConfiguration(m_parameters.tls.configuration);
    socket->setReadBufferSize(socketReadBuffer);
    connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [this](QSslPreSharedKeyAuthenticator *authenticator) {
                authenticator->setIdentity(m_parameters.tls.identity);
                authenticator->setPreSharedKey(m_parameters.tls.preSharedKey);
            });
    connect(socket, &QAbstractSocket::connected, this, [this] {
        m_tcpConnected = true;
        applyTcpOptions(m_socket->socketDescriptor(), m_parameters.tcp);
    });
    connect(socket, &QSslSocket::encrypted, this, [this] {
        setState(State::Ready);
        pull();
    });
    attach(socket);
    setState(State::Preparing);
    socket->connectToHostEncrypted(m_host, m_port);
}

void TlsConnection::attach(QSslSocket *socket)
{
    m_socket = socket;
    connect(socket, &QIODevice::readyRead, this, &TlsConnection::pull);
    connect(socket, &QAbstractSocket::errorOccurred, this, &TlsConnection::onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        if (m_state == State::Ready)
            onPeerClosed();
        else if (m_state == State::Preparing)
            fail(socketFailure());
    });
    connect(socket, &QIODevice::bytesWritten, this, &TlsConnection::onPlainWritten);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &TlsConnection::onEncryptedWritten);
}

void TlsConnection::setState(State state, const LinkError &error)
{
    if (m_state == state)
        return;
    m_state = state;
    ++m_emitting;
    Q_EMIT stateChanged(state, error);
    --m_emitting;
}

QSslCipher TlsConnection::sessionCipher() const
{
    return m_socket ? m_socket->sessionCipher() : QSslCipher();
}

QHostAddress TlsConnection::peerAddress() const
{
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}

QSsl::SslProtocol TlsConnection::sessionProtocol() const
{
    return m_socket ? m_socket->sessionProtocol() : QSsl::UnknownProtocol;
}

void TlsConnection::receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion)
{
    m_buffer.request(minimum, maximum, std::move(completion));
    pull();
}

void TlsConnection::pull()
{
    // Only as much as the pending receive still has room for; the rest stays in the socket,
    // whose bounded buffer then pushes back on the sender.
    if (m_socket && m_state == State::Ready && !m_buffer.ended()) {
        for (qsizetype room = m_buffer.wanted(); room > 0; room = m_buffer.wanted()) {
            const qint64 available = m_socket->bytesAvailable();
            if (available <= 0)
                break;
            const QByteArray bytes = m_socket->read(std::min<qint64>(room, available));
            if (bytes.isEmpty())
                break;
            m_buffer.append(bytes);
        }
        if (m_peerClosed && m_buffer.hasRequest() && m_socket->bytesAvailable() <= 0)
            m_buffer.finish(std::nullopt);
    }
    deliver();
}

void TlsConnection::deliver()
{
    if (auto ready = m_buffer.takeReady())
        QMetaObject::invokeMethod(this, std::move(ready), Qt::QueuedConnection);
}

void TlsConnection::send(QByteArray data, SendCompletion completion)
{
    NetError error;
    if (m_state == State::Failed || m_state == State::Cancelled || m_peerClosed || !m_socket)
        error = m_state == State::Setup ? QStringLiteral("Not connected")
                                        : QStringLiteral("Connection is closed");
    else if (m_socket->write(data) != data.size())
        error = m_socket->errorString();
    if (error || data.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [completion = std::move(completion), error] { if (completion) completion(error); },
            Qt::QueuedConnection);
        return;
    }
    m_queued += data.size();
    m_sends.push_back({m_queued, std::move(completion)});
}

qint64 TlsConnection::pendingWriteBytes() const
{
    return m_queued - m_onWire;
}

void TlsConnection::onPlainWritten(qint64 written)
{
    m_encrypted += written;
    if (m_checkpointQueued)
        return;
    // The socket reports plaintext before it moves the encrypted records into the TCP socket, so
    // the encrypted total is only known once it is done.
    m_checkpointQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_checkpointQueued = false;
        if (!m_socket || m_state != State::Ready || m_peerClosed)
            return;
        m_checkpoints.push_back({m_encrypted, m_encryptedWritten + m_socket->encryptedBytesToWrite()});
        onEncryptedWritten(0);
    }, Qt::QueuedConnection);
}

void TlsConnection::onEncryptedWritten(qint64 written)
{
    m_encryptedWritten += written;
    const qint64 before = m_onWire;
    while (!m_checkpoints.empty() && m_checkpoints.front().encrypted <= m_encryptedWritten) {
        m_passed = m_checkpoints.front();
        m_checkpoints.pop_front();
    }
    qint64 onWire = m_passed.plaintext;
    if (!m_checkpoints.empty()) {
        // One checkpoint can stand for megabytes of records. Inside it, count written bytes as
        // if all of its record overhead went first: never more than is really out.
        const Checkpoint &next = m_checkpoints.front();
        const qint64 overhead = (next.encrypted - m_passed.encrypted) - (next.plaintext - m_passed.plaintext);
        const qint64 out = m_encryptedWritten - m_passed.encrypted - std::max<qint64>(0, overhead);
        onWire += std::clamp<qint64>(out, 0, next.plaintext - m_passed.plaintext);
    }
    m_onWire = std::max(m_onWire, onWire);
    if (m_onWire == before)
        return;
    while (!m_sends.empty() && m_sends.front().endOffset <= m_onWire) {
        if (auto completion = std::move(m_sends.front().completion))
            QMetaObject::invokeMethod(this, [c = std::move(completion)] { c(std::nullopt); },
                                      Qt::QueuedConnection);
        m_sends.pop_front();
    }
    ++m_emitting;
    Q_EMIT drained();
    --m_emitting;
}

void TlsConnection::failSends(const QString &error)
{
    m_checkpoints.clear();
    m_onWire = m_queued;
    auto sends = std::exchange(m_sends, {});
    for (auto &send : sends) {
        if (send.completion)
            QMetaObject::invokeMethod(this, [c = std::move(send.completion), error] { c(error); },
                                      Qt::QueuedConnection);
    }
}

void TlsConnection::onSocketError()
{
    if (m_state == State::Failed || m_state == State::Cancelled)
        return;
    if (m_state == State::Ready && m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        onPeerClosed();
        return;
    }
    fail(socketFailure());
}

LinkError TlsConnection::socketFailure() const
{
    if (m_state == State::Ready)
        return {LinkError::Reason::ConnectionLost, m_socket->errorString()};
    // Once TCP is up, anything that stops us before "encrypted" is the handshake failing, which is
    // how a wrong pairing code shows.
    if (m_tcpConnected)
        return handshakeError(m_socket);
    return {reasonFor(m_socket->error()), m_socket->errorString()};
}

// The peer closing is the end of the stream, not a failure: the state stays Ready, the reader gets
// what is left and then isComplete, and sends from now on fail.
void TlsConnection::onPeerClosed()
{
    if (m_peerClosed)
        return;
    m_peerClosed = true;
    failSends(QStringLiteral("The remote host closed the connection"));
    pull();
}

void TlsConnection::fail(const LinkError &error)
{
    if (m_state == State::Failed || m_state == State::Cancelled)
        return;
    release(false); // we are inside one of the socket's signals
    failSends(error.detail);
    if (!m_buffer.ended())
        m_buffer.finish(error.detail);
    deliver();
    setState(State::Failed, error);
}

void TlsConnection::release(bool abortNow)
{
    if (!m_socket || m_released)
        return;
    m_released = true;
    m_socket->disconnect(this);
    // Aborting a socket underneath one of its own signals is not safe, so that case waits for
    // the event loop; otherwise abort now, so nothing still queued for writing leaves.
    if (abortNow)
        m_socket->abort();
    else
        QMetaObject::invokeMethod(m_socket, &QAbstractSocket::abort, Qt::QueuedConnection);
}

void TlsConnection::cancel()
{
    if (m_state == State::Cancelled)
        return;
    const QString error = QStringLiteral("Operation canceled");
    // Our own signals are emitted from inside the socket's.
    release(m_emitting == 0);
    failSends(error);
    if (!m_buffer.ended())
        m_buffer.finish(error);
    deliver();
    setState(State::Cancelled);
}

void TlsConnection::closeGracefully()
{
    if (!m_socket || m_released || m_emitting > 0) {
        cancel();
        return;
    }
    // The socket outlives this object until its close is done, then deletes itself.
    QSslSocket *socket = std::exchange(m_socket, nullptr);
    m_released = true;
    socket->disconnect(this);
    socket->setParent(nullptr);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    const QString error = QStringLiteral("Operation canceled");
    failSends(error);
    if (!m_buffer.ended())
        m_buffer.finish(error);
    deliver();
    setState(State::Cancelled);
}

// ---- TlsServer --------------------------------------------------------------------------------

// What both stages keep of a connection to choose which one gives way.
struct TlsServer::Slot {
    QHostAddress address;
    QString peer; // "address:port"
    QString group;
    bool known = false;
    quint64 order = 0; // accepted this many connections after the server started
};

namespace {

// Disabled at once (two notifiers on one descriptor must never be live together, and the
// descriptor may be closed next), deleted later (this may run inside its own signal).
struct NotifierRelease {
    void operator()(QSocketNotifier *notifier) const
    {
        notifier->setEnabled(false);
        notifier->disconnect();
        notifier->deleteLater();
    }
};
using Notifier = std::unique_ptr<QSocketNotifier, NotifierRelease>;

// The slot to give up for a newcomer: the oldest of the busiest group among those that may be
// given up, so peers opening many connections push out their own first and never a quiet peer's
// only one. entries.end() when none may.
template <typename Entries, typename SlotOf>
auto busiestGroupsOldest(Entries &entries, SlotOf slotOf, bool unknownOnly)
{
    QHash<QString, int> perGroup;
    for (auto &entry : entries)
        if (!unknownOnly || !slotOf(entry).known)
            ++perGroup[slotOf(entry).group];
    auto chosen = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const auto &slot = slotOf(*it);
        if (unknownOnly && slot.known)
            continue;
        if (chosen == entries.end()) {
            chosen = it;
            continue;
        }
        const auto &best = slotOf(*chosen);
        const int count = perGroup.value(slot.group), bestCount = perGroup.value(best.group);
        if (count > bestCount || (count == bestCount && slot.order < best.order))
            chosen = it;
    }
    return chosen;
}

// Whether a stage of `limit` slots, `unknown` of the `total` taken by addresses it does not know,
// must give one up for a newcomer; the last reservedForKnown are only for known ones.
bool stageFull(int total, int unknown, int limit, bool newcomerKnown)
{
    if (total >= limit)
        return true;
    return !newcomerKnown && unknown >= limit - TlsServer::reservedForKnown;
}

template <typename Entries, typename SlotOf>
int unknownIn(const Entries &entries, SlotOf slotOf)
{
    return int(std::count_if(entries.begin(), entries.end(), [&](const auto &entry) { return !slotOf(entry).known; }));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

} // namespace

class TlsServer::Listener final : public QTcpServer {
public:
    explicit Listener(TlsServer *server) : m_server(server) {}
    // Accepted and silent so far; the oldest first.
    struct Waiting {
        Slot slot;
        int descriptor = -1;
        Notifier readable;
        DelayedCall timeout;
    };
    std::map<quint64, Waiting> waiting;
    struct Handshake {
        Slot slot;
        DelayedCall timeout;
        std::function<void(const LinkError &)> drop;
        QByteArray identity; // what the client named
        bool keyProposed = false;
    };
    // Sockets in their TLS handshake, with the call that gives up on them.
    std::map<QSslSocket *, Handshake> handshaking;
    Notifier acceptable;

protected:
    // Not reached: the server accepts on the descriptor itself (see listen).
    void incomingConnection(qintptr descriptor) override { ::close(int(descriptor)); }

private:
    TlsServer *m_server;
};

TlsServer::TlsServer(NetParameters parameters, QObject *parent)
    : QObject(parent), m_listener(std::make_unique<Listener>(this)), m_parameters(std::move(parameters))
{
}

TlsServer::~TlsServer()
{
    // Nothing still waiting or in its handshake may call back into a server that is half gone.
    m_listener->acceptable.reset();
    for (auto &[order, entry] : m_listener->waiting) {
        entry.readable.reset();
        ::close(entry.descriptor);
    }
    m_listener->waiting.clear();
    for (auto &[socket, handshake] : m_listener->handshaking)
        socket->disconnect(this);
    m_listener->handshaking.clear();
    m_listener.reset();
}

bool TlsServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_listener->listen(address, port))
        return false;
    // Qt's own accept loop stays paused. Once it has accepted anything, a later failure (out of
    // descriptors, say) reads to it as temporary: it neither reports nor pauses but tries again
    // at once, for as long as the failure lasts, at full CPU. So the server accepts itself.
    m_listener->pauseAccepting();
    m_listener->acceptable.reset(new QSocketNotifier(m_listener->socketDescriptor(), QSocketNotifier::Read, m_listener.get()));
    connect(m_listener->acceptable.get(), &QSocketNotifier::activated, this, &TlsServer::acceptPending);
    return true;
}

quint16 TlsServer::serverPort() const
{
    return m_listener->serverPort();
}

QString TlsServer::errorString() const
{
    return m_listener->errorString();
}

QAbstractSocket::SocketError TlsServer::serverError() const
{
    return m_listener->serverError();
}

void TlsServer::close()
{
    m_listener->acceptable.reset();
    m_resumeAccepting.cancel();
    m_listener->close();
}

void TlsServer::acceptPending()
{
    // A batch per wake-up, so a flood of connects leaves the loop free for hellos and handshakes.
    constexpr int batch = 32;
    for (int i = 0; i < batch && m_listener->acceptable; ++i) {
        const int descriptor = ::accept4(int(m_listener->socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            if (std::exchange(m_acceptPaused, false))
                Q_EMIT acceptResumed();
            accept(descriptor);
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return;
        // That one connection failed (Linux reports its network errors here); the next may not.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EPERM:
            continue;
        default:
            // Out of descriptors or memory: asking again at once would fail the same way.
            pauseAccepting(errnoText(errno));
            return;
        }
    }
}

void TlsServer::pauseAccepting(const QString &error)
{
    m_listener->acceptable->setEnabled(false);
    if (!std::exchange(m_acceptPaused, true))
        Q_EMIT acceptPaused(error);
    m_resumeAccepting = Scheduler::instance().after(acceptPauseSeconds, [this] {
        if (m_listener->acceptable)
            m_listener->acceptable->setEnabled(true);
    });
}

void TlsServer::setParameters(NetParameters parameters)
{
    m_parameters = std::move(parameters);
    // A peer that started on the old key must not finish on it. One that named a key of its own
    // (a pairing's) has nothing to do with the code.
    std::vector<std::function<void(const LinkError &)>> drops;
    for (const auto &[socket, handshake] : m_listener->handshaking)
        if (handshake.identity.isEmpty() || handshake.identity == m_parameters.tls.identity)
            drops.push_back(handshake.drop);
    for (const auto &drop : drops)
        drop({LinkError::Reason::Other, QStringLiteral("ended: the code changed")});
}

QString peerAddressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QString peerGroup(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

int TlsServer::connectionsWaiting() const
{
    return int(m_listener->waiting.size());
}

int TlsServer::handshakesUnderWay() const
{
    return int(m_listener->handshaking.size());
}

void TlsServer::accept(int descriptor)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        ::close(descriptor); // gone already
        return;
    }
    const quint16 port = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_port
                                                             : reinterpret_cast<const sockaddr_in *>(&storage)->sin_port);
    // An IPv4 peer of a dual-stack listener shows as ::ffff:a.b.c.d; it is named as itself.
    Slot slot;
    slot.address = QHostAddress(peerAddressText(QHostAddress(reinterpret_cast<const sockaddr *>(&storage))));
    slot.peer = slot.address.toString() + u':' + QString::number(port);
    if (m_admission && !m_admission(slot.address)) {
        ::close(descriptor);
        return;
    }
    slot.group = m_grouping ? m_grouping(slot.address) : peerGroup(slot.address);
    slot.known = m_known && m_known(slot.address);
    slot.order = ++m_accepted;
    applyTcpOptions(descriptor, m_parameters.tcp);

    // Room among the waiting: a group at its share gives up its own oldest; a full stage, the
    // busiest group's oldest.
    auto &waiting = m_listener->waiting;
    const auto slotOf = [](const auto &entry) -> const Slot & { return entry.second.slot; };
    const auto sameGroup = std::count_if(waiting.begin(), waiting.end(), [&](const auto &entry) { return entry.second.slot.group == slot.group; });
    if (sameGroup >= maxWaitingPerGroup) {
        const auto oldest = std::find_if(waiting.begin(), waiting.end(), [&](const auto &entry) { return entry.second.slot.group == slot.group; });
        giveUpWaiting(oldest->first, {LinkError::Reason::Other, QStringLiteral("given up for a newer connection from that address")});
    } else if (stageFull(int(waiting.size()), unknownIn(waiting, slotOf), maxWaiting, slot.known)) {
        auto evicted = busiestGroupsOldest(waiting, slotOf, true);
        if (evicted == waiting.end() && slot.known)
            evicted = busiestGroupsOldest(waiting, slotOf, false);
        if (evicted == waiting.end()) {
            ::close(descriptor);
            Q_EMIT handshakeFailed(slot.peer, {LinkError::Reason::Other, QStringLiteral("no room: too many connections waiting for their hello")}, slot.address);
            return;
        }
        giveUpWaiting(evicted->first, {LinkError::Reason::Other, QStringLiteral("given up for a newer connection: too many waiting for their hello")});
    }

    const quint64 order = slot.order;
    Listener::Waiting entry;
    entry.slot = std::move(slot);
    entry.descriptor = descriptor;
    entry.readable.reset(new QSocketNotifier(descriptor, QSocketNotifier::Read, m_listener.get()));
    connect(entry.readable.get(), &QSocketNotifier::activated, this, [this, order] { onFirstBytes(order); });
    entry.timeout = Scheduler::instance().after(helloSeconds, [this, order] {
        dropWaiting(order, {LinkError::Reason::TimedOut, QStringLiteral("no TLS hello within %1 s").arg(helloSeconds)});
    });
    waiting.emplace(order, std::move(entry));
}

void TlsServer::dropWaiting(quint64 order, const LinkError &error)
{
    const auto found = m_listener->waiting.find(order);
    if (found == m_listener->waiting.end())
        return;
    Listener::Waiting entry = std::move(found->second);
    m_listener->waiting.erase(found);
    entry.readable.reset();
    ::close(entry.descriptor);
    Q_EMIT handshakeFailed(entry.slot.peer, error, entry.slot.address);
}

namespace {

// The first byte waiting on a connection, peeked at and not read, so it stays for the TLS layer:
// 1, 0 at the end of the stream, or -1 with errno set.
ssize_t peekFirst(int descriptor, char *first)
{
    return ::recv(descriptor, first, 1, MSG_PEEK | MSG_DONTWAIT);
}

// What peekFirst gave says nothing has come yet.
bool nothingYet(ssize_t got)
{
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

} // namespace

void TlsServer::giveUpWaiting(quint64 order, const LinkError &error)
{
    const auto found = m_listener->waiting.find(order);
    if (found == m_listener->waiting.end())
        return;
    // Its hello may have come since the loop last looked: then it is a handshake, not given up.
    char first = 0;
    if (nothingYet(peekFirst(found->second.descriptor, &first)))
        dropWaiting(order, error);
    else
        onFirstBytes(order);
}

void TlsServer::onFirstBytes(quint64 order)
{
    const auto found = m_listener->waiting.find(order);
    if (found == m_listener->waiting.end())
        return;
    char first = 0;
    const ssize_t got = peekFirst(found->second.descriptor, &first);
    if (nothingYet(got))
        return;
    if (got < 0) {
        dropWaiting(order, {LinkError::Reason::Other, QStringLiteral("closed before its TLS hello: ") + errnoText(errno)});
        return;
    }
    if (got == 0) {
        dropWaiting(order, {LinkError::Reason::Other, QStringLiteral("closed before its TLS hello")});
        return;
    }
    constexpr char handshakeRecord = 0x16;
    if (first != handshakeRecord) {
        dropWaiting(order, {LinkError::Reason::Other, QStringLiteral("not a TLS hello")});
        return;
    }
    Listener::Waiting entry = std::move(found->second);
    m_listener->waiting.erase(found);
    entry.readable.reset();
    startHandshake(std::move(entry.slot), entry.descriptor);
}

void TlsServer::startHandshake(Slot slot, int descriptor)
{
    auto &handshaking = m_listener->handshaking;
    const auto slotOf = [](const auto &entry) -> const Slot & { return entry.second.slot; };
    const auto refuse = [&](const QString &why) {
        ::close(descriptor);
        Q_EMIT handshakeFailed(slot.peer, {LinkError::Reason::Other, why}, slot.address);
    };
    const auto sameGroup = std::count_if(handshaking.begin(), handshaking.end(), [&](const auto &entry) { return entry.second.slot.group == slot.group; });
    if (sameGroup >= maxHandshakesPerAddress) {
        refuse(QStringLiteral("too many handshakes under way from that address"));
        return;
    }
    if (stageFull(int(handshaking.size()), unknownIn(handshaking, slotOf), maxHandshakes, slot.known)) {
        auto evicted = busiestGroupsOldest(handshaking, slotOf, true);
        if (evicted == handshaking.end() && slot.known)
            evicted = busiestGroupsOldest(handshaking, slotOf, false);
        if (evicted == handshaking.end()) {
            refuse(QStringLiteral("no room: too many handshakes under way"));
            return;
        }
        const auto drop = evicted->second.drop;
        drop({LinkError::Reason::Other, QStringLiteral("given up for a newer connection: too many handshakes under way")});
    }

    auto *socket = new QSslSocket(m_listener.get());
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        const LinkError error{reasonFor(socket->error()), socket->errorString()};
        delete socket;
        Q_EMIT handshakeFailed(slot.peer, error, slot.address);
        return;
    }
    // The parameters of this moment; a later setParameters() ends this handshake.
    const NetParameters parameters = m_parameters;
    socket->setSslConfiguration(parameters.tls.configuration);
    socket->setReadBufferSize(socketReadBuffer);

    const QString peer = slot.peer;
    const QHostAddress address = slot.address;
    auto finish = [this, socket] {
        m_listener->handshaking.erase(socket);
        socket->disconnect(this);
    };
    auto drop = [this, socket, peer, address, finish](const LinkError &error) {
        finish();
        // Deleted later, not aborted here: this may run inside the socket's own signal.
        socket->deleteLater();
        Q_EMIT handshakeFailed(peer, error, address);
    };
    // Until the client proposes a key nothing has been tried, so an ending then is no guess.
    auto failed = [this, socket, drop] {
        const auto entry = m_listener->handshaking.find(socket);
        if (entry != m_listener->handshaking.end() && entry->second.keyProposed)
            drop(handshakeError(socket));
        else
            drop({LinkError::Reason::Other, QStringLiteral("TLS handshake ended before a key was proposed: ") + socket->errorString()});
    };

    connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [this, socket, parameters](QSslPreSharedKeyAuthenticator *authenticator) {
                const QByteArray identity = authenticator->identity();
                if (const auto entry = m_listener->handshaking.find(socket); entry != m_listener->handshaking.end()) {
                    entry->second.identity = identity;
                    entry->second.keyProposed = true;
                }
                // Left without a key, the handshake fails for an identity we do not expect.
                if (identity == parameters.tls.identity)
                    authenticator->setPreSharedKey(parameters.tls.preSharedKey);
                else if (m_keyLookup && !identity.isEmpty())
                    if (const std::optional<QByteArray> key = m_keyLookup(identity))
                        authenticator->setPreSharedKey(*key);
            });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, finish] {
        QByteArray identity;
        if (const auto entry = m_listener->handshaking.find(socket); entry != m_listener->handshaking.end())
            identity = entry->second.identity;
        finish();
        // Handed over from the event loop rather than inside the socket's own signal, so the
        // receiver may read and write at once.
        QPointer<QSslSocket> guard(socket);
        QMetaObject::invokeMethod(this, [this, guard, identity] {
            if (guard)
                Q_EMIT connectionReady(TlsConnection::adopt(guard, identity, this));
        }, Qt::QueuedConnection);
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, failed);
    connect(socket, &QAbstractSocket::disconnected, this, failed);

    QPointer<QSslSocket> guard(socket);
    Listener::Handshake handshake;
    handshake.slot = std::move(slot);
    handshake.drop = drop;
    handshake.timeout = Scheduler::instance().after(serverHandshakeSeconds, [guard, drop] {
        if (guard)
            drop({LinkError::Reason::TimedOut, QStringLiteral("TLS handshake timed out")});
    });
    handshaking.emplace(socket, std::move(handshake));
    socket->startServerEncryption();
}

} // namespace portal
