/*
 * Takes in one announced file chunk by chunk and checks its length before giving it a final name.
 * The constructor opens the temporary file, write() adds each chunk, and finish() compares the
 * count with the announced size and moves the file. They share m_error: once it holds text, ok()
 * is false, write() only counts and finish() returns nothing.
 */
#include "CompanionInbox.h"

#include <QDir>
#include <QFileInfo>

IncomingFile::IncomingFile(QString inboxDir, PortalProtocol::Header header, bool keep)
    : m_inboxDir(std::move(inboxDir))
    , m_header(std::move(header))
{
    if (keep) {
        QDir().mkpath(m_inboxDir);
        // Only its owner may read a file still arriving.
        m_file = std::make_unique<portal::files::PartialFile>(m_inboxDir, QFile::ReadOwner | QFile::WriteOwner);
        if (!m_file->isOpen())
            m_error = QStringLiteral("cannot create a file in %1: %2").arg(m_inboxDir, m_file->errorString());
    }
    if (m_header.size < 0)
        m_error = QStringLiteral("negative size announced");
}

void IncomingFile::write(const QByteArray &chunk)
{
    m_received += chunk.size();
    if (!ok())
        return;
    // Checked before writing, so the disk never holds more than was announced: with size 10 and
    // two chunks of 6, the count reaches 12 and the second chunk is not written.
    if (m_received > m_header.size) {
        // More than announced: stop using disk for it, the transfer has failed already.
        m_error = QStringLiteral("more bytes than the announced %1").arg(m_header.size);
        if (m_file)
            m_file->discard();
        return;
    }
    if (m_file && m_file->file().write(chunk) != chunk.size())
        m_error = QStringLiteral("write failed: %1").arg(m_file->errorString());
}

std::optional<QString> IncomingFile::finish()
{
    if (ok() && m_received != m_header.size)
        m_error = QStringLiteral("received %1 of %2 bytes").arg(m_received).arg(m_header.size);
    if (!m_file)
        return ok() ? std::optional<QString>(m_header.name) : std::nullopt;
    // Buffered bytes may first fail to reach the disk here, so this comes before the move.
    if (ok() && !m_file->file().flush())
        m_error = QStringLiteral("write failed: %1").arg(m_file->errorString());
    if (!ok()) {
        m_file->discard();
        return std::nullopt;
    }
    // The announced name comes from the peer and goes through safeName before it names a file.
    const std::optional<QString> kept =
        m_file->keep(portal::files::safeName(m_header.name, portal::files::companionNames));
    if (!kept) {
        m_error = QStringLiteral("cannot move the file into %1: %2").arg(m_inboxDir, m_file->errorString());
        return std::nullopt;
    }
    QFile::setPermissions(portal::files::pathIn(m_inboxDir, *kept),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return kept;
}
