// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AddressRace.h"
#include "FrameFeed.h"
#include "KeptPairing.h"
#include "LinkSeams.h"
#include "MacChoice.h"
#include "PairingExchange.h"
#include "PortalInbox.h"
#include "PortalProtocol.h"
#include "PortalReader.h"
#include "Scheduler.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <utility>


// The link state the screens show. Equal when the case and the text are.
class LinkState {
    Q_GADGET
    QML_VALUE_TYPE(linkState)
    Q_PROPERTY(Case kind READ kind)
    Q_PROPERTY(QString text READ text)
    // One flag per case, for views.
    Q_PROPERTY(bool connected READ isConnected)
    Q_PROPERTY(bool failed READ isFailed)
    Q_PROPERTY(bool searching READ isSearching)
    Q_PROPERTY(bool needsCode READ isNeedsCode)

public:
    enum class Case { connected, failed, needsCode, searching };
    Q_ENUM(Case)

    LinkState() = default;
    static LinkState connected(QString macName) { return {Case::connected, std::move(macName)}; }
    static LinkState failed(QString message) { return {Case::failed, std::move(message)}; }
    static LinkState needsCode() { return {Case::needsCode, {}}; }
    static LinkState searching() { return {Case::searching, {}}; }

    Case kind() const { return m_kind; }
    // The Mac's name when connected, the message when failed, empty otherwise.
    QString text() const { return m_text; }
    bool isConnected() const { return m_kind == Case::connected; }
    bool isFailed() const { return m_kind == Case::failed; }
    bool isSearching() const { return m_kind == Case::searching; }
    bool isNeedsCode() const { return m_kind == Case::needsCode; }
    QString describe() const;

    friend bool operator==(const LinkState &, const LinkState &) = default;

private:
    LinkState(Case kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Case m_kind = Case::needsCode;
    QString m_text;
};

// The phone's whole link to the Mac: the pairing code, discovery, the one connection and its
// reader, reconnection 3 s after every failure, sending files and matching their
// acknowledgements, the Mac's arrival style, and the inbox for what the Mac sends. One instance
// lives for the whole process (shared()); tests build their own over fakes. Main thread only.
class PortalClient final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the client and hands it to the window")
    Q_PROPERTY(LinkState state READ state NOTIFY stateChanged)
    // The stored code, or null.
    Q_PROPERTY(QVariant code READ codeValue NOTIFY codeChanged)
    Q_PROPERTY(QString arrivalStyle READ arrivalStyle NOTIFY arrivalStyleChanged)
    Q_PROPERTY(PortalInbox *inbox READ inbox CONSTANT)

public:
    using State = LinkState;

    static constexpr double retryDelay = 3.0;
    // How long browsing may find nothing before the last companion's own address is tried too.
    static constexpr double knownAddressDelay = 2.0;
    // How long browse results whose turn has passed are given to show one that has not, before
    // a new round starts with them again.
    static constexpr double newRoundDelay = 1.0;
    static constexpr double sendTimeoutBase = 120.0;
    static constexpr double bytesPerTimeoutSecond = 1'000'000.0;

    explicit PortalClient(portal::LinkSeams seams, QObject *parent = nullptr);
    ~PortalClient() override;

    // Created on first use, with the real platform, and never destroyed.
    static PortalClient &shared();

    const State &state() const { return m_state; }
    const std::optional<QString> &code() const { return m_code; }
    QVariant codeValue() const { return m_code ? QVariant(*m_code) : QVariant(); }
    QString arrivalStyle() const { return m_arrivalStyle; }
    PortalInbox *inbox() const { return m_inbox; }

    // "--autosend": sends the first sample once, when the link first connects (or now, if it is).
    void requestAutoSend();
    // "--contract-only": from the next connection on, behave as a phone that knows only the code.
    void requestContractOnly() { m_seams.contractOnly = true; }
    // Whether the phone has a key of its own with its companion (and so never offers the code).
    bool hasOwnKey() const { return m_pairing.has_value(); }

    // Takes what the user typed; six digits make the new code, anything else is ignored.
    Q_INVOKABLE void setCode(const QString &typed);
    // The text to show on success (the Mac's "savedAs", or the name sent), nothing on failure.
    // The source is read as its chunks go out and held until the send ends; a file that can no
    // longer give all its bytes (it shrank or went away) ends the send as failed.
    QCoro::Task<std::optional<QString>> send(portal::files::ByteSource data, QString name, double aspect,
                                             QByteArray thumbnail);

