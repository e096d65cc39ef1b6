// SPDX-License-Identifier: GPL-3.0-or-later
#include "Companion.h"

#include "CompanionCode.h"
#include "PairingExchange.h"
#include "PairingKey.h"
#include "PlainText.h"
#include "PortalThumbnail.h"
#include "SafeFiles.h"
#include "Scheduler.h"
#include "ServiceDiscovery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>

#include <coroutine>

using PortalProtocol::Kind;

namespace {

// Resumes once a transfer handed to the feed has ended: its end frame left, or it failed.
class TransferEnded {
public:
    // Held through a shared_ptr by both the completion and the awaiter, so neither depends on how
    // long the other lives. Either side may come first: an outcome that finds nobody waiting is
    // kept for await_ready(), and a handle that finds no outcome is resumed by the completion.
    struct State {
        std::optional<portal::NetError> outcome;
        std::coroutine_handle<> waiting;
    };
    explicit TransferEnded(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    bool await_ready() const { return m_state->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { m_state->waiting = handle; }
    // Reached with an outcome in place: either await_ready() saw one, or the completion stored it
    // before resuming.
    portal::NetError await_resume() const { return *m_state->outcome; }

    // The completion to give the feed; it always runs later, from the event loop.
    static portal::SendCompletion completion(const std::shared_ptr<State> &state)
    {
        // The outcome is stored before the resume because the coroutine reads it straight away.
        // Taking the handle out of the state first means one suspension is resumed at most once.
        return [state](portal::NetError error) {
            state->outcome = std::move(error);
            if (auto handle = std::exchange(state->waiting, {}))
                handle.resume();
        };
    }

private:
    std::shared_ptr<State> m_state;
};

// Sessions are told apart by a number that no later session of this run gets.
quint64 nextSessionSerial()
{
    // Counting starts at 1, so the 0 that looking up an unassigned file in m_assigned gives
    // matches no session.
    static quint64 last = 0;
    return ++last;
}

// A phone as the lines name it.
QString lineName(const ConnectedPhone &phone)
{
    return phone.pairingId.isEmpty() ? QStringLiteral("the phone on the code at %1").arg(phone.address)
                                     : QStringLiteral("%1 (%2)").arg(phone.name, phone.address);
}

} // namespace

namespace portal::companion {

QStringList reachableAt(const QHostAddress &listening, quint16 port)
{
    // An IPv6 address goes in square brackets, or the colon before the port could not be told from
    // the colons inside the address.
    const auto text = [port](const QHostAddress &address) {
        return (address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']'
                                                                     : address.toString())
            + u':' + QString::number(port);
    };
    // A server bound to one address can be reached there and nowhere else; for the three wildcard
    // addresses the computer's own interfaces have to be asked.
    if (listening != QHostAddress::Any && listening != QHostAddress::AnyIPv4 && listening != QHostAddress::AnyIPv6)
        return {text(listening)};
    // Where a phone on the network can come from; this computer's own loopback only when there
    // is nothing else.
    QStringList outside;
    QStringList loopback;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!(interface.flags() & QNetworkInterface::IsUp) || !(interface.flags() & QNetworkInterface::IsRunning))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            // Any keeps both families; the two narrower wildcards each drop the other family,
            // because the server does not listen on it.
            if (listening == QHostAddress::AnyIPv4 && address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (listening == QHostAddress::AnyIPv6 && address.protocol() != QAbstractSocket::IPv6Protocol)
                continue;
            (address.isLoopback() ? loopback : outside).append(text(address));
        }
    }
    return outside.isEmpty() ? loopback : outside;
}

// Units step at powers of 1024: 1023 stays "1023 B", 1536 becomes "1.5 KiB" and 1048576 becomes
// "1.0 MiB". GiB gets a second decimal, since a tenth of one is already over 100 MiB.
QString humanBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MiB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 GiB").arg(double(bytes) / (1024.0 * 1024.0 * 1024.0), 0, 'f', 2);
}

} // namespace portal::companion

// Takes the connection over as its child and becomes a child of the companion itself. An empty
// pairing id marks a phone on the code, and that is what the rest of this class and Companion test
// to tell the two kinds apart.
CompanionSession::CompanionSession(portal::Connection *connection, Companion &owner, QString peer, QString pairingId)
    : QObject(&owner)
    , m_owner(owner)
    , m_serial(nextSessionSerial())
    , m_peer(std::move(peer))
    , m_pairingId(std::move(pairingId))
    , m_connection(connection)
{
    connection->setParent(this);
    if (!m_pairingId.isEmpty())
        if (const std::optional<portal::companion::PairedPhone> paired = owner.pairedPhones().find(m_pairingId))
            m_name = paired->name;
    m_reader = std::make_unique<PortalReader>(
        connection, [this](Kind kind, const QByteArray &payload) { onMessage(kind, payload); },
        [this](portal::NetError error) { onClosed(std::move(error)); });
    // Only a phone on the code can ask for a key of its own, and only from a companion that offers it.
    m_reader->setPairingFrames(owner.offersPairingKeys() && m_pairingId.isEmpty());
    // Made before the reader starts, so the first message already finds a feed to answer through.
    m_feed = std::make_unique<portal::FrameFeed>(connection);
    m_reader->start();
    if (!owner.options().style.isEmpty())
        sendStyle(owner.options().style);
}

// A partial file still arriving is removed with its transfer.
CompanionSession::~CompanionSession() = default;

// A snapshot by value: signals and progress callbacks keep it beyond the session, and its serial
// still tells which connection was meant.
ConnectedPhone CompanionSession::phone() const
{
    return {m_serial, m_pairingId, m_name, m_peer};
}

void CompanionSession::sendStyle(const QString &style)
{
    // The owner may ask at any time; without a feed the style is not sent and no line claims that
    // it was.
    if (!m_feed)
        return;
    m_feed->sendFrame(Kind::style, style.toUtf8());
    m_owner.say(QStringLiteral("Sent style %1").arg(style));
}

void CompanionSession::queueSend(quint64 file)
{
    // Offset 0 with no header id means the whole file under a new header. If a pump is already
    // running, it finds this entry on its next turn; a second one would put two files on the
    // connection at once.
    m_outgoing.append({file, 0, {}});
    if (!m_pumping)
        pumpSends();
}

// Queues the part of a file from a byte offset on. No new header goes out for it, so the id of the
// header sent on the earlier connection comes along: the phone's answer is expected under that id.
void CompanionSession::queueRest(quint64 file, qint64 from, const QUuid &headerId)
{
    m_outgoing.append({file, from, headerId});
    if (!m_pumping)
        pumpSends();
}

