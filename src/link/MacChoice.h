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
    // Nothing when every result has had its turn: a browse lists services one by one as they
    // answer, so the caller gives the list a moment to fill before it starts a new round.
    std::optional<ServiceEndpoint> choose(const QList<ServiceEndpoint> &results) const;
    void failed(const QString &name) { m_passed.insert(name); }
    // Every result is worth a try again (the link came up, or the code changed).
    void reset() { m_passed.clear(); }

private:
    QString m_preferred;
    QSet<QString> m_passed;
};

} // namespace portal