    // The six ASCII digits a typed text gives, if it gives exactly six (exposed for tests).
    static std::optional<QString> pairingDigits(const QString &typed);
    // Keeps a new pairing code as setCode does (any key of an older pairing given up, no plain
    // copy left in the settings), without a client, so nothing is browsed or connected.
    static QCoro::Task<bool> keepNewCode(portal::SecureStore &secrets, QString settingsFile, QString digits);
    // Whether setCode would take this text: the pairing sheet's "Guardar" follows it.
    Q_INVOKABLE static bool acceptsCode(const QString &typed) { return pairingDigits(typed).has_value(); }
    // The Spanish message a failed state shows for a connection or browser error. Where no
    // wording of our own fits, it is the platform's description, which Qt localises.
    static QString failureMessage(const portal::LinkError &error);

Q_SIGNALS:
    void stateChanged();
    void codeChanged();
    void arrivalStyleChanged();
    // A code given to setCode has been saved (kept true) or could not be (false).
    void codeSaved(bool kept);

private:
    struct Later {
        void operator()(QObject *object) const;
    };
    template <typename T>
    using Dropped = std::unique_ptr<T, Later>;
    using AckCompletion = std::function<void(std::optional<PortalProtocol::Ack>)>;

    QCoro::Task<> loadStoredCode();
    QCoro::Task<> storeCode(QString code);
    QCoro::Task<> storePairing(portal::KeptPairing pairing, quint64 serial);
    void askForOwnKey();
    void onPairingAnswer(const QByteArray &payload);

    void setState(const State &state);
    void setCodeValue(const QString &code);
    void setArrivalStyle(const QString &style);

    void startBrowsing();
    void onResults(const QList<portal::ServiceEndpoint> &results);
    void onBrowserState(portal::ServiceBrowser::State browserState, const portal::LinkError &error);
    void connectTo(const portal::ServiceEndpoint &endpoint);
    void connectToResult();
    void connectToKnown();
    void knownAddressFailed();
    void rememberMac();
    void startConnection(portal::LinkTarget target);
    void onConnectionState(portal::Connection::State connectionState, const portal::LinkError &error);
    void route(quint64 serial, PortalProtocol::Kind kind, const QByteArray &payload);
    void reply(const PortalProtocol::Ack &ack);
    void readerClosed(quint64 serial, const portal::NetError &error);
    void lostConnection(const portal::LinkError &error);
    void retrySoon();
    void stop();
    void failAllWaiting();
    void autoSendIfRequested();
    QCoro::Task<> autoSend();
    void dropBrowser();
    void dropConnection();

    portal::LinkSeams m_seams;
    portal::Scheduler &m_scheduler;

    State m_state;
    std::optional<QString> m_code;
    Dropped<portal::LinkBrowser> m_browser;
    Dropped<portal::AddressRace> m_connection;
    Dropped<portal::FrameFeed> m_feed;
    std::unique_ptr<PortalReader> m_reader;
    bool m_readerStarted = false;
    quint64 m_connectionSerial = 0; // which connection a reader's frames and close belong to
    std::pair<quint64, QString> m_styleLogged; // the last style logged, and on which connection
    QString m_macName;
    std::map<QUuid, AckCompletion> m_waiting;
    PortalInbox *m_inbox; // a child, created with the client and never replaced
    QString m_arrivalStyle;
    portal::DelayedCall m_retry;
    // The companion last connected to, which browse results prefer and which is tried directly
    // when browsing finds nothing.
    std::optional<portal::KnownMac> m_known;
    portal::ResultChoice m_choice;
    QString m_trying; // the browsed service the current connection goes to; empty for m_known
    QList<portal::ServiceEndpoint> m_results; // the current browser's latest
    portal::DelayedCall m_knownTurn;
    portal::DelayedCall m_newRound;
    // Send time-outs by transfer; each removes itself when it fires.
    std::map<QUuid, portal::DelayedCall> m_timeouts;
    // A code typed while the stored one is still being read wins over it.
    quint64 m_codeGeneration = 0;
    // The key of our own, once the companion and we agreed on one; from then on the only one offered.
    std::optional<portal::KeptPairing> m_pairing;
    bool m_onOwnKey = false; // the current connection was made with m_pairing's key
    // Our half of an exchange asked for on the current connection, until the answer comes.
    std::optional<PortalProtocol::ExchangeKey> m_exchange;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_autoSent = false; // the "--autosend" test file goes once per process
};
