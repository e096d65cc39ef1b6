// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinkSeams.h"

#include "KeepAwake.h"
#include "PhotoStore.h"
#include "PortalLog.h"
#include "Scheduler.h"
#include "SecureStore.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>

namespace portal {

// ---- AvahiLinkBrowser -------------------------------------------------------------------------

AvahiLinkBrowser::AvahiLinkBrowser(const QString &type, QObject *parent)
    : LinkBrowser(parent), m_browser(new ServiceBrowser(type, this))
{
    // Signals are chained to signals, so whoever holds the LinkBrowser hears the ServiceBrowser's
    // reports without knowing that class.
    connect(m_browser, &ServiceBrowser::stateChanged, this, &LinkBrowser::stateChanged);
    connect(m_browser, &ServiceBrowser::resultsChanged, this, &LinkBrowser::resultsChanged);
}

void AvahiLinkBrowser::start()
{
    m_browser->start();
}

void AvahiLinkBrowser::cancel()
{
    m_browser->cancel();
}

// ---- AvahiLinkResolver ------------------------------------------------------------------------

AvahiLinkResolver::AvahiLinkResolver(QObject *parent) : LinkResolver(parent), m_resolver(new ServiceResolver(this))
{
    connect(m_resolver, &ServiceResolver::resolved, this, [this](const ResolvedService &service) {
        // Kept because addressFound brings an address without a port; the addresses that follow
        // are passed on with this one.
        m_port = service.port;
        // A handler of described() may delete this object. The QPointer then turns null and
        // found() is not sent from a dead resolver. The TXT record goes first so that AddressRace
        // has it before any address can start an attempt.
        QPointer<AvahiLinkResolver> alive(this);
        Q_EMIT described(service.txt);
        if (alive)
            Q_EMIT found(service.address, service.port);
    });
    connect(m_resolver, &ServiceResolver::addressFound, this, [this](const QHostAddress &address) {
        Q_EMIT found(address, m_port);
    });
    // Both ways of ending come out as finished(): a completed search with an empty error, a failed
    // one with the resolver's error.
    connect(m_resolver, &ServiceResolver::allFound, this, [this] { Q_EMIT finished({}); });
    connect(m_resolver, &ServiceResolver::failed, this, &LinkResolver::finished);
}

void AvahiLinkResolver::resolve(const ServiceEndpoint &endpoint)
{
    m_resolver->resolve(endpoint, true);
}

void AvahiLinkResolver::cancel()
{
    m_resolver->cancel();
}

// ---- LinkSeams --------------------------------------------------------------------------------

QString LinkSeams::defaultSettingsFile()
{
    // Only the path is put together here; neither the folder nor the file is created. On a Linux
    // desktop it is usually ~/.config/tarvok-portal/settings.ini.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("tarvok-portal/settings.ini"));
}

KeychainStore &LinkSeams::systemSecrets()
{
    // Made on the first call and shared by all later ones. It is never deleted, so the reference
    // stays valid until the process ends, even while other static objects are being destroyed.
    static KeychainStore *secrets = [] {
        auto *store = new KeychainStore;
        // The path is asked for beforehand and captured by value, so the notice does not have to
        // reach back into the store.
        const QString path = store->fallbackPath(QStringLiteral("portalCode"));
        store->setFallbackNotice([path](const QString &reason) {
            // The keyring's reason comes in its own words (English): quoted as a value of its own,
            // not run on into the sentence.
            plog("[Portal] sin llavero del sistema, el código se guarda en un archivo privado:", path,
                 "— motivo del llavero:", QStringLiteral("«%1»").arg(reason));
        });
        return store;
    }();
    return *secrets;
}

std::unique_ptr<KeepAwake> LinkSeams::makeKeepAwake(QDBusConnection session, QDBusConnection system)
{
    auto awake = std::make_unique<KeepAwake>(QStringLiteral("org.tarvok.Portal"), QStringLiteral("Transfiriendo un archivo"),
                                             std::move(session), std::move(system));
    // Set before the object is handed over, so the caller receives it with the notice already in
    // place.
    awake->setUnavailableNotice([] {
        plog("[Portal] nada impide que el teléfono se suspenda durante una transferencia: no hay portal, salvapantallas ni logind");
    });
    return awake;
}

LinkSeams LinkSeams::system()
{
    LinkSeams seams;
    // The scheduler, photo store and secret store are shared objects that these pointers do not
    // own. The three factories below are different: each call makes a new object that belongs to
    // the caller.
    seams.scheduler = &Scheduler::instance();
    seams.photos = &PhotoStore::instance();
    seams.secrets = &systemSecrets();
    seams.browsers = [](const QString &type) { return std::make_unique<AvahiLinkBrowser>(type); };
    seams.resolvers = [] { return std::make_unique<AvahiLinkResolver>(); };
    seams.connections = [](const QHostAddress &address, quint16 port, const NetParameters &parameters) {
        // The address travels as text. For a link-local IPv6 address toString() keeps the scope,
        // as in fe80::1%2, without which the system could not tell which interface to use.
        return std::make_unique<TlsConnection>(address.toString(), port, parameters);
    };
    seams.settingsFile = defaultSettingsFile();
    seams.phoneName = QSysInfo::machineHostName();
    return seams;
}

} // namespace portal
