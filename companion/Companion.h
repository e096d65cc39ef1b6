// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DropTally.h"
#include "FrameFeed.h"
#include "GuessLimit.h"
#include "IncomingTransfer.h"
#include "PairedPhones.h"
#include "PortalReader.h"
#include "SendQueue.h"
#include "SessionCap.h"
#include "TestSwitches.h"
#include "TlsTransport.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTextStream>
#include <QUuid>

#include <memory>
#include <optional>

namespace portal {
class ServicePublisher;
}

struct CompanionOptions {
    QString code;             // six digits
    QString codeFile;         // where the code is kept; empty when it holds for this run only
    QString codeNote;         // said after the code at start: whether it is new, and where it is kept
    QString phonesFile = portal::companion::PairedPhones::defaultPath(); // empty: pairings last this run only
    QString queueFile;        // where unacknowledged sends are kept (SendQueue::defaultPath()); empty: in memory
    QString name;             // advertised service name
    QHostAddress listenAddress = QHostAddress::Any;
    quint16 port = 0;         // 0: any free port
    QString inbox;            // where received files go
    QString style;            // sent to each phone when it connects, when set
    QStringList sendFiles;    // sent to the first phone that connects, as one job
    bool discovery = true;
    // Switches for exercising the phone's failure paths.
    bool ackFail = false;     // answer every transfer with "ok" false
    bool noAck = false;       // never answer
    portal::companion::SwitchOptions switches; // what the connection does to the frames on it
    // Benchmark switch: count what arrives, write nothing, acknowledge as kept.
    bool discard = false;
    // Test switch: speak only the plain code link, as a companion that knows no pairing keys does
    // (nothing in the TXT record, no pairing identities, a pairing frame is an unknown kind).
    bool contractOnly = false;
};

class Companion;

// A phone connected now, as a person tells it from another: by the name it paired with (or as
// one on the code) and by its address.
struct ConnectedPhone {
    quint64 session = 0; // its connection; a number is never given twice in one run
    QString pairingId;   // the paired phone it is; empty for a phone on the code
    QString name;        // what it called itself when it paired; empty for a phone on the code
    QString address;
    bool operator==(const ConnectedPhone &) const = default;
};
Q_DECLARE_METATYPE(ConnectedPhone)

// A phone as the window and the prompt list it: each paired phone, oldest pairing first, then
// each phone connected on the code, oldest connection first.
struct ListedPhone {
    QString pairingId; // empty for a phone on the code
    QString name;      // empty for a phone on the code
    QDateTime paired;  // for a paired phone
    QDateTime lastSeen;
    std::optional<ConnectedPhone> connection; // while connected (its newest connection)
};

// One phone's connection: reads its frames, receives its transfers, sends ours.
class CompanionSession final : public QObject {
    Q_OBJECT
public:
    // Any connection: the TLS one in the program, an in-memory one when fuzzing and testing.
    // peer is the phone's address as shown to the person; pairingId names the phone's own key when
    // the session was made with it, and is empty for a session made with the code.
    CompanionSession(portal::Connection *connection, Companion &owner, QString peer = {}, QString pairingId = {});
    QString peer() const { return m_peer; }
    quint64 serial() const { return m_serial; }
    // This session as the person tells it from others.
    ConnectedPhone phone() const;
    // Set once the phone has a key of its own: from the start, or after the exchange on this session.
    QString pairingId() const { return m_pairingId; }
    ~CompanionSession() override;

    void sendStyle(const QString &style);
    // A file of the owner's queue, by its id.
    void queueSend(quint64 file);
    // The rest of a cut file, from this byte on, without a header; the phone answers for it
    // under the header it had.
    void queueRest(quint64 file, qint64 from, const QUuid &headerId);
    void close(const QString &reason);

Q_SIGNALS:
    void finished();

private:
    void onMessage(PortalProtocol::Kind kind, const QByteArray &payload);
    void onPairing(const QByteArray &payload);
    void onClosed(portal::NetError error);
    void finishIncoming();
    void incomingStalled();
    void reply(const PortalProtocol::Ack &ack);
    void onAck(const QByteArray &payload);
    QCoro::Task<> pumpSends();
    QCoro::Task<bool> sendOne(quint64 file, qint64 from, QUuid restOf);

