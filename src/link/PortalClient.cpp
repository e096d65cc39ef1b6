// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortalClient.h"

#include "PlainText.h"

#include "ItemSender.h"
#include "KeepAwake.h"
#include "PairingKey.h"
#include "PhotoStore.h"
#include "PortalItem.h"
#include "PortalLog.h"
#include "SecureStore.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QSettings>
#include <QStringList>

#include <coroutine>

using PortalProtocol::Ack;
using PortalProtocol::Kind;
using portal::Connection;
using portal::LinkError;
using portal::ServiceBrowser;

namespace {

const QString codeKey = QStringLiteral("portalCode");
const QString pairingKey = QStringLiteral("portalPairing");
const QString styleKey = QStringLiteral("arrivalStyle");
// Whether the store holds a code, kept in the plain settings (never the code itself) so that a
// paired phone starts out searching rather than asking for a code while a keyring is read.
const QString codeStoredKey = QStringLiteral("codeStored");
const QString serviceType = QLatin1String(PortalProtocol::serviceType);
const QString mismatchMessage = QStringLiteral("El código no coincide con el del Mac");
const QString lostMessage = QStringLiteral("Se perdió la conexión con el Mac");
// Our own key was refused: the companion forgot this phone, or whatever answered is not it.
const QString pairAgainMessage = QStringLiteral("El Mac no reconoce este teléfono: vuelve a emparejarlo con su código");

bool offersOwnKeys(const QStringList &txt)
{
    return txt.contains(QLatin1String(PortalProtocol::pairingTxtKey) + u'=' + QLatin1String(PortalProtocol::pairingTxtValue));
}

template <typename E>
QString enumText(E value)
{
    // valueToKey returns null for a number that has no enumerator; the number itself is then
    // printed.
    const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
    return key ? QString::fromLatin1(key).toLower() : QString::number(int(value));
}

QString withError(QString text, const QString &error)
{
    // For example, "failed" with "timeout" becomes "failed(timeout)", and an empty error leaves
    // the text as it was.
    return error.isEmpty() ? text : text + u'(' + error + u')';
}

// For the log: the platform's own words, or the reason when it gave none.
QString withError(QString text, const LinkError &error)
{
    if (!error.isError() || !error.detail.isEmpty())
        return withError(std::move(text), error.detail);
    // An unknown reason gives a null key, which fromLatin1 turns into an empty string, so no
    // parentheses are added.
    const char *key = QMetaEnum::fromType<LinkError::Reason>().valueToKey(int(error.reason));
    return withError(std::move(text), QString::fromLatin1(key));
}

QString describeResults(const QList<portal::ServiceEndpoint> &results)
{
    QStringList names;
    for (const portal::ServiceEndpoint &endpoint : results)
        names.append(QStringLiteral("%1.%2.%3").arg(endpoint.name, endpoint.type, endpoint.domain));
    return u'[' + names.join(QStringLiteral(", ")) + u']';
}

// One send's outcome: whichever of acknowledgement, time-out, lost link or end-frame error comes
// first decides it; later calls are ignored. The waiting task resumes from the event loop, never
// inside the socket or reader callback that decided it.
struct SendOutcome {
    // Shared by the acknowledgement entry, the timer, the feed's callback and the waiting
    // coroutine, so it lasts as long as any of them holds it.
    bool done = false;
    std::optional<QString> text;
    std::coroutine_handle<> waiter;

    void finish(std::optional<QString> result)
    {
        if (done)
            return;
        done = true;
        text = std::move(result);
        // Taking the handle out with exchange makes a second resume impossible. The call is queued
        // on the application object, not on the client, so a waiting send still finishes after the
        // client is destroyed.
        if (auto handle = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); },
                                      Qt::QueuedConnection);
    }
};

// If finish() ran before the co_await, await_ready returns true and the coroutine goes on without
// suspending. Otherwise the handle is stored for finish() to resume.
struct OutcomeReady {
    std::shared_ptr<SendOutcome> outcome;
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { outcome->waiter = handle; }
    void await_resume() const noexcept {}
};

void markCodeStored(const QString &settingsFile, bool stored)
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    if (settings.value(codeStoredKey, false).toBool() == stored)
        return;
    settings.setValue(codeStoredKey, stored);
    settings.sync();
}

} // namespace

