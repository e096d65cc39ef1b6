#pragma once

#include "CompanionInbox.h"
#include "GuessLimit.h"
#include "PortalReader.h"
#include "TlsTransport.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTextStream>

#include <memory>

namespace portal {
class ServicePublisher;
}

struct CompanionOptions {
    QString code;             // six digits
    QString codeFile;         // where the code is kept; empty when it holds for this run only
    QString codeNote;         // said after the code at start: whether it is new, and where it is kept
    QString name;             // advertised service name
    QHostAddress listenAddress = QHostAddress::Any;
    quint16 port = 0;         // 0: any free port
    QString inbox;            // where received files go
    QString style;            // sent to each phone when it connects, when set
    QStringList sendFiles;    // sent to the first phone that connects
    bool discovery = true;
    // Switches for exercising the phone's failure paths.
    bool ackFail = false;     // answer every transfer with "ok" false
    bool noAck = false;       // never answer
    int closeAfter = 0;       // close the connection after this many transfers (0: never)
    // Close the connection after sending this many chunks of a file (0: never), and send the rest
    // of that file, chunks and end with no header, first thing on the next connection.
    int cutAfterChunks = 0;
    // One per connection, in order: cut it once this many bytes of files have been sent on it,
    // inside a frame head or payload alike, and send the file whole again on the next one.
    struct Cut {
        qint64 bytes = 0;
        bool clean = false; // close the TLS session properly rather than cut it dead
    };
    QList<Cut> cutAt;
    int dropFirst = 0; // close each of the first N connections as soon as it is made
    // Benchmark switch: count what arrives, write nothing, acknowledge as kept.
    bool discard = false;
};

class Companion;

// One phone's connection: reads its frames, receives its transfers, sends ours.
class CompanionSession final : public QObject {
    Q_OBJECT
public:
    // Any connection: the TLS one in the program, an in-memory one when fuzzing.
    CompanionSession(portal::Connection *connection, Companion &owner);
    ~CompanionSession() override;

    void sendStyle(const QString &style);
    void queueSend(const QString &path);
    // The rest of a cut file, from this byte on, without a header.
    void queueRest(const QString &path, qint64 from);
    // graceful: close the TLS session properly instead of cutting it.
    void close(const QString &reason, bool graceful = false);

Q_SIGNALS:
    void finished();

private:
    void onMessage(PortalProtocol::Kind kind, const QByteArray &payload);
    void onClosed(portal::NetError error);
    void finishIncoming();
    void onAck(const QByteArray &payload);
    QCoro::Task<> pumpSends();
    QCoro::Task<bool> sendOne(QString path, qint64 from);
    // Sends the frame, or with --cut-at only what of it fits the connection's budget; false when
    // the budget ran out (that part has then left).
    QCoro::Task<bool> sendFrame(QByteArray frame);
    void cut(const QString &path, qint64 from);
    // With --cut-at: closes the connection and keeps the file, whole, for the next one.
    void cutWhole(const QString &path);

    Companion &m_owner;
    QPointer<portal::Connection> m_connection;
    std::unique_ptr<PortalReader> m_reader;
    std::unique_ptr<IncomingFile> m_incoming;
    int m_lastPercent = -1;
    int m_transfers = 0;
    struct Outgoing {
        QString path;
        qint64 from = 0; // above 0: the rest of a cut file
    };
    QList<Outgoing> m_outgoing;
    bool m_pumping = false;
    QHash<QUuid, QString> m_waitingAcks;
    bool m_closing = false;
    std::optional<CompanionOptions::Cut> m_cut; // with --cut-at: what is left of this connection's budget
};

class Companion final : public QObject {
    Q_OBJECT
public:
    Companion(CompanionOptions options, QTextStream &out, QObject *parent = nullptr);
    ~Companion() override;

    bool start();
    quint16 port() const;
    const CompanionOptions &options() const { return m_options; }

    void sendStyle(const QString &style);
    void sendFile(const QString &path);
    // A new random code, kept, used from now on; connected phones are closed, as they must pair again.
    void newCode();
    void say(const QString &line);
    // What a cut connection left unsent goes to the next one.
    void keepForNextConnection(const QString &restPath, qint64 restFrom, const QStringList &files);
    // With --cut-at: the cut for the next connection, if any is left.
    std::optional<CompanionOptions::Cut> takeCut();

private:
    void onConnection(portal::TlsConnection *connection);
    void onHandshakeFailed(const QString &peer, const portal::LinkError &error, const QHostAddress &address);

    CompanionOptions m_options;
    QTextStream &m_out;
    portal::TlsServer m_server;
    portal::companion::GuessLimit m_guesses;
    portal::ServicePublisher *m_publisher = nullptr;
    QList<QPointer<CompanionSession>> m_sessions;
    QStringList m_pendingFiles;
    QString m_restPath; // the rest of a cut file, when set
    qint64 m_restFrom = 0;
    int m_cuts = 0;    // cuts of --cut-at used
    int m_dropped = 0; // connections dropped for --drop-first
};

namespace portal::companion {
// "128 KiB", "3.4 MiB"... for progress lines.
QString humanBytes(qint64 bytes);
// Aspect and JPEG thumbnail (longest side at most 512) of an image file; aspect 1 and no
// thumbnail for anything that is not a picture.
std::pair<double, QByteArray> pictureOf(const QString &path);
} // namespace portal::companion
