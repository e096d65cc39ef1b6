// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortalInbox.h"

#include "OffMain.h"
#include "Paths.h"
#include "PlainText.h"
#include "PortalLog.h"
#include "PortalSave.h"
#include "PortalThumbnail.h"
#include "SafeFiles.h"
#include "TransferFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

using PortalProtocol::Ack;
using PortalProtocol::Header;
using PortalProtocol::Kind;

// The 2.4 s pause of a finishing task, on the inbox's scheduler. The inbox keeps every pending
// pause so that its destruction can wake them instead of leaving tasks suspended for good.
class PortalInbox::Pause {
public:
    Pause(PortalInbox &inbox, double seconds) : m_inbox(inbox), m_seconds(seconds) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { m_inbox.startPause(handle, m_seconds); }
    void await_resume() const noexcept {}

private:
    PortalInbox &m_inbox;
    double m_seconds;
};

PortalInbox::PortalInbox(portal::Scheduler &scheduler, portal::PhotoStore &photos, QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_photos(photos)
{
    const QDateTime stale = QDateTime::currentDateTime().addSecs(-staleSeconds);
    portal::TransferFolder::removeFilesOlderThan(stale);
    // Ours, and those of copies into the same folders (a library that cannot take a file by
    // renaming it copies it under the shared partial prefix).
    for (const QString &folder : {m_photos.stagingDirectory(), portal::Paths::documentsDirectory()}) {
        portal::files::removeStaleFiles(folder, partialPrefix(), stale);
        portal::files::removeStaleFiles(folder, portal::files::PartialFile::defaultPrefix(), stale);
    }
}

QString PortalInbox::partialPrefix()
{
    return QStringLiteral(".tarvok-incoming-");
}

namespace {

// The place a transfer is written while it arrives: hidden, so neither the library nor the
// documents list shows it while it grows, and with the received name's extension, which a
// library reads the type from.
portal::transfer::IncomingTransfer::Place placeIn(const QString &folder, const QString &name)
{
    return {folder, PortalInbox::partialPrefix(),
            portal::files::extension(portal::files::safeName(name, portal::files::phoneNames))};
}

} // namespace

PortalInbox::~PortalInbox()
{
    *m_alive = false;
    auto pauses = std::move(m_pauses);
    m_pauses.clear();
    for (auto &[key, pause] : pauses) {
        pause.call.cancel();
        pause.handle.resume();
    }
}

QVariant PortalInbox::currentValue() const
{
    return m_current ? QVariant::fromValue(*m_current) : QVariant();
}

QVariant PortalInbox::lastSavedValue() const
{
    return m_lastSaved ? QVariant::fromValue(*m_lastSaved) : QVariant();
}

void PortalInbox::handle(Kind kind, const QByteArray &data, const Reply &reply)
{
    // A thumbnail is decoded away from the main thread. The arrival it belongs to must show it
    // before it ends, so its end (and whatever follows) waits for the picture; chunks before the
    // end do not wait. While anything waits the link reads nothing more (holding()).
    if (!m_held.isEmpty() || (m_decoding > 0 && (kind == Kind::end || kind == Kind::header))) {
        m_held.append(HeldFrame{kind, data, reply});
        return;
    }
    dispatch(kind, data, reply);
}

void PortalInbox::tellOnce(const QString &what)
{
    if (m_told.contains(what))
        return;
    m_told.insert(what);
    plog("[Portal] del Mac, sin sentido (se dice una vez por conexión):", what);
}

void PortalInbox::dispatch(Kind kind, const QByteArray &data, const Reply &reply)
{
    switch (kind) {
    case Kind::header: receiveHeader(data, reply); break;
    case Kind::thumb: receiveThumb(data); break;
    case Kind::chunk: receiveChunk(data); break;
    case Kind::end: receiveEnd(reply); break;
    case Kind::ack:
    case Kind::style:
    case Kind::pair:
        break;
    }
}

void PortalInbox::receiveHeader(const QByteArray &data, const Reply &reply)
{
    const auto header = Header::decode(data);
    if (!header) {
        const auto id = Header::idOf(data);
        if (!id) {
            tellOnce(QStringLiteral("cabecera ilegible"));
            return;
        }
        // Unusable, but its sender can be told so rather than left waiting; what follows of it
        // is dropped, and whatever was arriving before it can never finish now.
        tellOnce(QStringLiteral("cabecera inutilizable"));
        if (m_incoming && !m_incoming->refused()) {
            const QUuid abandoned = m_incoming->header().id;
            dropTempFile();
            markEnded(abandoned, std::nullopt);
            clearLater(abandoned);
        }
        m_incoming = portal::transfer::IncomingTransfer::refusedWith(Header{*id, QString(), 0, 1.0},
                                                                     QStringLiteral("unusable header"));
        if (reply)
            reply(Ack{*id, false, std::nullopt});
        return;
    }
    plog("[Portal] del Mac:", PortalProtocol::kindName(Kind::header), data.size());
    // Nothing can finish an abandoned transfer any more, so its file goes with it.
    dropTempFile();
    m_thumbTold = false;

    // Written where it will be kept, so keeping it is a rename; the transfer folder when that
    // place cannot take it.
    const QString staging = portal::PortalSave::stagingFolder(header->name, m_photos);
    auto incoming = std::make_unique<portal::transfer::IncomingTransfer>(*header, placeIn(staging, header->name));
    if (!incoming->refused() && incoming->partialPath().isEmpty()) {
        const QString fallback = portal::TransferFolder::path();
        if (!fallback.isEmpty())
            incoming = std::make_unique<portal::transfer::IncomingTransfer>(*header, placeIn(fallback, header->name));
    }
    m_incoming = std::move(incoming);
    if (!m_incoming->refused()) {
        m_incoming->watchForStall(m_scheduler, [this, reply] { incomingStalled(reply); });
        m_awake = portal::KeepAwake::holdInstalled();
    }

    setCurrent(Arrival{header->id, QImage(), header->aspect, portal::text::withHiddenReplaced(header->name, QChar(u'\uFFFD')), 0.0, std::nullopt, std::nullopt});
    if (m_incoming->refused()) {
        // Refused before a byte is written, so the Mac knows now rather than after sending it all;
        // its chunks and end are dropped.
        plog("[Portal] no cabe:", header->name, m_incoming->error());
        if (reply)
            reply(Ack{header->id, false, header->name});
        markEnded(header->id, std::nullopt);
        clearLater(header->id);
    }
}

// The arrival shown is the one a thumbnail is for, still arriving or ended; not while a transfer
// that has none (refused at an unusable header) is under way.
bool PortalInbox::thumbnailMeansSomething() const
{
    return m_current && (!m_incoming || m_incoming->header().id == m_current->id);
}

void PortalInbox::receiveThumb(const QByteArray &data)
{
    if (!thumbnailMeansSomething()) {
        tellOnce(QStringLiteral("miniatura sin llegada"));
        return;
    }
    if (!std::exchange(m_thumbTold, true))
        plog("[Portal] del Mac:", PortalProtocol::kindName(Kind::thumb), data.size());
    if (m_decoding > 0) {
        m_nextThumb = data;
        m_nextThumbFor = m_current->id;
        return;
    }
    decodeThumb(data, m_current->id);
}

QCoro::Task<> PortalInbox::decodeThumb(QByteArray data, QUuid id)
{
    const auto alive = m_alive;
    ++m_decoding;
    // The sender chose these bytes: decoded away from the screen's thread, as JPEG or PNG only.
    auto decoding = portal::offMain([data] { return portal::thumbnail::decodeReceived(data, thumbnailSide); });
    const QImage image = co_await decoding;
    if (!*alive)
        co_return;
    --m_decoding;
    if (m_current && m_current->id == id)
        updateCurrent([&](Arrival &arrival) { arrival.image = image; });
    if (m_nextThumb) {
        const QByteArray next = *std::exchange(m_nextThumb, std::nullopt);
        if (thumbnailMeansSomething() && m_current->id == m_nextThumbFor) {
            decodeThumb(next, m_nextThumbFor);
            co_return; // what waits goes on once the newest picture is shown
        }
    }
    // What waited for the picture goes on, in order, until a frame waits again.
    const bool held = !m_held.isEmpty();
    while (m_decoding == 0 && !m_held.isEmpty()) {
        const HeldFrame next = m_held.takeFirst();
        dispatch(next.kind, next.data, next.reply);
        if (!*alive)
            co_return;
    }
    if (held && m_held.isEmpty())
        Q_EMIT heldDrained();
}

void PortalInbox::receiveChunk(const QByteArray &data)
{
    if (!m_incoming) {
        tellOnce(QStringLiteral("datos sin transferencia"));
        return;
    }
    if (m_incoming->refused())
        return;
    const bool wasOk = m_incoming->ok();
    m_incoming->write(data);
    if (!wasOk)
        return; // neither this chunk nor any later one counts
    if (!m_incoming->ok())
        plog("[Portal] no se pudo escribir el archivo temporal:", m_incoming->error());
    const qint64 size = m_incoming->header().size;
    if (size >= 1 && m_current && m_current->id == m_incoming->header().id) {
        const double progress = double(m_incoming->received()) / double(size);
        updateCurrent([&](Arrival &arrival) { arrival.progress = progress; });
    }
}

void PortalInbox::receiveEnd(const Reply &reply)
{
    if (!m_incoming) {
        tellOnce(QStringLiteral("fin sin transferencia"));
        return;
    }
    std::shared_ptr<portal::transfer::IncomingTransfer> incoming = std::move(m_incoming);
    if (incoming->refused())
        return; // answered at its header
    plog("[Portal] del Mac:", PortalProtocol::kindName(Kind::end), 0);
    // The data is on the disk before anything gives the file its name.
    std::optional<QString> path = incoming->close();
    // Runs until it first waits; the inbox is idle again either way.
    finish(std::move(incoming), std::move(path), reply, std::move(m_awake));
}

QCoro::Task<> PortalInbox::finish(std::shared_ptr<portal::transfer::IncomingTransfer> incoming,
                                  std::optional<QString> path, Reply reply, [[maybe_unused]] portal::KeepAwake::Hold awake)
{
    const auto alive = m_alive;
    const Header header = incoming->header();
    const bool complete = path.has_value();
    std::optional<portal::PortalSave::Place> place;
    if (complete) {
        // Awaited by name: GCC 12 mishandles temporaries inside a co_await expression. The save
        // makes the file's new name durable before it returns, so the acknowledgement below
        // never reports a file a crash could still take back.
        auto saving = portal::PortalSave::save(QUrl::fromLocalFile(*path), header.name, m_photos,
                                               portal::PortalSave::Handover::move);
        place = co_await std::move(saving);
        if (!*alive)
            co_return;
    }
    plog("[Portal] guardado del Mac:", place ? portal::PortalSave::placeWord(*place) : QStringLiteral("falló"),
         "completo:", complete);
    incoming.reset(); // what is left of the partial file (a copy was kept instead) goes
    if (reply)
        reply(Ack{header.id, place.has_value(), header.name});
    if (!*alive)
        co_return;

    markEnded(header.id, place);
    if (place)
        // Shown in the banner: nothing in a sender's name may hide or reorder what is read.
        setLastSaved(SavedFile{portal::text::withHiddenReplaced(header.name, QChar(u'\uFFFD')), *place, header.id});
    clearLater(header.id);
}

void PortalInbox::linkLost()
{
    // Frames that came before the link went are handled now, without waiting for a picture.
    const bool held = !m_held.isEmpty();
    while (!m_held.isEmpty()) {
        const HeldFrame next = m_held.takeFirst();
        dispatch(next.kind, next.data, next.reply);
    }
    m_nextThumb.reset();
    m_told.clear(); // the next connection's nonsense is said again, once
    if (held)
        Q_EMIT heldDrained();
    if (!m_incoming)
        return;
    const Header header = m_incoming->header();
    const bool answered = m_incoming->refused();
    dropTempFile();
    if (answered)
        return;
    plog("[Portal] se perdió la conexión durante la llegada:", header.name);
    markEnded(header.id, std::nullopt);
    clearLater(header.id);
}

// Its partial file and room are gone already; it fails as a transfer refused at its header does.
void PortalInbox::incomingStalled(const Reply &reply)
{
    const Header header = m_incoming->header();
    plog("[Portal] la llegada se detuvo:", header.name, m_incoming->error());
    m_awake.reset();
    if (reply)
        reply(Ack{header.id, false, header.name});
    markEnded(header.id, std::nullopt);
    clearLater(header.id);
}

void PortalInbox::dropTempFile()
{
    m_incoming.reset();
    m_awake.reset();
}

// The arrival's outcome, shown until clearLater removes it; a newer arrival is left alone.
void PortalInbox::markEnded(const QUuid &id, const std::optional<portal::PortalSave::Place> &place)
{
    if (!m_current || m_current->id != id)
        return;
    updateCurrent([](Arrival &arrival) { arrival.progress = 1.0; });
    updateCurrent([&](Arrival &arrival) { arrival.done = place.has_value(); });
    updateCurrent([&](Arrival &arrival) { arrival.savedWhere = place; });
}

QCoro::Task<> PortalInbox::clearLater(QUuid id)
{
    const auto alive = m_alive;
    Pause pause(*this, clearDelay);
    co_await pause;
    if (!*alive)
        co_return;
    if (m_current && m_current->id == id)
        setCurrent(std::nullopt);
}

void PortalInbox::setCurrent(std::optional<Arrival> value)
{
    if (value == m_current)
        return;
    m_current = std::move(value);
    Q_EMIT currentChanged();
}

// A change to a field of the current arrival is always published, even when nothing changed.
template <typename Change>
void PortalInbox::updateCurrent(Change change)
{
    if (m_current)
        change(*m_current);
    Q_EMIT currentChanged();
}

void PortalInbox::setLastSaved(SavedFile saved)
{
    m_lastSaved = std::move(saved);
    Q_EMIT lastSavedChanged();
}

void PortalInbox::startPause(std::coroutine_handle<> handle, double seconds)
{
    const quint64 key = m_nextPause++;
    PendingPause &pause = m_pauses[key];
    pause.handle = handle;
    pause.call = m_scheduler.after(seconds, [this, key] { endPause(key); });
}

void PortalInbox::endPause(quint64 key)
{
    auto node = m_pauses.extract(key);
    if (!node.empty())
        node.mapped().handle.resume();
}
