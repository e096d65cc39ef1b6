#include "Companion.h"

#include "CompanionCode.h"
#include "HeifImage.h"
#include "PairingKey.h"
#include "Scheduler.h"
#include "ServiceDiscovery.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <coroutine>

using PortalProtocol::Kind;

namespace {

// Outgoing frames wait while more than this is queued on the socket, so sending a large file
// holds only a bounded part of it in memory.
constexpr qint64 sendWindow = 4 * 1024 * 1024;

// Resumes once the connection has drained below the window, failed, or gone away.
struct Drained {
    QPointer<portal::Connection> connection;
    bool await_ready() const
    {
        return !connection || connection->state() != portal::Connection::State::Ready
               || connection->pendingWriteBytes() <= sendWindow;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto resumed = std::make_shared<bool>(false);
        auto contexts = std::make_shared<QList<QMetaObject::Connection>>();
        auto resume = [handle, resumed, contexts, c = connection] {
            if (*resumed)
                return;
            if (c && c->state() == portal::Connection::State::Ready && c->pendingWriteBytes() > sendWindow)
                return;
            *resumed = true;
            for (const auto &ctx : std::as_const(*contexts))
                QObject::disconnect(ctx);
            // Resume from the event loop, not from inside the socket's own signal: the task goes
            // on writing, which the socket must not see re-entrantly.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        contexts->append(QObject::connect(connection, &portal::Connection::drained, connection, resume));
        contexts->append(QObject::connect(connection, &portal::Connection::stateChanged, connection, resume));
        contexts->append(QObject::connect(connection, &QObject::destroyed, resume));
    }
    void await_resume() const {}
};

// Resumes when one send's completion has run.
struct SendDone {
    QPointer<portal::Connection> connection;
    QByteArray data;
    portal::NetError error{};
    bool await_ready() const { return !connection; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        connection->send(std::move(data), [this, handle](portal::NetError e) {
            error = std::move(e);
            handle.resume();
        });
    }
    portal::NetError await_resume() { return connection ? error : portal::NetError(QStringLiteral("connection gone")); }
};

} // namespace

namespace portal::companion {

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

std::pair<double, QByteArray> pictureOf(const QString &path)
{
    QImage image;
    QSize shown;
    if (portal::heif::isHeifFile(path)) {
        // A phone's own format, which Qt's readers do not know; libheif applies its orientation.
        image = portal::heif::read(path, [&shown](QSize size) {
            shown = size;
            return std::max(size.width(), size.height()) > 512 ? size.scaled(512, 512, Qt::KeepAspectRatio) : size;
        });
    } else {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        if (!reader.canRead())
            return {1.0, {}};
        const QSize stored = reader.size();
        // Scaled decoding: the JPEG reader then decodes at a reduced scale directly. The scaling
        // applies before the orientation is, so it is given in the stored orientation.
        if (stored.isValid() && std::max(stored.width(), stored.height()) > 512)
            reader.setScaledSize(stored.scaled(512, 512, Qt::KeepAspectRatio));
        image = reader.read();
        shown = stored.isValid() ? stored : image.size();
        if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
            shown.transpose();
    }
    if (image.isNull() || image.height() == 0)
        return {1.0, {}};
    const double aspect = shown.height() > 0 ? double(shown.width()) / double(shown.height()) : 1.0;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(70);
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
        jpeg.clear();
    return {aspect, jpeg};
}

} // namespace portal::companion

CompanionSession::CompanionSession(portal::Connection *connection, Companion &owner)
    : QObject(&owner)
    , m_owner(owner)
    , m_connection(connection)
{
    connection->setParent(this);
    m_reader = std::make_unique<PortalReader>(
        connection, [this](Kind kind, const QByteArray &payload) { onMessage(kind, payload); },
        [this](portal::NetError error) { onClosed(std::move(error)); });
    m_reader->start();
    m_cut = owner.takeCut();
    if (!owner.options().style.isEmpty())
        sendStyle(owner.options().style);
}

CompanionSession::~CompanionSession() = default;

void CompanionSession::sendStyle(const QString &style)
{
    if (!m_connection)
        return;
    m_connection->send(PortalProtocol::frame(Kind::style, style.toUtf8()), {});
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

void CompanionSession::close(const QString &reason, bool graceful)
{
    if (m_closing)
        return;
    m_closing = true;
    m_owner.say(QStringLiteral("Closing connection: %1").arg(reason));
    m_reader.reset(); // its pending read must not report the close we cause
    if (m_incoming) {
        m_owner.say(QStringLiteral("Failed %1: connection closed").arg(m_incoming->header().name));
        m_incoming.reset();
    }
    for (const QString &path : std::as_const(m_waitingAcks))
        m_owner.say(QStringLiteral("No acknowledgement for %1: connection closed").arg(path));
    m_waitingAcks.clear();
    auto *tls = qobject_cast<portal::TlsConnection *>(m_connection.data());
    if (graceful && tls)
        tls->closeGracefully();
    else if (m_connection)
        m_connection->cancel();
    Q_EMIT finished();
    deleteLater();
}

void CompanionSession::onClosed(portal::NetError error)
{
    if (m_closing)
        return;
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
        m_incoming = std::make_unique<IncomingFile>(m_owner.options().inbox, *header, !m_owner.options().discard);
        m_lastPercent = -1;
        m_owner.say(QStringLiteral("Receiving %1 (%2, aspect %3)")
                        .arg(header->name, portal::companion::humanBytes(header->size))
                        .arg(header->aspect, 0, 'g', 4));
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
        m_incoming->write(payload);
        const qint64 size = m_incoming->header().size;
        const int percent = size > 0 ? int(std::min<qint64>(100, m_incoming->received() * 100 / size)) : 100;
        if (percent / 10 != m_lastPercent / 10) {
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
    }
}

void CompanionSession::finishIncoming()
{
    std::unique_ptr<IncomingFile> incoming = std::move(m_incoming);
    const PortalProtocol::Header header = incoming->header();
    std::optional<QString> saved;
    if (m_owner.options().ackFail) {
        incoming.reset(); // discards the temporary file
        m_owner.say(QStringLiteral("Refused %1 (--ack-fail)").arg(header.name));
    } else {
        saved = incoming->finish();
        if (saved && m_owner.options().discard)
            m_owner.say(QStringLiteral("Discarded %1 (%2 received, --discard)").arg(header.name, portal::companion::humanBytes(incoming->received())));
        else if (saved)
            m_owner.say(QStringLiteral("Saved %1 as %2").arg(header.name, *saved));
        else
            m_owner.say(QStringLiteral("Failed %1: %2").arg(header.name, incoming->error()));
    }
    ++m_transfers;
    const bool closeNow = m_owner.options().closeAfter > 0 && m_transfers >= m_owner.options().closeAfter;
    if (m_owner.options().noAck || !m_connection) {
        if (closeNow)
            close(QStringLiteral("--close-after reached"));
        return;
    }
    const PortalProtocol::Ack ack{header.id, saved.has_value(), saved};
    QPointer<CompanionSession> self(this);
    // With --close-after, the acknowledgement reaches the phone before the connection closes.
    m_connection->send(PortalProtocol::frame(Kind::ack, ack.encode()), [self, closeNow](portal::NetError) {
        if (self && closeNow)
            self->close(QStringLiteral("--close-after reached"));
    });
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
        if (!sent && !m_connection)
            break;
    }
    if (self)
        m_pumping = false;
}

QCoro::Task<bool> CompanionSession::sendOne(QString path, qint64 from)
{
    QPointer<CompanionSession> self(this);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        m_owner.say(QStringLiteral("Cannot send %1: %2").arg(path, file.errorString()));
        co_return false;
    }
    // Named locals rather than structured bindings or awaited temporaries: GCC 12 mishandles
    // those inside coroutines.
    const std::pair<double, QByteArray> picture = portal::companion::pictureOf(path);
    const PortalProtocol::Header header{QUuid::createUuid(), QFileInfo(path).fileName(), file.size(), picture.first};
    const auto json = header.encode();
    if (!json || !m_connection)
        co_return false;
    const bool rest = from > 0;
    if (rest) {
        m_owner.say(QStringLiteral("Sending the rest of %1 from byte %2, without a header").arg(header.name).arg(from));
    } else {
        m_owner.say(QStringLiteral("Sending %1 (%2)").arg(header.name, portal::companion::humanBytes(header.size)));
        m_waitingAcks.insert(header.id, path);
        QCoro::Task<bool> headerSent = sendFrame(PortalProtocol::frame(Kind::header, *json));
        const bool headerWhole = co_await headerSent;
        if (!self)
            co_return false;
        QCoro::Task<bool> thumbSent = sendFrame(PortalProtocol::frame(Kind::thumb, picture.second));
        const bool thumbWhole = headerWhole && co_await thumbSent;
        if (!self)
            co_return false;
        if (!thumbWhole) {
            cutWhole(path);
            co_return false;
        }
    }
    const int cutAfter = rest ? 0 : m_owner.options().cutAfterChunks;
    qint64 sent = from;
    int chunks = 0;
    int lastPercent = -1;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(PortalProtocol::chunkSize);
        if (chunk.isEmpty())
            break;
        sent += chunk.size();
        if (++chunks == cutAfter && !file.atEnd()) {
            // The cut comes once the chunk has left, so the phone holds a transfer half received.
            SendDone chunkSent{m_connection.data(), PortalProtocol::frame(Kind::chunk, chunk)};
            const portal::NetError chunkError = co_await chunkSent;
            if (!self)
                co_return false;
            if (!chunkError) {
                cut(path, sent);
                co_return false;
            }
        } else {
            QCoro::Task<bool> chunkSent = sendFrame(PortalProtocol::frame(Kind::chunk, chunk));
            const bool whole = co_await chunkSent;
            if (!self)
                co_return false;
            if (!whole) {
                cutWhole(path);
                co_return false;
            }
        }
        const int percent = int(sent * 100 / std::max<qint64>(1, header.size));
        if (percent / 10 != lastPercent / 10) {
            lastPercent = percent;
            m_owner.say(QStringLiteral("%1: sent %2%").arg(header.name).arg(percent));
        }
        Drained drained{m_connection.data()};
        co_await drained;
        if (!self)
            co_return false;
        if (!m_connection || m_connection->state() != portal::Connection::State::Ready) {
            m_owner.say(QStringLiteral("Failed to send %1: connection lost").arg(header.name));
            co_return false;
        }
    }
    const QByteArray endFrame = PortalProtocol::frame(Kind::end, {});
    if (m_cut && m_cut->bytes < endFrame.size()) {
        QCoro::Task<bool> endCut = sendFrame(endFrame);
        co_await endCut;
        if (self)
            cutWhole(path);
        co_return false;
    }
    if (m_cut)
        m_cut->bytes -= endFrame.size();
    SendDone endSent{m_connection.data(), endFrame};
    const portal::NetError error = co_await endSent;
    if (!self)
        co_return false;
    if (error || sent != header.size) {
        m_owner.say(QStringLiteral("Failed to send %1: %2").arg(header.name, error.value_or(QStringLiteral("the file changed while sending"))));
        co_return false;
    }
    if (rest)
        m_owner.say(QStringLiteral("Sent the rest of %1").arg(header.name));
    else
        m_owner.say(QStringLiteral("Sent %1, waiting for the phone").arg(header.name));
    co_return true;
}

