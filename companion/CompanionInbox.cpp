#include "CompanionInbox.h"

#include <QDir>
#include <QFileInfo>

namespace companion {

QString safeFileName(const QString &name)
{
    QString base = name;
    const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        base = base.mid(cut + 1);
    QString clean;
    for (const QChar c : std::as_const(base))
        clean.append(c.category() == QChar::Other_Control ? QLatin1Char('_') : c);
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QStringLiteral(".") || clean == QStringLiteral(".."))
        return QStringLiteral("archivo");
    // A leading dot would hide the file from the person looking for it.
    if (clean.startsWith(QLatin1Char('.')))
        clean.prepend(QLatin1Char('_'));
    return clean;
}

QString freeName(const QString &name, int attempt)
{
    if (attempt <= 1)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QStringLiteral("%1 %2").arg(name).arg(attempt);
    return QStringLiteral("%1 %2%3").arg(name.left(dot)).arg(attempt).arg(name.mid(dot));
}

} // namespace companion

IncomingFile::IncomingFile(QString inboxDir, PortalProtocol::Header header, bool keep)
    : m_inboxDir(std::move(inboxDir))
    , m_header(std::move(header))
{
    if (keep) {
        QDir().mkpath(m_inboxDir);
        m_file = std::make_unique<QTemporaryFile>(QDir(m_inboxDir).filePath(QStringLiteral(".incoming-XXXXXX.part")));
        if (!m_file->open())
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
    if (m_received > m_header.size) {
        // More than announced: stop using disk for it, the transfer has failed already.
        m_error = QStringLiteral("more bytes than the announced %1").arg(m_header.size);
        if (m_file)
            m_file->remove();
        return;
    }
    if (m_file && m_file->write(chunk) != chunk.size())
        m_error = QStringLiteral("write failed: %1").arg(m_file->errorString());
}

std::optional<QString> IncomingFile::finish()
{
    if (ok() && m_received != m_header.size)
        m_error = QStringLiteral("received %1 of %2 bytes").arg(m_received).arg(m_header.size);
    if (!m_file)
        return ok() ? std::optional<QString>(m_header.name) : std::nullopt;
    if (ok() && !m_file->flush())
        m_error = QStringLiteral("write failed: %1").arg(m_file->errorString());
    if (!ok()) {
        m_file->remove();
        return std::nullopt;
    }
    m_file->close();
    const QString name = companion::safeFileName(m_header.name);
    // rename() never replaces an existing file, so a name taken meanwhile just moves us on.
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QString candidate = companion::freeName(name, attempt);
        const QString target = QDir(m_inboxDir).filePath(candidate);
        if (QFileInfo::exists(target))
            continue;
        if (m_file->rename(target)) {
            m_file->setAutoRemove(false);
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            return candidate;
        }
    }
    m_error = QStringLiteral("cannot move the file into %1: %2").arg(m_inboxDir, m_file->errorString());
    m_file->remove();
    return std::nullopt;
}
