// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// A client's seams for benchmarks against a companion listening on a loopback port: discovery
// stands aside (its one result is that companion), the code is fixed, time is the real clock.
#include "LinkSeams.h"
#include "Scheduler.h"
#include "SecureStore.h"
#include "TlsTransport.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace portal::test {

class FixedSecrets final : public portal::SecureStore {
public:
    explicit FixedSecrets(QString code) : m_code(std::move(code)) {}
    QCoro::Task<std::optional<QString>> read(QString) override { co_return m_code; }
    QCoro::Task<bool> write(QString, QString) override { co_return true; }

private:
    QString m_code;
};

class OneResult final : public portal::LinkBrowser {
public:
    void start() override
    {
        QMetaObject::invokeMethod(this, [this] {
            Q_EMIT resultsChanged({portal::ServiceEndpoint{QStringLiteral("bench"), QStringLiteral("_tarvok._tcp"),
                                                           QStringLiteral("local")}});
        }, Qt::QueuedConnection);
    }
    void cancel() override {}
};

// Resolves every service to the companion's loopback port.
class LoopbackResolver final : public portal::LinkResolver {
public:
    explicit LoopbackResolver(quint16 port) : m_port(port) {}
    void resolve(const portal::ServiceEndpoint &) override
    {
        QMetaObject::invokeMethod(this, [this] {
            Q_EMIT found(QHostAddress(QHostAddress::LocalHost), m_port);
            Q_EMIT finished({});
        }, Qt::QueuedConnection);
    }
    void cancel() override {}

private:
    quint16 m_port;
};

// Seams that reach the companion at 127.0.0.1:port. The secrets and photos must outlive the client.
inline portal::LinkSeams loopbackSeams(quint16 port, portal::SecureStore &secrets, portal::PhotoStore &photos,
                                       const QString &settingsFile)
{
    portal::LinkSeams seams;
    seams.scheduler = &portal::Scheduler::instance();
    seams.photos = &photos;
    seams.secrets = &secrets;
    seams.browsers = [](const QString &) { return std::make_unique<OneResult>(); };
    seams.resolvers = [port] { return std::make_unique<LoopbackResolver>(port); };
    seams.connections = [](const QHostAddress &address, quint16 port, const portal::NetParameters &parameters) {
        return std::make_unique<portal::TlsConnection>(address.toString(), port, parameters);
    };
    seams.settingsFile = settingsFile;
    return seams;
}

} // namespace portal::test
