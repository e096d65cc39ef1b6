// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fakes for PortalClient's seams (browser, connections, secure store) and a rig that builds a
// client over them with virtual time, so the link's state machine and sending can be driven step
// by step without a network.
#include "AddressRace.h"
#include "LinkSeams.h"
#include "PhotoStore.h"
#include "PortalClient.h"
#include "PortalLog.h"
#include "PortalProtocol.h"
#include "Scheduler.h"
#include "SecureStore.h"
#include "VirtualScheduler.h"
#include "ScriptedConnection.h"
#include "FakePhotoStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <coroutine>
#include <map>
#include <memory>
#include <vector>

// QCOMPARE picks this overload for LinkState, so a failed comparison prints describe().
// QTest::toString() allocates the text and the test framework frees it.
inline char *toString(const LinkState &state)
{
    return QTest::toString(state.describe());
}

namespace portal::test {

class FakeBrowser final : public LinkBrowser {
public:
    void start() override { started = true; }
    void cancel() override { cancelled = true; }

    void announce(const QList<ServiceEndpoint> &results) { Q_EMIT resultsChanged(results); }
    void fail(const LinkError &error) { Q_EMIT stateChanged(ServiceBrowser::State::Failed, error); }

    bool started = false;
    bool cancelled = false;
};

// Answers with the addresses the rig gives the service, at once unless told to hold; held ones
// are answered by the test through found() and finished().
class FakeResolver final : public LinkResolver {
public:
    explicit FakeResolver(std::function<void(FakeResolver &, const ServiceEndpoint &)> onResolve)
        : m_onResolve(std::move(onResolve))
    {
    }
    void resolve(const ServiceEndpoint &endpoint) override
    {
        this->endpoint = endpoint;
        m_onResolve(*this, endpoint);
    }
    void cancel() override { cancelled = true; }
    void answer(const QHostAddress &address, quint16 port) { Q_EMIT found(address, port); }
    void describe(const QStringList &txt) { Q_EMIT described(txt); }
    void finish(const LinkError &error = {}) { Q_EMIT finished(error); }

    ServiceEndpoint endpoint;
    bool cancelled = false;

private:
    std::function<void(FakeResolver &, const ServiceEndpoint &)> m_onResolve;
};

// Answers at once, from memory.
class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto found = values.find(key);
        if (found == values.end())
            co_return std::nullopt;
        // A copy: QCoro's promise moves from what co_return names, and would empty the map.
        co_return std::optional<QString>(found->second);
    }
    QCoro::Task<bool> write(QString key, QString value) override
    {
        if (refuseWrites)
            co_return false;
        values[key] = value;
        co_return true;
    }

    std::map<QString, QString> values;
    bool refuseWrites = false;
};

// Answers from memory, but only when the test says so, as a keyring that must first be unlocked.
class LateSecureStore final : public SecureStore {
public:
    struct Gate {
        std::vector<std::coroutine_handle<>> *pending;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { pending->push_back(handle); }
        void await_resume() const noexcept {}
    };

    // Resumes every call waiting now (not those the answers start).
    void answer()
    {
        for (std::coroutine_handle<> handle : std::exchange(m_pending, {}))
            handle.resume();
    }
    bool waiting() const { return !m_pending.empty(); }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_await Gate{&m_pending};
        auto reading = memory.read(key);
        co_return co_await reading;
    }
    QCoro::Task<bool> write(QString key, QString value) override
    {
        co_await Gate{&m_pending};
        auto writing = memory.write(key, value);
        co_return co_await writing;
    }

    MemorySecureStore memory;

private:
    std::vector<std::coroutine_handle<>> m_pending;
};

inline ServiceEndpoint mac(const QString &name)
{
    return ServiceEndpoint{name, QStringLiteral("_tarvok._tcp"), QStringLiteral("local"), 1,
                           QAbstractSocket::IPv4Protocol};
}

// Every frame in a byte stream, in order.
inline QList<QPair<PortalProtocol::Kind, QByteArray>> framesIn(const QByteArray &stream)
{
    QList<QPair<PortalProtocol::Kind, QByteArray>> frames;
    qsizetype at = 0;
    while (stream.size() - at >= PortalProtocol::frameHeadSize) {
        const auto kind = PortalProtocol::kindFromRaw(quint8(stream.at(at)), true);
        const quint32 length = qFromBigEndian<quint32>(stream.constData() + at + 1);
        if (!kind || stream.size() - at - PortalProtocol::frameHeadSize < qsizetype(length))
            break;
        frames.append({*kind, stream.mid(at + PortalProtocol::frameHeadSize, length)});
        at += PortalProtocol::frameHeadSize + length;
    }
    return frames;
}