// Ends the session once, whatever asks first: m_closing turns away later calls, also those that
// its own steps lead to. The order matters: the reader goes first, then the arriving file fails,
// then the companion decides about the outgoing ones, and the link is cancelled after that.
// deleteLater() leaves the object alive for the callers further up the stack, which still return
// through it.
void CompanionSession::close(const QString &reason)
{
    if (m_closing)
        return;
    m_closing = true;
    m_owner.say(QStringLiteral("Closing connection: %1").arg(reason));
    m_reader.reset(); // its pending read must not report the close we cause
    // Last seen as it goes, not only as it came.
    if (!m_pairingId.isEmpty())
        if (const QString error = m_owner.pairedPhones().seen(m_pairingId, QDateTime::currentDateTimeUtc(), m_peer); !error.isEmpty())
            m_owner.say(QStringLiteral("Cannot keep when %1 was last seen: %2").arg(m_name, error));
    // The header is copied out because it goes with the transfer. m_incomingFailed says that
    // listeners were already told of this file's failure, or never heard of its start, so they get
    // no second or stray signal.
    if (m_incoming) {
        const PortalProtocol::Header header = m_incoming->header();
        m_owner.say(QStringLiteral("Failed %1: connection closed").arg(header.name));
        m_incoming.reset();
        if (!m_incomingFailed)
            Q_EMIT m_owner.incomingFailed(header.id, header.name, QStringLiteral("connection closed"));
    }
    // The queue decides what waits for the phone and what fails with this connection.
    QList<quint64> unanswered, unstarted;
    // A file whose sending has begun sits in m_waitingAcks under its header id; one still in line
    // sits in m_outgoing. Both lists are emptied before the companion is called, so nothing it
    // sets off finds old entries here.
    for (const Waiting &waiting : std::exchange(m_waitingAcks, {}))
        unanswered.append(waiting.file);
    for (const Outgoing &item : std::exchange(m_outgoing, {}))
        unstarted.append(item.file);
    m_owner.connectionLost(unanswered, unstarted, phone());
    if (m_feed)
        m_feed->abandon(QStringLiteral("Connection is closed"));
    if (m_connection)
        m_connection->cancel();
    // Emitted while the object is still whole: the companion takes the session out of its list by
    // this pointer, and by the time of the deletion it no longer holds it.
    Q_EMIT finished();
    deleteLater();
}

void CompanionSession::onClosed(portal::NetError error)
{
    if (m_closing)
        return;
    // For a cut that resends, closing is left to sendOne(). It looks up the file's header id in
    // m_waitingAcks, and close() empties that list, so a close from here would lose where the rest
    // belongs.
    auto *switched = qobject_cast<portal::companion::SwitchedConnection *>(m_connection.data());
    if (switched && switched->switchCut()) {
        // A cut file's send ends with an error, and that closes the session once the file is
        // kept for the next connection.
        if (!switched->switchCut()->resend)
            close(switched->switchCut()->reason);
        return;
    }
    m_owner.say(error ? QStringLiteral("Connection closed: %1").arg(*error) : QStringLiteral("Connection closed"));
    close(QStringLiteral("the phone went away"));
}

// Runs the phone's side of a transfer as a small state machine around m_incoming: a header sets
// it, thumbnail and chunks need it, and the end frame takes it away. A frame out of that order
// closes the session. A refused or failed file keeps m_incoming set, so the frames its sender
// already put on the way are swallowed instead of counting as out of order.
void CompanionSession::onMessage(Kind kind, const QByteArray &payload)
{
    switch (kind) {
    case Kind::header: {
        if (m_incoming) {
            close(QStringLiteral("a new header before the end of %1").arg(m_incoming->header().name));
            return;
        }
        const auto header = PortalProtocol::Header::decode(payload);
        if (!header) {
            // A header that cannot be used as a whole may still give its id, and with the id the
            // phone can be told which file was refused. Without one there is nothing to answer to,
            // so the session ends.
            const auto id = PortalProtocol::Header::idOf(payload);
            if (!id) {
                close(QStringLiteral("unreadable header"));
                return;
            }
            // Its sender is told at once instead of waiting for its time-out; what follows of it
            // is dropped.
            const QString idText = PortalProtocol::uuidText(*id);
            m_owner.say(QStringLiteral("Refused %1: unusable header").arg(idText));
            // The refused transfer has the id as its name, size 0 and aspect 1.0. It exists to
            // hold m_incoming, so the frames that follow up to the end frame have something to
            // belong to.
            m_incoming = portal::transfer::IncomingTransfer::refusedWith({*id, idText, 0, 1.0}, QStringLiteral("unusable header"));
            // Set although no incomingFailed goes out: incomingStarted was not emitted for this
            // file either, so a later close() stays silent about it too.
            m_incomingFailed = true;
            if (!m_owner.options().noAck)
                reply(PortalProtocol::Ack{*id, false, std::nullopt});
            return;
        }
        // Stays empty with --discard, so the transfer is given no folder to write in.
        std::optional<portal::transfer::IncomingTransfer::Place> place;
        if (!m_owner.options().discard)
            place = portal::transfer::IncomingTransfer::Place{m_owner.options().inbox, Companion::partialPrefix(), {}};
        m_incoming = std::make_unique<portal::transfer::IncomingTransfer>(*header, place);
        m_lastPercent = -1;
        m_incomingFailed = false;
        m_owner.say(QStringLiteral("Receiving %1 (%2, aspect %3)")
                        .arg(header->name, portal::companion::humanBytes(header->size))
                        .arg(header->aspect, 0, 'g', 4));
        // Emitted before the check for a refusal, so the incomingFailed that may follow refers to
        // a file that listeners already know.
        Q_EMIT m_owner.incomingStarted(header->id, header->name, header->size);
        if (m_incoming->refused()) {
            // Told at once, before the sender spends the time; what follows of it is dropped.
            m_owner.say(QStringLiteral("Refused %1: %2").arg(header->name, m_incoming->error()));
            m_incomingFailed = true;
            Q_EMIT m_owner.incomingFailed(header->id, header->name, m_incoming->error());
            if (!m_owner.options().noAck)
                reply(PortalProtocol::Ack{header->id, false, std::nullopt});
        } else {
            m_incoming->watchForStall(portal::Scheduler::instance(), [this] { incomingStalled(); });
        }
        return;
    }
    case Kind::thumb:
        if (!m_incoming) {
            close(QStringLiteral("a thumbnail without a header"));
            return;
        }
        m_owner.say(QStringLiteral("%1: thumbnail of %2").arg(m_incoming->header().name, portal::companion::humanBytes(payload.size())));
        return;
    case Kind::chunk: {
        if (!m_incoming) {
            close(QStringLiteral("a chunk without a header"));
            return;
        }
        // Just the chunk that turns a good transfer bad is reported. Later chunks of the same file
        // find wasOk false and pass without a line or a signal.
        const bool wasOk = m_incoming->ok();
        m_incoming->write(payload);
        if (wasOk && !m_incoming->ok()) {
            m_owner.say(QStringLiteral("Failed %1: %2").arg(m_incoming->header().name, m_incoming->error()));
            m_incomingFailed = true;
            Q_EMIT m_owner.incomingFailed(m_incoming->header().id, m_incoming->header().name, m_incoming->error());
            return;
        }
        if (m_incoming->ok())
            Q_EMIT m_owner.incomingProgress(m_incoming->header().id, m_incoming->received());
        const qint64 size = m_incoming->header().size;
        // An empty file has no share to compute and counts as complete; the cap at 100 keeps the
        // figure in range if more bytes are counted than the header announced.
        const int percent = size > 0 ? int(std::min<qint64>(100, m_incoming->received() * 100 / size)) : 100;
        // One line for each new ten, not for each chunk. From the starting -1, which divides to 0,
        // a jump to 7 says nothing, 23 prints "23%", 29 is silent again and 31 prints. A file that
        // comes in one chunk goes straight to 100.
        if (m_incoming->ok() && percent / 10 != m_lastPercent / 10) {
            m_lastPercent = percent;
            m_owner.say(QStringLiteral("%1: %2%").arg(m_incoming->header().name).arg(percent));
        }
        return;
    }
    case Kind::end:
        if (!m_incoming) {
            close(QStringLiteral("an end without a header"));
            return;
        }
        finishIncoming();
        return;
    case Kind::ack:
        onAck(payload);
        return;
    case Kind::style:
        m_owner.say(QStringLiteral("Ignored a style from the phone"));
        return;
    case Kind::pair:
        onPairing(payload);
        return;
    }
}

