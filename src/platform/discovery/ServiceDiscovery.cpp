// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceDiscovery.h"

#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <coroutine>
#include <functional>

// Avahi leaves the definition of its watch and timeout handles to the event loop that drives it.
// Avahi may free either from inside its own callback, so deletion waits until the callback has
// returned.
struct AvahiWatch {
    // Both notifiers are made for the same descriptor and start out enabled; watchNew() sets them
    // to the wanted events right after construction.
    AvahiWatch(int fd, AvahiWatchCallback callback, void *userdata)
        : fd(fd), callback(callback), userdata(userdata), reader(fd, QSocketNotifier::Read),
          writer(fd, QSocketNotifier::Write)
    {
    }

    int fd;
    AvahiWatchCallback callback;
    void *userdata;
    // Events Avahi asked for, passed to poll() in dispatchWatch().
    AvahiWatchEvent wanted = AvahiWatchEvent(0);
    // Set only while the callback runs and zero otherwise; watchGetEvents() reads it.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    QSocketNotifier reader;
    QSocketNotifier writer;
    // While dispatching is set, watchFree() only marks the watch as freed, and dispatchWatch()
    // does the deletion once the callback is back.
    bool dispatching = false;
    bool freed = false;
};

// The same deferred deletion as for AvahiWatch, around a one-shot timer: after firing, it stays
// idle until Avahi sets a new time through timeoutUpdate().
struct AvahiTimeout {
    AvahiTimeout(AvahiTimeoutCallback callback, void *userdata) : callback(callback), userdata(userdata)
    {
        timer.setSingleShot(true);
    }

    AvahiTimeoutCallback callback;
    void *userdata;
    QTimer timer;
    bool dispatching = false;
    bool freed = false;
};

namespace portal {
namespace {

// Runs for either notifier. The callback may free the watch, so w stays allocated until the freed
// flag has been looked at, and nothing may touch it after the delete.
void dispatchWatch(AvahiWatch *w)
{
    // The notifiers only say "readable" or "writable"; poll() without waiting gives Avahi the
    // exact events, hang-up and error included.
    pollfd p{w->fd, short(w->wanted), 0};
    // Nothing pending, or an error from poll(), means there is no event to report. This happens
    // when an earlier callback already consumed what woke the notifier.
    if (::poll(&p, 1, 0) <= 0 || p.revents == 0)
        return;
    // Avahi defines its watch events with the values of the poll() flags, so revents converts
    // without a table.
    w->happened = AvahiWatchEvent(p.revents);
    w->dispatching = true;
    w->callback(w, w->fd, w->happened, w->userdata);
    w->dispatching = false;
    w->happened = AvahiWatchEvent(0);
    if (w->freed)
        delete w;
}

// Only input and output have a notifier. Hang-up and error come to light through the poll() in
// dispatchWatch() once one of the two fires.
void watchUpdate(AvahiWatch *w, AvahiWatchEvent events)
{
    w->wanted = events;
    w->reader.setEnabled(events & AVAHI_WATCH_IN);
    w->writer.setEnabled(events & AVAHI_WATCH_OUT);
}

AvahiWatch *watchNew(const AvahiPoll *, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void *userdata)
{
    auto *w = new AvahiWatch(fd, callback, userdata);
    // The connections have no context object, but their senders are members of w, so they end when
    // w is deleted.
    QObject::connect(&w->reader, &QSocketNotifier::activated, [w] { dispatchWatch(w); });
    QObject::connect(&w->writer, &QSocketNotifier::activated, [w] { dispatchWatch(w); });
    watchUpdate(w, events);
    return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch *w)
{
    return w->happened;
}

void watchFree(AvahiWatch *w)
{
    // Called from inside this watch's own callback: the notifiers are silenced at once so that it
    // cannot fire again, and dispatchWatch() deletes it on return.
    if (w->dispatching) {
        w->freed = true;
        w->reader.setEnabled(false);
        w->writer.setEnabled(false);
    } else {
        delete w;
    }
}

// Avahi gives an absolute wall-clock time, while QTimer wants a delay from now. A null time
// disarms the timeout but keeps it allocated for later use.
void timeoutUpdate(AvahiTimeout *t, const timeval *when)
{
    if (!when) {
        t->timer.stop();
        return;
    }
    timeval now{};
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and the sum is still right: from 9.9 s to 10.2 s gives
    // 1000000 - 700000 = 300000, so 300 ms. A remainder of 1500 becomes (1500 + 999) / 1000 = 2
    // ms, and a time already past becomes 0, which fires on the next turn of the event loop.
    const qint64 micros = (qint64(when->tv_sec) - now.tv_sec) * 1000000 + (qint64(when->tv_usec) - now.tv_usec);
    // Rounded up: firing early would make Avahi wait another round for nothing.
    const qint64 millis = micros <= 0 ? 0 : (micros + 999) / 1000;
    // QTimer takes an int, so a delay beyond INT_MAX milliseconds is capped rather than wrapped to
    // a negative number.
    t->timer.start(int(std::min<qint64>(millis, INT_MAX)));
}

// The callback may re-arm the timeout through timeoutUpdate() or free it through timeoutFree().
// Only the second sets the freed flag, and then t is deleted here.
void dispatchTimeout(AvahiTimeout *t)
{
    t->dispatching = true;
    t->callback(t, t->userdata);
    t->dispatching = false;
    if (t->freed)
        delete t;
}

AvahiTimeout *timeoutNew(const AvahiPoll *, const timeval *when, AvahiTimeoutCallback callback, void *userdata)
{
    auto *t = new AvahiTimeout(callback, userdata);
    QObject::connect(&t->timer, &QTimer::timeout, [t] { dispatchTimeout(t); });
    timeoutUpdate(t, when);
    return t;
}

void timeoutFree(AvahiTimeout *t)
{
    if (t->dispatching) {
        t->freed = true;
        t->timer.stop();
    } else {
        delete t;
    }
}

// The initialisers are positional and must keep the order of AvahiPoll's members. The first is the
// poll object's user data, unused here, which is why watchNew() and timeoutNew() ignore their
// first argument. The table holds no state, so the clients share it.
const AvahiPoll qtPoll = {
    nullptr, watchNew, watchUpdate, watchGetEvents, watchFree, timeoutNew, timeoutUpdate, timeoutFree,
};

QString describe(int error)
{
    return QString::fromUtf8(avahi_strerror(error));
}

LinkError unavailable(int error)
{
    return {LinkError::Reason::DiscoveryUnavailable,
            QStringLiteral("Service discovery unavailable: %1").arg(describe(error))};
}

LinkError discoveryFailed(const QString &detail)
{
    return {LinkError::Reason::DiscoveryFailed, detail};
}

// A protocol that is neither IPv4 nor IPv6 becomes AnyIPProtocol. The way back is not symmetric:
// toAvahi() turns AnyIPProtocol into IPv4.
QAbstractSocket::NetworkLayerProtocol fromAvahi(AvahiProtocol protocol)
{
    switch (protocol) {
    case AVAHI_PROTO_INET:
        return QAbstractSocket::IPv4Protocol;
    case AVAHI_PROTO_INET6:
        return QAbstractSocket::IPv6Protocol;
    default:
        return QAbstractSocket::AnyIPProtocol;
    }
}

AvahiProtocol toAvahi(QAbstractSocket::NetworkLayerProtocol protocol)
{
    // A query protocol of "unspecified" means IPv6 to Avahi, which a daemon without IPv6 cannot
    // answer.
    return protocol == QAbstractSocket::IPv6Protocol ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
}

// One connection to the daemon. Avahi reports its state through a C callback, the first time
// from inside avahi_client_new().
class DaemonClient {
public:
    using StateHandler = std::function<void(AvahiClient *, AvahiClientState)>;