    Companion &m_owner;
    quint64 m_serial;
    QString m_peer;
    QString m_pairingId;
    QString m_name; // the name it paired with, while it has a key of its own
    QString m_pendingPairing; // agreed on this session, waiting for the phone's confirmation
    QPointer<portal::Connection> m_connection;
    std::unique_ptr<PortalReader> m_reader;
    std::unique_ptr<portal::FrameFeed> m_feed;
    std::unique_ptr<portal::transfer::IncomingTransfer> m_incoming;
    int m_lastPercent = -1;
    bool m_incomingFailed = false; // already told as failed
    struct Outgoing {
        quint64 file = 0;
        qint64 from = 0; // above 0: the rest of a cut file
        QUuid restOf;    // its header's id
    };
    QList<Outgoing> m_outgoing;
    bool m_pumping = false;
    struct Waiting {
        quint64 file = 0;
        QString path;
    };
    QHash<QUuid, Waiting> m_waitingAcks;
    bool m_closing = false;
};

class Companion final : public QObject {
    Q_OBJECT
public:
    Companion(CompanionOptions options, QTextStream &out, QObject *parent = nullptr);
    ~Companion() override;

    // Says the code and listens; false when it cannot listen (start() says why), and listen()
    // may then be tried again.
    bool start();
    bool listen();
    bool listening() const;
    // Whether the last listen() failed (none tried yet is no failure), and why; portTaken:
    // another program holds the port.
    bool listenFailed() const { return m_listenFailed; }
    QString listenError() const { return m_listenError; }
    bool portTaken() const { return m_portTaken; }
    quint16 port() const;
    const CompanionOptions &options() const { return m_options; }
    // Where phones can reach it, "address:port" each; empty before start().
    QStringList reachableAt() const;
    // The addresses of the phones connected now, oldest first.
    QStringList phones() const;
    // The phones connected now, oldest connection first.
    QList<ConnectedPhone> connectedPhones() const;
    // The paired phones and those connected on the code, in the order ListedPhone says.
    QList<ListedPhone> listedPhones() const;
    // Runs a phone's session on a connection that is already up (the server's, or a test's);
    // pairingId as for CompanionSession.
    CompanionSession *attach(portal::Connection *connection, const QString &peer, const QString &pairingId = {});
    portal::companion::PairedPhones &pairedPhones() { return m_phones; }
    // Whether this companion offers pairing keys (it does unless told to speak only the code link).
    bool offersPairingKeys() const { return !m_options.contractOnly; }
    // A phone confirmed the key it agreed on (or first connected with it): it is paired, the code
    // has done its job and a new one is made, so whoever saw or recovered the old one gets nothing.
    void confirmPairing(const QString &id, const QString &peer);
    // Forgets a paired phone: its key is refused from now on and its session, if any, closed.
    void forgetPhone(const QString &id);