// Two frames from the phone pass through here, told apart by m_pendingPairing. While it is empty
// the frame must be an offer: a key is agreed, proposed to the list under a new id and answered
// with our public key and that id. Once it is set the frame must be the confirmation, and that
// turns this session from one on the code into one of a paired phone.
void CompanionSession::onPairing(const QByteArray &payload)
{
    // The reader lets one through only where it may come; this holds if that ever changes.
    if (!m_owner.offersPairingKeys() || !m_pairingId.isEmpty()) {
        close(QStringLiteral("a pairing frame nobody asked for"));
        return;
    }
    if (!m_pendingPairing.isEmpty()) {
        const auto confirmation = PortalProtocol::PairingConfirmation::decode(payload);
        const std::optional<portal::companion::PairedPhone> phone = m_owner.pairedPhones().find(m_pendingPairing);
        // The proof is made from the agreed key and the id, so a matching one shows that the phone
        // reached the same key. The proposal is looked up again rather than remembered, and the
        // session closes if it has gone from the list in the meantime.
        if (!confirmation || !phone
            || confirmation->proof != PortalProtocol::PairingConfirmation::proofFor(phone->key, phone->id)) {
            close(QStringLiteral("the phone did not confirm the key"));
            return;
        }
        m_reader->setPairingFrames(false); // one exchange per session
        // The session takes its new identity before the companion is told: confirmPairing() emits
        // phonesChanged, and whoever then asks for the connected phones must see this one under
        // its id and name.
        m_pairingId = std::exchange(m_pendingPairing, {});
        m_name = phone->name;
        m_owner.confirmPairing(m_pairingId, m_peer);
        return;
    }
    const auto offer = PortalProtocol::PairingOffer::decode(payload);
    if (!offer) {
        close(QStringLiteral("unreadable pairing frame"));
        return;
    }
    // The key pair is made for this one offer. Failing to generate it, to agree on a key or to get
    // an id all end the same way, before anything is proposed or sent.
    const std::optional<PortalProtocol::ExchangeKey> ours = PortalProtocol::ExchangeKey::generate();
    const std::optional<QByteArray> key = ours ? ours->pairingKey(offer->publicKey, false) : std::nullopt;
    const QString id = PortalProtocol::newPairingId();
    if (!key || id.isEmpty()) {
        close(QStringLiteral("no key could be agreed with the phone"));
        return;
    }
    // A name any phone chose: nothing in it may hide or reorder what a person reads.
    QString name = portal::text::withHiddenReplaced(offer->name, QChar(u'\uFFFD')).simplified();
    // Simplifying also strips outer blanks, so a name made of spaces alone ends up empty and takes
    // the fallback.
    if (name.isEmpty())
        name = QStringLiteral("Teléfono");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Known before the phone learns it has a key, so its first handshake with it finds it here.
    m_owner.pairedPhones().propose({id, name, *key, now, now});
    // Marks the next pairing frame as the confirmation. The session still counts as one on the
    // code until that arrives, because m_pairingId is still empty.
    m_pendingPairing = id;
    m_owner.say(QStringLiteral("Agreed on a key with %1 (%2); waiting for it to confirm").arg(name, m_peer));
    if (m_feed)
        m_feed->sendFrame(Kind::pair, PortalProtocol::PairingAnswer{ours->publicKey(), id}.encode());
}

void CompanionSession::finishIncoming()
{
    // Moved out first, so the session is ready for the next header on whichever path this returns,
    // and the transfer is destroyed when the function ends.
    std::unique_ptr<portal::transfer::IncomingTransfer> incoming = std::move(m_incoming);
    const PortalProtocol::Header header = incoming->header();
    if (incoming->refused())
        return; // answered at its header
    // Taken and cleared in one step: a file that failed during its chunks was already announced as
    // failed and must not be announced again below.
    const bool toldFailed = std::exchange(m_incomingFailed, false);
    std::optional<QString> saved;
    if (m_owner.options().ackFail) {
        incoming.reset(); // removes the partial file
        m_owner.say(QStringLiteral("Refused %1 (--ack-fail)").arg(header.name));
        Q_EMIT m_owner.incomingFailed(header.id, header.name, QStringLiteral("refused (--ack-fail)"));
    } else {
        // Durable (data, name and folder entry) before the acknowledgement below says it is kept.
        saved = incoming->keep(portal::files::safeName(header.name, portal::files::companionNames));
        // With --discard the transfer still goes through keep() and the phone gets a normal
        // acknowledgement, but incomingKept is not emitted, since there is no file to point to.
        if (saved && m_owner.options().discard) {
            m_owner.say(QStringLiteral("Discarded %1 (%2 received, --discard)").arg(header.name, portal::companion::humanBytes(incoming->received())));
        } else if (saved) {
            m_owner.say(QStringLiteral("Saved %1 as %2").arg(header.name, *saved));
            Q_EMIT m_owner.incomingKept(header.id, *saved, QDir(m_owner.options().inbox).filePath(*saved), incoming->received());
        } else {
            m_owner.say(QStringLiteral("Failed %1: %2").arg(header.name, incoming->error()));
            if (!toldFailed)
                Q_EMIT m_owner.incomingFailed(header.id, header.name, incoming->error());
        }
    }
    // The answer follows from saved alone: it has a value when keep() succeeded, and stays empty
    // after a failure or with --ack-fail, which the phone sees as a refusal.
    if (!m_owner.options().noAck)
        reply(PortalProtocol::Ack{header.id, saved.has_value(), saved});
}

// Its partial file and room are gone already; it fails as a transfer refused at its header does,
// and what else comes of it is dropped.
void CompanionSession::incomingStalled()
{
    const PortalProtocol::Header header = m_incoming->header();
    m_owner.say(QStringLiteral("Failed %1: %2").arg(header.name, m_incoming->error()));
    // The flag stays true afterwards, so neither finishIncoming() nor close() reports this file a
    // second time. m_incoming itself is left in place for the frames still to come.
    if (!std::exchange(m_incomingFailed, true))
        Q_EMIT m_owner.incomingFailed(header.id, header.name, m_incoming->error());
    if (!m_owner.options().noAck)
        reply(PortalProtocol::Ack{header.id, false, std::nullopt});
}

void CompanionSession::reply(const PortalProtocol::Ack &ack)
{
    if (m_feed)
        m_feed->sendFrame(Kind::ack, ack.encode());
}

void CompanionSession::onAck(const QByteArray &payload)
{
    const auto ack = PortalProtocol::Ack::decode(payload);
    if (!ack) {
        close(QStringLiteral("unreadable acknowledgement"));
        return;
    }
    // Taking the entry out means close() no longer counts the file as unanswered. For an id that
    // is not waiting this gives an empty entry, and the line then shows the id in place of a file
    // name.
    const Waiting waiting = m_waitingAcks.take(ack->id);
    const QString what = waiting.path.isEmpty() ? PortalProtocol::uuidText(ack->id) : QFileInfo(waiting.path).fileName();
    m_owner.acknowledged(waiting.file, what, ack->ok, ack->savedAs, phone());
}

