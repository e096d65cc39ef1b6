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
    struct State {
        std::optional<portal::NetError> outcome;
        std::coroutine_handle<> waiting;
    };
    explicit TransferEnded(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    bool await_ready() const { return m_state->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { m_state->waiting = handle; }
    portal::NetError await_resume() const { return *m_state->outcome; }

    // The completion to give the feed; it always runs later, from the event loop.
    static portal::SendCompletion completion(const std::shared_ptr<State> &state)
    {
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
    const auto text = [port](const QHostAddress &address) {
        return (address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']'
                                                                     : address.toString())
            + u':' + QString::number(port);
    };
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
            if (listening == QHostAddress::AnyIPv4 && address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (listening == QHostAddress::AnyIPv6 && address.protocol() != QAbstractSocket::IPv6Protocol)
                continue;
            (address.isLoopback() ? loopback : outside).append(text(address));
        }
    }
    return outside.isEmpty() ? loopback : outside;
}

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
    m_feed = std::make_unique<portal::FrameFeed>(connection);
    m_reader->start();
    if (!owner.options().style.isEmpty())
        sendStyle(owner.options().style);
}

// A partial file still arriving is removed with its transfer.
CompanionSession::~CompanionSession() = default;

ConnectedPhone CompanionSession::phone() const
{
    return {m_serial, m_pairingId, m_name, m_peer};
}

void CompanionSession::sendStyle(const QString &style)
{
    if (!m_feed)
        return;
    m_feed->sendFrame(Kind::style, style.toUtf8());
    m_owner.say(QStringLiteral("Sent style %1").arg(style));
}

void CompanionSession::queueSend(const QString &path)
{
    m_outgoing.append({path, 0});
    if (!m_pumping)
        pumpSends();
}

void CompanionSession::queueRest(const QString &path, qint64 from)
{
    m_outgoing.append({path, from});
    if (!m_pumping)
        pumpSends();
}

void CompanionSession::close(const QString &reason)
{
    if (m_closing)
        return;
    m_closing = true;
    m_owner.say(QStringLiteral("Closing connection: %1").arg(reason));
    m_reader.reset(); // its pending read must not report the close we cause
    // Last seen as it goes, not only as it came.
    if (!m_pairingId.isEmpty())
        if (const QString error = m_owner.pairedPhones().seen(m_pairingId, QDateTime::currentDateTimeUtc()); !error.isEmpty())
            m_owner.say(QStringLiteral("Cannot keep when %1 was last seen: %2").arg(m_name, error));
    if (m_incoming) {
        const PortalProtocol::Header header = m_incoming->header();
        m_owner.say(QStringLiteral("Failed %1: connection closed").arg(header.name));
        m_incoming.reset();
        if (!m_incomingFailed)
            Q_EMIT m_owner.incomingFailed(header.id, header.name, QStringLiteral("connection closed"));
    }
    const ConnectedPhone phone = this->phone();
    for (const QString &path : std::exchange(m_waitingAcks, {})) {
        m_owner.say(QStringLiteral("No acknowledgement for %1: connection closed").arg(path));
        Q_EMIT m_owner.outgoingFinished(path, false, QStringLiteral("connection closed"), phone);
    }
    // Files meant for this phone that never started: they were for it, not for whoever is next.
    for (const Outgoing &item : std::exchange(m_outgoing, {})) {
        m_owner.say(QStringLiteral("Not sent %1: connection closed").arg(item.path));
        Q_EMIT m_owner.outgoingFinished(item.path, false, QStringLiteral("connection closed"), phone);
    }
    if (m_feed)
        m_feed->abandon(QStringLiteral("Connection is closed"));
    if (m_connection)
        m_connection->cancel();
    Q_EMIT finished();
    deleteLater();
}

