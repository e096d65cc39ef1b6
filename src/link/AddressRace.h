// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "LinkSeams.h"
#include "Scheduler.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>

#include <optional>

namespace portal {

// Where a connection goes: a browsed service, resolved first, or addresses already known.
struct LinkTarget {
    std::optional<ServiceEndpoint> service;
    QList<QHostAddress> addresses;
    quint16 port = 0;
};

// One connection to the Mac over whichever of its addresses answers first. A service resolves
// to several (IPv4 and IPv6, one per interface, a virtual bridge's among them) and some may lead
// nowhere, so they are tried staggered: the next one starts when the previous has failed or,
// at the latest, `stagger` seconds after it started, families alternating. The first handshake
// that succeeds wins and the others are cancelled; a handshake that refuses our key ends the
// race at once, since that address reached a companion with another code. Preparing covers
// resolving and every attempt; Failed says why the last attempt failed (TimedOut when none had
// finished after `deadline` seconds).
class AddressRace final : public Connection {
    Q_OBJECT
public:
    static constexpr double stagger = 0.25;
    static constexpr double deadline = 10.0;

    AddressRace(LinkTarget target, NetParameters parameters, Scheduler &scheduler, ResolverFactory resolvers,
                ConnectionFactory connections, QObject *parent = nullptr);
    ~AddressRace() override;

    void start() override;
    State state() const override { return m_state; }
    void receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion) override;
    void send(QByteArray data, SendCompletion completion) override;
    qint64 pendingWriteBytes() const override;
    void cancel() override;

    // Once Ready: the address that won, then every other one known, and the port.
    QList<QHostAddress> addresses() const;
    quint16 port() const { return m_port; }
    bool wasReady() const { return !m_winner.isNull(); }
    // What the browsed service announced in its TXT record; empty for addresses given directly.
    QStringList serviceTxt() const { return m_txt; }

    // "192.0.2.1:5000", "[fe80::1%2]:5000".
    static QString describe(const QHostAddress &address, quint16 port);

private:
    struct Attempt {
        QHostAddress address;
        QPointer<Connection> connection;
        bool over = false;
    };

    void setState(State state, const LinkError &error = {});
    void onFound(const QHostAddress &address, quint16 port);
    void onResolverFinished(const LinkError &error);
    void tryNext();
    void onAttemptState(int index, State state, const LinkError &error);
    void win(int index);
    void fail(const LinkError &error);
    void stopTrying(const Connection *except);
    bool anyRunning() const;

    LinkTarget m_target;
    NetParameters m_parameters;
    Scheduler &m_scheduler;
    ResolverFactory m_resolvers;
    ConnectionFactory m_connections;
    State m_state = State::Setup;
    std::unique_ptr<LinkResolver> m_resolver;
    bool m_resolving = false;
    quint16 m_port = 0;
    QStringList m_txt;
    QList<QHostAddress> m_known;
    QList<QHostAddress> m_queue;
    QList<Attempt> m_attempts;
    DelayedCall m_nextTurn;
    bool m_turnPending = false; // the last attempt started has not had its stagger time yet
    DelayedCall m_deadline;
    LinkError m_lastError;
    QPointer<Connection> m_winner;
    QHostAddress m_winnerAddress;
};

} // namespace portal