// Sends the queued files one after another, each to the end of its last frame before the next
// begins; it does not wait for acknowledgements. The session can be deleted while this is
// suspended, so after the co_await the guard is checked before a member is touched.
QCoro::Task<> CompanionSession::pumpSends()
{
    QPointer<CompanionSession> self(this);
    m_pumping = true;
    while (self && !m_outgoing.isEmpty()) {
        // From here the file is in neither list until sendOne() enters it in m_waitingAcks. No
        // co_await stands between the two, so the file is not missing from both while this
        // coroutine is suspended.
        const Outgoing next = m_outgoing.takeFirst();
        QCoro::Task<bool> task = sendOne(next.file, next.from, next.restOf);
        const bool sent = co_await task;
        if (!self)
            co_return;
        // A file that cannot be opened does not stop the ones behind it. The loop gives up when
        // the connection is gone or closing, because close() has then dealt with what was left.
        if (!sent && (!m_connection || m_closing))
            break;
    }
    if (self)
        m_pumping = false;
}

// Sends one file, or its rest, and returns when its last frame has left or the sending has failed.
// True lets the pump go on; false ends it only together with a lost connection. A file that turns
// out to be unusable is finished in the queue here, so it does not come up again on the next
// connection.
QCoro::Task<bool> CompanionSession::sendOne(quint64 file, qint64 from, QUuid restOf)
{
    QPointer<CompanionSession> self(this);
    const std::optional<portal::companion::QueuedFile> queued = m_owner.queuedFile(file);
    if (!queued)
        co_return true; // taken out of the queue while it waited its turn
    const QString path = queued->path;
    // Half of a file that has changed since would reach the phone as neither version.
    if (const QString changed = portal::companion::SendQueue::changedSince(*queued); !changed.isEmpty()) {
        m_owner.unsendable(file, changed, phone());
        co_return true;
    }
    QString error;
    std::optional<portal::files::ByteSource> source = portal::files::ByteSource::open(path, &error);
    if (!source) {
        m_owner.unsendable(file, error, phone());
        co_return false;
    }
    if (!m_feed || m_closing)
        co_return false;
    const QString name = QFileInfo(path).fileName();
    const bool rest = from > 0;
    auto ended = std::make_shared<TransferEnded::State>();
    if (rest) {
        m_owner.say(QStringLiteral("Sending the rest of %1 from byte %2, without a header").arg(name).arg(from));
        // Entered before the frames are handed over, so an acknowledgement or a close always finds
        // the file. The key is the earlier header's id, since no header goes out this time.
        m_waitingAcks.insert(restOf, {file, path});
        m_feed->sendRest(*source, from, TransferEnded::completion(ended));
    } else {
        // Named locals rather than structured bindings or awaited temporaries: GCC 12 mishandles
        // those inside coroutines.
        const portal::thumbnail::TransferPicture picture = portal::thumbnail::transferPictureOf(path);
        // A fresh id for each whole send: the acknowledgement names it, and m_waitingAcks leads
        // from it back to the file in the queue.
        const PortalProtocol::Header header{QUuid::createUuid(), name, source->size(), picture.aspect};
        const auto json = header.encode();
        if (!json)
            co_return false;
        const ConnectedPhone to = phone();
        m_owner.say(QStringLiteral("Sending %1 (%2) to %3").arg(name, portal::companion::humanBytes(header.size), lineName(to)));
        m_waitingAcks.insert(header.id, {file, path});
        Q_EMIT m_owner.outgoingStarted(path, header.size, to);
        // The progress callback belongs to the feed and holds nothing of the session: it captures
        // the companion through a guarded pointer, and the file id and the phone by value.
        QPointer<Companion> owner(&m_owner);
        m_feed->sendTransfer(*json, picture.jpeg, *source, TransferEnded::completion(ended),
                             [owner, file, to](qint64 handed) {
                                 if (owner)
                                     owner->sendProgress(file, handed, to);
                             });
    }
    TransferEnded transferEnded(ended);
    // Suspends until the feed reports the end. The session may be closed or deleted meanwhile,
    // hence the check of self before the members are used again.
    const portal::NetError sendError = co_await transferEnded;
    if (!self)
        co_return false;
    if (sendError) {
        auto *switched = qobject_cast<portal::companion::SwitchedConnection *>(m_connection.data());
        if (switched && switched->switchCut() && switched->switchCut()->resend) {
            // The close leaves it and the files after it in the queue for the next connection.
            const portal::companion::SwitchCut cut = *switched->switchCut();
            if (cut.restFrom > 0) {
                // The map is keyed by header id, so the file's id has to be searched for by value.
                // This comes before close() because that empties the map and hands the file back
                // to the queue; the next connection picks both up in attach().
                for (auto it = m_waitingAcks.cbegin(); it != m_waitingAcks.cend(); ++it)
                    if (it->file == file)
                        m_owner.keepRest(file, cut.restFrom, it.key());
            }
            if (cut.restFrom > 0)
                close(QStringLiteral("%1 in %2 at byte %3").arg(cut.reason, name).arg(cut.restFrom));
            else
                close(QStringLiteral("%1 in %2, %3").arg(cut.reason, name, switched->isClean() ? QStringLiteral("closed cleanly") : QStringLiteral("cut")));
            co_return false;
        }
        // The feed reports a source it could not go on reading with one fixed text, which is
        // replaced here by words that fit a file.
        const QString why = *sendError == portal::FrameFeed::unreadableSource() ? QStringLiteral("the file changed while sending")
                                                                                : *sendError;
        // Its end is told by the phone's refusal, or by the close that ends the connection.
        m_owner.say(QStringLiteral("Failed to send %1: %2").arg(name, why));
        co_return false;
    }
    if (rest) {
        m_owner.say(QStringLiteral("Sent the rest of %1").arg(name));
        // A stitched file is the switch's own fault, for the phone to refuse; sent whole again it
        // would be cut again, for ever.
        m_owner.unsendable(file, QStringLiteral("only its rest was sent, without a header (--cut-after-chunks)"), phone());
    } else
        m_owner.say(QStringLiteral("Sent %1, waiting for the phone").arg(name));
    // Sent means just that the last frame has left. A whole file stays in m_waitingAcks and in the
    // queue until onAck() or close() settles it.
    co_return true;
}