    // The handler can run before open() has returned, so whatever it uses must be set up before
    // open() is called.
    explicit DaemonClient(StateHandler handler) : m_handler(std::move(handler)) {}
    // The client is null when open() failed or was never called. Freeing it also frees the
    // browsers, resolvers and entry groups made from it, so owners must release those first and
    // drop their pointers.
    ~DaemonClient()
    {
        if (m_client)
            avahi_client_free(m_client);
    }
    // Avahi holds this object's address as callback data, so it must stay where it is; deleting
    // the copy operations rules out moves as well.
    DaemonClient(const DaemonClient &) = delete;
    DaemonClient &operator=(const DaemonClient &) = delete;

    // Without AVAHI_CLIENT_NO_FAIL a missing daemon is an immediate error instead of a wait.
    // Returns the error; its reason is None when connected.
    LinkError open()
    {
        int error = 0;
        // During this call the callback may already run while m_client is still null. That is why
        // handlers receive the client as an argument and should use it instead of get(). Call
        // open() once per object, since a second call would overwrite the first client.
        m_client = avahi_client_new(&qtPoll, AvahiClientFlags(0), &DaemonClient::onState, this, &error);
        return m_client ? LinkError() : unavailable(error);
    }

    AvahiClient *get() const { return m_client; }

private:
    static void onState(AvahiClient *client, AvahiClientState state, void *self)
    {
        static_cast<DaemonClient *>(self)->m_handler(client, state);
    }

