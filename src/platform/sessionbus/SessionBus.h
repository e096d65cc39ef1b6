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

    void notify(const QString &summary, const QString &body, QList<Action> actions, const QString &icon = {});
    // The application's name the server shows with each notification.
    void setApplicationName(const QString &name) { m_appName = name; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &key);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QString m_appName;
    QHash<uint, QList<Action>> m_actions;
};

namespace sessionbus {

// Shows the file selected in the file manager (org.freedesktop.FileManager1 ShowItems); where no
// file manager answers on the bus, opens the folder holding it with the desktop's handler.
void showInFolder(const QString &path, QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace sessionbus

} // namespace portal