// Runs queued calls and deferred deletions until nothing is left to run.
inline void settle()
{
    // The number of rounds is fixed, with no test for idleness; repeating lets work queued by a
    // deletion or handler in one round run in the next.
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents() alone can leave deleteLater() requests pending when no event loop is
        // running, so they are sent explicitly, for every receiver.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Every log line from now on, in order.
class LogLines {
public:
    LogLines()
    {
        m_connection = QObject::connect(&PortalDebug::shared(), &PortalDebug::lastChanged,
                                        [this] { lines.append(PortalDebug::shared().last().constLast()); });
    }
    // The lambda captures this and was connected without a context object, so the shared
    // PortalDebug would go on calling it after this object is gone.
    ~LogLines() { QObject::disconnect(m_connection); }
    QStringList lines;

private:
    QMetaObject::Connection m_connection;
};

// One send's result, filled in when its task finishes.
struct SendResult {
    // Tells a send still under way from one that ended with no text, since text is empty in both
    // cases.
    bool finished = false;
    std::optional<QString> text;
};

// Both parameters are taken by value so that the coroutine frame owns them: startSend() drops the
// returned task, and the send still runs on and fills in the shared result.
inline QCoro::Task<> collect(QCoro::Task<std::optional<QString>> task, std::shared_ptr<SendResult> result)
{
    const std::optional<QString> text = co_await task;
    result->finished = true;
    result->text = text;
}

inline std::shared_ptr<SendResult> startSend(PortalClient &client, const QByteArray &data,
                                             const QString &name = QStringLiteral("foto.jpg"),
                                             const QByteArray &thumbnail = QByteArrayLiteral("jpeg"))
{
    auto result = std::make_shared<SendResult>();
    collect(client.send(data, name, 1.5, thumbnail), result);
    return result;
}

// The same for a file (or any byte source).
inline std::shared_ptr<SendResult> startSend(PortalClient &client, const files::ByteSource &data, const QString &name)
{
    auto result = std::make_shared<SendResult>();
    collect(client.send(data, name, 1.5, QByteArrayLiteral("jpeg")), result);
    return result;
}

// A client over fakes. Connections are scripted and stay Preparing until ready() is called.
class LinkRig {
public:
    LinkRig()
    {
        settingsFile = settingsDir.filePath(QStringLiteral("settings.ini"));
    }
    ~LinkRig()
    {
        // The client goes first, while the clock, photos and secrets it points to still exist;
        // settle() then runs the deletions it left queued.
        client.reset();
        settle();
    }

    LinkSeams seams()
    {
        LinkSeams s;
        s.scheduler = &clock;
        s.photos = &photos;
        s.secrets = store ? store : &secrets;
        s.browsers = [this](const QString &type) {
            browserTypes.append(type);
            auto browser = std::make_unique<FakeBrowser>();
            browsers.append(browser.get());
            return browser;
        };
        s.resolvers = [this] {
            auto resolver = std::make_unique<FakeResolver>([this](FakeResolver &r, const ServiceEndpoint &endpoint) {
                endpoints.append(endpoint);
                if (holdResolves)
                    return;
                if (txtOf.contains(endpoint.name))
                    r.describe(txtOf.value(endpoint.name));
                for (const QHostAddress &address : addressesOf.value(endpoint.name, {defaultAddress}))
                    r.answer(address, servicePort);
                r.finish();
            });
            resolvers.append(resolver.get());
            return resolver;
        };
        s.connections = [this](const QHostAddress &address, quint16 port, const NetParameters &parameters) {
            dialed.append(AddressRace::describe(address, port));
            keys.append(parameters.tls.preSharedKey);
            identities.append(parameters.tls.identity);
            auto connection = std::make_unique<ScriptedConnection>();
            connection->setReadyOnStart(false);
            if (holdWrites)
                connection->holdWrites(true);
            connections.append(connection.get());
            return connection;
        };
        s.settingsFile = settingsFile;
        s.sendWindow = sendWindow;
        return s;
    }

    PortalClient &make()
    {
        client = std::make_unique<PortalClient>(seams());
        // Connected after construction, so states passed through inside the constructor are not
        // recorded.
        QObject::connect(client.get(), &PortalClient::stateChanged, [this] { states.append(client->state()); });
        QObject::connect(client.get(), &PortalClient::arrivalStyleChanged, [this] { ++styleChanges; });
        return *client;
    }

    // Null when no browser was made, and also once the latest one has been deleted, because the
    // list holds QPointers.
    FakeBrowser *browser() const { return browsers.isEmpty() ? nullptr : browsers.constLast().data(); }
    ScriptedConnection *connection() const { return connections.isEmpty() ? nullptr : connections.constLast().data(); }

    // The Mac is found and the link comes up.
    void connectTo(const QString &name = QStringLiteral("Estudio"))
    {
        browser()->announce({mac(name)});
        // Looked up after the announcement, so that a connection the client opens in response is
        // the one made Ready.
        connection()->setState(Connection::State::Ready);
    }
    // A paired client with its link up, as most cases start.
    PortalClient &connected(const QString &name = QStringLiteral("Estudio"))
    {
        // Stored before make() so the code is there for the client's first read. It goes into
        // secrets, so a rig with store set does not see it.
        secrets.values[QStringLiteral("portalCode")] = QStringLiteral("123456");
        make();
        connectTo(name);
        return *client;
    }
    void fromMac(PortalProtocol::Kind kind, const QByteArray &payload)
    {
        connection()->feed(PortalProtocol::frame(kind, payload));
        settle();
    }

    VirtualScheduler clock; // outlives the client
    FakePhotoStore photos;
    MemorySecureStore secrets;
    SecureStore *store = nullptr; // instead of secrets, when set
    QTemporaryDir settingsDir;
    QString settingsFile;
    bool holdWrites = false;
    qint64 sendWindow = 4 * 1024 * 1024;

    // What the fake resolver answers: these addresses for a service name, or the default one.
    QHash<QString, QList<QHostAddress>> addressesOf;
    QHostAddress defaultAddress{QStringLiteral("192.0.2.10")};
    quint16 servicePort = 5000;
    bool holdResolves = false;
    // What a service's TXT record holds ("pk=1": it speaks pairing keys); none unless set.
    QHash<QString, QStringList> txtOf;

    QStringList browserTypes;
    QList<QPointer<FakeBrowser>> browsers;
    QList<QPointer<FakeResolver>> resolvers;
    QStringList dialed; // "address:port" of every connection made, in order
    QList<QPointer<ScriptedConnection>> connections;
    QList<ServiceEndpoint> endpoints;
    QList<QByteArray> keys;       // the pre-shared key each connection offered
    QList<QByteArray> identities; // and the identity it was offered under
    QList<LinkState> states;
    int styleChanges = 0;
    std::unique_ptr<PortalClient> client;
};

} // namespace portal::test
