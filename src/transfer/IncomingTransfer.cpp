// SPDX-License-Identifier: GPL-3.0-or-later
#include "IncomingTransfer.h"

#include <QDir>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#endif

namespace portal::transfer {

std::optional<QString> refusalBeforeWriting(const QString &folder, qint64 announcedSize)
{
    if (announcedSize < 0)
        return QStringLiteral("negative size announced");
#ifdef Q_OS_UNIX
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return std::nullopt; // opening the file will say what is wrong with the folder
    const unsigned long long available = (unsigned long long)info.f_bavail * info.f_frsize;
    if ((unsigned long long)announcedSize > available)
        return QStringLiteral("%1 bytes announced, %2 free in %3").arg(announcedSize).arg(available).arg(folder);
#else
    Q_UNUSED(folder);
#endif
    return std::nullopt;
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
    QDir().mkpath(place->folder);
    if (const auto refusal = refusalBeforeWriting(place->folder, m_header.size)) {
        m_error = *refusal;
        m_refused = true;
        return;
    }
    // Only its owner may read a file still arriving.
    m_file = std::make_unique<files::PartialFile>(place->folder, QFile::ReadOwner | QFile::WriteOwner, place->prefix,
                                                  place->extension);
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
    if (chunk.size() > m_header.size - m_received) {
        // More than announced: the transfer has failed, and the disk is not used for it.
        m_received += chunk.size();
        m_error = QStringLiteral("more bytes than the announced %1").arg(m_header.size);
        discard();
        return;
    }
    if (m_file && !m_file->write(chunk)) {
        m_error = QStringLiteral("write failed: %1").arg(m_file->errorString());
        discard();
        return;
    }
    m_received += chunk.size();
}

std::optional<QString> IncomingTransfer::keep(const QString &name)
{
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
    if (ok() && m_received != m_header.size)
        m_error = QStringLiteral("received %1 of %2 bytes").arg(m_received).arg(m_header.size);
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

void IncomingTransfer::discard()
{
    if (m_file)
        m_file->discard();
    m_file.reset();
}

} // namespace portal::transfer
