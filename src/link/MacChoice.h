// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "ServiceDiscovery.h"

#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace portal {

// The companion this phone last connected to: the name it showed, the addresses it answered at
// (the one that won first) and the port. Kept in the settings next to the arrival style, so the
// phone still reaches it where the network hides the browse.
struct KnownMac {
    QString name;
    QList<QHostAddress> addresses;
    quint16 port = 0;

    static std::optional<KnownMac> load(const QString &settingsFile);
    void save(const QString &settingsFile) const;
    static void forget(const QString &settingsFile);
    friend bool operator==(const KnownMac &, const KnownMac &) = default;
};

// Which browse result to connect to. The remembered companion goes first; a result whose
// attempt failed before the link came up (its handshake refused our code, or none of its
// addresses answered) is passed over until every result has had its turn, so with several
// companions on the network each is tried within one round, whatever the browse order.
class ResultChoice {
public:
    void prefer(const QString &name) { m_preferred = name; }
    // When every result has had its turn, a new round starts with them, at once if they are all
    // the services seen so far. If one seen before is missing, nothing: a browse lists services
    // one by one as they answer, so the caller gives the list a moment to fill and then calls
    // reset().
    std::optional<ServiceEndpoint> choose(const QList<ServiceEndpoint> &results);
    void failed(const QString &name) { m_passed.insert(name); }
    // Every browse result counts as seen, even those that arrive while a connection is tried.
    void saw(const QList<ServiceEndpoint> &results)
    {
        for (const ServiceEndpoint &endpoint : results)
            m_seen.insert(endpoint.name);
    }
    // Every result is worth a try again (the link came up, the code changed, the list had its
    // moment).
    void reset()
    {
        m_passed.clear();
        m_seen.clear();
    }

private:
    QString m_preferred;
    QSet<QString> m_passed;
    QSet<QString> m_seen;
};

} // namespace portal