// Members are set up from m_options, as the parameter has been moved from. The output stream is
// held by reference and must outlive the companion. Who may connect is decided in the three
// functions given to the server further down, which ask m_guesses, and in the key lookup, which
// asks the list of paired phones.
Companion::Companion(CompanionOptions options, QTextStream &out, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_out(out)
    , m_server(PortalProtocol::parameters(m_options.code))
    , m_guesses(portal::Scheduler::instance())
    , m_drops(portal::Scheduler::instance(), [this](const QString &line) { say(line); })
    , m_phones(m_options.phonesFile)
    , m_queue(m_options.queueFile)
    , m_switches(m_options.switches)
{
    // A phone that paired names its own key; forgetting it refuses the key from that moment.
    m_server.setKeyLookup([this](const QByteArray &identity) -> std::optional<QByteArray> {
        // The answer is looked up afresh for each handshake, so a pairing or a forgotten phone
        // counts from the next one on. A companion that does not offer keys accepts none, even for
        // phones still on its list.
        if (!offersPairingKeys())
            return std::nullopt;
        const std::optional<QString> id = PortalProtocol::pairingIdOf(identity);
        const std::optional<portal::companion::PairedPhone> phone = id ? m_phones.find(*id) : std::nullopt;
        if (!phone)
            return std::nullopt;
        return phone->key;
    });
    connect(&m_server, &portal::TlsServer::connectionReady, this, &Companion::onConnection);
    connect(&m_server, &portal::TlsServer::handshakeFailed, this, &Companion::onHandshakeFailed);
    m_server.setAdmission([this](const QHostAddress &address) { return m_guesses.admits(address); });
    // A phone that connected before is counted by its own address, so strangers sharing its /64
    // cannot take its handshake slots either.
    m_server.setGrouping([this](const QHostAddress &address) { return m_guesses.groupOf(address); });
    m_server.setKnown([this](const QHostAddress &address) { return m_guesses.knows(address); });
    connect(&m_server, &portal::TlsServer::acceptPaused, this, [this](const QString &error) {
        say(QStringLiteral("Not accepting connections for now: %1; trying again every %2 s").arg(error).arg(portal::TlsServer::acceptPauseSeconds));
    });
    connect(&m_server, &portal::TlsServer::acceptResumed, this, [this] { say(QStringLiteral("Accepting connections again")); });
    // What the command line sends is one action, after what an earlier run left.
    QStringList given;
    // Paths that are not files are named and skipped; the others become one job. It names no
    // phone, so attach() gives it to the first phone that connects.
    for (const QString &path : std::as_const(m_options.sendFiles)) {
        if (QFileInfo(path).isFile())
            given.append(path);
        else
            say(QStringLiteral("Cannot send %1: not a file").arg(path));
    }
    if (!given.isEmpty()) {
        m_queue.add(given);
        keepQueue();
    }
}

void Companion::onHandshakeFailed(const QString &peer, const portal::LinkError &error, const QHostAddress &address)
{
    // Only a handshake that failed after the client proposed a key points at the code. The rest
    // (closed or silent before that, or given up for others) are told briefly: a flood of them
    // must not bury the lines that matter.
    if (error.reason != portal::LinkError::Reason::HandshakeRefused) {
        // These failures are not counted by m_guesses: no key was tried, so they say nothing about
        // someone guessing the code.
        m_drops.add(peer, m_guesses.groupOf(address), error.detail);
        return;
    }
    say(QStringLiteral("Refused %1: %2 (wrong code?)").arg(peer, error.detail));
    using Limit = portal::companion::GuessLimit;
    // Most calls for a failure end here with no pause. When one comes back it has just begun,
    // either for the one group of addresses that failed too often or for new phones in general,
    // and the line says which.
    const std::optional<Limit::Pause> pause = m_guesses.failed(address);
    if (!pause)
        return;
    if (pause->scope == Limit::Pause::Scope::group) {
        say(QStringLiteral("Refusing %1 for %2 s: %3 failed handshakes within a minute (a phone with a mistyped code, or someone guessing it)")
                .arg(pause->group)
                .arg(pause->seconds)
                .arg(Limit::failuresPerRound));
    } else {
        say(QStringLiteral("Refusing new phones for %1 s: %2 failed handshakes within %3 minutes from %4 addresses (someone may be guessing the code); phones that connected before still can")
                .arg(pause->seconds)
                .arg(Limit::budget)
                .arg(Limit::budgetWindow / 60)
                .arg(pause->groups));
    }
}

Companion::~Companion() = default;

bool Companion::start()
{
    say(QStringLiteral("Code: %1").arg(m_options.code));
    if (!m_options.codeNote.isEmpty())
        say(m_options.codeNote);
    if (!m_phones.loadError().isEmpty())
        say(QStringLiteral("Cannot read the paired phones (%1): they must pair again").arg(m_phones.loadError()));
    else if (!m_phones.phones().isEmpty())
        say(QStringLiteral("Paired phones: %1").arg(m_phones.phones().size()));
    if (!m_queue.loadError().isEmpty())
        say(QStringLiteral("Cannot read the files waiting to be sent (%1): they must be sent again").arg(m_queue.loadError()));
    // Before the count below and before listening: files whose phone can no longer come are
    // finished first, so the number shown is of files that can still go out.
    dropOrphans();
    if (const qsizetype waiting = m_queue.files().size(); waiting > 0)
        say(QStringLiteral("Files waiting to be sent: %1").arg(waiting));
    return listen();
}

// Can be called again after a failure, for example once the port is free. The failure fields are
// cleared on success and listeningChanged is emitted either way, so a reader of the state sees the
// latest attempt; while already listening it does nothing.
bool Companion::listen()
{
    if (listening())
        return true;
    if (!m_server.listen(m_options.listenAddress, m_options.port)) {
        m_listenFailed = true;
        // A taken port is kept apart from other errors, so that it can be told from them without
        // reading the error text.
        m_portTaken = m_server.serverError() == QAbstractSocket::AddressInUseError;
        m_listenError = m_server.errorString();
        say(QStringLiteral("Cannot listen on port %1: %2").arg(m_options.port).arg(m_listenError));
        Q_EMIT listeningChanged();
        return false;
    }
    m_listenFailed = false;
    m_portTaken = false;
    m_listenError.clear();
    say(QStringLiteral("Listening on port %1").arg(m_server.serverPort()));
    say(QStringLiteral("Reachable at %1").arg(portal::companion::reachableAt(m_options.listenAddress, m_server.serverPort()).join(QStringLiteral(", "))));
    say(QStringLiteral("Saving received files in %1").arg(m_options.inbox));
    // What a crash or a kill left of files arriving then; a quit removes its own.
    portal::files::removeStaleFiles(m_options.inbox, partialPrefix(),
                                    QDateTime::currentDateTime().addSecs(-staleSeconds));
    // Comes after listening because the record carries the server's port. The signals are
    // connected and the text entry is set before publish(), so the record starts out complete and
    // its result is not missed.
    if (m_options.discovery) {
        m_publisher = new portal::ServicePublisher(this);
        connect(m_publisher, &portal::ServicePublisher::published, this, [this](const QString &name) {
            say(QStringLiteral("Advertised as \"%1\" (%2)").arg(name, QLatin1String(PortalProtocol::serviceType)));
        });
        connect(m_publisher, &portal::ServicePublisher::failed, this, [this](const portal::LinkError &error) {
            // The layer's text already says what failed and why.
            say(error.detail + QStringLiteral(" (phones on this network cannot find this computer)"));
        });
        // Phones that speak pairing keys ask for one only where the record says they may.
        if (offersPairingKeys())
            m_publisher->setTxt({QLatin1String(PortalProtocol::pairingTxtKey) + u'=' + QLatin1String(PortalProtocol::pairingTxtValue)});
        m_publisher->publish(m_options.name, QLatin1String(PortalProtocol::serviceType), m_server.serverPort());
    } else {
        say(QStringLiteral("Discovery off"));
    }
    say(QStringLiteral("Waiting for the phone"));
    Q_EMIT listeningChanged();
    return true;
}

bool Companion::listening() const
{
    return m_server.serverPort() != 0;
}

quint16 Companion::port() const
{
    return m_server.serverPort();
}

void Companion::say(const QString &line)
{
    // Lines quote names and texts a phone chose: one line each, and no escape sequences reach
    // the terminal.
    m_out << portal::text::escapedForLine(line) << Qt::endl;
}

// Follows a completed handshake: the address is noted as a good one, room is made, the test
// switches may wrap or drop the connection, and attach() gives it a session. The success counts
// even if the cap then turns the phone away, because the phone did prove that it has a key.
void Companion::onConnection(portal::TlsConnection *connection)
{
    const QHostAddress address = connection->peerAddress();
    m_guesses.succeeded(address);
    const QString peer = portal::peerAddressText(address);
    if (!makeRoomFor(connection, peer))
        return;
    // Read before wrap(), which takes the connection and may give nothing back.
    const QByteArray identity = connection->pskIdentity();
    portal::Connection *used = m_switches.wrap(connection);
    if (!used) {
        say(QStringLiteral("Dropped connection %1 (--drop-first)").arg(m_switches.dropped()));
        return;
    }
    // A phone that used the code has no pairing id in its identity; the empty string that replaces
    // it is the mark for "on the code" from here on.
    const std::optional<QString> pairing = PortalProtocol::pairingIdOf(identity);
    m_admitted.append({attach(used, peer, pairing.value_or(QString())), portal::peerGroup(address), identity});
}

// Asks the cap whether the new connection may stay and carries out the answer: refuse it, close
// older connections of the same phone, or close others to give a paired phone its place. False
// means that the connection has already been cancelled and must not be used by the caller.
bool Companion::makeRoomFor(portal::TlsConnection *connection, const QString &peer)
{
    using Cap = portal::companion::SessionCap;
    m_admitted.removeIf([](const Admitted &admitted) { return !admitted.session; });
    QList<Cap::Held> held;
    // Each id is the index in m_admitted, and the decision names sessions by it. That holds
    // because deleted sessions were removed just before and the list is not touched again until
    // the pointers are copied out.
    for (qsizetype i = 0; i < m_admitted.size(); ++i)
        held.append({int(i), m_admitted.at(i).group, m_admitted.at(i).identity});
    const Cap::Decision decision = Cap::decide(held, portal::peerGroup(connection->peerAddress()), connection->pskIdentity());
    if (!decision.admitted) {
        say(QStringLiteral("Closed %1 at once: %2").arg(peer, decision.refusal));
        // No session has taken this connection over, so it is disposed of here.
        connection->cancel();
        connection->deleteLater();
        return false;
    }
    // Closed by pointer, not index: each close changes the lists.
    QList<QPointer<CompanionSession>> replaced, displaced;
    for (const int id : decision.replaced)
        replaced.append(m_admitted.at(id).session);
    for (const int id : decision.displaced)
        displaced.append(m_admitted.at(id).session);
    for (const auto &session : std::as_const(replaced))
        if (session)
            session->close(QStringLiteral("the same phone connected again"));
    for (const auto &session : std::as_const(displaced))
        if (session)
            session->close(QStringLiteral("a paired phone needed its place (%1 phones at once at most)").arg(Cap::maxSessions));
    return true;
}

CompanionSession *Companion::attach(portal::Connection *connection, const QString &peer, const QString &pairingId)
{
    // A phone whose confirmation was lost with its link confirms by coming back with the key.
    if (!pairingId.isEmpty() && m_phones.isPending(pairingId))
        confirmPairing(pairingId, peer);
    // Looked up after a possible confirmation above. An id that is not in the list counts as none:
    // the phone is announced without a name and gets a session on the code.
    const std::optional<portal::companion::PairedPhone> phone = pairingId.isEmpty() ? std::nullopt : m_phones.find(pairingId);
    if (phone) {
        say(QStringLiteral("Phone connected: %1, with its own key").arg(phone->name));
        if (const QString error = m_phones.seen(pairingId, QDateTime::currentDateTimeUtc(), peer); !error.isEmpty())
            say(QStringLiteral("Cannot keep when %1 was last seen: %2").arg(phone->name, error));
    } else {
        say(QStringLiteral("Phone connected"));
    }
    auto *session = new CompanionSession(connection, *this, peer, phone ? pairingId : QString());
    m_sessions.append(session);
    // Runs inside close(), so m_sessions shrinks while the caller is still at work. That is why
    // loops that close sessions go over a copy of the list.
    connect(session, &CompanionSession::finished, this, [this, session] {
        m_sessions.removeAll(session);
        Q_EMIT phonesChanged();
    });
    Q_EMIT phonesChanged();
    // The slot is emptied by whichever connection comes next, even if the file has left the queue.
    // Assigning the file here keeps the search below from queueing it whole as well, and queueing
    // it first makes it the first thing sent.
    if (const std::optional<Rest> rest = std::exchange(m_rest, std::nullopt); rest && m_queue.find(rest->file)) {
        m_assigned.insert(rest->file, session->serial());
        session->queueRest(rest->file, rest->from, rest->headerId);
    }
    // What waits for this phone, or for whichever comes first, goes on where it stopped.
    QList<quint64> waiting;
    // Skips files that are on another session, tied to a connection, or meant for another paired
    // phone. A session on the code has an empty id, so it gets just the files that name no phone.
    for (const portal::companion::QueuedFile &file : m_queue.files())
        if (!m_assigned.contains(file.id) && !file.thisConnection && (file.phone.isEmpty() || file.phone == session->pairingId()))
            waiting.append(file.id);
    // Several waiting files can belong to one job, which is announced once: with 5 files and 3
    // done the line reads "3 done, 2 to go". This has to come before assign(), which marks jobs as
    // started; afterwards a job that never began would look like a resumed one.
    QList<quint64> told;
    for (const quint64 id : std::as_const(waiting)) {
        const portal::companion::QueuedFile file = *m_queue.find(id);
        const std::optional<portal::companion::SendJob> job = m_queue.job(file.job);
        if (!job || !job->started || told.contains(job->id))
            continue;
        told.append(job->id);
        say(job->files == 1 ? QStringLiteral("Resuming the send of %1").arg(QFileInfo(file.path).fileName())
                            : QStringLiteral("Resuming a send of %1 files: %2 done, %3 to go").arg(job->files).arg(job->done()).arg(job->files - job->done()));
        Q_EMIT jobResumed(*job);
    }
    assign(session, waiting);
    return session;
}

QStringList Companion::phones() const
{
    QStringList addresses;
    for (const auto &session : m_sessions)
        if (session)
            addresses.append(session->peer());
    return addresses;
}

QList<ConnectedPhone> Companion::connectedPhones() const
{
    QList<ConnectedPhone> connected;
    for (const auto &session : m_sessions)
        if (session)
            connected.append(session->phone());
    return connected;
}

QList<ListedPhone> Companion::listedPhones() const
{
    const QList<ConnectedPhone> connected = connectedPhones();
    QList<ListedPhone> listed;
    for (const portal::companion::PairedPhone &phone : m_phones.phones()) {
        // The loop over connections has no break, so the last match stands. attach() appends
        // sessions, and that makes the last one the newest.
        ListedPhone entry{phone.id, phone.name, phone.paired, phone.lastSeen, std::nullopt};
        // A phone that came back before its old connection was seen to go has two: the newest is it.
        for (const ConnectedPhone &connection : connected)
            if (connection.pairingId == phone.id)
                entry.connection = connection;
        listed.append(entry);
    }
    // Phones on the code have no entry in the paired list, so they follow it with nothing but
    // their connection filled in.
    for (const ConnectedPhone &connection : connected)
        if (connection.pairingId.isEmpty())
            listed.append({{}, {}, {}, {}, connection});
    return listed;
}

QStringList Companion::reachableAt() const
{
    if (m_server.serverPort() == 0)
        return {};
    return portal::companion::reachableAt(m_options.listenAddress, m_server.serverPort());
}

void Companion::keepRest(quint64 file, qint64 restFrom, const QUuid &headerId)
{
    // One slot: a newer rest replaces an older one. attach() takes it for the next connection.
    m_rest = Rest{file, restFrom, headerId};
}

void Companion::keepQueue()
{
    const QString error = m_queue.save();
    // An error that repeats is told once. A save that works stores an empty text here, so the same
    // error is told again if it comes back later.
    if (!error.isEmpty() && error != m_queueError)
        say(QStringLiteral("Cannot keep the files waiting to be sent (%1): they are lost if the companion stops").arg(error));
    m_queueError = error;
    Q_EMIT queueChanged();
}

// Works in two passes. First the files are bound, marked and saved, then they are handed to the
// session, because queueSend() may start sending at once and come back into this class. The second
// pass checks the assignment again, so a file that was finished or taken out in between is not
// queued.
void Companion::assign(CompanionSession *session, const QList<quint64> &files)
{
    if (files.isEmpty())
        return;
    for (const quint64 id : files) {
        const std::optional<portal::companion::QueuedFile> file = m_queue.find(id);
        if (!file)
            continue;
        // Once a job's files go to a paired phone they are for that phone, not for whoever is next.
        if (file->phone.isEmpty() && !file->thisConnection && !session->pairingId().isEmpty())
            m_queue.bind(id, session->pairingId());
        m_queue.markStarted(file->job);
        m_assigned.insert(id, session->serial());
    }
    keepQueue();
    for (const quint64 id : files)
        if (m_assigned.value(id) == session->serial())
            session->queueSend(id);
}

void Companion::sendProgress(quint64 file, qint64 handed, const ConnectedPhone &to)
{
    const std::optional<portal::companion::QueuedFile> queued = m_queue.find(file);
    if (!queued)
        return;
    Q_EMIT outgoingProgress(queued->path, handed, to);
    m_moving.insert(file, handed);
    // The job's figure is the bytes of its finished files plus what has been handed over of those
    // still open, including files already sent but not yet acknowledged. With 5000 done, 2000
    // unacknowledged and 300 of the current one it reports 7300.
    if (const std::optional<portal::companion::SendJob> job = m_queue.job(queued->job)) {
        qint64 bytes = job->doneBytes;
        for (auto it = m_moving.cbegin(); it != m_moving.cend(); ++it)
            if (const std::optional<portal::companion::QueuedFile> moving = m_queue.find(it.key()); moving && moving->job == job->id)
                bytes += it.value();
        Q_EMIT jobProgress(*job, bytes);
    }
}

// Files leave the queue through here, whether kept, refused, unsendable or removed. A second call
// for the same file finds nothing and returns, so its listeners hear one outcome. A caller that
// has already printed its own line leaves the last argument out.
void Companion::finishQueued(quint64 id, bool kept, const QString &detail, const ConnectedPhone &phone, const QString &line)
{
    // A copy, because finish() takes the entry out and the path is still needed for the signal.
    const std::optional<portal::companion::QueuedFile> file = m_queue.find(id);
    if (!file)
        return;
    m_assigned.remove(id);
    m_moving.remove(id);
    const std::optional<portal::companion::SendJob> job = m_queue.finish(id, kept);
    // Out of the queue on disk before anyone is told, so a crash after the word never sends it again.
    keepQueue();
    if (!line.isEmpty())
        say(line);
    Q_EMIT outgoingFinished(file->path, kept, detail, phone);
    if (!job)
        return;
    Q_EMIT jobProgress(*job, job->doneBytes);
    if (!job->finished())
        return;
    // A job of one file has already had its line; the summary is for jobs of several.
    if (job->files > 1) {
        if (job->failed == 0)
            say(QStringLiteral("Sent %1 files to the phone").arg(job->files));
        else
            say(QStringLiteral("Sent %1 of %2 files to the phone; %3 could not be sent").arg(job->kept).arg(job->files).arg(job->failed));
    }
    Q_EMIT jobFinished(*job);
}

// Settles a file by the phone's answer. The detail passed on is the name it was saved under when
// it was kept, and the reason when it was refused.
void Companion::acknowledged(quint64 file, const QString &name, bool kept, const std::optional<QString> &savedAs, const ConnectedPhone &phone)
{
    const QString line = kept ? QStringLiteral("Phone kept %1%2").arg(name, savedAs ? QStringLiteral(" as ") + *savedAs : QString())
                              : QStringLiteral("Phone refused %1").arg(name);
    // Not ours (any more): taken out of the queue while on its way, or nothing we sent.
    if (!m_queue.find(file)) {
        say(line);
        return;
    }
    finishQueued(file, kept, kept ? savedAs.value_or(QString()) : QStringLiteral("the phone refused it"), phone, line);
}

void Companion::unsendable(quint64 id, const QString &why, const ConnectedPhone &phone)
{
    const std::optional<portal::companion::QueuedFile> file = m_queue.find(id);
    if (!file)
        return;
    say(QStringLiteral("Not sending %1: %2").arg(file->path, why));
    finishQueued(id, false, why, phone);
}

// Decides what becomes of a closed session's files. Those that can find their phone again just
// lose their assignment, and that is enough for attach() to pick them up later; the others are
// finished as failed.
void Companion::connectionLost(const QList<quint64> &unanswered, const QList<quint64> &unstarted, const ConnectedPhone &phone)
{
    int waiting = 0;
    for (const QList<quint64> *list : {&unanswered, &unstarted}) {
        for (const quint64 id : *list) {
            const std::optional<portal::companion::QueuedFile> file = m_queue.find(id);
            // A file that was settled or given to another session since is no longer this
            // connection's to decide on.
            if (!file || m_assigned.value(id) != phone.session)
                continue;
            m_assigned.remove(id);
            // Takes its partly sent bytes out of the sum that sendProgress() makes for the job.
            m_moving.remove(id);
            // A phone on the code chosen by hand cannot be found again, and a forgotten one must
            // not be: their files end here rather than go to whoever is next.
            if (file->thisConnection || (!file->phone.isEmpty() && !m_phones.find(file->phone))) {
                say(list == &unanswered ? QStringLiteral("No acknowledgement for %1: connection closed").arg(file->path)
                                        : QStringLiteral("Not sent %1: connection closed").arg(file->path));
                finishQueued(id, false, QStringLiteral("connection closed"), phone);
            } else {
                ++waiting;
            }
        }
    }
    if (waiting > 0)
        say(QStringLiteral("%1 %2 for %3 to connect again").arg(waiting).arg(waiting == 1 ? QStringLiteral("file waits") : QStringLiteral("files wait"),
                                                                      phone.pairingId.isEmpty() ? QStringLiteral("a phone") : phone.name));
}

void Companion::dropOrphans()
{
    QList<quint64> orphans;
    // Assigned files are left alone: their session is still there, and connectionLost() decides
    // about them when it closes. The ids are collected first because finishing a file changes the
    // list being read.
    for (const portal::companion::QueuedFile &file : m_queue.files())
        if (!m_assigned.contains(file.id) && (file.thisConnection || (!file.phone.isEmpty() && !m_phones.find(file.phone))))
            orphans.append(file.id);
    for (const quint64 id : std::as_const(orphans)) {
        const portal::companion::QueuedFile file = *m_queue.find(id);
        const QString why = file.thisConnection ? QStringLiteral("the phone on the code it was for is gone") : QStringLiteral("the phone it was for was forgotten");
        say(QStringLiteral("Not sending %1: %2").arg(file.path, why));
        finishQueued(id, false, why, {});
    }
}

// Takes a file out wherever it stands. One still in line is passed over when sendOne() does not
// find it. One on its way is not stopped: its frames go on, and the phone's answer then gets a
// line but no signal.
bool Companion::removeQueued(quint64 id)
{
    const std::optional<portal::companion::QueuedFile> file = m_queue.find(id);
    if (!file)
        return false;
    say(QStringLiteral("Not sending %1: taken out of the queue").arg(file->path));
    // Found through the assignment, which finishQueued() deletes, so this comes first. For a file
    // that no session has, it stays empty.
    ConnectedPhone to;
    for (const auto &session : std::as_const(m_sessions))
        if (session && session->serial() == m_assigned.value(id))
            to = session->phone();
    finishQueued(id, false, QStringLiteral("taken out of the queue"), to);
    return true;
}

void Companion::clearQueue()
{
    QList<quint64> ids;
    for (const portal::companion::QueuedFile &file : m_queue.files())
        ids.append(file.id);
    for (const quint64 id : std::as_const(ids))
        removeQueued(id);
}

// Puts a new code in force at the server, announces it and keeps it where a code file is in use.
// Open connections are not touched, which lets confirmPairing() use this while the phone that just
// paired stays connected; newCode() closes the ones on the code itself.
void Companion::replaceCode(const QString &why)
{
    m_options.code = portal::companion::randomCode(m_options.code);
    m_server.setParameters(PortalProtocol::parameters(m_options.code));
    say(QStringLiteral("Code: %1").arg(m_options.code));
    Q_EMIT codeChanged(m_options.code);
    if (m_options.codeFile.isEmpty()) {
        say(QStringLiteral("New code for this run only (the code was given at start); %1").arg(why));
    } else if (const QString error = portal::companion::keepCode(m_options.codeFile, m_options.code); !error.isEmpty()) {
        say(QStringLiteral("New code, but it could not be kept (%1): it holds until the companion stops; %2").arg(error, why));
    } else {
        say(QStringLiteral("New code kept in %1; %2").arg(m_options.codeFile, why));
    }
}

void Companion::newCode()
{
    replaceCode(QStringLiteral("phones on the code must pair again"));
    // Phones with keys of their own do not depend on the code.
    const QList<QPointer<CompanionSession>> sessions = m_sessions;
    // Goes over a copy, since each close() removes its session from m_sessions before it returns.
    for (const auto &session : sessions)
        if (session && session->pairingId().isEmpty())
            session->close(QStringLiteral("a new code: the phone must pair again"));
}

// Reached from the confirmation frame and from a reconnect with the new key. Just the first of
// them finds the pairing pending, so the code is replaced once for each phone that pairs.
void Companion::confirmPairing(const QString &id, const QString &peer)
{
    const std::optional<portal::companion::PairedPhone> phone = m_phones.find(id);
    if (!phone || !m_phones.isPending(id))
        return;
    if (const QString error = m_phones.confirm(id); !error.isEmpty())
        say(QStringLiteral("Paired with %1, but its key could not be kept (%2): it must pair again after this run").arg(phone->name, error));
    else
        say(QStringLiteral("Paired with %1 (%2): it connects with its own key from now on").arg(phone->name, peer));
    Q_EMIT phonesChanged();
    replaceCode(QStringLiteral("the old one was used to pair %1").arg(phone->name));
}

void Companion::forgetPhone(const QString &id)
{
    const std::optional<portal::companion::PairedPhone> phone = m_phones.find(id);
    if (!phone)
        return;
    // Forgotten before its sessions are closed: connectionLost() then no longer finds the phone
    // and ends its files instead of leaving them to wait. Files that were on no session are caught
    // by dropOrphans() afterwards.
    if (const QString error = m_phones.forget(id); !error.isEmpty())
        say(QStringLiteral("Forgot %1 for this run, but the list could not be kept (%2)").arg(phone->name, error));
    else
        say(QStringLiteral("Forgot %1: it must pair again with the code").arg(phone->name));
    const QList<QPointer<CompanionSession>> sessions = m_sessions;
    for (const auto &session : sessions)
        if (session && session->pairingId() == id)
            session->close(QStringLiteral("%1 was forgotten").arg(phone->name));
    dropOrphans();
    Q_EMIT phonesChanged();
}

QStringList Companion::knownStyles()
{
    return {QStringLiteral("flash"), QStringLiteral("comet"), QStringLiteral("vortex"), QStringLiteral("iris")};
}

void Companion::sendStyle(const QString &style)
{
    // Kept even with nobody connected, because each new session sends the style it finds here.
    m_options.style = style;
    if (m_sessions.isEmpty())
        say(QStringLiteral("No phone connected; style %1 will be sent when one connects").arg(style));
    for (const auto &session : std::as_const(m_sessions))
        if (session)
            session->sendStyle(style);
}

Companion::SendResult Companion::sendFile(const QString &path, const std::optional<ConnectedPhone> &to)
{
    return sendFiles({path}, to);
}

// Queues the paths as one job and picks the phone: the one asked for, or the single one connected,
// or none yet, in which case the job waits. Paths that are not files fail one by one without
// holding back the rest. With several phones and no choice made, nothing is queued.
Companion::SendResult Companion::sendFiles(const QStringList &paths, const std::optional<ConnectedPhone> &to)
{
    const ConnectedPhone asked = to.value_or(ConnectedPhone{});
    QStringList files;
    for (const QString &path : paths) {
        if (QFileInfo(path).isFile()) {
            files.append(path);
            continue;
        }
        say(QStringLiteral("Cannot send %1: not a file").arg(path));
        Q_EMIT outgoingFinished(path, false, QStringLiteral("not a file"), asked);
    }
    if (files.isEmpty())
        return SendResult::notAFile;
    const QString what = files.size() == 1 ? QFileInfo(files.constFirst()).fileName() : QStringLiteral("%1 files").arg(files.size());
    // A refusal reports each file as finished, so a caller that follows paths by signal gets an
    // end for each one it handed in.
    const auto refuse = [&](const QString &line, const QString &detail) {
        say(line);
        for (const QString &path : std::as_const(files))
            Q_EMIT outgoingFinished(path, false, detail, asked);
    };
    QList<CompanionSession *> live;
    for (const auto &session : std::as_const(m_sessions))
        if (session)
            live.append(session);
    CompanionSession *target = nullptr;
    if (to) {
        // Matched by session serial, so a phone that has reconnected since it was chosen counts as
        // gone.
        for (CompanionSession *session : std::as_const(live))
            if (session->serial() == to->session)
                target = session;
        if (!target) {
            refuse(QStringLiteral("Cannot send %1: %2 is no longer connected").arg(what, lineName(*to)),
                   QStringLiteral("the phone is no longer connected"));
            return SendResult::phoneGone;
        }
    } else if (live.size() == 1) {
        target = live.constFirst();
    } else if (!live.isEmpty()) {
        // Not the newest connection: that may well be someone else's phone.
        refuse(QStringLiteral("Not sending %1: %2 phones are connected and none was chosen").arg(what).arg(live.size()),
               QStringLiteral("several phones are connected and none was chosen"));
        return SendResult::notChosen;
    }
    // A paired phone is found again by its key; a phone on the code only while its connection
    // lasts, which matters where it was told from others.
    const QString phone = target ? target->pairingId() : QString();
    // Three cases: a paired target gives its id, so the job waits for that phone; a chosen phone
    // on the code ties the job to its connection; a phone on the code that was simply the only one
    // leaves the job free to go to the next phone if the link breaks.
    const quint64 jobId = m_queue.add(files, phone, to && phone.isEmpty());
    QList<quint64> ids;
    for (const portal::companion::QueuedFile &file : m_queue.files())
        if (file.job == jobId)
            ids.append(file.id);
    // Saved and announced before assign() can start the sending, so the job is on record and known
    // to listeners before its first progress.
    keepQueue();
    if (const std::optional<portal::companion::SendJob> job = m_queue.job(jobId))
        Q_EMIT jobQueued(*job);
    if (!target) {
        say(QStringLiteral("No phone connected; %1 will be sent to the first phone that connects").arg(what));
        return SendResult::held;
    }
    assign(target, ids);
    return SendResult::queued;
}