QCoro::Task<bool> CompanionSession::sendFrame(QByteArray frame)
{
    QPointer<CompanionSession> self(this);
    if (!m_connection)
        co_return false;
    if (!m_cut || frame.size() < m_cut->bytes) {
        if (m_cut)
            m_cut->bytes -= frame.size();
        if (!frame.isEmpty())
            m_connection->send(std::move(frame), {});
        co_return true;
    }
    // The part that fits leaves first, so the peer really holds a frame cut at that byte.
    SendDone partSent{m_connection.data(), frame.first(m_cut->bytes)};
    co_await partSent;
    if (self)
        m_cut->bytes = 0;
    co_return false;
}

void CompanionSession::cutWhole(const QString &path)
{
    QStringList files{path};
    for (const Outgoing &item : std::exchange(m_outgoing, {}))
        files.append(item.path);
    m_waitingAcks.remove(m_waitingAcks.key(path));
    m_owner.keepForNextConnection({}, 0, files);
    const bool clean = m_cut && m_cut->clean;
    close(QStringLiteral("--cut-at reached in %1, %2").arg(QFileInfo(path).fileName(), clean ? QStringLiteral("closed cleanly") : QStringLiteral("cut")), clean);
}

void CompanionSession::cut(const QString &path, qint64 from)
{
    QStringList files;
    for (const Outgoing &item : std::exchange(m_outgoing, {}))
        files.append(item.path);
    m_waitingAcks.remove(m_waitingAcks.key(path));
    m_owner.keepForNextConnection(path, from, files);
    close(QStringLiteral("--cut-after-chunks reached in %1 at byte %2").arg(QFileInfo(path).fileName()).arg(from));
}