    StateHandler m_handler;
    AvahiClient *m_client = nullptr;
};

// Takes the client from the callback rather than from DaemonClient::get(), which is still null if
// the failure is reported from inside open().
LinkError lostDaemon(AvahiClient *client)
{
    return {LinkError::Reason::DiscoveryUnavailable,
            QStringLiteral("Lost the service discovery daemon: %1").arg(describe(avahi_client_errno(client)))};
}

LinkError unresolved(const ServiceEndpoint &endpoint, AvahiClient *client)
{
    return {LinkError::Reason::ServiceUnresolved,
            QStringLiteral("Cannot resolve %1: %2").arg(endpoint.name, describe(avahi_client_errno(client)))};
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool ServiceResultSet::add(const ServiceEndpoint &seen)
{
    // One service can be announced on several interfaces and over both IP versions. Each interface
    // and protocol pair is one sighting, and the entry lives for as long as it has one left.
    const Sighting sighting(seen.interfaceIndex, seen.protocol);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry &e) { return e.endpoint == seen; });
    if (it == m_entries.end()) {
        // Returns true only when the list gains an entry. Further sightings return false, even
        // when they change the interface or protocol shown below.
        m_entries.append(Entry{seen, {sighting}});
        return true;
    }
    if (!it->sightings.contains(sighting))
        it->sightings.append(sighting);
    // IPv4 is preferred for the endpoint shown. Seen first on interface 2 over IPv6 and then on
    // interface 3 over IPv4, the service stays one entry but now points at interface 3 and IPv4. A
    // later IPv4 sighting does not replace an earlier one.
    if (seen.protocol == QAbstractSocket::IPv4Protocol && it->endpoint.protocol != QAbstractSocket::IPv4Protocol) {
        it->endpoint.interfaceIndex = seen.interfaceIndex;
        it->endpoint.protocol = seen.protocol;
    }
    return false;
}

// Returns true only when the last sighting is gone and the entry with it. An unknown service is
// ignored.
bool ServiceResultSet::remove(const ServiceEndpoint &gone)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry &e) { return e.endpoint == gone; });
    if (it == m_entries.end())
        return false;
    it->sightings.removeAll(Sighting(gone.interfaceIndex, gone.protocol));
    if (it->sightings.isEmpty()) {
        m_entries.erase(it);
        return true;
    }
    // The sighting that went was the one shown, so the endpoint must move to one that still
    // exists. With interface 2 over IPv6 left after interface 3 over IPv4 has gone, it falls back
    // to interface 2; another IPv4 sighting would be taken first.
    if (it->endpoint.interfaceIndex == gone.interfaceIndex && it->endpoint.protocol == gone.protocol) {
        const auto ipv4 = std::find_if(it->sightings.cbegin(), it->sightings.cend(), [](const Sighting &s) {
            return s.second == QAbstractSocket::IPv4Protocol;
        });
        const Sighting next = ipv4 != it->sightings.cend() ? *ipv4 : it->sightings.first();
        it->endpoint.interfaceIndex = next.first;
        it->endpoint.protocol = next.second;
    }
    return false;
}

QList<ServiceEndpoint> ServiceResultSet::endpoints() const
{
    QList<ServiceEndpoint> list;
    list.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        list.append(e.endpoint);
    return list;
}

// ---------------------------------------------------------------------------------------------

struct ServiceBrowser::Private {
    ServiceBrowser *q;
    QString type;
    State state = State::Setup;
    ServiceResultSet results;
    std::unique_ptr<DaemonClient> client;
    // Belongs to the client's connection and must not outlive it; teardown() keeps that order.
    AvahiServiceBrowser *browser = nullptr;
    // Signals posted for an earlier start() are dropped once a new one (or cancel()) begins.
    quint64 run = 0;
    bool resultsPosted = false;

    // Frees the browser before the client, because freeing the client would free the browser too
    // and leave this pointer dangling. May be called again at no cost, but not from inside an
    // Avahi callback.
    void teardown()
    {
        if (browser)
            avahi_service_browser_free(browser);
        browser = nullptr;
        client.reset();
    }

    // The state changes at once, so state() is already up to date, while the signal waits for the
    // event loop and never reaches a slot from inside an Avahi callback. Setting the current state
    // again emits nothing.
    void setState(State next, const LinkError &error = {})
    {
        if (state == next)
            return;
        state = next;
        QMetaObject::invokeMethod(
            q,
            [this, next, error, at = run] {
                if (at == run)
                    Q_EMIT q->stateChanged(next, error);
            },
            Qt::QueuedConnection);
    }

    // Merges a burst of changes into one signal: if ten services appear before the event loop
    // runs, resultsChanged comes once with ten endpoints. The list is read on delivery, not when
    // posted, so no run number is needed: a signal left over from before a restart carries the
    // current list.
    void postResults()
    {
        if (resultsPosted)
            return;
        resultsPosted = true;
        QMetaObject::invokeMethod(
            q,
            [this] {
                resultsPosted = false;
                Q_EMIT q->resultsChanged(results.endpoints());
            },
            Qt::QueuedConnection);
    }

    // The daemon's objects stay as they are until start(), cancel() or destruction: this can run
    // inside an Avahi callback, where they must not be freed.
    void fail(const LinkError &error)
    {
        // The first failure wins. A lost daemon can be reported both by the state callback and by
        // open(), and only the first sets the error that is passed on.
        if (state == State::Failed || state == State::Cancelled)
            return;
        if (!results.isEmpty()) {
            results.clear();
            postResults();
        }
        setState(State::Failed, error);
    }

