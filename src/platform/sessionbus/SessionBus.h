// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>

namespace portal {

// Desktop notifications (org.freedesktop.Notifications): a summary, a body and actions, each a
// key the server reports back when the person picks it. Without a server nothing is shown.
class Notifications final : public QObject {
    Q_OBJECT
public:
    struct Action {
        QString key;
        QString label;
        std::function<void()> run;
    };

    explicit Notifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // The body is plain text (it may hold a peer's file name): it reaches the server as such.
    void notify(const QString &summary, const QString &body, QList<Action> actions, const QString &icon = {});
    // The application's name the server shows with each notification.
    void setApplicationName(const QString &name) { m_appName = name; }

    // Plain text as a notification body: hidden characters (line breaks, bidirectional
    // overrides) replaced, and "&", "<" and ">" written as entities for a server that reads the
    // body as markup, which shows any other text as it is.
    static QString body(const QString &text, bool markup);
private Q_SLOTS:
    void onActionInvoked(uint id, const QString &key);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QString m_appName;
    // Until the server says what it reads, as markup: an entity shown as written is the lesser fault.
    bool m_bodyMarkup = true;
    QHash<uint, QList<Action>> m_actions;
};

namespace sessionbus {

// Shows the file selected in the file manager (org.freedesktop.FileManager1 ShowItems); where no
// file manager answers on the bus, opens the folder holding it with the desktop's handler.
void showInFolder(const QString &path, QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace sessionbus

} // namespace portal