void CompanionSession::onClosed(portal::NetError error)
{
    if (m_closing)
        return;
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
            close(QStringLiteral("unreadable header"));
            return;
        }
        std::optional<portal::transfer::IncomingTransfer::Place> place;
        if (!m_owner.options().discard)
            place = portal::transfer::IncomingTransfer::Place{m_owner.options().inbox, Companion::partialPrefix(), {}};
        m_incoming = std::make_unique<portal::transfer::IncomingTransfer>(*header, place);
        m_lastPercent = -1;
        m_incomingFailed = false;
        m_owner.say(QStringLiteral("Receiving %1 (%2, aspect %3)")
                        .arg(header->name, portal::companion::humanBytes(header->size))
                        .arg(header->aspect, 0, 'g', 4));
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
        const int percent = size > 0 ? int(std::min<qint64>(100, m_incoming->received() * 100 / size)) : 100;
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
        if (!confirmation || !phone
            || confirmation->proof != PortalProtocol::PairingConfirmation::proofFor(phone->key, phone->id)) {
            close(QStringLiteral("the phone did not confirm the key"));
            return;
        }
        m_reader->setPairingFrames(false); // one exchange per session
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
    const std::optional<PortalProtocol::ExchangeKey> ours = PortalProtocol::ExchangeKey::generate();
    const std::optional<QByteArray> key = ours ? ours->pairingKey(offer->publicKey, false) : std::nullopt;
    const QString id = PortalProtocol::newPairingId();
    if (!key || id.isEmpty()) {
        close(QStringLiteral("no key could be agreed with the phone"));
        return;
    }
    // A name any phone chose: nothing in it may hide or reorder what a person reads.
    QString name = portal::text::withHiddenReplaced(offer->name, QChar(u'\uFFFD')).simplified();
    if (name.isEmpty())
        name = QStringLiteral("Teléfono");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Known before the phone learns it has a key, so its first handshake with it finds it here.
    m_owner.pairedPhones().propose({id, name, *key, now, now});
    m_pendingPairing = id;
    m_owner.say(QStringLiteral("Agreed on a key with %1 (%2); waiting for it to confirm").arg(name, m_peer));
    if (m_feed)
        m_feed->sendFrame(Kind::pair, PortalProtocol::PairingAnswer{ours->publicKey(), id}.encode());
}