    void onClientState(AvahiClient *c, AvahiClientState clientState)
    {
        if (clientState == AVAHI_CLIENT_FAILURE)
            fail(lostDaemon(c));
    }

    static void onBrowse(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                         AvahiLookupResultFlags, void *self)
    {
        // The user data is the Private object, which stays at one address for the browser's
        // lifetime.
        auto *d = static_cast<Private *>(self);
        // Avahi's browser remains alive after a failure, so late events could otherwise refill the
        // list that fail() has just cleared.
        if (d->state == State::Failed)
            return;
        switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE: {
            const ServiceEndpoint endpoint{QString::fromUtf8(name), QString::fromUtf8(type),
                                           QString::fromUtf8(domain), interface, fromAvahi(protocol)};
            // Both calls tell whether the list gained or lost an entry, so a second sighting of a
            // known service does not trigger a signal.
            const bool changed = event == AVAHI_BROWSER_NEW ? d->results.add(endpoint) : d->results.remove(endpoint);
            if (changed)
                d->postResults();
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            d->fail(discoveryFailed(QStringLiteral("Browsing failed: %1").arg(describe(avahi_client_errno(d->client->get())))));
            break;
        // These only describe the progress of the first scan; browsing goes on and later changes
        // still arrive as NEW and REMOVE.
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
        case AVAHI_BROWSER_ALL_FOR_NOW:
            break;
        }
    }
};

ServiceBrowser::ServiceBrowser(QString type, QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->type = std::move(type);
}

ServiceBrowser::~ServiceBrowser()
{
    d->teardown();
}

void ServiceBrowser::start()
{
    // The old connection goes first so that no callback of it can touch the new run. The run
    // number then rises before the first setState(), because that call stamps its signal with it.
    d->teardown();
    ++d->run;
    // Clients of a restarted browser see the list emptied before new results come in.
    if (!d->results.isEmpty()) {
        d->results.clear();
        d->postResults();
    }
    d->setState(State::Setup);

    d->client = std::make_unique<DaemonClient>([this](AvahiClient *c, AvahiClientState s) { d->onClientState(c, s); });
    if (const LinkError error = d->client->open(); error.isError()) {
        d->fail(error);
        return;
    }
    const QByteArray type = d->type.toUtf8();
    // Unspecified interface and protocol browse everywhere the daemon does, and the null domain
    // means its default one. The type's bytes are held in a local so that the pointer stays valid
    // during the call.
    d->browser = avahi_service_browser_new(d->client->get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.constData(),
                                           nullptr, AvahiLookupFlags(0), &Private::onBrowse, d.get());
    if (!d->browser) {
        d->fail(discoveryFailed(QStringLiteral("Cannot browse for %1: %2")
                                    .arg(d->type, describe(avahi_client_errno(d->client->get())))));
        return;
    }
    // Setup -> Ready only if nothing failed while the browser was being made.
    if (d->state == State::Setup)
        d->setState(State::Ready);
}

// Raising the run number drops state signals still waiting, while the Cancelled signal is posted
// after it and does arrive. A second cancel() changes nothing visible. start() may be called again
// afterwards.
void ServiceBrowser::cancel()
{
    d->teardown();
    ++d->run;
    if (!d->results.isEmpty()) {
        d->results.clear();
        d->postResults();
    }
    d->setState(State::Cancelled);
}

ServiceBrowser::State ServiceBrowser::state() const
{
    return d->state;
}

QList<ServiceEndpoint> ServiceBrowser::results() const
{
    return d->results.endpoints();
}

// ---------------------------------------------------------------------------------------------

struct ServiceResolver::Private {
    ServiceResolver *q;
    ServiceEndpoint endpoint;
    std::unique_ptr<DaemonClient> client;
    AvahiServiceResolver *resolver = nullptr;
    quint64 run = 0;
    // True while no answer is owed: before the first resolve(), after cancel(), and once an
    // outcome has been taken. Callbacks in that time cannot report another one.
    bool finished = true;
    // Looking for the host's other addresses, after the first (resolve() with allAddresses).
    bool allAddresses = false;
    // One browser for IPv4 address records and one for IPv6, in that order.
    AvahiRecordBrowser *records[2] = {nullptr, nullptr};
    // Counts towards two: a browser that could not be made adds one, and so does an end-of-scan or
    // failure event.
    int recordsDone = 0;
    // Addresses already reported, starting with the resolved one, so that none is announced twice.
    QList<QHostAddress> known;
    QTimer limit;
    // True only between gatherAddresses() and allFound(). It decides whether record events count
    // and whether a lost daemon is a failure or merely the end of the search.
    bool gathering = false;

    // Record browsers and resolver are freed before the client they belong to. The time limit is
    // stopped too, so it cannot end a later search early.
    void teardown()
    {
        for (AvahiRecordBrowser *&browser : records) {
            if (browser)
                avahi_record_browser_free(browser);
            browser = nullptr;
        }
        limit.stop();
        gathering = false;
        if (resolver)
            avahi_service_resolver_free(resolver);
        resolver = nullptr;
        client.reset();
    }

