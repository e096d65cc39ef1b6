// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LinkError.h"

#include <QAbstractSocket>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// DNS-SD browsing, resolving and publishing through the system's mDNS daemon (Avahi), driven by
// the Qt event loop. Every signal is delivered later from the event loop, never from inside a
// call or a daemon callback, so a slot may delete the object that emitted it.
namespace portal {

// A service as a browse reports it. Two endpoints are the same service when name, type and
// domain match; interface and protocol only say where it was seen (or, for an endpoint made by
// hand, stay "any").
struct ServiceEndpoint {
    QString name;
    QString type;
    QString domain;
    int interfaceIndex = -1;
    QAbstractSocket::NetworkLayerProtocol protocol = QAbstractSocket::AnyIPProtocol;

    friend bool operator==(const ServiceEndpoint &a, const ServiceEndpoint &b)
    {
        return a.name == b.name && a.type == b.type && a.domain == b.domain;
    }
};

struct ResolvedService {
    ServiceEndpoint endpoint;
    QString hostName;
    QHostAddress address;
    quint16 port = 0;
    QStringList txt; // the TXT record's entries, "key=value" each, as announced
};

// The current browse results, one per service however many interfaces and protocols announce
// it. The endpoint kept for a service is an IPv4 sighting when there is one.
class ServiceResultSet {
public:
    // Both return whether the set of services changed.
    bool add(const ServiceEndpoint &seen);
    bool remove(const ServiceEndpoint &gone);
    void clear() { m_entries.clear(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    QList<ServiceEndpoint> endpoints() const;

private:
    using Sighting = std::pair<int, QAbstractSocket::NetworkLayerProtocol>;
    struct Entry {
        ServiceEndpoint endpoint;
        QList<Sighting> sightings;
    };
    QList<Entry> m_entries;
};

class ServiceBrowser : public QObject {
    Q_OBJECT
public:
    enum class State { Setup, Ready, Failed, Cancelled };
    Q_ENUM(State)

    explicit ServiceBrowser(QString type, QObject *parent = nullptr);
    ~ServiceBrowser() override;

    // Starts (or restarts) browsing. Failed is reported when no daemon can be reached, and later
    // when the daemon goes away or restarts (DiscoveryUnavailable), or when it refuses to browse
    // (DiscoveryFailed).
    void start();
    void cancel();
    State state() const;
    QList<ServiceEndpoint> results() const;

Q_SIGNALS:
    void stateChanged(portal::ServiceBrowser::State state, const portal::LinkError &error);
    // The full current set, whenever a service appears or goes.
    void resultsChanged(const QList<portal::ServiceEndpoint> &results);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Finds host, IPv4 address and port of a browsed service. One resolution at a time: a new
// resolve() or cancel() abandons the previous one without a signal for it.
class ServiceResolver : public QObject {
    Q_OBJECT
public:
    // How long the host's other addresses are looked for after the first, at most.
    static constexpr int moreAddressesMs = 2000;

    explicit ServiceResolver(QObject *parent = nullptr);
    ~ServiceResolver() override;

    // With allAddresses, resolved() is followed by addressFound() for each other address the
    // host announces (IPv4 and IPv6, on every interface), then by allFound().
    void resolve(const ServiceEndpoint &endpoint, bool allAddresses = false);
    void cancel();

Q_SIGNALS:
    void resolved(const portal::ResolvedService &service);
    // ServiceUnresolved, or DiscoveryUnavailable without a daemon.
    void failed(const portal::LinkError &error);
    // A link-local IPv6 address carries the interface it was seen on as its scope.
    void addressFound(const QHostAddress &address);
    void allFound();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Empty when the service cannot be resolved (gone, no daemon, time-out).
QCoro::Task<std::optional<ResolvedService>> resolve(ServiceEndpoint endpoint);

// Announces one service of ours. The daemon may have to rename it when the name is taken;
// published() carries the name actually in use, again after every rename.
class ServicePublisher : public QObject {
    Q_OBJECT
public:
    explicit ServicePublisher(QObject *parent = nullptr);
    ~ServicePublisher() override;

    void publish(const QString &name, const QString &type, quint16 port);
    // The service on a host name of its own that resolves to exactly these addresses, in this
    // order, instead of this computer's name and addresses (a computer reachable only at some of
    // them, as behind a virtual bridge).
    void publish(const QString &name, const QString &type, quint16 port, const QString &host,
                 const QList<QHostAddress> &addresses);
    void unpublish();
    // TXT entries ("key=value") for the next publish(); none unless set.
    void setTxt(const QStringList &entries);
    // Empty until published.
    QString publishedName() const;

Q_SIGNALS:
    void published(const QString &actualName);
    // No daemon reachable or the daemon went away (DiscoveryUnavailable), or it refused the
    // service (DiscoveryFailed). The service is not announced; the caller goes on without
    // discovery.
    void failed(const portal::LinkError &error);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Asks the mDNS daemon whether it is up with its host name established, the state in which it
// can announce and resolve services. Reports from the event loop; a new probe() abandons the last.
class DaemonProbe : public QObject {
    Q_OBJECT
public:
    enum class State { Asking, Unreachable, Registering, Collision, Running };
    Q_ENUM(State)

    explicit DaemonProbe(QObject *parent = nullptr);
    ~DaemonProbe() override;

    void probe();
    State state() const;

Q_SIGNALS:
    // Each change of state; detail says why the daemon is unreachable.
    void stateChanged(portal::DaemonProbe::State state, const QString &detail);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace portal
