// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// A button as a screen reader sees it, with an action of our own name ("Enviar al Mac" rather
// than the toolkit's generic "Press"): Qt Quick's own accessibility gives QML no way to name an
// action. It is the accessible face of whatever it covers: place it over that item, give it the
// name and the action, and handle `triggered`. It draws nothing and takes no input.
class AccessibleButton : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString actionName READ actionName WRITE setActionName NOTIFY actionNameChanged)
    // The item the screen reader finds this under (the list it belongs to).
    Q_PROPERTY(QQuickItem *container READ container WRITE setContainer NOTIFY containerChanged)
    // The keyboard is on it (within a list that keeps one Tab stop): the screen reader is told,
    // so moving with the arrows reads each item.
    Q_PROPERTY(bool current READ current WRITE setCurrent NOTIFY currentChanged)
public:
    explicit AccessibleButton(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QString actionName() const { return m_actionName; }
    void setActionName(const QString &name);
    QQuickItem *container() const { return m_container; }
    void setContainer(QQuickItem *container);
    bool current() const { return m_current; }
    void setCurrent(bool current);

Q_SIGNALS:
    void nameChanged();
    void actionNameChanged();
    void containerChanged();
    void currentChanged();
    // The screen reader asked for the action.
    void triggered();

private:
    QString m_name;
    QString m_actionName;
    QPointer<QQuickItem> m_container;
    bool m_current = false;
};