    // Runs the emitter from the event loop unless a newer resolve() or cancel() came first.
    template<typename Emitter>
    void post(Emitter emitter)
    {
        // The run number is captured when posting and compared on delivery, so a cancel() in
        // between silences the emitter. Queued calls to the same object keep their order, which
        // lets addressFound signals arrive before the closing allFound.
        QMetaObject::invokeMethod(
            q,
            [this, emitter = std::move(emitter), at = run] {
                if (at == run)
                    emitter();
            },
            Qt::QueuedConnection);
    }

    // Runs at most once per resolve(); the daemon connection is released from the event loop,
    // outside Avahi's callback.
    void finish(std::optional<ResolvedService> service, const LinkError &error)
    {
        if (finished)
            return;
        finished = true;
        // Only a success with allAddresses keeps the connection open; other outcomes tear it down
        // before their signal is sent.
        if (service && allAddresses) {
            post([this, service = std::move(*service)] {
                // The service resolver goes; the connection to the daemon stays for the records.
                if (resolver)
                    avahi_service_resolver_free(resolver);
                resolver = nullptr;
                // A slot of resolved() may cancel, start a new resolve() or delete the resolver.
                // The pointer is tested before the run number because the run number lives in the
                // object that may be gone.
                const quint64 at = run;
                QPointer<ServiceResolver> alive(q);
                Q_EMIT q->resolved(service);
                if (alive && at == run)
                    gatherAddresses(service);
            });
            return;
        }
        // The signal is the last step, after teardown(), so a slot may start a new resolve()
        // without having its connection torn down afterwards.
        post([this, service = std::move(service), error] {
            teardown();
            if (service)
                Q_EMIT q->resolved(*service);
            else
                Q_EMIT q->failed(error);
        });
    }

    void gatherAddresses(const ResolvedService &service)
    {
        known = {service.address};
        recordsDone = 0;
        gathering = true;
        const QByteArray host = service.hostName.toUtf8();
        const uint16_t types[2] = {AVAHI_DNS_TYPE_A, AVAHI_DNS_TYPE_AAAA};
        for (int i = 0; i < 2; ++i) {
            // Address records are looked up by host name on every interface, since the host may be
            // reachable over others than the one where the service was seen.
            records[i] = avahi_record_browser_new(client->get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host.constData(),
                                                  AVAHI_DNS_CLASS_IN, types[i], AvahiLookupFlags(0),
                                                  &Private::onRecord, this);
            if (!records[i])
                ++recordsDone;
        }
        // Bounds the search, as a scan that never reports its end would otherwise keep the
        // connection open. When it runs out, the addresses found so far stand.
        limit.start(moreAddressesMs);
        // Neither browser could be made, so no event will come and the search ends here.
        if (recordsDone == 2)
            allFound();
    }

    void allFound()
    {
        // The time limit, a lost daemon and the second finished scan can each lead here; only the
        // first one counts. Teardown is posted because the caller may be an Avahi callback.
        if (!gathering)
            return;
        gathering = false;
        post([this] {
            teardown();
            Q_EMIT q->allFound();
        });
    }

    void onClientState(AvahiClient *c, AvahiClientState state)
    {
        if (state != AVAHI_CLIENT_FAILURE)
            return;
        // By this stage the service itself has been reported, so losing the daemon only ends the
        // search for more addresses.
        if (gathering)
            allFound(); // what was found stands
        else
            finish(std::nullopt, lostDaemon(c));
    }

    static void onRecord(AvahiRecordBrowser *, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                         const char *, uint16_t, uint16_t type, const void *data, size_t size, AvahiLookupResultFlags,
                         void *self)
    {
        auto *d = static_cast<Private *>(self);
        // Drops events that arrive after the search has ended but before the posted teardown() has
        // freed the browsers.
        if (!d->gathering)
            return;
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            QHostAddress address;
            // The size is checked before reading, so a malformed record leaves the address null
            // and is skipped below.
            if (type == AVAHI_DNS_TYPE_A && size == 4) {
                const auto *b = static_cast<const quint8 *>(data);
                // The record holds the bytes in network order and QHostAddress takes a host-order
                // number: 192, 168, 1, 7 gives 0xC0A80107.
                address.setAddress(quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3]);
            } else if (type == AVAHI_DNS_TYPE_AAAA && size == 16) {
                address.setAddress(static_cast<const quint8 *>(data));
                // Only the interface it was seen on leads to a link-local address.
                if (address.isLinkLocal() && interface > 0)
                    address.setScopeId(QString::number(interface));
            }
            // The same address may be announced on several interfaces. For link-local ones the
            // scope set above is part of the comparison.
            if (address.isNull() || d->known.contains(address))
                return;
            d->known.append(address);
            d->post([d, address] { Q_EMIT d->q->addressFound(address); });
            return;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_FAILURE:
            if (++d->recordsDone == 2)
                d->allFound();
            return;
        case AVAHI_BROWSER_REMOVE:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            return;
        }
    }

    static void onResolve(AvahiServiceResolver *, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                          const char *, const char *, const char *, const char *hostName,
                          const AvahiAddress *address, uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags,
                          void *self)
    {
        auto *d = static_cast<Private *>(self);
        // The resolver reports failure, a timeout included, as an event other than FOUND. The
        // error is read from the client straight away, while it still belongs to this failure.
        if (event != AVAHI_RESOLVER_FOUND || !address) {
            d->finish(std::nullopt, unresolved(d->endpoint, d->client->get()));
            return;
        }
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        QStringList entries;
        // Entries are read by their stored size instead of up to a NUL, because TXT data is
        // counted bytes and may contain one.
        for (AvahiStringList *entry = txt; entry; entry = avahi_string_list_get_next(entry))
            entries.append(QString::fromUtf8(reinterpret_cast<const char *>(avahi_string_list_get_text(entry)),
                                             qsizetype(avahi_string_list_get_size(entry))));
        d->finish(ResolvedService{d->endpoint, QString::fromUtf8(hostName),
                                  QHostAddress(QString::fromLatin1(text)), port, entries},
                  {});
    }
};

