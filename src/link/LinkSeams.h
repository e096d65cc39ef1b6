// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Connection.h"
#include "PortalProtocol.h"
#include "ServiceDiscovery.h"
#include "TlsTransport.h"

#include <QDBusConnection>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>

namespace portal {

class PhotoStore;
class Scheduler;
class KeychainStore;
class KeepAwake;
class SecureStore;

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

// What the client needs of a DNS-SD resolver: every address a browsed service can be reached at.
// found() comes once per address (the first as soon as there is one), then finished() once:
// with an error when no address was found at all. The real one is AvahiLinkResolver.
class LinkResolver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void resolve(const portal::ServiceEndpoint &endpoint) = 0;
    // No signal follows.
    virtual void cancel() = 0;

Q_SIGNALS:
    // The service's TXT entries ("key=value"), once, before its first address.
    void described(const QStringList &txt);
    void found(const QHostAddress &address, quint16 port);
    void finished(const portal::LinkError &error);
};

// The real resolver: Avahi through ServiceResolver, IPv4 and IPv6 on every interface.
class AvahiLinkResolver final : public LinkResolver {
    Q_OBJECT
public:
    explicit AvahiLinkResolver(QObject *parent = nullptr);
    void resolve(const portal::ServiceEndpoint &endpoint) override;
    void cancel() override;

private:
    ServiceResolver *m_resolver;
    quint16 m_port = 0;
};

using BrowserFactory = std::function<std::unique_ptr<LinkBrowser>(const QString &type)>;
using ResolverFactory = std::function<std::unique_ptr<LinkResolver>()>;
// A connection to one address and port: TLS over TCP in the real one.
using ConnectionFactory = std::function<std::unique_ptr<Connection>(const QHostAddress &address, quint16 port,
                                                                    const NetParameters &parameters)>;

// Everything the client takes from outside, so tests can hand it fakes and virtual time.
struct LinkSeams {
    Scheduler *scheduler = nullptr;   // must outlive the client
    PhotoStore *photos = nullptr;     // for the inbox; must outlive the client
    SecureStore *secrets = nullptr;   // must outlive the client
    BrowserFactory browsers;
    ResolverFactory resolvers;
    ConnectionFactory connections;
    QString settingsFile;             // the user defaults, an INI file
    qint64 sendWindow = PortalProtocol::sendWindow;
    bool autoSend = false;            // "--autosend": the first sample goes once, at the first connection
    // A test switch: behave as a phone that knows only the plain code link (never asks for a key
    // of its own, always offers the code's).
    bool contractOnly = false;
    QString phoneName;                // what the companion shows for this phone once paired

    // Avahi, TLS, the desktop's credential store, the system scheduler and photo store, and
    // "tarvok-portal/settings.ini" in the user's configuration location.
    static LinkSeams system();
    // The desktop's credential store with its private-file fallback, as system() hands it out.
    static KeychainStore &systemSecrets();
    static QString defaultSettingsFile();
    // What keeps the phone awake while a file moves, over these buses (the session's, and the
    // system's for logind), with the log line for a desktop where nothing can.
    static std::unique_ptr<KeepAwake> makeKeepAwake(QDBusConnection session, QDBusConnection system);
};

} // namespace portal