QString LinkState::describe() const
{
    return withError(enumText(m_kind), m_text);
}

void PortalClient::Later::operator()(QObject *object) const
{
    // Browsers and connections are dropped from inside their own signals.
    object->deleteLater();
}

PortalClient::PortalClient(portal::LinkSeams seams, QObject *parent)
    : QObject(parent)
    , m_seams(std::move(seams))
    , m_scheduler(m_seams.scheduler ? *m_seams.scheduler : portal::Scheduler::instance())
    , m_inbox(new PortalInbox(m_scheduler, m_seams.photos ? *m_seams.photos : portal::PhotoStore::instance(), this))
{
    const QSettings settings(m_seams.settingsFile, QSettings::IniFormat);
    m_arrivalStyle = settings.value(styleKey, QStringLiteral("iris")).toString();
    m_known = portal::KnownMac::load(m_seams.settingsFile);
    if (m_known)
        m_choice.prefer(m_known->name);
    // The reader stops while the inbox holds frames back for a thumbnail (route) and reads on
    // from where it stopped once they are handled.
    connect(m_inbox, &PortalInbox::heldDrained, this, [this] {
        if (m_reader)
            m_reader->resume();
    });
    if (settings.value(codeStoredKey, false).toBool())
        m_state = State::searching();
    loadStoredCode();
}

PortalClient::~PortalClient()
{
    *m_alive = false;
    // The timers capture this, so they go before anything else is dismantled.
    m_retry.cancel();
    m_timeouts.clear();
    // Not from inside their signals here, so they can go at once.
    if (m_browser) {
        m_browser->disconnect(this);
        m_browser->cancel();
        delete m_browser.release();
    }
    // The feed goes before the connection it writes to.
    if (m_feed)
        delete m_feed.release();
    if (m_connection) {
        m_connection->disconnect(this);
        m_connection->cancel();
        delete m_connection.release();
    }
    // Sends still waiting get an empty result and can finish; after resuming they use just their
    // own shared outcome, not this object.
    failAllWaiting();
}