void CompanionSession::finishIncoming()
{
    std::unique_ptr<portal::transfer::IncomingTransfer> incoming = std::move(m_incoming);
    const PortalProtocol::Header header = incoming->header();
    if (incoming->refused())
        return; // answered at its header
    const bool toldFailed = std::exchange(m_incomingFailed, false);
    std::optional<QString> saved;
    if (m_owner.options().ackFail) {
        incoming.reset(); // removes the partial file
        m_owner.say(QStringLiteral("Refused %1 (--ack-fail)").arg(header.name));
        Q_EMIT m_owner.incomingFailed(header.id, header.name, QStringLiteral("refused (--ack-fail)"));
    } else {
        // Durable (data, name and folder entry) before the acknowledgement below says it is kept.
        saved = incoming->keep(portal::files::safeName(header.name, portal::files::companionNames));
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
    if (!m_owner.options().noAck)
        reply(PortalProtocol::Ack{header.id, saved.has_value(), saved});
}

// Its partial file and room are gone already; it fails as a transfer refused at its header does,
// and what else comes of it is dropped.
void CompanionSession::incomingStalled()
{
    const PortalProtocol::Header header = m_incoming->header();
    m_owner.say(QStringLiteral("Failed %1: %2").arg(header.name, m_incoming->error()));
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
    const QString path = m_waitingAcks.take(ack->id);
    const QString what = path.isEmpty() ? PortalProtocol::uuidText(ack->id) : QFileInfo(path).fileName();
    if (ack->ok)
        m_owner.say(QStringLiteral("Phone kept %1%2").arg(what, ack->savedAs ? QStringLiteral(" as ") + *ack->savedAs : QString()));
    else
        m_owner.say(QStringLiteral("Phone refused %1").arg(what));
    if (!path.isEmpty())
        Q_EMIT m_owner.outgoingFinished(path, ack->ok, ack->ok ? ack->savedAs.value_or(QString()) : QStringLiteral("the phone refused it"), phone());
}

QCoro::Task<> CompanionSession::pumpSends()
{
    QPointer<CompanionSession> self(this);
    m_pumping = true;
    while (self && !m_outgoing.isEmpty()) {
        const Outgoing next = m_outgoing.takeFirst();
        QCoro::Task<bool> task = sendOne(next.path, next.from);
        const bool sent = co_await task;
        if (!self)
            co_return;
        if (!sent && (!m_connection || m_closing))
            break;
    }
    if (self)
        m_pumping = false;
}

QCoro::Task<bool> CompanionSession::sendOne(QString path, qint64 from)
{
    QPointer<CompanionSession> self(this);
    QString error;
    std::optional<portal::files::ByteSource> source = portal::files::ByteSource::open(path, &error);
    if (!source) {
        m_owner.say(QStringLiteral("Cannot send %1: %2").arg(path, error));
        Q_EMIT m_owner.outgoingFinished(path, false, error, phone());
        co_return false;
    }
    if (!m_feed || m_closing)
        co_return false;
    const QString name = QFileInfo(path).fileName();
    const bool rest = from > 0;
    auto ended = std::make_shared<TransferEnded::State>();
    if (rest) {
        m_owner.say(QStringLiteral("Sending the rest of %1 from byte %2, without a header").arg(name).arg(from));
        m_feed->sendRest(*source, from, TransferEnded::completion(ended));
    } else {
        // Named locals rather than structured bindings or awaited temporaries: GCC 12 mishandles
        // those inside coroutines.
        const portal::thumbnail::TransferPicture picture = portal::thumbnail::transferPictureOf(path);
        const PortalProtocol::Header header{QUuid::createUuid(), name, source->size(), picture.aspect};
        const auto json = header.encode();
        if (!json)
            co_return false;
        const ConnectedPhone to = phone();
        m_owner.say(QStringLiteral("Sending %1 (%2) to %3").arg(name, portal::companion::humanBytes(header.size), lineName(to)));
        m_waitingAcks.insert(header.id, path);
        Q_EMIT m_owner.outgoingStarted(path, header.size, to);
        QPointer<Companion> owner(&m_owner);
        m_feed->sendTransfer(*json, picture.jpeg, *source, TransferEnded::completion(ended),
                             [owner, path, to](qint64 handed) {
                                 if (owner)
                                     Q_EMIT owner->outgoingProgress(path, handed, to);
                             });
    }
    TransferEnded transferEnded(ended);
    const portal::NetError sendError = co_await transferEnded;
    if (!self)
        co_return false;
    if (sendError) {
        auto *switched = qobject_cast<portal::companion::SwitchedConnection *>(m_connection.data());
        if (switched && switched->switchCut() && switched->switchCut()->resend) {
            const portal::companion::SwitchCut cut = *switched->switchCut();
            m_waitingAcks.remove(m_waitingAcks.key(path));
            QStringList files;
            if (cut.restFrom == 0)
                files.append(path);
            for (const Outgoing &item : std::exchange(m_outgoing, {}))
                files.append(item.path);
            m_owner.keepForNextConnection(cut.restFrom > 0 ? path : QString(), cut.restFrom, files);
            if (cut.restFrom > 0)
                close(QStringLiteral("%1 in %2 at byte %3").arg(cut.reason, name).arg(cut.restFrom));
            else
                close(QStringLiteral("%1 in %2, %3").arg(cut.reason, name, switched->isClean() ? QStringLiteral("closed cleanly") : QStringLiteral("cut")));
            co_return false;
        }
        const QString why = *sendError == portal::FrameFeed::unreadableSource() ? QStringLiteral("the file changed while sending")
                                                                                : *sendError;
        // Its end is told by the phone's refusal, or by the close that ends the connection.
        m_owner.say(QStringLiteral("Failed to send %1: %2").arg(name, why));
        co_return false;
    }
    if (rest)
        m_owner.say(QStringLiteral("Sent the rest of %1").arg(name));
    else
        m_owner.say(QStringLiteral("Sent %1, waiting for the phone").arg(name));
    co_return true;
}

Companion::Companion(CompanionOptions options, QTextStream &out, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_out(out)
    , m_server(PortalProtocol::parameters(m_options.code))
    , m_guesses(portal::Scheduler::instance())
    , m_drops(portal::Scheduler::instance(), [this](const QString &line) { say(line); })
    , m_phones(m_options.phonesFile)
    , m_pendingFiles(m_options.sendFiles)
    , m_switches(m_options.switches)
{
    // A phone that paired names its own key; forgetting it refuses the key from that moment.
    m_server.setKeyLookup([this](const QByteArray &identity) -> std::optional<QByteArray> {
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
}

void Companion::onHandshakeFailed(const QString &peer, const portal::LinkError &error, const QHostAddress &address)
{
    // Only a handshake that failed after the client proposed a key points at the code. The rest
    // (closed or silent before that, or given up for others) are told briefly: a flood of them
    // must not bury the lines that matter.
    if (error.reason != portal::LinkError::Reason::HandshakeRefused) {
        m_drops.add(peer, m_guesses.groupOf(address), error.detail);
        return;
    }
    say(QStringLiteral("Refused %1: %2 (wrong code?)").arg(peer, error.detail));
    using Limit = portal::companion::GuessLimit;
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
    return listen();
}

bool Companion::listen()
{
    if (listening())
        return true;
    if (!m_server.listen(m_options.listenAddress, m_options.port)) {
        m_listenFailed = true;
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

void Companion::onConnection(portal::TlsConnection *connection)
{
    const QHostAddress address = connection->peerAddress();
    m_guesses.succeeded(address);
    const QString peer = portal::peerAddressText(address);
    if (!makeRoomFor(connection, peer))
        return;
    const QByteArray identity = connection->pskIdentity();
    portal::Connection *used = m_switches.wrap(connection);
    if (!used) {
        say(QStringLiteral("Dropped connection %1 (--drop-first)").arg(m_switches.dropped()));
        return;
    }
    const std::optional<QString> pairing = PortalProtocol::pairingIdOf(identity);
    m_admitted.append({attach(used, peer, pairing.value_or(QString())), portal::peerGroup(address), identity});
}

bool Companion::makeRoomFor(portal::TlsConnection *connection, const QString &peer)
{
    using Cap = portal::companion::SessionCap;
    m_admitted.removeIf([](const Admitted &admitted) { return !admitted.session; });
    QList<Cap::Held> held;
    for (qsizetype i = 0; i < m_admitted.size(); ++i)
        held.append({int(i), m_admitted.at(i).group, m_admitted.at(i).identity});
    const Cap::Decision decision = Cap::decide(held, portal::peerGroup(connection->peerAddress()), connection->pskIdentity());
    if (!decision.admitted) {
        say(QStringLiteral("Closed %1 at once: %2").arg(peer, decision.refusal));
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
    const std::optional<portal::companion::PairedPhone> phone = pairingId.isEmpty() ? std::nullopt : m_phones.find(pairingId);
    if (phone) {
        say(QStringLiteral("Phone connected: %1, with its own key").arg(phone->name));
        if (const QString error = m_phones.seen(pairingId, QDateTime::currentDateTimeUtc()); !error.isEmpty())
            say(QStringLiteral("Cannot keep when %1 was last seen: %2").arg(phone->name, error));
    } else {
        say(QStringLiteral("Phone connected"));
    }
    auto *session = new CompanionSession(connection, *this, peer, phone ? pairingId : QString());
    m_sessions.append(session);
    connect(session, &CompanionSession::finished, this, [this, session] {
        m_sessions.removeAll(session);
        Q_EMIT phonesChanged();
    });
    Q_EMIT phonesChanged();
    if (!m_restPath.isEmpty())
        session->queueRest(std::exchange(m_restPath, {}), m_restFrom);
    for (const QString &path : std::exchange(m_pendingFiles, {}))
        session->queueSend(path);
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
        ListedPhone entry{phone.id, phone.name, phone.paired, phone.lastSeen, std::nullopt};
        // A phone that came back before its old connection was seen to go has two: the newest is it.
        for (const ConnectedPhone &connection : connected)
            if (connection.pairingId == phone.id)
                entry.connection = connection;
        listed.append(entry);
    }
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

void Companion::keepForNextConnection(const QString &restPath, qint64 restFrom, const QStringList &files)
{
    m_restPath = restPath;
    m_restFrom = restFrom;
    m_pendingFiles = files + m_pendingFiles;
}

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
    for (const auto &session : sessions)
        if (session && session->pairingId().isEmpty())
            session->close(QStringLiteral("a new code: the phone must pair again"));
}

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
    if (const QString error = m_phones.forget(id); !error.isEmpty())
        say(QStringLiteral("Forgot %1 for this run, but the list could not be kept (%2)").arg(phone->name, error));
    else
        say(QStringLiteral("Forgot %1: it must pair again with the code").arg(phone->name));
    const QList<QPointer<CompanionSession>> sessions = m_sessions;
    for (const auto &session : sessions)
        if (session && session->pairingId() == id)
            session->close(QStringLiteral("%1 was forgotten").arg(phone->name));
    Q_EMIT phonesChanged();
}

QStringList Companion::knownStyles()
{
    return {QStringLiteral("flash"), QStringLiteral("comet"), QStringLiteral("vortex"), QStringLiteral("iris")};
}

void Companion::sendStyle(const QString &style)
{
    m_options.style = style;
    if (m_sessions.isEmpty())
        say(QStringLiteral("No phone connected; style %1 will be sent when one connects").arg(style));
    for (const auto &session : std::as_const(m_sessions))
        if (session)
            session->sendStyle(style);
}

Companion::SendResult Companion::sendFile(const QString &path, const std::optional<ConnectedPhone> &to)
{
    const ConnectedPhone asked = to.value_or(ConnectedPhone{});
    if (!QFileInfo(path).isFile()) {
        say(QStringLiteral("Cannot send %1: not a file").arg(path));
        Q_EMIT outgoingFinished(path, false, QStringLiteral("not a file"), asked);
        return SendResult::notAFile;
    }
    const QString name = QFileInfo(path).fileName();
    QList<CompanionSession *> live;
    for (const auto &session : std::as_const(m_sessions))
        if (session)
            live.append(session);
    CompanionSession *target = nullptr;
    if (to) {
        for (CompanionSession *session : std::as_const(live))
            if (session->serial() == to->session)
                target = session;
        if (!target) {
            say(QStringLiteral("Cannot send %1: %2 is no longer connected").arg(name, lineName(*to)));
            Q_EMIT outgoingFinished(path, false, QStringLiteral("the phone is no longer connected"), asked);
            return SendResult::phoneGone;
        }
    } else if (live.size() == 1) {
        target = live.constFirst();
    } else if (live.isEmpty()) {
        m_pendingFiles.append(path);
        say(QStringLiteral("No phone connected; %1 will be sent to the first phone that connects").arg(name));
        return SendResult::held;
    } else {
        // Not the newest connection: that may well be someone else's phone.
        say(QStringLiteral("Not sending %1: %2 phones are connected and none was chosen").arg(name).arg(live.size()));
        Q_EMIT outgoingFinished(path, false, QStringLiteral("several phones are connected and none was chosen"), asked);
        return SendResult::notChosen;
    }
    target->queueSend(path);
    return SendResult::queued;
}