ServiceResolver::ServiceResolver(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->limit.setSingleShot(true);
    // The timer runs in the event loop, outside Avahi's callbacks, yet it goes through allFound()
    // like the other endings so that the signal is sent once.
    connect(&d->limit, &QTimer::timeout, this, [this] { d->allFound(); });
}

ServiceResolver::~ServiceResolver()
{
    d->teardown();
}

void ServiceResolver::resolve(const ServiceEndpoint &endpoint, bool allAddresses)
{
    // Ends an earlier request and raises the run number, so its queued signals are dropped.
    cancel();
    d->endpoint = endpoint;
    // Must be cleared before open(), whose state callback may already report a failure through
    // finish().
    d->finished = false;
    d->allAddresses = allAddresses;
    d->client = std::make_unique<DaemonClient>([this](AvahiClient *c, AvahiClientState s) { d->onClientState(c, s); });
    if (const LinkError error = d->client->open(); error.isError()) {
        d->finish(std::nullopt, error);
        return;
    }
    const QByteArray name = endpoint.name.toUtf8();
    const QByteArray type = endpoint.type.toUtf8();
    const QByteArray domain = endpoint.domain.toUtf8();
    // The last protocol argument asks for an IPv4 address, even for a service seen over IPv6; IPv6
    // addresses come only from the record search. An empty domain is passed as null to get the
    // daemon's default.
    d->resolver = avahi_service_resolver_new(d->client->get(), endpoint.interfaceIndex, toAvahi(endpoint.protocol),
                                             name.constData(), type.constData(),
                                             domain.isEmpty() ? nullptr : domain.constData(), AVAHI_PROTO_INET,
                                             AvahiLookupFlags(0), &Private::onResolve, d.get());
    if (!d->resolver)
        d->finish(std::nullopt, unresolved(endpoint, d->client->get()));
}

// Ends the request without a signal. Must not be called from an Avahi callback, as it frees the
// daemon's objects.
void ServiceResolver::cancel()
{
    d->teardown();
    ++d->run;
    d->finished = true;
}

namespace {

// Resumes the awaiting coroutine with the resolver's outcome. The resolver always signals from
// the event loop, so connecting after resolve() has been called cannot miss the signal.
struct ResolveAwaiter {
    ServiceResolver &resolver;
    std::optional<ResolvedService> result{};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The awaiter lives in the suspended coroutine's frame, so this stays valid until the
        // handle is resumed. The result must be stored before resuming, since await_resume() moves
        // it out.
        QObject::connect(&resolver, &ServiceResolver::resolved, &resolver, [this, handle](const ResolvedService &s) {
            result = s;
            handle.resume();
        });
        // The error is not passed on: the caller of resolve() gets an empty optional for every
        // kind of failure.
        QObject::connect(&resolver, &ServiceResolver::failed, &resolver, [handle] { handle.resume(); });
    }
    std::optional<ResolvedService> await_resume() { return std::move(result); }
};

} // namespace

// The endpoint is taken by value and the resolver is a local, so both live in the coroutine frame
// for as long as the lookup takes.
QCoro::Task<std::optional<ResolvedService>> resolve(ServiceEndpoint endpoint)
{
    ServiceResolver resolver;
    resolver.resolve(endpoint);
    co_return co_await ResolveAwaiter{resolver};
}

// ---------------------------------------------------------------------------------------------

struct ServicePublisher::Private {
    ServicePublisher *q;
    // The name being tried, which rename() may change; publishedName holds it only once the daemon
    // has confirmed it.
    QString name;
    QString type;
    quint16 port = 0;
    QString host; // empty: this computer's own name and addresses
    QList<QHostAddress> addresses;
    QStringList txt;
    QString publishedName;
    std::unique_ptr<DaemonClient> client;
    // Made on the first addService() and then reused: a reset empties it, and only teardown()
    // frees it.
    AvahiEntryGroup *group = nullptr;
    quint64 run = 0;
    bool failed = false;

