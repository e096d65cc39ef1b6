// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PortalProtocol.h"
#include "SafeFiles.h"
#include "Scheduler.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace portal::transfer {

// Room a transfer under way has announced and not yet written, held on its folder's file system
// for the whole process: two transfers that each fit alone cannot both start on a disk that holds
// only one. Given back as the bytes are written (the file system counts them from then on) and
// whole when this goes.
class SpaceReservation {
public:
    SpaceReservation() = default;
    // Holds bytes on the file system with this id when all it then holds stays within limit;
    // nothing when it would not.
    static std::optional<SpaceReservation> take(quint64 device, qint64 bytes, qint64 limit);
    SpaceReservation(SpaceReservation &&other) noexcept;
    SpaceReservation &operator=(SpaceReservation &&other) noexcept;
    SpaceReservation(const SpaceReservation &) = delete;
    SpaceReservation &operator=(const SpaceReservation &) = delete;
    ~SpaceReservation() { release(); }

    qint64 bytes() const { return m_bytes; }
    // That many of the reserved bytes are now on the disk.
    void written(qint64 bytes);
    void release();

    // What every transfer under way holds on the file system with this id now.
    static qint64 heldOn(quint64 device);

private:
    SpaceReservation(quint64 device, qint64 bytes) : m_device(device), m_bytes(bytes) {}

    quint64 m_device = 0;
    qint64 m_bytes = 0;
};

// What is kept free on a file system of this many bytes, whatever transfers announce: the file
// system needs room beyond a file's bytes for its own records, and the rest of the system (its
// logs, settings, the photo library's database) must never find the disk full because of us.
// 2% of a small disk, at most 64 MiB of a large one.
qint64 keptFree(qint64 totalBytes);

// Why a transfer was refused before any of its bytes were written; nothing when it fits.
// The announced size against what the folder's file system has free for us (statvfs), less what
// transfers under way hold and the part kept free.
std::optional<QString> refusalBeforeWriting(const QString &folder, qint64 announcedSize);

// One incoming transfer, assembled the same way on both ends: written into a new private file
// under a name made here (never the peer's id or name), so nothing already there is opened or
// removed; never more than the announced size; kept only when exactly that many bytes came.
class IncomingTransfer {
public:
    struct Place {
        QString folder;
        QString prefix = files::PartialFile::defaultPrefix(); // of the hidden name while it arrives
        QString extension;                                    // kept on the hidden name, for readers that go by it
    };

    // Opens the partial file, unless the size is negative or does not fit the folder (refused()
    // then, and nothing is created). Without a place, the bytes are only counted (benchmarks).
    IncomingTransfer(PortalProtocol::Header header, std::optional<Place> place);
    // A transfer refused at its header for this reason (a header that says too little to start
    // one): nothing is created, and what follows of it is dropped.
    static std::unique_ptr<IncomingTransfer> refusedWith(PortalProtocol::Header header, const QString &reason);

    const PortalProtocol::Header &header() const { return m_header; }
    qint64 received() const { return m_received; }
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Refused at the header, or ended for silence (watchForStall): the sender is told then, and
    // whatever else comes of the transfer is dropped.
    bool refused() const { return m_refused; }
    // Where the bytes go while they arrive; empty when nothing is written.
    QString partialPath() const { return m_file ? m_file->path() : QString(); }

    // Appends a chunk. A chunk that would go past the announced size fails the transfer and
    // removes what was written: a peer cannot fill the disk past what it announced.
    void write(const QByteArray &chunk);
    // Every announced byte came and was written.
    bool complete() const { return ok() && m_received == m_header.size; }

    // Keeps the file in its folder under the first free form of name, durable before this
    // returns. The name it got, or nothing (error() says why; the partial file is gone).
    std::optional<QString> keep(const QString &name);
    // For a file someone else moves into place: its data durable and the file closed. Its path,
    // or nothing when it is not complete. The file is still removed when this goes.
    std::optional<QString> close();
    // Removes what was written.
    void discard();

    // A peer that announced a file and then sent nothing would otherwise hold its partial file
    // and its room as long as it keeps the link open. Once no chunk has come for this long (since
    // the watch began or the last chunk), unless the transfer was kept or closed first, it ends:
    // what was written is removed, its room given back, it counts as refused, and then stalled is
    // called (to tell the sender and the person; it may destroy the transfer).
    static constexpr double stallSeconds = 60;
    void watchForStall(Scheduler &scheduler, std::function<void()> stalled);

private:
    void armStallWatch(double seconds);
    void stopStallWatch();

    PortalProtocol::Header m_header;
    std::unique_ptr<files::PartialFile> m_file;
    SpaceReservation m_reservation;
    bool m_counting = false;
    qint64 m_received = 0;
    QString m_error;
    bool m_refused = false;
    // One pending call per transfer rather than one per chunk: when it falls due it looks at the
    // time of the last chunk and waits for the rest.
    Scheduler *m_scheduler = nullptr;
    std::function<void()> m_stalled;
    double m_lastWrite = 0;
    DelayedCall m_stallWatch;
};

} // namespace portal::transfer
