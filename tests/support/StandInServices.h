// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// Stand-ins for the desktop's services on a test's private session bus. The portal's Inhibit
// counts the inhibitors asked for and the requests closed (each close gives one back), so a test
// sees a program hold the computer awake while a file moves and let go after; feedbackd records
// the events a program asks it to play.
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace portal::test {

// One inhibitor asked for: the reason it gave, and whether its request was closed.
struct AskedInhibitor {
    QString reason;
    bool closed = false;
};

// A request the portal handed out; closing it ends the inhibitor.
class StandInRequest final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    StandInRequest(int &closes, QList<AskedInhibitor> &asked, qsizetype index, QObject *parent)
        : QObject(parent), m_closes(closes), m_asked(asked), m_index(index) {}
public Q_SLOTS:
    void Close()
    {
        ++m_closes;
        m_asked[m_index].closed = true;
    }

private:
    int &m_closes;
    QList<AskedInhibitor> &m_asked;
    qsizetype m_index;
};

class StandInInhibitPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    static QString name() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
    static QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }

    explicit StandInInhibitPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}
    ~StandInInhibitPortal() override
    {
        for (const QString &request : std::as_const(paths))
            m_bus.unregisterObject(request);
    }
    // Puts the portal on its bus, object first, then the name.
    bool publish() { return m_bus.registerObject(path(), this, QDBusConnection::ExportAllSlots) && m_bus.registerService(name()); }

    int inhibits = 0;
    int closes = 0;
    uint flags = 0;
    QVariantMap options;
    QStringList paths;
    QList<AskedInhibitor> asked;
    // Inhibitors asked for with this reason, and how many of them are still held.
    int askedFor(const QString &reason) const
    {
        return int(std::count_if(asked.cbegin(), asked.cend(), [&](const AskedInhibitor &a) { return a.reason == reason; }));
    }
    int heldFor(const QString &reason) const
    {
        return int(std::count_if(asked.cbegin(), asked.cend(), [&](const AskedInhibitor &a) { return a.reason == reason && !a.closed; }));
    }

public Q_SLOTS:
    QDBusObjectPath Inhibit(const QString &, uint inhibitFlags, const QVariantMap &inhibitOptions)
    {
        ++inhibits;
        flags = inhibitFlags;
        options = inhibitOptions;
        const QString request = path() + QStringLiteral("/request/test/") + inhibitOptions.value(QStringLiteral("handle_token")).toString();
        asked.append({inhibitOptions.value(QStringLiteral("reason")).toString(), false});
        m_bus.registerObject(request, new StandInRequest(closes, asked, asked.size() - 1, this), QDBusConnection::ExportAllSlots);
        paths.append(request);
        return QDBusObjectPath(request);
    }

private:
    QDBusConnection m_bus;
};

class StandInFeedback final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.sigxcpu.Feedback")
public:
    static QString name() { return QStringLiteral("org.sigxcpu.Feedback"); }
    static QString path() { return QStringLiteral("/org/sigxcpu/Feedback"); }

    explicit StandInFeedback(QDBusConnection bus) : m_bus(std::move(bus)) {}
    bool publish() { return m_bus.registerObject(path(), this, QDBusConnection::ExportAllSlots) && m_bus.registerService(name()); }

    QStringList events; // "app event timeout"

public Q_SLOTS:
    uint TriggerEvent(const QString &app, const QString &event, const QVariantMap &, int timeout)
    {
        events.append(QStringLiteral("%1 %2 %3").arg(app, event).arg(timeout));
        return uint(events.size());
    }

private:
    QDBusConnection m_bus;
};

} // namespace portal::test
