// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "AddressRace.h"

#include "PortalLog.h"

#include <QMetaObject>

namespace portal {

AddressRace::AddressRace(LinkTarget target, NetParameters parameters, Scheduler &scheduler, ResolverFactory resolvers,
                         ConnectionFactory connections, QObject *parent)
    : Connection(parent)
    , m_target(std::move(target))
    , m_parameters(std::move(parameters))
    , m_scheduler(scheduler)
    , m_resolvers(std::move(resolvers))
    , m_connections(std::move(connections))
{
}

AddressRace::~AddressRace()
{
    // The resolver dies with the members and the attempts are children that QObject deletes later.
    // Both are cut off first, so that a signal sent on their way out cannot run a handler on a
    // half-destroyed race.
    m_nextTurn.cancel();
    m_deadline.cancel();
    if (m_resolver)
        m_resolver->disconnect(this);
    for (const Attempt &attempt : std::as_const(m_attempts))
        if (attempt.connection)
            attempt.connection->disconnect(this);
}

QString AddressRace::describe(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? u'[' + address.toString() + u']'
        : address.toString();
    return host + u':' + QString::number(port);
}

void AddressRace::setState(State state, const LinkError &error)
{
    if (m_state == state)
        return;
    // Stored before the signal goes out, so a handler that asks for state() sees the new one. A
    // repeated state is not announced, even with another error.
    m_state = state;
    Q_EMIT stateChanged(state, error);
}

void AddressRace::start()
{
    // Only a fresh race starts: a second call, or one after cancel(), does nothing.
    if (m_state != State::Setup)
        return;
    setState(State::Preparing);
    // A silent address (packets dropped on the way) would otherwise hold the attempt for as long
    // as TCP keeps trying, minutes.
    m_deadline = m_scheduler.after(deadline, [this] { fail({LinkError::Reason::TimedOut, {}}); });
    if (m_target.service) {
        // While this is set, running out of addresses does not end the race, because the resolver
        // may still find another.
        m_resolving = true;
        m_resolver = m_resolvers();
        connect(m_resolver.get(), &LinkResolver::described, this, [this](const QStringList &txt) { m_txt = txt; });
        connect(m_resolver.get(), &LinkResolver::found, this, &AddressRace::onFound);
        connect(m_resolver.get(), &LinkResolver::finished, this, &AddressRace::onResolverFinished);
        m_resolver->resolve(*m_target.service);
        return;
    }
    // Known addresses take the same path as resolved ones: the first opens a turn and the
    // following ones queue behind it.
    for (const QHostAddress &address : std::as_const(m_target.addresses))
        onFound(address, m_target.port);
    if (m_known.isEmpty())
        fail({LinkError::Reason::ServiceUnresolved, {}});
}

void AddressRace::onFound(const QHostAddress &address, quint16 port)
{
    // Dropping known addresses means each one is tried at most once, however often it is reported.
    if (m_state != State::Preparing || address.isNull() || m_known.contains(address))
        return;
    // The first nonzero port serves every attempt from then on, and is what port() reports.
    if (m_port == 0)
        m_port = port;
    m_known.append(address);
    m_queue.append(address);
    // While a turn is pending the address just waits in the queue, until the stagger time runs out
    // or an attempt fails.
    if (!m_turnPending)
        tryNext();
}

void AddressRace::onResolverFinished(const LinkError &error)
{
    m_resolving = false;
    if (m_state != State::Preparing)
        return;
    // The resolver's own error counts only when it found no address at all. Otherwise the attempts
    // decide the outcome.
    if (m_known.isEmpty()) {
        fail(error.isError() ? error : LinkError{LinkError::Reason::ServiceUnresolved, {}});
        return;
    }
    // The last attempt may have failed while the search was still on. onAttemptState() held that
    // failure back, so it is reported here.
    if (m_queue.isEmpty() && !anyRunning())
        fail(m_lastError);
}

bool AddressRace::anyRunning() const
{
    for (const Attempt &attempt : m_attempts)
        if (!attempt.over)
            return true;
    return false;
}

void AddressRace::tryNext()
{
    // A failed attempt or a new address can lead here before the timer does. The old timer must
    // go, or it would cut short the stagger time of the attempt about to start.
    m_nextTurn.cancel();
    m_turnPending = false;
    if (m_state != State::Preparing || m_queue.isEmpty())
        return;
    // Alternating families: a family that does not work here costs one stagger step, not one
    // per address.
    qsizetype pick = 0;
    // After an IPv4 attempt, a queue of IPv4, IPv4, IPv6 gives index 2. When only the same family
    // is left, pick stays 0 and the oldest address goes next.
    if (!m_attempts.isEmpty()) {
        const auto last = m_attempts.constLast().address.protocol();
        for (qsizetype i = 0; i < m_queue.size(); ++i) {
            if (m_queue.at(i).protocol() != last) {
                pick = i;
                break;
            }
        }
    }
    const QHostAddress address = m_queue.takeAt(pick);
    plog("[Portal] intentar dirección:", describe(address, m_port));
    Connection *connection = m_connections(address, m_port, m_parameters).release();
    // The factory's unique_ptr has let go, so the race owns the connection as its parent. Attempt
    // holds only a QPointer, which turns null if the connection is deleted.
    connection->setParent(this);
    const qsizetype index = m_attempts.size();
    m_attempts.append(Attempt{address, connection, false});
    // The index is captured, not a reference, because a later append may move the list's elements.
    // Attempts are never removed, so the index stays right.
    connect(connection, &Connection::stateChanged, this, [this, index](State state, const LinkError &error) {
        onAttemptState(int(index), state, error);
    });
    m_turnPending = true;
    // With three silent addresses known from the start, attempts begin at about 0, 0.25 and 0.5
    // seconds. Attempt, signal and timer are all in place before connection->start(), so a state
    // reported from inside that call is handled like a later one.
    m_nextTurn = m_scheduler.after(stagger, [this] {
        m_turnPending = false;
        tryNext();
    });
    connection->start();
}

void AddressRace::onAttemptState(int index, State state, const LinkError &error)
{
    Attempt &attempt = m_attempts[index];
    if (m_winner && attempt.connection == m_winner) {
        // The race is over: the winner's failures are the link's.
        if (state == State::Failed || state == State::Waiting)
            setState(state, error);
        return;
    }
    // Drops late reports from attempts that were cancelled or have already failed.
    if (m_state != State::Preparing || attempt.over)
        return;
    switch (state) {
    case State::Ready:
        win(index);
        return;
    case State::Failed:
    // Waiting counts as a failure here: the race moves on to another address and does not wait for
    // this one to recover.
    case State::Waiting: {
        attempt.over = true;
        m_lastError = error; // one without a reason ends the link as a lost one would
        plog("[Portal] dirección sin conexión:", describe(attempt.address, m_port), error.detail);
        // That address reached a companion and it refused our key: another address of the same
        // service leads to the same companion.
        if (error.reason == LinkError::Reason::HandshakeRefused) {
            fail(error);
            return;
        }
        // A failure hands its turn on at once, without waiting for the rest of the stagger time.
        if (!m_queue.isEmpty()) {
            tryNext();
            return;
        }
        m_nextTurn.cancel();
        m_turnPending = false; // the next address found goes at once
        // With another attempt running or the resolver still searching, the error only stays in
        // m_lastError, and whichever ends last reports it.
        if (!anyRunning() && !m_resolving)
            fail(m_lastError);
        return;
    }
    case State::Setup:
    case State::Preparing:
    case State::Cancelled:
        return;
    }
}

void AddressRace::win(int index)
{
    const Attempt &attempt = m_attempts.at(index);
    // Set before the others are stopped and Ready is announced: a handler of Ready can send and
    // receive straight away, and the winner's later states take the short path in
    // onAttemptState().
    m_winner = attempt.connection;
    m_winnerAddress = attempt.address;
    m_nextTurn.cancel();
    m_deadline.cancel();
    m_queue.clear();
    if (m_resolver)
        m_resolver->cancel();
    m_resolving = false;
    stopTrying(m_winner);
    connect(m_winner, &Connection::drained, this, &Connection::drained);
    setState(State::Ready);
}

void AddressRace::fail(const LinkError &error)
{
    // Only the first outcome counts. A deadline or failure that comes after a win, a failure or
    // cancel() changes nothing.
    if (m_state != State::Preparing)
        return;
    m_nextTurn.cancel();
    m_deadline.cancel();
    m_queue.clear();
    if (m_resolver)
        m_resolver->cancel();
    m_resolving = false;
    stopTrying(nullptr);
    setState(State::Failed, error);
}

void AddressRace::stopTrying(const Connection *except)
{
    for (Attempt &attempt : m_attempts) {
        if (attempt.over || attempt.connection == except)
            continue;
        // Marked before cancel(), so a state the connection reports while being cancelled is
        // ignored by onAttemptState().
        attempt.over = true;
        if (attempt.connection)
            attempt.connection->cancel();
    }
}

QList<QHostAddress> AddressRace::addresses() const
{
    QList<QHostAddress> list;
    if (!m_winnerAddress.isNull())
        list.append(m_winnerAddress);
    // With A, B and C known in that order and B the winner, the list is B, A, C. Before a win it
    // is simply the order of discovery.
    for (const QHostAddress &address : m_known)
        if (address != m_winnerAddress)
            list.append(address);
    return list;
}

void AddressRace::receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion)
{
    if (m_winner) {
        m_winner->receive(minimum, maximum, std::move(completion));
        return;
    }
    // The completion is queued, so it never runs inside the caller's own receive(). It is tied to
    // this object: if the race is destroyed first, it does not run.
    QMetaObject::invokeMethod(this, [completion = std::move(completion)] {
        completion({}, true, QStringLiteral("Not connected"));
    }, Qt::QueuedConnection);
}

void AddressRace::send(QByteArray data, SendCompletion completion)
{
    if (m_winner) {
        m_winner->send(std::move(data), std::move(completion));
        return;
    }
    // Queued for the same reason as in receive(), but here the completion may be empty, so it is
    // tested before the call.
    QMetaObject::invokeMethod(this, [completion = std::move(completion)] {
        if (completion)
            completion(QStringLiteral("Not connected"));
    }, Qt::QueuedConnection);
}

qint64 AddressRace::pendingWriteBytes() const
{
    return m_winner ? m_winner->pendingWriteBytes() : 0;
}

void AddressRace::cancel()
{
    if (m_state == State::Cancelled)
        return;
    m_nextTurn.cancel();
    m_deadline.cancel();
    m_queue.clear();
    if (m_resolver)
        m_resolver->cancel();
    m_resolving = false;
    // Unlike stopTrying(), this also cancels the winner and attempts already over. The winner's
    // own Cancelled is ignored in onAttemptState(), so the change is announced once, below.
    for (Attempt &attempt : m_attempts) {
        attempt.over = true;
        if (attempt.connection)
            attempt.connection->cancel();
    }
    setState(State::Cancelled);
}

} // namespace portal
