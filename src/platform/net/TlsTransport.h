// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Connection.h"
#include "Scheduler.h"

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QSsl>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QTcpServer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QSslSocket;
class QSslPreSharedKeyAuthenticator;

namespace portal {

// TLS settings for a pre-shared-key link: the TLS configuration (suite, highest version, no
// certificates) plus the key and identity answered in the handshake. The key lives only here.
struct TlsOptions {
    QSslConfiguration configuration;
    QByteArray identity;
    QByteArray preSharedKey;
};

// The one TLS recipe for a pairing link: TLS 1.2 at most, PSK-AES128-GCM-SHA256 only, no
// certificates on either side and no peer verification (the key is the authentication).
QSslConfiguration pskConfiguration();

struct TcpOptions {
    bool keepAlive = true;
    int keepAliveIdleSeconds = 2; // first probe after this much silence
};

struct NetParameters {
    TlsOptions tls;
    TcpOptions tcp;
    bool includePeerToPeer = true; // no effect on this platform; kept so both sides share one recipe
};

// The client end: TLS over TCP to a host and port, as a Connection.
class TlsConnection final : public Connection {
    Q_OBJECT
public:
    TlsConnection(QString host, quint16 port, NetParameters parameters, QObject *parent = nullptr);
    ~TlsConnection() override;

    void start() override;
    State state() const override { return m_state; }
    void receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion) override;
    void send(QByteArray data, SendCompletion completion) override;
    qint64 pendingWriteBytes() const override;
    void cancel() override;
    // Ends the connection as cancel() does, but lets what is queued leave first and closes the
    // TLS session properly (close_notify, then the TCP close) instead of cutting it.
    void closeGracefully();

    // The negotiated session, for diagnostics and tests.
    QSslCipher sessionCipher() const;
    QHostAddress peerAddress() const;
    QSsl::SslProtocol sessionProtocol() const;
    // The pre-shared-key identity the session was made under.
    QByteArray pskIdentity() const { return m_parameters.tls.identity; }

    // Server side: wraps an accepted socket that has already finished its handshake under that
    // identity.
    static TlsConnection *adopt(QSslSocket *encrypted, const QByteArray &identity, QObject *parent = nullptr);

private:
    explicit TlsConnection(QObject *parent);
    void attach(QSslSocket *socket);
    void setState(State state, const LinkError &error = {});
    void pull();
    void deliver();
    void onSocketError();
    void onPeerClosed();
    void onPlainWritten(qint64 written);
    void onEncryptedWritten(qint64 written);
    void fail(const LinkError &error);
    // Why the socket stopped, judged from how far the connection had come.
    LinkError socketFailure() const;
    void release(bool abortNow);
    void failSends(const QString &error);

    QString m_host;
    quint16 m_port = 0;
    NetParameters m_parameters;
    QSslSocket *m_socket = nullptr;
    State m_state = State::Setup;
    bool m_tcpConnected = false;
    bool m_peerClosed = false;
    bool m_released = false;
    int m_emitting = 0; // depth of our own signal emissions in progress
    ReceiveBuffer m_buffer;
    struct PendingSend {
        qint64 endOffset; // cumulative plaintext bytes on the wire when this send is done
        SendCompletion completion;
    };
    std::deque<PendingSend> m_sends;
    // QSslSocket reports plaintext as it is encrypted (bytesWritten) and the encrypted bytes as
    // they leave the TCP socket (encryptedBytesWritten). Each checkpoint pairs a plaintext total with the encrypted
    // total that has to be written before that plaintext is really on the network.
    struct Checkpoint {
        qint64 plaintext;
        qint64 encrypted;
    };
    std::deque<Checkpoint> m_checkpoints;
    Checkpoint m_passed{0, 0}; // the last checkpoint fully written
    bool m_checkpointQueued = false;
    qint64 m_queued = 0;           // cumulative plaintext bytes accepted by send()
    qint64 m_encrypted = 0;        // cumulative plaintext bytes the socket has encrypted
    qint64 m_encryptedWritten = 0; // cumulative encrypted bytes the TCP socket has written
    qint64 m_onWire = 0;           // cumulative plaintext bytes known to be written
};