PortalClient &PortalClient::shared()
{
    static PortalClient *client = [] {
        auto *created = new PortalClient(portal::LinkSeams::system());
        // The first call may come from another thread. Moving the client to the application's
        // thread makes its events run there, and the inbox moves along as its child.
        if (auto *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *client;
}

// ---- Stored values ----------------------------------------------------------------------------

QCoro::Task<> PortalClient::loadStoredCode()
{
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 generation = m_codeGeneration;
    const QString settingsFile = m_seams.settingsFile;
    auto reading = m_seams.secrets->read(codeKey);
    std::optional<QString> stored = co_await reading;
    if (!*alive || generation != m_codeGeneration)
        co_return;
    // Older versions kept a copy in the plain settings file; it moves into the store.
    const std::optional<QString> legacy = [&]() -> std::optional<QString> {
        const QSettings settings(settingsFile, QSettings::IniFormat);
        return settings.contains(codeKey) ? std::optional(settings.value(codeKey).toString()) : std::nullopt;
    }();
    const bool fromSettings = !stored && legacy;
    if (fromSettings)
        stored = legacy;
    auto readingPairing = m_seams.secrets->read(pairingKey);
    const std::optional<QString> keptPairing = co_await readingPairing;
    if (!*alive || generation != m_codeGeneration)
        co_return;
    if (keptPairing)
        m_pairing = portal::KeptPairing::decode(*keptPairing);
    if (stored && !stored->isEmpty()) {
        setCodeValue(*stored);
        startBrowsing();
    } else if (!m_code) {
        // The settings said a code was stored, and the store has none.
        setState(State::needsCode());
    }
    if (!legacy) {
        markCodeStored(settingsFile, m_code.has_value());
        co_return;
    }
    bool inStore = !fromSettings;
    if (fromSettings && !legacy->isEmpty()) {
        auto moving = m_seams.secrets->write(codeKey, *legacy);
        inStore = co_await moving;
    }
    // Removed only once the store holds a code, so a store that refuses loses nothing.
    if (inStore || legacy->isEmpty()) {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.remove(codeKey);
        settings.sync();
    }
    markCodeStored(settingsFile, fromSettings ? inStore && !legacy->isEmpty() : stored && !stored->isEmpty());
}

QCoro::Task<bool> PortalClient::keepNewCode(portal::SecureStore &secrets, QString settingsFile, QString digits)
{
    // Whatever key was kept belongs to the pairing this code replaces.
    auto dropping = secrets.write(pairingKey, QString());
    co_await dropping;
    auto writing = secrets.write(codeKey, digits);
    const bool kept = co_await writing;
    // Saving replaces any older code, so the settings copy goes even if the store failed.
    QSettings settings(settingsFile, QSettings::IniFormat);
    settings.remove(codeKey);
    settings.sync();
    markCodeStored(settingsFile, kept);
    if (!kept)
        plog("[Portal] no se pudo guardar el código");
    co_return kept;
}

QCoro::Task<> PortalClient::storeCode(QString code)
{
    const std::shared_ptr<bool> alive = m_alive;
    auto keeping = keepNewCode(*m_seams.secrets, m_seams.settingsFile, std::move(code));
    const bool kept = co_await keeping;
    if (*alive)
        Q_EMIT codeSaved(kept);
}

void PortalClient::setState(const State &state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void PortalClient::setCodeValue(const QString &code)
{
    if (m_code == code)
        return;
    m_code = code;
    Q_EMIT codeChanged();
}

void PortalClient::setArrivalStyle(const QString &style)
{
    // A peer may repeat its style on every frame: the settings file is rewritten only when what
    // it holds differs.
    QSettings settings(m_seams.settingsFile, QSettings::IniFormat);
    if (settings.value(styleKey) != style)
        settings.setValue(styleKey, style);
    if (m_arrivalStyle == style)
        return;
    m_arrivalStyle = style;
    Q_EMIT arrivalStyleChanged();
}

// ---- Pairing code -----------------------------------------------------------------------------

std::optional<QString> PortalClient::pairingDigits(const QString &typed)
{
    // Characters that are not numbers are skipped, so "12 34-56" gives "123456". A decimal digit
    // from another script is turned into its 0-9 form, while "½" rejects the whole input. Five or
    // seven digits give nothing.
    QString digits;
    for (const char32_t c : typed.toUcs4()) {
        if (!QChar::isNumber(c))
            continue;
        // Kept as the numeric character it is, a digit from another script (or a ½) would key a
        // code that can never match the six digits 0-9 the Mac shows.
        const int value = QChar::category(c) == QChar::Number_DecimalDigit ? QChar::digitValue(c) : -1;
        if (value < 0 || value > 9)
            return std::nullopt;
        digits.append(QChar(u'0' + value));
    }
    if (digits.size() != 6)
        return std::nullopt;
    return digits;
}

void PortalClient::setCode(const QString &typed)
{
    const std::optional<QString> digits = pairingDigits(typed);
    if (!digits)
        return;
    ++m_codeGeneration;
    // A code typed is a new pairing, made with that code: a key of ours from before is given up.
    m_pairing.reset();
    if (m_code != *digits) {
        // A companion reached with the old code is no longer ours to prefer.
        portal::KnownMac::forget(m_seams.settingsFile);
        m_known.reset();
        m_choice.prefer({});
    }
    m_choice.reset();
    setCodeValue(*digits);
    storeCode(*digits);
    stop();
    startBrowsing();
}

// ---- Discovery and connection -----------------------------------------------------------------

void PortalClient::startBrowsing()
{
    plog("[Portal] buscar, código guardado:", m_code.has_value());
    if (!m_code) {
        setState(State::needsCode());
        return;
    }
    setState(State::searching());
    dropBrowser(); // one browser at a time
    m_results.clear();
    Dropped<portal::LinkBrowser> browser(m_seams.browsers(serviceType).release());
    connect(browser.get(), &portal::LinkBrowser::resultsChanged, this, &PortalClient::onResults);
    connect(browser.get(), &portal::LinkBrowser::stateChanged, this, &PortalClient::onBrowserState);
    m_browser = std::move(browser);
    m_browser->start();
    if (m_known)
        m_knownTurn = m_scheduler.after(knownAddressDelay, [this] { connectToKnown(); });
}

void PortalClient::onResults(const QList<portal::ServiceEndpoint> &results)
{
    plog("[Portal] resultados:", describeResults(results));
    m_results = results;
    m_choice.saw(results);
    if (!results.isEmpty())
        m_knownTurn.cancel(); // browsing works: the known address is for when it finds nothing
    connectToResult();
}

void PortalClient::connectToResult()
{
    const QList<portal::ServiceEndpoint> &results = m_results;
    if (m_connection)
        return;
    const std::optional<portal::ServiceEndpoint> endpoint = m_choice.choose(results);
    if (!endpoint) {
        if (!results.isEmpty())
            m_newRound = m_scheduler.after(newRoundDelay, [this] {
                if (m_connection)
                    return;
                m_choice.reset();
                connectToResult();
            });
        return;
    }
    m_newRound.cancel();
    // Any host on the network may advertise: the name is shown, so nothing in it may hide or
    // reorder what a person reads.
    if (!endpoint->name.isEmpty())
        m_macName = portal::text::withHiddenReplaced(endpoint->name, QChar(u'\uFFFD'));
    connectTo(*endpoint);
}

void PortalClient::onBrowserState(ServiceBrowser::State browserState, const LinkError &error)
{
    plog("[Portal] browser:", withError(enumText(browserState), error));
    if (browserState != ServiceBrowser::State::Failed)
        return;
    if (m_state.isConnected()) {
        dropBrowser();
        return;
    }
    // A browser that fails without saying why failed to browse.
    const LinkError why = error.isError() ? error : LinkError{LinkError::Reason::DiscoveryFailed, {}};
    setState(State::failed(failureMessage(why)));
    retrySoon();
    // Where browsing cannot run at all, the last companion may still be where it was.
    m_knownTurn.cancel();
    connectToKnown();
}

void PortalClient::connectTo(const portal::ServiceEndpoint &endpoint)
{
    plog("[Portal] probar servicio:", endpoint.name);
    m_trying = endpoint.name;
    startConnection({endpoint, {}, 0});
}

void PortalClient::connectToKnown()
{
    if (!m_known || m_connection || m_state.isConnected())
        return;
    QStringList addresses;
    for (const QHostAddress &address : std::as_const(m_known->addresses))
        addresses.append(portal::AddressRace::describe(address, m_known->port));
    plog("[Portal] probar la dirección conocida de", m_known->name, addresses.join(u' '));
    m_trying.clear();
    m_macName = m_known->name;
    startConnection({std::nullopt, m_known->addresses, m_known->port});
}

// The remembered address did not answer. That is no news for the screens: browsing goes on as it
// was (a failed browser has its retry pending), what it found meanwhile is tried now, and the
// address again a retry period later while it finds nothing.
void PortalClient::knownAddressFailed()
{
    dropConnection();
    if (m_browser && !m_state.isFailed())
        m_knownTurn = m_scheduler.after(retryDelay, [this] { connectToKnown(); });
    connectToResult();
}

void PortalClient::startConnection(portal::LinkTarget target)
{
    if (!m_code)
        return;
    // Once we have a key of our own, the code's is never offered again, to whoever answers.
    m_onOwnKey = m_pairing && !m_seams.contractOnly;
    m_exchange.reset();
    const portal::NetParameters parameters = m_onOwnKey ? PortalProtocol::pairedParameters(m_pairing->id, m_pairing->key)
                                                        : PortalProtocol::parameters(*m_code);
    Dropped<portal::AddressRace> connection(new portal::AddressRace(std::move(target),
        parameters, m_scheduler, m_seams.resolvers, m_seams.connections));
    const quint64 serial = ++m_connectionSerial;
    QPointer<PortalClient> self(this);
    auto reader = std::make_unique<PortalReader>(
        connection.get(),
        [self, serial](Kind kind, const QByteArray &payload) {
            if (self)
                self->route(serial, kind, payload);
        },
        [self, serial](portal::NetError error) {
            plog("[Portal] lector cerrado:", error);
            if (self)
                self->readerClosed(serial, error);
        });
    connect(connection.get(), &Connection::stateChanged, this, &PortalClient::onConnectionState);
    m_feed.reset(new portal::FrameFeed(connection.get(), m_seams.sendWindow));
    m_connection = std::move(connection);
    m_reader = std::move(reader);
    m_readerStarted = false;
    m_connection->start();
}

void PortalClient::onConnectionState(Connection::State connectionState, const LinkError &error)
{
    plog("[Portal] conexión:", withError(enumText(connectionState), error));
    switch (connectionState) {
    case Connection::State::Waiting:
    case Connection::State::Failed:
        // A service that never came up has its turn after the others; a link that was up and
        // broke is still the one to go back to.
        if (m_connection && !m_connection->wasReady()) {
            if (m_trying.isEmpty()) {
                knownAddressFailed();
                return;
            }
            m_choice.failed(m_trying);
        }
        lostConnection(error);
        return;
    case Connection::State::Ready:
        setState(State::connected(m_macName.isEmpty() ? QStringLiteral("Mac") : m_macName));
        m_retry.cancel();
        m_knownTurn.cancel();
        m_newRound.cancel();
        rememberMac();
        // Once per connection: a repeated ready must not ask for a second read.
        if (m_reader && !std::exchange(m_readerStarted, true))
            m_reader->start();
        // Asked for only where the companion said it speaks it: a peer that does not never sees
        // a pairing frame.
        if (!m_onOwnKey && !m_seams.contractOnly && m_connection && offersOwnKeys(m_connection->serviceTxt()))
            askForOwnKey();
        autoSendIfRequested();
        return;
    case Connection::State::Setup:
    case Connection::State::Preparing:
    case Connection::State::Cancelled:
        return;
    }
}

void PortalClient::readerClosed(quint64 serial, const portal::NetError &)
{
    // A reader of a connection that was already replaced or dropped must not tear down the
    // current one (or restart the retry).
    if (serial != m_connectionSerial || !m_connection)
        return;
    lostConnection({LinkError::Reason::ConnectionLost, {}});
}

void PortalClient::lostConnection(const LinkError &error)
{
    // Tried again like any failure, with the same key: the companion may be away while another
    // host answers in its place. The code is not offered instead.
    const bool keyRefused = m_onOwnKey && error.reason == LinkError::Reason::HandshakeRefused;
    dropConnection();
    failAllWaiting();
    setState(State::failed(keyRefused ? pairAgainMessage : failureMessage(error)));
    retrySoon();
}

QString PortalClient::failureMessage(const LinkError &error)
{
    // The platform's description, where it says more than a fixed text could.
    const auto described = [&error](const QString &otherwise) {
        return error.detail.isEmpty() ? otherwise : error.detail;
    };
    switch (error.reason) {
    case LinkError::Reason::HandshakeRefused:
        return mismatchMessage;
    case LinkError::Reason::None: // a failure without a reason ends the link all the same
    case LinkError::Reason::ConnectionLost:
        return lostMessage;
    case LinkError::Reason::ConnectionRefused:
        return described(QStringLiteral("El Mac rechazó la conexión"));
    case LinkError::Reason::HostUnreachable:
        return described(QStringLiteral("No se puede llegar al Mac"));
    case LinkError::Reason::TimedOut:
        return described(QStringLiteral("El Mac no respondió a tiempo"));
    case LinkError::Reason::Other:
        return described(QStringLiteral("No se pudo conectar con el Mac"));
    // Avahi's own texts are English only, so these always have ours.
    case LinkError::Reason::ServiceUnresolved:
        return QStringLiteral("No se encontró la dirección del Mac");
    case LinkError::Reason::DiscoveryUnavailable:
        return QStringLiteral("La búsqueda en la red no está disponible");
    case LinkError::Reason::DiscoveryFailed:
        return QStringLiteral("No se pudo buscar el Mac");
    }
    // Reached by a reason that none of the cases names.
    return lostMessage;
}

void PortalClient::rememberMac()
{
    if (!m_connection)
        return;
    m_choice.reset();
    const portal::KnownMac reached{m_macName, m_connection->addresses(), m_connection->port()};
    if (m_known == reached)
        return;
    m_known = reached;
    m_choice.prefer(reached.name);
    reached.save(m_seams.settingsFile);
}

void PortalClient::retrySoon()
{
    // Assigning cancels the pending retry: at most one, 3 s after the latest failure.
    m_retry = m_scheduler.after(retryDelay, [this] {
        // The link may have come up by another path since the retry was scheduled; browsing again
        // would replace the connected state with searching.
        if (m_state.isConnected())
            return;
        dropBrowser();
        startBrowsing();
    });
}

void PortalClient::stop()
{
    m_retry.cancel();
    m_knownTurn.cancel();
    m_newRound.cancel();
    dropBrowser();
    dropConnection();
    failAllWaiting();
}

void PortalClient::dropBrowser()
{
    if (!m_browser)
        return;
    // Disconnected before cancel(), so the cancellation is not reported back to onBrowserState.
    // The deleter only schedules the deletion, which lets this run from within the browser's own
    // signal.
    m_browser->disconnect(this);
    m_browser->cancel();
    m_browser.reset();
}

void PortalClient::dropConnection()
{
    // Whatever was arriving came on this connection; no later one can carry it on.
    m_inbox->linkLost();
    if (m_feed) {
        m_feed->abandon(QStringLiteral("Operation canceled"));
        m_feed.reset();
    }
    if (!m_connection)
        return;
    // The same order as for the browser: a Cancelled state raised by cancel() no longer reaches
    // onConnectionState.
    m_connection->disconnect(this);
    m_connection->cancel();
    m_connection.reset();
}

// ---- Messages ---------------------------------------------------------------------------------

void PortalClient::route(quint64 serial, Kind kind, const QByteArray &payload)
{
    // Frames already read from a connection that was dropped belong to a stream that is over.
    if (serial != m_connectionSerial || !m_connection)
        return;
    switch (kind) {
    case Kind::ack: {
        const std::optional<Ack> ack = Ack::decode(payload);
        if (!ack)
            return;
        const auto entry = m_waiting.find(ack->id);
        if (entry == m_waiting.end())
            return;
        const AckCompletion completion = std::move(entry->second);
        m_waiting.erase(entry);
        completion(ack);
        return;
    }
    case Kind::style:
        setArrivalStyle(QString::fromUtf8(payload));
        // The same style again on this connection says nothing new: logged once, not per frame.
        if (m_styleLogged != std::pair(serial, m_arrivalStyle)) {
            m_styleLogged = {serial, m_arrivalStyle};
            plog("[Portal] efecto del Mac:", m_arrivalStyle);
        }
        return;
    case Kind::pair:
        onPairingAnswer(payload);
        return;
    case Kind::header:
    case Kind::thumb:
    case Kind::chunk:
    case Kind::end: {
        QPointer<PortalClient> self(this);
        // An acknowledgement goes back on the connection its transfer came on, or nowhere.
        m_inbox->handle(kind, payload, [self, serial](const Ack &ack) {
            if (self && serial == self->m_connectionSerial)
                self->reply(ack);
        });
        if (self && m_inbox->holding() && m_reader)
            m_reader->pause();
        return;
    }
    }
}

void PortalClient::reply(const Ack &ack)
{
    if (!m_connection || !m_feed)
        return;
    m_feed->sendFrame(Kind::ack, ack.encode());
}

// ---- A key of our own -------------------------------------------------------------------------

void PortalClient::askForOwnKey()
{
    m_exchange = PortalProtocol::ExchangeKey::generate();
    if (!m_exchange || !m_reader || !m_feed) {
        m_exchange.reset();
        plog("[Portal] no se pudo preparar una clave propia");
        return;
    }
    m_reader->setPairingFrames(true);
    const QString name = m_seams.phoneName.isEmpty() ? QStringLiteral("Teléfono") : m_seams.phoneName;
    m_feed->sendFrame(Kind::pair, PortalProtocol::PairingOffer{m_exchange->publicKey(), name}.encode());
    plog("[Portal] pedir al Mac una clave propia");
}

void PortalClient::onPairingAnswer(const QByteArray &payload)
{
    if (!m_exchange || !m_code)
        return; // nothing was asked on this connection
    const std::optional<PortalProtocol::PairingAnswer> answer = PortalProtocol::PairingAnswer::decode(payload);
    const std::optional<QByteArray> key = answer ? m_exchange->pairingKey(answer->publicKey, true) : std::nullopt;
    m_exchange.reset();
    if (m_reader)
        m_reader->setPairingFrames(false);
    if (!key) {
        plog("[Portal] respuesta ilegible del Mac a la clave propia");
        return;
    }
    m_pairing = portal::KeptPairing{answer->id, *key};
    plog("[Portal] emparejado con una clave propia; el código ya no se usa");
    storePairing(*m_pairing, m_connectionSerial);
}

QCoro::Task<> PortalClient::storePairing(portal::KeptPairing pairing, quint64 serial)
{
    const std::shared_ptr<bool> alive = m_alive;
    auto writing = m_seams.secrets->write(pairingKey, pairing.encode());
    const bool kept = co_await writing;
    if (!*alive)
        co_return;
    // In use for this run either way; after a restart the phone must pair again.
    if (!kept)
        plog("[Portal] no se pudo guardar la clave propia");
    // Confirmed once the store has answered, so the computer spends the code only when this phone
    // holds the key (for this run alone where the store refused, as logged above). A link lost
    // meanwhile confirms by our next handshake, made with the key.
    if (serial == m_connectionSerial && m_feed && m_pairing == pairing)
        m_feed->sendFrame(Kind::pair, PortalProtocol::PairingConfirmation{
            PortalProtocol::PairingConfirmation::proofFor(pairing.key, pairing.id)}.encode());
}

// ---- Sending ----------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> PortalClient::send(portal::files::ByteSource data, QString name, double aspect,
                                                      QByteArray thumbnail)
{
    const bool connected = m_state.isConnected();
    plog("[Portal] enviar", name, data.size(), "bytes, conectado:", connected);
    if (!m_connection || !m_feed || !connected)
        co_return std::nullopt;
    const PortalProtocol::Header header{QUuid::createUuid(), name, qint64(data.size()), aspect};
    const std::optional<QByteArray> json = header.encode();
    if (!json)
        co_return std::nullopt;
    // The phone stays awake until this send ends, however it ends.
    const portal::KeepAwake::Hold awake = portal::KeepAwake::holdInstalled();

    // Everything below runs without yielding: the entry exists before any acknowledgement can
    // be routed, and the transfer is queued whole behind whatever the feed already holds.
    auto outcome = std::make_shared<SendOutcome>();
    const QUuid id = header.id;
    m_waiting.emplace(id, [outcome, name](std::optional<Ack> ack) {
        if (ack && ack->ok)
            outcome->finish(ack->savedAs.value_or(name));
        else
            outcome->finish(std::nullopt);
    });
    const double timeout = sendTimeoutBase + double(data.size()) / bytesPerTimeoutSecond;
    m_timeouts.emplace(id, m_scheduler.after(timeout, [this, id, outcome] {
        m_waiting.erase(id);
        m_timeouts.erase(id);
        outcome->finish(std::nullopt);
    }));
    QPointer<PortalClient> self(this);
    m_feed->sendTransfer(*json, thumbnail, std::move(data), [self, outcome, id, name](portal::NetError error) {
        if (!error)
            return;
        if (*error == portal::FrameFeed::unreadableSource()) {
            plog("[Portal] no se pudo leer el archivo hasta el final:", name);
            // The Mac refuses the short transfer; its answer finds nothing waiting.
            if (self) {
                self->m_waiting.erase(id);
                self->m_timeouts.erase(id);
            }
        }
        outcome->finish(std::nullopt);
    });

    OutcomeReady ready{outcome};
    co_await ready;
    co_return outcome->text;
}

void PortalClient::failAllWaiting()
{
    // The map is emptied before any completion runs, so the loop walks a private copy that other
    // code cannot change.
    std::map<QUuid, AckCompletion> waiting = std::exchange(m_waiting, {});
    for (auto &entry : waiting)
        entry.second(std::nullopt);
}

void PortalClient::requestAutoSend()
{
    m_seams.autoSend = true;
    if (m_state.isConnected())
        autoSendIfRequested();
}

void PortalClient::autoSendIfRequested()
{
    if (!m_seams.autoSend || m_autoSent)
        return;
    m_autoSent = true;
    autoSend();
}

QCoro::Task<> PortalClient::autoSend()
{
    const std::shared_ptr<bool> alive = m_alive;
    const PortalItem item = PortalItem::sample(0);
    portal::ItemSender sender(*this);
    auto sending = sender.send(item, item.sampleImage, QStringLiteral("Prueba Tarvok.jpg"));
    const portal::ItemSender::Result result = co_await sending;
    if (!*alive)
        co_return;
    plog("[Portal] autosend:", result.sent.value_or(QStringLiteral("falló")));
}
