// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <concepts>
#include <optional>
#include <type_traits>

class QQmlEngine;
class QJSEngine;

// The recent log lines, oldest first, at most six. Touched only on the main thread.
class PortalDebug final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList last READ last NOTIFY lastChanged)
public:
    static constexpr int keep = 6;

    static PortalDebug &shared();
    QStringList last() const { return m_last; }
    void append(const QString &message);

Q_SIGNALS:
    void lastChanged();

private:
    PortalDebug() = default;
    QStringList m_last;
};

namespace portal::log {

// Every item's plain textual description, the way a person would write it.
inline QString describe(const QString &s) { return s; }
inline QString describe(const char *s) { return QString::fromUtf8(s); }
inline QString describe(QLatin1String s) { return QString(s); }
inline QString describe(const QByteArray &b) { return QStringLiteral("%1 bytes").arg(b.size()); }
inline QString describe(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString describe(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
inline QString describe(const QUrl &url) { return url.toString(); }
QString describe(double d);
template <std::integral T>
    requires(!std::same_as<T, bool>)
QString describe(T n) { return QString::number(n); }
template <typename T>
QString describe(const std::optional<T> &v) { return v ? describe(*v) : QStringLiteral("nil"); }
template <typename E>
    requires std::is_enum_v<E>
QString describe(E e) { return QString::number(static_cast<std::underlying_type_t<E>>(e)); }

void write(const QString &message);

// The log file in the documents folder, and the one it becomes once it has reached fileLimit
// bytes; so the two together never hold much more than twice the limit.
inline QString fileName() { return QStringLiteral("portal.log"); }
inline QString olderFileName() { return QStringLiteral("portal.log.1"); }
inline constexpr qint64 fileLimit = 2 * 1024 * 1024;

} // namespace portal::log

// The one logging call: items joined by single spaces, printed to standard output, kept in
// PortalDebug's recent lines (on the main thread) and appended, with the local time, to
// "portal.log" in the documents folder (two files of at most fileLimit bytes are kept). Never
// fails. Callers pass "[Portal] ..." first.
template <typename... Items>
void plog(const Items &...items)
{
    QStringList parts;
    (parts.append(portal::log::describe(items)), ...);
    portal::log::write(parts.join(QLatin1Char(' ')));
}
