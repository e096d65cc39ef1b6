// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PortalProtocol.h"
#include "SafeFiles.h"

#include <QString>

#include <memory>
#include <optional>

namespace portal::transfer {

// Why a transfer was refused before any of its bytes were written; nothing when it fits.
// The announced size against what the folder's file system has free for us (statvfs).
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
    // Refused at the header: the sender can be told at once.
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

private:
    PortalProtocol::Header m_header;
    std::unique_ptr<files::PartialFile> m_file;
    bool m_counting = false;
    qint64 m_received = 0;
    QString m_error;
    bool m_refused = false;
};

} // namespace portal::transfer
