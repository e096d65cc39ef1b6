// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionBus.h"

#include "Desktop.h"
#include "PlainText.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>

namespace portal {

namespace {
// Talks to the desktop over D-Bus without waiting: calls go out asynchronously and a watcher
// handles the reply from the event loop. A notification's callbacks are stored only once the
// server's reply gives its id; a later ActionInvoked signal finds them by that id, and
// NotificationClosed drops them. Selecting a file in the file manager works the same way, with the
// desktop's URL handler taking over when the bus is away or the call fails.
const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

Notifications::Notifications(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // The slots are named as strings, so their parameter types must keep matching the arguments
    // the signals carry: an id and a key here, an id and a reason below. A mismatch would show
    // only at run time.
    m_bus.connect(notificationsService, notificationsPath, notificationsService, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(notificationsService, notificationsPath, notificationsService, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
    if (!m_bus.isConnected())
        return;
    const QDBusMessage ask = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsService,
                                                            QStringLiteral("GetCapabilities"));
    // Owned by this object, so a reply arriving after its destruction runs no lambda on it.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QStringList> reply = *done;
        // An error leaves m_bodyMarkup true, so bodies go on being escaped.
        if (reply.isValid())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

QString Notifications::body(const QString &text, bool markup)
{
    const QString plain = portal::text::withHiddenReplaced(text, QChar(u'\uFFFD'));
    if (!markup)
        return plain;
    QString escaped;
    escaped.reserve(plain.size());
    // One pass over the original characters, so the "&" of an entity just written is not escaped
    // again: "a<b&c" becomes "a&lt;b&amp;c".
    for (const QChar c : plain) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void Notifications::notify(const QString &summary, const QString &body, QList<Action> actions, const QString &icon)
{
    if (!m_bus.isConnected())
        return;
    QStringList pairs;
    // The server takes one flat list, key then label: two actions make four strings.
    for (const Action &action : actions)
        pairs << action.key << action.label;
    QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsService,
                                                       QStringLiteral("Notify"));
    // -1: the server's own time-out.
    call << m_appName << uint(0) << icon << summary << Notifications::body(body, m_bodyMarkup) << pairs << QVariantMap() << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The lambda carries the callbacks until the id is known. A failed call stores nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, actions = std::move(actions)](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isValid() && !actions.isEmpty())
            m_actions.insert(reply.value(), actions);
    });
}

void Notifications::onActionInvoked(uint id, const QString &key)
{
    const auto found = m_actions.constFind(id);
    if (found == m_actions.constEnd())
        return;
    // The first action with this key and a callback runs. The entry stays until the server reports
    // the notification closed.
    for (const Action &action : *found)
        if (action.key == key && action.run) {
            action.run();
            return;
        }
}

void Notifications::onClosed(uint id, uint)
{
    m_actions.remove(id);
}

namespace sessionbus {

void showInFolder(const QString &path, QDBusConnection bus)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (!bus.isConnected()) {
        UrlOpener::instance().open(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Without a parent, the watcher lives until its handler deletes it.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (done->isError())
            UrlOpener::instance().open(folder);
    });
}

} // namespace sessionbus

} // namespace portal