    // Freeing the group withdraws its records. It goes before the client, which would otherwise
    // free it and leave the pointer dangling.
    void teardown()
    {
        if (group)
            avahi_entry_group_free(group);
        group = nullptr;
        client.reset();
    }

    template<typename Emitter>
    void post(Emitter emitter)
    {
        QMetaObject::invokeMethod(
            q,
            [this, emitter = std::move(emitter), at = run] {
                if (at == run)
                    emitter();
            },
            Qt::QueuedConnection);
    }

    // Leaves the daemon's objects alone: this may run inside an Avahi callback.
    void fail(const LinkError &error)
    {
        // One publish() reports at most one failure, though the state callback and open() may both
        // notice the same one.
        if (failed)
            return;
        failed = true;
        publishedName.clear();
        post([this, error] { Q_EMIT q->failed(error); });
    }

    // Avahi picks the next name by counting: "Printer" becomes "Printer #2", then "Printer #3".
    // The returned string is Avahi's allocation and must go back through avahi_free().
    void rename()
    {
        char *next = avahi_alternative_service_name(name.toUtf8().constData());
        name = QString::fromUtf8(next);
        avahi_free(next);
    }

    // Fills the group and commits it. Runs when the daemon is ready and again after a name
    // collision, and takes the client as a parameter because the first call can come from inside
    // open(), before DaemonClient holds it.
    void addService(AvahiClient *c)
    {
        if (!group) {
            group = avahi_entry_group_new(c, &Private::onGroupState, this);
            if (!group) {
                fail(discoveryFailed(QStringLiteral("Cannot publish: %1").arg(describe(avahi_client_errno(c)))));
                return;
            }
        }
        // A group with records in it has been filled already; adding them again would collide with
        // itself. Whoever wants the service added anew resets the group first.
        if (!avahi_entry_group_is_empty(group))
            return;
        const QByteArray serviceType = type.toUtf8();
        const QByteArray hostName = host.toUtf8();
        for (const QHostAddress &address : std::as_const(addresses)) {
            AvahiAddress record{};
            if (!avahi_address_parse(address.toString().toLatin1().constData(), AVAHI_PROTO_UNSPEC, &record)) {
                fail(discoveryFailed(QStringLiteral("Cannot publish %1: bad address %2").arg(host, address.toString())));
                return;
            }
            // For a service on another host name, its address records go into the same group, so
            // they appear and vanish together with the service. The reverse entry is left out
            // because the address may already have one under a different name.
            const int rc = avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                         AVAHI_PUBLISH_NO_REVERSE, hostName.constData(), &record);
            if (rc < 0) {
                fail(discoveryFailed(QStringLiteral("Cannot publish %1: %2").arg(host, describe(rc))));
                return;
            }
        }
        // A name another program on this host already announces is refused right here rather
        // than through a collision later; a bounded number of alternatives keeps a pathological
        // case from looping.
        AvahiStringList *entries = nullptr;
        for (const QString &entry : std::as_const(txt)) {
            const QByteArray bytes = entry.toUtf8();
            // Each call puts the new entry at the head of the list and returns the new head, so A,
            // B, C ends up as C, B, A.
            entries = avahi_string_list_add_arbitrary(entries, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                                      size_t(bytes.size()));
        }
        // The list is built front to back; the record keeps the order it was given in.
        entries = avahi_string_list_reverse(entries);
        // The list is needed for every attempt in the loop, so it is freed on whichever return
        // leaves the function.
        const auto freeEntries = qScopeGuard([entries] { avahi_string_list_free(entries); });
        for (int attempt = 0; attempt < 32; ++attempt) {
            const QByteArray serviceName = name.toUtf8();
            const int rc = avahi_entry_group_add_service_strlst(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), serviceName.constData(),
                serviceType.constData(), nullptr, host.isEmpty() ? nullptr : hostName.constData(), port, entries);
            // Only for the computer's own host. With a separate host name the reset would also
            // discard the address records added above, which this loop does not add again; a
            // collision there is reported as a failure instead.
            if (rc == AVAHI_ERR_COLLISION && host.isEmpty()) {
                // Retry from an empty group, whatever the refused call may have left in it.
                avahi_entry_group_reset(group);
                rename();
                continue;
            }
            if (rc < 0) {
                fail(discoveryFailed(QStringLiteral("Cannot publish %1: %2").arg(name, describe(rc))));
                return;
            }
            // Nothing is announced before the commit. Success here only means that the daemon
            // accepted it; published() follows when the group reports ESTABLISHED.
            if (const int commit = avahi_entry_group_commit(group); commit < 0)
                fail(discoveryFailed(QStringLiteral("Cannot publish %1: %2").arg(name, describe(commit))));
            return;
        }
        fail(discoveryFailed(QStringLiteral("Cannot publish: no free name near %1").arg(name)));
    }

    void onClientState(AvahiClient *c, AvahiClientState state)
    {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            addService(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being (re)established; the service goes back up on S_RUNNING.
            if (group)
                avahi_entry_group_reset(group);
            break;
        case AVAHI_CLIENT_FAILURE:
            fail(lostDaemon(c));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void onGroupState(AvahiEntryGroup *g, AvahiEntryGroupState state, void *self)
    {
        auto *d = static_cast<Private *>(self);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            // The name may differ from the one given to publish(), so the confirmed one is stored
            // and sent. The lambda takes a copy because a later collision can change the name
            // before delivery.
            d->publishedName = d->name;
            d->post([d, name = d->name] { Q_EMIT d->q->published(name); });
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host on the network holds the name.
            d->rename();
            // The reset has to come before addService(), which returns without doing anything
            // while the group still has records.
            avahi_entry_group_reset(g);
            d->addService(avahi_entry_group_get_client(g));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            d->fail(discoveryFailed(QStringLiteral("Cannot publish %1: %2")
                                        .arg(d->name, describe(avahi_client_errno(avahi_entry_group_get_client(g))))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }
};

ServicePublisher::ServicePublisher(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
}

ServicePublisher::~ServicePublisher()
{
    d->teardown();
}

void ServicePublisher::publish(const QString &name, const QString &type, quint16 port)
{
    publish(name, type, port, {}, {});
}

void ServicePublisher::publish(const QString &name, const QString &type, quint16 port, const QString &host,
                               const QList<QHostAddress> &addresses)
{
    // Withdraws an earlier service and drops its queued signals before the new values are stored.
    unpublish();
    d->host = host;
    d->addresses = addresses;
    // The fields must be complete before open(), because the state callback can run addService()
    // from inside it.
    d->name = name;
    d->type = type;
    d->port = port;
    d->failed = false;
    d->client = std::make_unique<DaemonClient>([this](AvahiClient *c, AvahiClientState s) { d->onClientState(c, s); });
    // The state callback has already added the service if the daemon was running.
    if (const LinkError error = d->client->open(); error.isError())
        d->fail(error);
}

// Only stores the entries; addService() reads them, so set them before publish(). A later change
// shows up only when the service is next added. They survive unpublish() and apply to the next
// publish() too.
void ServicePublisher::setTxt(const QStringList &entries)
{
    d->txt = entries;
}

// Sends no signal; raising the run number also drops a published() or failed() still waiting in
// the event loop.
void ServicePublisher::unpublish()
{
    d->teardown();
    ++d->run;
    d->publishedName.clear();
}

QString ServicePublisher::publishedName() const
{
    return d->publishedName;
}

// ---------------------------------------------------------------------------------------------

struct DaemonProbe::Private {
    DaemonProbe *q;
    State state = State::Asking;
    std::unique_ptr<DaemonClient> client;
    quint64 run = 0;

    // Works like the browser's setState(): the state changes now and the signal follows from the
    // event loop, unless a new probe() has begun by then. Repeating a state keeps the first detail
    // text.
    void setState(State next, const QString &detail = {})
    {
        if (state == next)
            return;
        state = next;
        QMetaObject::invokeMethod(
            q,
            [this, next, detail, at = run] {
                if (at == run)
                    Q_EMIT q->stateChanged(next, detail);
            },
            Qt::QueuedConnection);
    }

    // The connection stays open after the first answer, so later changes of the daemon, such as a
    // host name collision, are reported as well.
    void onClientState(AvahiClient *c, AvahiClientState clientState)
    {
        switch (clientState) {
        case AVAHI_CLIENT_S_RUNNING:
            setState(State::Running);
            break;
        case AVAHI_CLIENT_S_REGISTERING:
            setState(State::Registering);
            break;
        case AVAHI_CLIENT_S_COLLISION:
            setState(State::Collision);
            break;
        case AVAHI_CLIENT_FAILURE:
            setState(State::Unreachable, lostDaemon(c).detail);
            break;
        // Not an answer yet; the state stays as it is until the daemon reports one.
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }
};

DaemonProbe::DaemonProbe(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
}

// The probe has no Avahi objects besides the client, so destroying DaemonClient is enough to close
// the connection.
DaemonProbe::~DaemonProbe() = default;

void DaemonProbe::probe()
{
    d->client.reset();
    ++d->run;
    // Set directly and not through setState(), so going back to Asking sends no signal. It also
    // makes the next answer count as a change, even when it is the same as last time.
    d->state = State::Asking;
    d->client = std::make_unique<DaemonClient>([this](AvahiClient *c, AvahiClientState s) { d->onClientState(c, s); });
    // The first state arrives from inside open(), when the daemon answers at once.
    if (const LinkError error = d->client->open(); error.isError())
        d->setState(State::Unreachable, error.detail);
}

DaemonProbe::State DaemonProbe::state() const
{
    return d->state;
}

} // namespace portal