// The accepting end: listens on TCP and hands out each connection once its TLS handshake with the
// pre-shared key has succeeded; every other ending is reported and the socket dropped.
//
// A connection passes two bounded stages, so peers that connect and say nothing, or start and
// never finish, cannot crowd out a real one. Accepted, it waits for its first bytes, peeked at on
// the descriptor (a TLS hello opens with a handshake record, 0x16): one that sends nothing within
// 2 s is dropped, and a full waiting stage gives up the oldest connection of its busiest group,
// never a handshake. With its hello it becomes a handshake under way: a few per group and a limit
// overall, past which the busiest group gives up its oldest. Known addresses (setKnown: phones
// that connected before) have slots of their own in both stages.
//
// A failure is a guess at the key (HandshakeRefused) only once the client has proposed one; what
// ends before that is not, since nothing was tried.
class TlsServer final : public QObject {
    Q_OBJECT
public:
    static constexpr int maxWaiting = 64;
    static constexpr int maxWaitingPerGroup = 8;
    // A phone sends its hello as soon as TCP is up; this is many round trips on any network.
    static constexpr double helloSeconds = 2.0;
    static constexpr int maxHandshakes = 32;
    // Per peer group (see peerGroup), so a host cannot take more by changing its IPv6 address.
    static constexpr int maxHandshakesPerAddress = 4;
    // Slots in each stage that only known addresses may take.
    static constexpr int reservedForKnown = 4;
    // After accept fails for want of descriptors or memory, the wait before it is tried again.
    static constexpr double acceptPauseSeconds = 1.0;
    // Decides, before any handshake, whether a peer address may connect now.
    using Admission = std::function<bool(const QHostAddress &address)>;
    // Names the group a peer's connections are counted in; peerGroup unless set.
    using Grouping = std::function<QString(const QHostAddress &address)>;
    // Whether an address is one the server knows (it completed a handshake before).
    using Known = std::function<bool(const QHostAddress &address)>;
    // The key for an identity other than the parameters' own, or nothing to refuse it.
    using KeyLookup = std::function<std::optional<QByteArray>(const QByteArray &identity)>;

    explicit TlsServer(NetParameters parameters, QObject *parent = nullptr);
    ~TlsServer() override;

    bool listen(const QHostAddress &address = QHostAddress::Any, quint16 port = 0);
    quint16 serverPort() const;
    QString errorString() const;
    // Why listen() failed: AddressInUseError when another program holds the port.
    QAbstractSocket::SocketError serverError() const;
    void close();
    // Replaces the key (a new pairing code). Handshakes under way on the old key are ended, each
    // reported as failed with Reason::Other.
    void setParameters(NetParameters parameters);
    // Connections from an address it refuses are closed at once, without a handshake or a signal.
    void setAdmission(Admission admission) { m_admission = std::move(admission); }
    void setGrouping(Grouping grouping) { m_grouping = std::move(grouping); }
    void setKnown(Known known) { m_known = std::move(known); }
    // Identities of the server's own besides the parameters' (each pairing's); looked up when a
    // client names one, so a key given up is refused from that moment on.
    void setKeyLookup(KeyLookup lookup) { m_keyLookup = std::move(lookup); }
    int connectionsWaiting() const;
    int handshakesUnderWay() const;

Q_SIGNALS:
    // The connection is Ready and owned by the receiver (parented to the server until taken).
    void connectionReady(portal::TlsConnection *connection);
    // reason is HandshakeRefused for a handshake that failed after the client proposed a key,
    // TimedOut for a hello or handshake never finished, Other for the rest: closed or not TLS
    // before that, or given up for another (too many waiting or under way, or the key changed).
    // peer is "address:port".
    void handshakeFailed(const QString &peer, const portal::LinkError &error, const QHostAddress &address);
    // Accepting stopped for acceptPauseSeconds (error says why); said once until it accepts again.
    void acceptPaused(const QString &error);
    void acceptResumed();

private:
    class Listener;
    struct Slot;
    void acceptPending();
    void pauseAccepting(const QString &error);
    void accept(int descriptor);
    void onFirstBytes(quint64 order);
    void dropWaiting(quint64 order, const LinkError &error);
    void giveUpWaiting(quint64 order, const LinkError &error);
    void startHandshake(Slot slot, int descriptor);

    std::unique_ptr<Listener> m_listener;
    NetParameters m_parameters;
    Admission m_admission;
    Grouping m_grouping;
    Known m_known;
    KeyLookup m_keyLookup;
    quint64 m_accepted = 0;
    bool m_acceptPaused = false;
    DelayedCall m_resumeAccepting;
};

// An address as text, an IPv4 peer of a dual-stack socket (::ffff:a.b.c.d) as itself.
QString peerAddressText(const QHostAddress &address);
// The group a peer is counted in against guessing and holding handshakes: an IPv4 address
// itself, an IPv6 address its /64 ("2001:db8:1:2::/64"), since a host picks freely in its own /64.
QString peerGroup(const QHostAddress &address);

// Sets TCP keep-alive with the given first-probe idle time on a connected socket descriptor.
bool applyTcpOptions(qintptr descriptor, const TcpOptions &options);

} // namespace portal
