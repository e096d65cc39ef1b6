// SPDX-License-Identifier: GPL-3.0-or-later
#include "CompanionService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace portal::companion {

namespace {
constexpr int callTimeoutMs = 10000;
// "send" may start the companion through the bus (its activation file): the answer then waits for
// a whole program to start, which takes a few seconds on a loaded machine.
constexpr int sendTimeoutMs = 30000;
const QString interfaceName = QStringLiteral("org.tarvok.Companion");
} // namespace

QString unreadableReason(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return {};
}

CompanionService::CompanionService(std::function<void(const QStringList &)> send, std::function<void()> activate,
                                   QObject *parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_activate(std::move(activate))
{
}

bool CompanionService::registerOn(QDBusConnection bus, QString *error)
{
    if (!bus.isConnected()) {
        *error = QStringLiteral("no session bus: %1").arg(bus.lastError().message());
        return false;
    }
    // The object first, then the name: the bus hands a call that started this companion over as
    // soon as the name is taken, and one reaching no object yet would be refused and its files lost.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) {
        *error = bus.lastError().message();
        return false;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        serviceName(), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        *error = reply.isValid() ? QStringLiteral("%1 is taken").arg(serviceName()) : reply.error().message();
        bus.unregisterObject(objectPath());
        return false;
    }
    return true;
}

void CompanionService::SendFiles(const QStringList &paths)
{
    QStringList checked;
    for (const QString &path : paths) {
        const QString reason = QFileInfo(path).isAbsolute() ? unreadableReason(path) : QStringLiteral("not an absolute path");
        if (!reason.isEmpty()) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Cannot send %1: %2").arg(path, reason));
            return;
        }
        checked.append(QFileInfo(path).absoluteFilePath());
    }
    if (checked.isEmpty()) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No files to send"));
        return;
    }
    m_send(checked);
}

void CompanionService::Activate()
{
    m_activate();
}

std::optional<QString> localPath(const QString &argument, QString *why)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch match = scheme.match(argument);
    if (!match.hasMatch() || (!argument.startsWith(match.captured(0) + QStringLiteral("//"))
                              && match.captured(1).compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0))
        return argument; // a path, even one with a colon in it ("notas:2024.txt")
    if (match.captured(1).compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0) {
        *why = QStringLiteral("only files on this computer can be sent (a path or a file:// URI), not %1: ones").arg(match.captured(1));
        return std::nullopt;
    }
    const QUrl url(argument, QUrl::StrictMode);
    if (!url.isValid() || url.path().isEmpty()) {
        *why = QStringLiteral("not a valid file:// URI");
        return std::nullopt;
    }
    // file://host/... names another machine's file; "localhost" is this one.
    if (!url.host().isEmpty() && url.host().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) {
        *why = QStringLiteral("a file on %1, not on this computer").arg(url.host());
        return std::nullopt;
    }
    return url.path(QUrl::FullyDecoded);
}

int sendToRunning(const QStringList &files, QDBusConnection bus, QString *message)
{
    if (files.isEmpty()) {
        *message = QStringLiteral("send: name at least one file");
        return 2;
    }
    QStringList absolute;
    for (const QString &file : files) {
        QString reason;
        const std::optional<QString> path = localPath(file, &reason);
        if (path)
            reason = unreadableReason(*path);
        if (!reason.isEmpty()) {
            *message = QStringLiteral("send: cannot send %1: %2").arg(file, reason);
            return 1;
        }
        absolute.append(QFileInfo(*path).absoluteFilePath());
    }
    if (!bus.isConnected()) {
        *message = QStringLiteral("send: no session bus, so no companion to hand the files to (%1)").arg(bus.lastError().message());
        return 1;
    }
    // No check for a running companion first: with the activation file installed the bus starts
    // one for this call (auto-start is on unless a call asks otherwise), and it takes the files.
    QDBusMessage call = QDBusMessage::createMethodCall(CompanionService::serviceName(), CompanionService::objectPath(),
                                                       interfaceName, QStringLiteral("SendFiles"));
    call << absolute;
    // A one-shot command with no window: waiting for the answer here is all it does.
    const QDBusMessage reply = bus.call(call, QDBus::Block, sendTimeoutMs);
    if (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")) {
        *message = QStringLiteral("send: no companion is running, and the bus cannot start one; start it with \"tarvok-companion --desktop\"");
        return 1;
    }
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *message = QStringLiteral("send: the companion did not take the files: %1").arg(reply.errorMessage());
        return 1;
    }
    *message = absolute.size() == 1 ? QStringLiteral("Handed %1 to the companion").arg(absolute.constFirst())
                                    : QStringLiteral("Handed %1 files to the companion").arg(absolute.size());
    return 0;
}

bool activateRunning(QDBusConnection bus)
{
    if (!bus.isConnected())
        return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(CompanionService::serviceName(), CompanionService::objectPath(),
                                                             interfaceName, QStringLiteral("Activate"));
    return bus.call(call, QDBus::Block, callTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

} // namespace portal::companion