    void sendStyle(const QString &style);
    // The arrival styles a phone draws (any other name shows its standard one).
    static QStringList knownStyles();
    enum class SendResult {
        queued,     // on its way to the phone
        held,       // no phone is connected: it goes to the first one that connects
        notAFile,
        phoneGone,  // the phone named is no longer connected
        notChosen,  // several phones are connected and none was named
    };
    // Sends a file to one phone: the one named (a connection from connectedPhones()), or without
    // one the only phone connected, or with none the first that connects. With several connected
    // a file never goes to one nobody chose: that is refused. Every refusal is told as a finished
    // send too.
    SendResult sendFile(const QString &path, const std::optional<ConnectedPhone> &to = std::nullopt);
    // The files of one action as one job, where sendFile would send each (what is not a file is
    // told and left out); notAFile when none is.
    //
    // Each stays in the queue until the phone answers for it. A connection that goes leaves its
    // files there, to go on by themselves when the phone is back (a paired phone by its key, one
    // on the code as the first phone that connects, unless it was chosen by hand among others),
    // after a restart too.
    SendResult sendFiles(const QStringList &paths, const std::optional<ConnectedPhone> &to = std::nullopt);
    // The queue, oldest first, for the window to show.
    QList<portal::companion::QueuedFile> queuedFiles() const { return m_queue.files(); }
    // Takes a file out of the queue, told as a send that failed; false when it was not there.
    // One on its way goes on to the end of its transfer, but the phone's answer no longer counts.
    bool removeQueued(quint64 file);
    void clearQueue();
    // Where the next files received go; one arriving now stays where it started.
    void setInbox(const QString &folder) { m_options.inbox = folder; }
    // A new random code, kept, used from now on; connected phones are closed, as they must pair again.
    void newCode();
    void say(const QString &line);
    // For the sessions: where each queued file stands.
    std::optional<portal::companion::QueuedFile> queuedFile(quint64 id) const { return m_queue.find(id); }
    // The phone answered for a file (savedAs: its name there, when kept).
    void acknowledged(quint64 file, const QString &name, bool kept, const std::optional<QString> &savedAs, const ConnectedPhone &phone);
    // A file that cannot go as it was queued: told, and out of the queue.
    void unsendable(quint64 file, const QString &why, const ConnectedPhone &phone);
    // A connection went with these files on it: those answered for by nobody (sent, and those not
    // yet started) wait for the phone or fail, as sendFiles says.
    void connectionLost(const QList<quint64> &unanswered, const QList<quint64> &unstarted, const ConnectedPhone &phone);
    // A test switch cut a file after restFrom bytes: the next connection gets the rest.
    void keepRest(quint64 file, qint64 restFrom, const QUuid &headerId);
    // What of a file has left, from the feed.
    void sendProgress(quint64 file, qint64 handed, const ConnectedPhone &to);
    // Hidden names of files still arriving in the inbox; ours, so stale ones are swept at start.
    static QString partialPrefix() { return QStringLiteral(".tarvok-companion-"); }
    // Partial files older than this at start belong to no live transfer.
    static constexpr qint64 staleSeconds = 3600;

Q_SIGNALS:
    // What the lines say, for a window: each names a transfer by the phone's id (incoming) or by
    // the path given to sendFile and the phone it goes to (outgoing; one file's sends to one
    // phone end in the order they were asked, except that one left waiting by a connection that
    // went is told nothing then and starts again, on the phone's next connection; a refusal
    // names the phone asked for, if any).
    void phonesChanged();
    void listeningChanged(); // listen() was tried: listening() or why not may have changed
    void codeChanged(const QString &code);
    void incomingStarted(const QUuid &id, const QString &name, qint64 size);
    void incomingProgress(const QUuid &id, qint64 received);
    void incomingKept(const QUuid &id, const QString &name, const QString &path, qint64 size);
    void incomingFailed(const QUuid &id, const QString &name, const QString &reason);
    void outgoingStarted(const QString &path, qint64 size, const ConnectedPhone &to);
    void outgoingProgress(const QString &path, qint64 sent, const ConnectedPhone &to);
    // kept: the phone acknowledged it as kept; detail: its savedAs, or why it did not arrive.
    void outgoingFinished(const QString &path, bool kept, const QString &detail, const ConnectedPhone &to);
    // A job as a whole: one progress (files and bytes; bytes counts what of the files under way
    // has left too) and one end, whatever number of files it has.
    void jobQueued(const portal::companion::SendJob &job);
    void jobProgress(const portal::companion::SendJob &job, qint64 bytes);
    // Its files go on after a connection went or the companion restarted.
    void jobResumed(const portal::companion::SendJob &job);
    void jobFinished(const portal::companion::SendJob &job);
    void queueChanged();

private:
    void onConnection(portal::TlsConnection *connection);
    // A new code, kept where the code is kept; sessions stay as they are.
    void replaceCode(const QString &why);
    void onHandshakeFailed(const QString &peer, const portal::LinkError &error, const QHostAddress &address);
    // Applies the session cap to a new connection: false when it was closed for it.
    bool makeRoomFor(portal::TlsConnection *connection, const QString &peer);
    // Hands queued files to a session, binding those for the first phone to a paired one.
    void assign(CompanionSession *session, const QList<quint64> &files);
    // Takes a file out as kept or failed and tells it (line, when given, once that is on disk)
    // and its job.
    void finishQueued(quint64 file, bool kept, const QString &detail, const ConnectedPhone &phone, const QString &line = {});
    void keepQueue();
    // Files whose phone can never come back (forgotten, or gone with the run it was chosen in).
    void dropOrphans();

    CompanionOptions m_options;
    QTextStream &m_out;
    portal::TlsServer m_server;
    QString m_listenError;
    bool m_portTaken = false;
    bool m_listenFailed = false;
    portal::companion::GuessLimit m_guesses;
    portal::companion::DropTally m_drops;
    portal::companion::PairedPhones m_phones;
    portal::ServicePublisher *m_publisher = nullptr;
    QList<QPointer<CompanionSession>> m_sessions;
    // The sessions the server's connections made, oldest first, for the cap.
    struct Admitted {
        QPointer<CompanionSession> session;
        QString group;
        QByteArray identity;
    };
    QList<Admitted> m_admitted;
    portal::companion::SendQueue m_queue;
    QHash<quint64, quint64> m_assigned; // queued file -> the session it is on
    QHash<quint64, qint64> m_moving;    // queued file -> bytes of it that have left
    struct Rest {
        quint64 file = 0;
        qint64 from = 0;
        QUuid headerId;
    };
    std::optional<Rest> m_rest; // the rest of a cut file, when set
    QString m_queueError;       // the last reason the queue could not be kept, said once
    portal::companion::Switches m_switches;
};

namespace portal::companion {
// "address:port" for each address a phone can reach a server listening there on, for the person
// to compare with what the phone sees: every interface's for a wildcard address.
QStringList reachableAt(const QHostAddress &listening, quint16 port);
// "128 KiB", "3.4 MiB"... for progress lines.
QString humanBytes(qint64 bytes);
} // namespace portal::companion
