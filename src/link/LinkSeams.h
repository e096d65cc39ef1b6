#pragma once

#include "Connection.h"
#include "PortalProtocol.h"
#include "ServiceDiscovery.h"
#include "TlsTransport.h"

#include <QObject>

#include <functional>
#include <memory>

namespace portal {

class PhotoStore;
class Scheduler;
class SecureStore;
class ServiceResolver;

// What the client needs of a DNS-SD browser. The real one is ServiceBrowser; tests drive a fake.
class LinkBrowser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void cancel() = 0;

Q_SIGNALS:
    void stateChanged(portal::ServiceBrowser::State state, const portal::LinkError &error);
    void resultsChanged(const QList<portal::ServiceEndpoint> &results);
};

// The real browser: Avahi through ServiceBrowser, whose signals already come from the event loop.
class AvahiLinkBrowser final : public LinkBrowser {
    Q_OBJECT
public:
    explicit AvahiLinkBrowser(const QString &type, QObject *parent = nullptr);
    void start() override;
    void cancel() override;

private:
    ServiceBrowser *m_browser;
};

// A connection to a browsed service: resolves it to an address and port, then runs TLS over TCP
// there. Preparing covers both steps; a service that cannot be resolved fails the connection.
class EndpointConnection final : public Connection {
    Q_OBJECT
public:
    EndpointConnection(ServiceEndpoint endpoint, NetParameters parameters, QObject *parent = nullptr);
    ~EndpointConnection() override;

    void start() override;
    State state() const override { return m_state; }
    void receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion) override;
    void send(QByteArray data, SendCompletion completion) override;
    qint64 pendingWriteBytes() const override;
    void cancel() override;

private:
    void setState(State state, const LinkError &error = {});
    void onResolved(const ResolvedService &service);

    ServiceEndpoint m_endpoint;
    NetParameters m_parameters;
    State m_state = State::Setup;
    ServiceResolver *m_resolver = nullptr;
    TlsConnection *m_inner = nullptr;
};

using BrowserFactory = std::function<std::unique_ptr<LinkBrowser>(const QString &type)>;
using ConnectionFactory =
    std::function<std::unique_ptr<Connection>(const ServiceEndpoint &endpoint, const NetParameters &parameters)>;

// Everything the client takes from outside, so tests can hand it fakes and virtual time.
struct LinkSeams {
    Scheduler *scheduler = nullptr;   // must outlive the client
    PhotoStore *photos = nullptr;     // for the inbox; must outlive the client
    SecureStore *secrets = nullptr;   // must outlive the client
    BrowserFactory browsers;
    ConnectionFactory connections;
    QString settingsFile;             // the user defaults, an INI file
    qint64 sendWindow = PortalProtocol::sendWindow;
    QStringList arguments;            // the process's launch arguments ("--autosend")

    // Avahi, TLS, the desktop's credential store, the system scheduler and photo store, and
    // "tarvok-portal/settings.ini" in the user's configuration location.
    static LinkSeams system();
    static QString defaultSettingsFile();
};

} // namespace portal
