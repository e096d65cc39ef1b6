// SPDX-License-Identifier: GPL-3.0-or-later
#include "IncomingTransfer.h"

#include <QDir>
#include <QMutex>

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

namespace portal::transfer {

namespace {

// Takes in one transfer at a time into a partial file, while a process-wide table guarded by this
// mutex records how many bytes on each file system are promised to transfers. A transfer with a
// place first passes admission, which takes its reservation, and then opens its file. Each
// accepted chunk is written and its bytes leave the reservation, and keep or close compares the
// total with the announced size. The first error sticks: later chunks are dropped. A stall watch,
// once started, runs until keep or close stops it or it ends the transfer itself.
QMutex heldLock;

// Bytes held per file system, by its id (st_dev).
std::map<quint64, qint64> &heldBytes()
{
    // The returned reference carries no protection of its own, so callers hold heldLock for as
    // long as they use it.
    static std::map<quint64, qint64> held;
    return held;
}

constexpr qint64 mib = 1024 * 1024;

// Why a transfer of announcedSize cannot start in folder; nothing when it can, and then, when
// reservation is given, the room it needs is held there.
std::optional<QString> admit(const QString &folder, qint64 announcedSize, SpaceReservation *reservation)
{
    // Must come first: take() treats any size of zero or less as needing no room, so a negative
    // one would be admitted.
    if (announcedSize < 0)
        return QStringLiteral("negative size announced");
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(folder);
    struct statvfs info {};
    struct stat where {};
    if (::statvfs(path.constData(), &info) != 0 || ::stat(path.constData(), &where) != 0)
        return std::nullopt; // opening the file will say what is wrong with the folder
    const auto bytes = [&](unsigned long long blocks) {
        const unsigned long long total = blocks * info.f_frsize;
        return total > (unsigned long long)std::numeric_limits<qint64>::max() ? std::numeric_limits<qint64>::max()
                                                                             : qint64(total);
    };
    const qint64 available = bytes(info.f_bavail);
    const qint64 margin = keptFree(bytes(info.f_blocks));
    const auto device = quint64(where.st_dev);
    // With 100 MiB available and 64 MiB kept free the limit is 36 MiB; if 20 MiB is held, 16 MiB
    // still fits and one byte more does not. On a nearly full disk the limit goes negative and
    // only empty files pass.
    const qint64 limit = available - margin;
    if (reservation) {
        if (std::optional<SpaceReservation> taken = SpaceReservation::take(device, announcedSize, limit)) {
            *reservation = std::move(*taken);
            return std::nullopt;
        }
    } else if (announcedSize == 0 || announcedSize <= limit - SpaceReservation::heldOn(device)) {
        return std::nullopt;
    }
    return QStringLiteral("%1 bytes announced, %2 free in %3, %4 of it held for transfers under way and %5 kept free")
        .arg(announcedSize)
        .arg(available)
        .arg(folder)
        .arg(SpaceReservation::heldOn(device))
        .arg(margin);
#else
    Q_UNUSED(folder);
    Q_UNUSED(reservation);
    return std::nullopt;
#endif
}

} // namespace

std::optional<SpaceReservation> SpaceReservation::take(quint64 device, qint64 bytes, qint64 limit)
{
    if (bytes <= 0)
        return SpaceReservation(); // nothing announced needs no room
    // Lookup, comparison and update stay under one lock, or two threads could both be granted the
    // same room.
    const QMutexLocker locked(&heldLock);
    const auto found = heldBytes().find(device);
    const qint64 held = found == heldBytes().end() ? 0 : found->second;
    // Subtracting keeps a huge announced size from overflowing a sum; past this test, held + bytes
    // is at most limit.
    if (bytes > limit - held)
        return std::nullopt;
    heldBytes()[device] = held + bytes;
    return SpaceReservation(device, bytes);
}

// The source is left holding zero bytes, so its destructor gives nothing back and the room is
// counted once.
SpaceReservation::SpaceReservation(SpaceReservation &&other) noexcept
    : m_device(other.m_device), m_bytes(std::exchange(other.m_bytes, 0))
{
}

SpaceReservation &SpaceReservation::operator=(SpaceReservation &&other) noexcept
{
    if (this != &other) {
        release();
        m_device = other.m_device;
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

void SpaceReservation::written(qint64 bytes)
{
    // Clamped to what this reservation still holds, so an oversized count cannot eat into the room
    // of other transfers in the shared total.
    const qint64 given = std::clamp<qint64>(bytes, 0, m_bytes);
    if (given == 0)
        return;
    const QMutexLocker locked(&heldLock);
    m_bytes -= given;
    auto held = heldBytes().find(m_device);
    if (held != heldBytes().end() && (held->second -= given) <= 0)
        heldBytes().erase(held);
}

void SpaceReservation::release()
{
    written(m_bytes);
}

qint64 SpaceReservation::heldOn(quint64 device)
{
    const QMutexLocker locked(&heldLock);
    const auto held = heldBytes().find(device);
    return held == heldBytes().end() ? 0 : held->second;
}

qint64 keptFree(qint64 totalBytes)
{
    // A 1000 MiB disk keeps 20 MiB free; the 64 MiB cap takes over from 3200 MiB.
    return std::min(totalBytes / 50, 64 * mib);
}

std::optional<QString> refusalBeforeWriting(const QString &folder, qint64 announcedSize)
{
    return admit(folder, announcedSize, nullptr);
}

IncomingTransfer::IncomingTransfer(PortalProtocol::Header header, std::optional<Place> place)
    : m_header(std::move(header))
{
    if (!place) {
        m_counting = true;
        if (m_header.size < 0) {
            m_error = QStringLiteral("negative size announced");
            m_refused = true;
        }
        return;
    }
    // Done before admission because statvfs needs an existing folder. If it cannot be made,
    // admission lets the transfer through and opening the file reports the error.
    QDir().mkpath(place->folder);
    if (const auto refusal = admit(place->folder, m_header.size, &m_reservation)) {
        m_error = *refusal;
        m_refused = true;
        return;
    }
    // Only its owner may read a file still arriving.
    m_file = std::make_unique<files::PartialFile>(place->folder, QFile::ReadOwner | QFile::WriteOwner, place->prefix,
                                                  place->extension);
    // Unlike a refusal, this failure sets only the error and leaves m_refused false.
    if (!m_file->isOpen()) {
        m_error = QStringLiteral("cannot create a file in %1: %2").arg(place->folder, m_file->errorString());
        m_file.reset();
    }
}

std::unique_ptr<IncomingTransfer> IncomingTransfer::refusedWith(PortalProtocol::Header header, const QString &reason)
{
    auto refused = std::make_unique<IncomingTransfer>(std::move(header), std::nullopt);
    refused->m_error = reason;
    refused->m_refused = true;
    return refused;
}

void IncomingTransfer::write(const QByteArray &chunk)
{
    if (!ok())
        return;
    // While ok() holds, received never exceeds the announced size, so the difference is not
    // negative. With 10 announced and 8 received, a chunk of 3 exceeds the remaining 2 and fails;
    // received then reads 11 though those 3 bytes were not written.
    if (chunk.size() > m_header.size - m_received) {
        // More than announced: the transfer has failed, and the disk is not used for it.
        m_received += chunk.size();
        m_error = QStringLiteral("more bytes than the announced %1").arg(m_header.size);
        discard();
        return;
    }
    if (m_scheduler)
        m_lastWrite = m_scheduler->now();
    if (m_file && !m_file->write(chunk)) {
        m_error = QStringLiteral("write failed: %1").arg(m_file->errorString());
        discard();
        return;
    }
    m_reservation.written(chunk.size());
    m_received += chunk.size();
}

std::optional<QString> IncomingTransfer::keep(const QString &name)
{
    // Stopped first, so the watch cannot discard a file that is being kept.
    stopStallWatch();
    if (ok() && m_received != m_header.size)
        m_error = QStringLiteral("received %1 of %2 bytes").arg(m_received).arg(m_header.size);
    if (!ok()) {
        discard();
        return std::nullopt;
    }
    if (m_counting)
        return name;
    if (!m_file) {
        m_error = QStringLiteral("nothing was written");
        return std::nullopt;
    }
    const std::optional<QString> kept = m_file->keep(name);
    if (!kept)
        m_error = QStringLiteral("cannot keep the file: %1").arg(m_file->errorString());
    return kept;
}

std::optional<QString> IncomingTransfer::close()
{
    stopStallWatch();
    if (ok() && m_received != m_header.size)
        m_error = QStringLiteral("received %1 of %2 bytes").arg(m_received).arg(m_header.size);
    // A transfer that only counts has no file, so it always fails here, even with every byte
    // received, whereas keep() hands its name back.
    if (!ok() || !m_file) {
        if (ok())
            m_error = QStringLiteral("nothing was written");
        discard();
        return std::nullopt;
    }
    if (!m_file->close()) {
        m_error = QStringLiteral("cannot finish the file: %1").arg(m_file->errorString());
        discard();
        return std::nullopt;
    }
    return m_file->path();
}

// Leaves the error and the received count alone, and can be called repeatedly: the file pointer is
// then null and the reservation empty.
void IncomingTransfer::discard()
{
    if (m_file)
        m_file->discard();
    m_file.reset();
    m_reservation.release();
}

void IncomingTransfer::watchForStall(Scheduler &scheduler, std::function<void()> stalled)
{
    m_scheduler = &scheduler;
    m_stalled = std::move(stalled);
    m_lastWrite = scheduler.now();
    armStallWatch(stallSeconds);
}

void IncomingTransfer::armStallWatch(double seconds)
{
    m_stallWatch = m_scheduler->after(seconds, [this] {
        // If the last chunk came 45 s into the watch, the call at 60 s finds 15 s of quiet and
        // rearms for 45 s, so it falls due 60 s after that chunk.
        const double quiet = m_scheduler->now() - m_lastWrite;
        if (quiet < stallSeconds) {
            armStallWatch(stallSeconds - quiet);
            return;
        }
        // Moved into a local because the callback may destroy this object, and m_stalled with it,
        // while it is still running.
        const std::function<void()> stalled = std::exchange(m_stalled, {});
        m_scheduler = nullptr;
        // An earlier error is kept, yet the transfer still becomes refused and the callback still
        // runs.
        if (ok())
            m_error = QStringLiteral("nothing received for %1 s").arg(stallSeconds);
        m_refused = true;
        discard();
        if (stalled)
            stalled(); // may destroy this
    });
}

void IncomingTransfer::stopStallWatch()
{
    m_stallWatch.cancel();
    m_scheduler = nullptr;
    m_stalled = {};
}

} // namespace portal::transfer
