#include "PortalInbox.h"

#include "Paths.h"
#include "PortalLog.h"
#include "PortalSave.h"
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
    portal::files::removeStaleFiles(m_photos.stagingDirectory(), partialPrefix(), stale);
    portal::files::removeStaleFiles(portal::Paths::documentsDirectory(), partialPrefix(), stale);
}

QString PortalInbox::partialPrefix()
{
    return QStringLiteral(".tarvok-incoming-");
}

namespace {

// Hidden, so neither the library nor the documents list shows it while it grows, and with the
// received name's extension, which a library reads the type from.
QString partialName(const QUuid &id, const QString &name)
{
    const QString extension = portal::files::extension(portal::files::safeName(name, portal::files::phoneNames));
    return PortalInbox::partialPrefix() + PortalProtocol::uuidText(id)
        + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
}

// A new file only the user can read. One left under the same name by an earlier transfer with the
// same id (ours by its name) is removed first.
std::unique_ptr<QFile> openPrivate(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return nullptr;
    const QString path = portal::files::pathIn(folder, name);
    QFile::remove(path);
    auto file = std::make_unique<QFile>(path);
    // Unbuffered, so each chunk is one write whose failure is seen at once.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return nullptr;
    return file;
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

QUrl Arrival::imageSource() const
{
    if (image.isNull())
        return {};
    return QUrl(QStringLiteral("image://portal/arrival/") + idText());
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
    if (kind != Kind::chunk)
        plog("[Portal] del Mac:", PortalProtocol::kindName(kind), data.size());
    switch (kind) {
    case Kind::header: receiveHeader(data); break;
    case Kind::thumb: receiveThumb(data); break;
    case Kind::chunk: receiveChunk(data); break;
    case Kind::end: receiveEnd(reply); break;
    case Kind::ack:
    case Kind::style: break;
    }
}

void PortalInbox::receiveHeader(const QByteArray &data)
{
    const auto header = Header::decode(data);
    if (!header)
        return;
    // Nothing can finish an abandoned transfer any more, so its file goes with it.
    dropTempFile();
    m_header = *header;
    m_received = 0;
    m_writeFailed = false;

    // Written where it will be kept, so keeping it is a rename; the transfer folder when that
    // place cannot take it.
    const QString name = partialName(header->id, header->name);
    std::unique_ptr<QFile> file = openPrivate(portal::PortalSave::stagingFolder(header->name, m_photos), name);
    if (!file)
        file = openPrivate(portal::TransferFolder::path(), name);
    m_tempURL = file ? QUrl::fromLocalFile(file->fileName()) : QUrl();
    m_file = std::move(file);

    setCurrent(Arrival{header->id, QImage(), header->aspect, header->name, 0.0, std::nullopt, QString()});
}

void PortalInbox::receiveThumb(const QByteArray &data)
{
    if (!m_current)
        return;
    updateCurrent([&](Arrival &arrival) { arrival.image = QImage::fromData(data); });
}

void PortalInbox::receiveChunk(const QByteArray &data)
{
    if (!m_header || !m_file)
        return;
    // A write the disk can take only part of comes back short with no reason given (QFile's
    // text is then "Unknown error"); writing the rest again fails with the system's own reason.
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 count = m_file->write(data.constData() + written, data.size() - written);
        if (count <= 0)
            break;
        written += count;
    }
    if (written != data.size()) {
        plog("[Portal] no se pudo escribir el archivo temporal:", m_file->errorString());
        // Neither this chunk nor any later one is counted, and the transfer can no longer be
        // complete even if an overrunning sender brings the count to the announced size.
        m_file.reset();
        m_writeFailed = true;
        return;
    }
    m_received += data.size();
    if (m_header->size >= 1 && m_current) {
        const double progress = double(m_received) / double(m_header->size);
        updateCurrent([&](Arrival &arrival) { arrival.progress = progress; });
    }
}

void PortalInbox::receiveEnd(const Reply &reply)
{
    if (!m_header || !m_tempURL)
        return;
    m_file.reset();
    const Header header = *std::exchange(m_header, std::nullopt);
    const QUrl tempURL = *std::exchange(m_tempURL, std::nullopt);
    const bool complete = !m_writeFailed && m_received == header.size;
    // Runs until it first waits; the inbox is idle again either way.
    finish(complete, tempURL, header, reply);
}

QCoro::Task<> PortalInbox::finish(bool complete, QUrl tempURL, Header header, Reply reply)
{
    const auto alive = m_alive;
    std::optional<QString> place;
    if (complete) {
        // Awaited by name: GCC 12 mishandles temporaries inside a co_await expression.
        auto saving = portal::PortalSave::save(tempURL, header.name, m_photos, portal::PortalSave::Handover::move);
        place = co_await std::move(saving);
        if (!*alive)
            co_return;
    }
    plog("[Portal] guardado del Mac:", place.value_or(QStringLiteral("falló")), "completo:", complete);
    QFile::remove(tempURL.toLocalFile());
    if (reply)
        reply(Ack{header.id, place.has_value(), header.name});
    if (!*alive)
        co_return;

    markEnded(header.id, place);
    if (place)
        setLastSaved(SavedFile{header.name, *place, header.id});
    clearLater(header.id);
}

void PortalInbox::linkLost()
{
    if (!m_header)
        return;
    const Header header = *std::exchange(m_header, std::nullopt);
    dropTempFile();
    plog("[Portal] se perdió la conexión durante la llegada:", header.name);
    markEnded(header.id, std::nullopt);
    clearLater(header.id);
}

void PortalInbox::dropTempFile()
{
    m_file.reset();
    const std::optional<QUrl> url = std::exchange(m_tempURL, std::nullopt);
    if (url && url->isLocalFile())
        QFile::remove(url->toLocalFile());
}

// The arrival's outcome, shown until clearLater removes it; a newer arrival is left alone.
void PortalInbox::markEnded(const QUuid &id, const std::optional<QString> &place)
{
    if (!m_current || m_current->id != id)
        return;
    updateCurrent([](Arrival &arrival) { arrival.progress = 1.0; });
    updateCurrent([&](Arrival &arrival) { arrival.done = place.has_value(); });
    updateCurrent([&](Arrival &arrival) { arrival.savedWhere = place.value_or(QString()); });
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
