// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FileChooser.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QRandomGenerator>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace portal::desktop {

namespace {

// Asks the desktop's portal over D-Bus to show a file chooser and turns its answer into a
// FileChoice, as a coroutine. The request's object path is worked out first and its Response
// signal connected there, and only then is OpenFile called. The signal and the loss of the
// portal's bus name both end up in Answer::response(), whose arrived() wakes the coroutine.
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Receives the portal's one Response signal for a request.
class Answer final : public QObject {
    Q_OBJECT
public:
    // Code 0 means the person confirmed the dialog; chooseFiles() treats other codes as cancelled.
    uint code = 2;
    QList<QUrl> files;

public Q_SLOTS:
    // Also called directly by chooseFiles() with code 2 and no results when the portal leaves the
    // bus, so both endings wake the same wait.
    void response(uint responseCode, const QVariantMap &results)
    {
        code = responseCode;
        for (const QString &uri : results.value(QStringLiteral("uris")).toStringList())
            files.append(QUrl(uri));
        Q_EMIT arrived();
    }

Q_SIGNALS:
    void arrived();
};

bool listen(QDBusConnection &bus, const QString &path, Answer *answer)
{
    return bus.connect(service, path, requestInterface, QStringLiteral("Response"), answer,
                       SLOT(response(uint, QVariantMap)));
}

void stopListening(QDBusConnection &bus, const QString &path, Answer *answer)
{
    bus.disconnect(service, path, requestInterface, QStringLiteral("Response"), answer,
                   SLOT(response(uint, QVariantMap)));
}

} // namespace

// Follows the portal's naming rule: the leading colon goes and dots become underscores. For
// ":1.42" and "tarvok7" the path ends in "/request/1_42/tarvok7".
QString portalRequestPath(const QString &uniqueName, const QString &token)
{
    QString sender = uniqueName;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return objectPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// The parameters are taken by value because the coroutine frame must keep them past the first
// suspension.
QCoro::Task<FileChoice> chooseFiles(QDBusConnection bus, QString title, QString folder, QString parentWindow)
{
    if (!bus.isConnected())
        co_return FileChoice{};

    const QString token = QStringLiteral("tarvok%1").arg(QRandomGenerator::global()->generate());
    QString path = portalRequestPath(bus.baseService(), token);
    auto answer = std::make_unique<Answer>();
    if (!listen(bus, path, answer.get()))
        co_return FileChoice{};
    // A portal that goes away with its dialog open never answers: that ends the wait too. Watched
    // from before the call, so that no going is missed.
    QDBusServiceWatcher gone(service, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, answer.get(), [answer = answer.get()] {
        answer->response(2, {});
    });

    QVariantMap options;
    // With this token the portal builds the same path that is already being listened on.
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("multiple"), true);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("accept_label"), QStringLiteral("Agregar"));
    if (!folder.isEmpty()) {
        // The portal takes the folder as a byte string with its terminating NUL.
        QByteArray bytes = folder.toLocal8Bit();
        bytes.append('\0');
        options.insert(QStringLiteral("current_folder"), bytes);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                       QStringLiteral("OpenFile"));
    // The order and types must match OpenFile's signature: parent window, title, options.
    call << parentWindow << title << options;
    const QDBusMessage reply = co_await QDBusPendingCall(bus.asyncCall(call));
    // An error reply, such as from a desktop without a chooser, returns the default outcome,
    // unavailable.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        stopListening(bus, path, answer.get());
        co_return FileChoice{};
    }
    // Older portals answer on a path of their own choosing.
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    // Moves the subscription to the returned path and keeps that path, so that the last
    // stopListening() undoes the connection in force.
    if (!handle.isEmpty() && handle != path) {
        stopListening(bus, path, answer.get());
        path = handle;
        listen(bus, path, answer.get());
    }
    co_await qCoro(answer.get(), &Answer::arrived);
    stopListening(bus, path, answer.get());

    FileChoice choice;
    // A confirmed dialog that names no file counts as cancelled, so a chosen outcome has at least
    // one file.
    if (answer->code == 0 && !answer->files.isEmpty()) {
        choice.outcome = FileChoice::Outcome::chosen;
        choice.files = answer->files;
    } else {
        choice.outcome = FileChoice::Outcome::cancelled;
    }
    co_return choice;
}

} // namespace portal::desktop

#include "FileChooser.moc"