Companion::Companion(CompanionOptions options, QTextStream &out, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_out(out)
    , m_server(PortalProtocol::parameters(m_options.code))
    , m_guesses(portal::Scheduler::instance())
    , m_pendingFiles(m_options.sendFiles)
{
    connect(&m_server, &portal::TlsServer::connectionReady, this, &Companion::onConnection);
    connect(&m_server, &portal::TlsServer::handshakeFailed, this, &Companion::onHandshakeFailed);
    m_server.setAdmission([this](const QHostAddress &address) { return m_guesses.admits(address); });
}

void Companion::onHandshakeFailed(const QString &peer, const portal::LinkError &error, const QHostAddress &address)
{
    // Only a handshake that failed points at the code; a phone that went quiet does not.
    const bool mismatch = error.reason == portal::LinkError::Reason::HandshakeRefused;
    say(QStringLiteral("Refused %1: %2%3").arg(peer, error.detail, mismatch ? QStringLiteral(" (wrong code?)") : QString()));
    if (!mismatch)
        return;
    if (const std::optional<double> pause = m_guesses.failed(address)) {
        say(QStringLiteral("Refusing %1 for %2 s: %3 failed handshakes within a minute (a phone with a mistyped code, or someone guessing it)")
                .arg(address.toString())
                .arg(*pause)
                .arg(portal::companion::GuessLimit::failuresPerRound));
    }
}

Companion::~Companion() = default;

bool Companion::start()
{
    say(QStringLiteral("Code: %1").arg(m_options.code));
    if (!m_options.codeNote.isEmpty())
        say(m_options.codeNote);
    if (!m_server.listen(m_options.listenAddress, m_options.port)) {
        say(QStringLiteral("Cannot listen on port %1: %2").arg(m_options.port).arg(m_server.errorString()));
        return false;
    }
    say(QStringLiteral("Listening on port %1").arg(m_server.serverPort()));
    say(QStringLiteral("Saving received files in %1").arg(m_options.inbox));
    if (m_options.discovery) {
        m_publisher = new portal::ServicePublisher(this);
        connect(m_publisher, &portal::ServicePublisher::published, this, [this](const QString &name) {
            say(QStringLiteral("Advertised as \"%1\" (_tarvok._tcp)").arg(name));
        });
        connect(m_publisher, &portal::ServicePublisher::failed, this, [this](const portal::LinkError &error) {
            // The layer's text already says what failed and why.
            say(error.detail + QStringLiteral(" (phones on this network cannot find this computer)"));
        });
        m_publisher->publish(m_options.name, QStringLiteral("_tarvok._tcp"), m_server.serverPort());
    } else {
        say(QStringLiteral("Discovery off"));
    }
    say(QStringLiteral("Waiting for the phone"));
    return true;
}

quint16 Companion::port() const
{
    return m_server.serverPort();
}

void Companion::say(const QString &line)
{
    m_out << line << Qt::endl;
}

std::optional<CompanionOptions::Cut> Companion::takeCut()
{
    if (m_cuts >= m_options.cutAt.size())
        return std::nullopt;
    return m_options.cutAt.at(m_cuts++);
}

void Companion::onConnection(portal::TlsConnection *connection)
{
    m_guesses.succeeded(connection->peerAddress());
    if (m_dropped < m_options.dropFirst) {
        ++m_dropped;
        say(QStringLiteral("Dropped connection %1 (--drop-first)").arg(m_dropped));
        connection->cancel();
        connection->deleteLater();
        return;
    }
    say(QStringLiteral("Phone connected"));
    auto *session = new CompanionSession(connection, *this);
    m_sessions.append(session);
    connect(session, &CompanionSession::finished, this, [this, session] { m_sessions.removeAll(session); });
    if (!m_restPath.isEmpty())
        session->queueRest(std::exchange(m_restPath, {}), m_restFrom);
    for (const QString &path : std::exchange(m_pendingFiles, {}))
        session->queueSend(path);
}

void Companion::keepForNextConnection(const QString &restPath, qint64 restFrom, const QStringList &files)
{
    m_restPath = restPath;
    m_restFrom = restFrom;
    m_pendingFiles = files + m_pendingFiles;
}

void Companion::newCode()
{
    m_options.code = portal::companion::randomCode(m_options.code);
    m_server.setParameters(PortalProtocol::parameters(m_options.code));
    say(QStringLiteral("Code: %1").arg(m_options.code));
    if (m_options.codeFile.isEmpty()) {
        say(QStringLiteral("New code for this run only (--code was given); phones must pair again"));
    } else if (const QString error = portal::companion::keepCode(m_options.codeFile, m_options.code); !error.isEmpty()) {
        say(QStringLiteral("New code, but it could not be kept (%1): it holds until the companion stops; phones must pair again").arg(error));
    } else {
        say(QStringLiteral("New code kept in %1; phones must pair again").arg(m_options.codeFile));
    }
    for (const auto &session : std::exchange(m_sessions, {}))
        if (session)
            session->close(QStringLiteral("a new code: the phone must pair again"));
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

void Companion::sendFile(const QString &path)
{
    if (!QFileInfo(path).isFile()) {
        say(QStringLiteral("Cannot send %1: not a file").arg(path));
        return;
    }
    if (m_sessions.isEmpty() || !m_sessions.constLast()) {
        m_pendingFiles.append(path);
        say(QStringLiteral("No phone connected; %1 will be sent when one connects").arg(QFileInfo(path).fileName()));
        return;
    }
    m_sessions.constLast()->queueSend(path);
}
