/*
 * Supplies the working implementations behind the client's seams: a browser that forwards to
 * ServiceBrowser, a connection that resolves a service before opening TLS to it, and the bundle
 * that ties them together. EndpointConnection keeps a state of its own and passes on just the
 * inner states that matter to its user, so resolving and connecting look like one Preparing phase.
 * Until the inner connection exists, reads and writes are answered with an error from the event
 * loop.
 */
#include "LinkSeams.h"

#include "PhotoStore.h"
#include "PortalLog.h"
#include "Scheduler.h"
#include "SecureStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QStandardPaths>

namespace portal {

// ---- AvahiLinkBrowser -------------------------------------------------------------------------

AvahiLinkBrowser::AvahiLinkBrowser(const QString &type, QObject *parent)
    : LinkBrowser(parent), m_browser(new ServiceBrowser(type, this))
{
    // The signals are chained directly, so listeners of the base class get the same arguments with
    // no state kept here.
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

// ---- EndpointConnection -----------------------------------------------------------------------

EndpointConnection::EndpointConnection(ServiceEndpoint endpoint, NetParameters parameters, QObject *parent)
    : Connection(parent), m_endpoint(std::move(endpoint)), m_parameters(std::move(parameters))
{
}

EndpointConnection::~EndpointConnection()
{
    // Cuts the inner connection's signals before this object is torn down, so a late state change
    // cannot run the lambda on a half-destroyed connection.
    if (m_inner)
        m_inner->disconnect(this);
}

void EndpointConnection::setState(State state, const LinkError &error)
{
    // A repeated state is dropped together with its error, so listeners see one signal for each
    // change. The state is stored before the signal, so a handler that calls state() reads the new
    // value.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state, error);
}

void EndpointConnection::start()
{
    // Starting works once, from Setup. A second call, or a call after cancel(), does nothing.
    if (m_state != State::Setup)
        return;
    m_resolver = new ServiceResolver(this);
    connect(m_resolver, &ServiceResolver::resolved, this, &EndpointConnection::onResolved);
    connect(m_resolver, &ServiceResolver::failed, this, [this](const LinkError &error) {
        if (m_state == State::Preparing)
            setState(State::Failed, error);
    });
    // Set before resolve() is called, because both resolver handlers ignore results that arrive in
    // any state but Preparing.
    setState(State::Preparing);
    m_resolver->resolve(m_endpoint);
}

void EndpointConnection::onResolved(const ResolvedService &service)
{
    // A result that arrives after cancel() or a failure must not open a connection nobody is
    // waiting for.
    if (m_state != State::Preparing)
        return;
    m_inner = new TlsConnection(service.address.toString(), service.port, m_parameters, this);
    connect(m_inner, &Connection::drained, this, &Connection::drained);
    connect(m_inner, &Connection::stateChanged, this, [this](State state, const LinkError &error) {
        // Preparing is ours already, and Cancelled only follows our own cancel().
        if (state == State::Ready || state == State::Failed || state == State::Waiting)
            setState(state, error);
    });
    m_inner->start();
}

void EndpointConnection::receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion)
{
    if (m_inner) {
        m_inner->receive(minimum, maximum, std::move(completion));
        return;
    }
    // The answer is queued so that the completion does not run inside the caller's receive(). Its
    // arguments are no data, end of stream and an error text. The queued call is bound to this
    // object, so it is discarded if the connection is destroyed first.
    QMetaObject::invokeMethod(this, [completion = std::move(completion)] {
        completion({}, true, QStringLiteral("Not connected"));
    }, Qt::QueuedConnection);
}

void EndpointConnection::send(QByteArray data, SendCompletion completion)
{
    if (m_inner) {
        m_inner->send(std::move(data), std::move(completion));
        return;
    }
    // Queued for the same reason as in receive(); here an empty completion is allowed and skipped.
    QMetaObject::invokeMethod(this, [completion = std::move(completion)] {
        if (completion)
            completion(QStringLiteral("Not connected"));
    }, Qt::QueuedConnection);
}

qint64 EndpointConnection::pendingWriteBytes() const
{
    return m_inner ? m_inner->pendingWriteBytes() : 0;
}

void EndpointConnection::cancel()
{
    if (m_state == State::Cancelled)
        return;
    // Either helper may still be null, depending on how far the connection got. The inner
    // Cancelled is filtered out in onResolved, so listeners hear of the cancellation through the
    // setState below.
    if (m_resolver)
        m_resolver->cancel();
    if (m_inner)
        m_inner->cancel();
    setState(State::Cancelled);
}

// ---- LinkSeams --------------------------------------------------------------------------------

QString LinkSeams::defaultSettingsFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("tarvok-portal/settings.ini"));
}

LinkSeams LinkSeams::system()
{
    // Created on the first call and not deleted, which meets the rule that the store must outlive
    // every client. Later calls share the same store.
    static KeychainStore *secrets = [] {
        auto *store = new KeychainStore;
        // The key has to match the one PortalClient stores the code under, or the notice would
        // name the wrong file.
        const QString path = store->fallbackPath(QStringLiteral("portalCode"));
        store->setFallbackNotice([path](const QString &reason) {
            plog("[Portal] sin llavero del sistema, el código se guarda en un archivo privado:", path, reason);
        });
        return store;
    }();
    LinkSeams seams;
    seams.scheduler = &Scheduler::instance();
    seams.photos = &PhotoStore::instance();
    seams.secrets = secrets;
    seams.browsers = [](const QString &type) { return std::make_unique<AvahiLinkBrowser>(type); };
    seams.connections = [](const ServiceEndpoint &endpoint, const NetParameters &parameters) {
        return std::make_unique<EndpointConnection>(endpoint, parameters);
    };
    seams.settingsFile = defaultSettingsFile();
    // QCoreApplication::arguments() needs an application object. Without one the list stays empty
    // and "--autosend" is not seen.
    if (QCoreApplication::instance())
        seams.arguments = QCoreApplication::arguments();
    return seams;
}

} // namespace portal
