// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "ThreadedConnection.h"

#include <QMetaObject>

#include <algorithm>

namespace portal {

// The link thread's half: owns the inner connection and speaks to the other half only through
// queued signals (so nothing arrives once that half is gone) and the calls it posts here.
class ThreadedConnection::Worker final : public QObject {
    Q_OBJECT
public:
    // Runs on the owner's thread and only stores the factory. Calling it waits for start(), so the
    // inner connection is created on the link thread and belongs there. There is no parent,
    // because an object with one cannot be moved to another thread.
    explicit Worker(Factory make) : m_make(std::move(make)) {}

    void start()
    {
        m_inner = m_make();
        m_make = {};
        // Connected before the inner start(), so its first state change is not missed. State and
        // reason cross as plain ints, and onState() casts them back.
        connect(m_inner.get(), &Connection::stateChanged, this, [this](Connection::State state, const LinkError &error) {
            Q_EMIT stateChanged(int(state), int(error.reason), error.detail);
        });
        connect(m_inner.get(), &Connection::drained, this, [this] {
            // A running total: 10000 bytes handed over with 4000 pending reports 6000. A late
            // report therefore does no harm, since onDrained() ignores totals that are not higher.
            Q_EMIT drained(m_handed - m_inner->pendingWriteBytes());
        });
        m_inner->start();
        pump();
    }

    // The main thread took this many bytes; that much more may be read ahead.
    void taken(qsizetype bytes)
    {
        m_room += bytes;
        pump();
    }

    // Answers with one sent() per call, failures included, because onSent() matches answers to
    // sends purely by order.
    void send(const QByteArray &data)
    {
        if (!m_inner) {
            Q_EMIT sent(true, QStringLiteral("Not connected"));
            return;
        }
        // Counted before the inner send(), so a drained signal raised during that call does not
        // subtract the new bytes from a total that lacks them.
        m_handed += data.size();
        m_inner->send(data, [this](NetError error) { Q_EMIT sent(error.has_value(), error.value_or(QString())); });
    }

    void cancel()
    {
        // Set first, so the receive completion that the inner cancel() causes is dropped in pump()
        // and no further read starts.
        m_ended = true;
        if (m_inner)
            m_inner->cancel();
    }

Q_SIGNALS:
    void arrived(const QByteArray &bytes);
    void ended(bool failed, const QString &error);
    void stateChanged(int state, int reason, const QString &detail);
    void sent(bool failed, const QString &error);
    void drained(qint64 onWire);

private:
    // One receive at a time, as much as there is room for.
    void pump()
    {
        if (!m_inner || m_reading || m_ended || m_room <= 0)
            return;
        m_reading = true;
        // A minimum of 1 passes bytes on as soon as they come. The maximum keeps m_room from going
        // negative, as it can only grow while the receive is pending.
        m_inner->receive(1, m_room, [this](QByteArray data, bool isComplete, NetError error) {
            m_reading = false;
            if (m_ended)
                return;
            m_room -= data.size();
            // Sent before ended(), so the last bytes of a stream reach the other half ahead of its
            // end.
            if (!data.isEmpty())
                Q_EMIT arrived(data);
            if (isComplete || error) {
                m_ended = true;
                Q_EMIT ended(error.has_value(), error.value_or(QString()));
                return;
            }
            pump();
        });
    }

    Factory m_make;
    std::unique_ptr<Connection> m_inner;
    // Bytes that may still be read. It falls as data arrives and rises through taken(): from
    // 1048576, an arrival of 300000 leaves 748576, and 200000 taken makes it 948576.
    qsizetype m_room = readAhead;
    bool m_reading = false;
    bool m_ended = false;
    qint64 m_handed = 0; // cumulative bytes handed to the inner connection's send()
};

ThreadedConnection::ThreadedConnection(Factory make, QObject *parent)
    : Connection(parent), m_worker(new Worker(std::move(make)))
{
    m_thread.setObjectName(QStringLiteral("link"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // These connections share one sender and one receiver, so the queue keeps their order: bytes
    // before the end, and sent() in the order of the sends.
    connect(m_worker, &Worker::arrived, this, &ThreadedConnection::onArrived, Qt::QueuedConnection);
    connect(m_worker, &Worker::ended, this, &ThreadedConnection::onEnded, Qt::QueuedConnection);
    connect(m_worker, &Worker::stateChanged, this, &ThreadedConnection::onState, Qt::QueuedConnection);
    connect(m_worker, &Worker::sent, this, &ThreadedConnection::onSent, Qt::QueuedConnection);
    connect(m_worker, &Worker::drained, this, &ThreadedConnection::onDrained, Qt::QueuedConnection);
    m_thread.start();
}

ThreadedConnection::~ThreadedConnection()
{
    stopWorker();
}

void ThreadedConnection::stopWorker()
{
    if (!m_worker)
        return;
    // Nothing the worker still says reaches this object; what it has posted goes with it.
    m_worker->disconnect(this);
    // Cleared before waiting, which also makes a second call do nothing.
    Worker *worker = std::exchange(m_worker, nullptr);
    QMetaObject::invokeMethod(worker, [worker] { worker->cancel(); }, Qt::QueuedConnection);
    // The worker goes when the thread finishes, after the calls posted before.
    QMetaObject::invokeMethod(worker, [this] { m_thread.quit(); }, Qt::QueuedConnection);
    // Blocks until the link thread has run cancel and quit in that order. This also keeps the
    // object alive for the quit call that captured it.
    m_thread.wait();
}

void ThreadedConnection::start()
{
    if (m_state != State::Setup || !m_worker)
        return;
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->start(); }, Qt::QueuedConnection);
}

void ThreadedConnection::receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion)
{
    m_buffer.request(minimum, maximum, std::move(completion));
    // Queued, because a completion must not run inside receive() even when enough bytes are
    // already buffered.
    deliver(true);
}

void ThreadedConnection::deliver(bool queued)
{
    const qsizetype before = m_buffer.size();
    auto ready = m_buffer.takeReady();
    if (!ready)
        return;
    // takeReady() removes the bytes as it binds them, so the difference is what was consumed: with
    // 5000 buffered and exactly 4 asked for, 4 goes back to the worker as room.
    const qsizetype taken = before - m_buffer.size();
    if (taken > 0 && m_worker) {
        Worker *worker = m_worker;
        QMetaObject::invokeMethod(worker, [worker, taken] { worker->taken(taken); }, Qt::QueuedConnection);
    }
    if (queued)
        QMetaObject::invokeMethod(this, std::move(ready), Qt::QueuedConnection);
    else
        ready();
}

void ThreadedConnection::onArrived(const QByteArray &bytes)
{
    if (m_buffer.ended())
        return;
    m_buffer.append(bytes);
    // Already in the event loop: the completion may run now.
    deliver(false);
}

void ThreadedConnection::onEnded(bool failed, const QString &error)
{
    if (m_buffer.ended())
        return;
    // Buffered bytes stay available. With 10 left and receives of exactly 8, the first gets 8 as
    // usual and the second gets 2 with isComplete set.
    m_buffer.finish(failed ? NetError(error) : std::nullopt);
    deliver(false);
}

void ThreadedConnection::onState(int state, int reason, const QString &detail)
{
    // Cancelled is final: a state report already queued when cancel() ran can still arrive, and
    // must not revive the connection.
    if (m_state == State::Cancelled || m_state == State(state))
        return;
    // Sends still pending are failed by the inner connection, and their completions follow.
    m_state = State(state);
    Q_EMIT stateChanged(m_state, LinkError{LinkError::Reason(reason), detail});
}

void ThreadedConnection::onSent(bool failed, const QString &error)
{
    // cancel() has already failed and emptied the queue, so a late answer has nothing to match.
    if (m_sends.empty())
        return;
    // Taken off the queue before its completion runs, since that may call send() or cancel(),
    // which change m_sends.
    PendingSend done = std::move(m_sends.front());
    m_sends.pop_front();
    const qint64 before = m_onWire;
    // A finished send means everything up to its end is out: after sends of 1000 and 500, the
    // first answer gives 1000 and leaves 500 pending. The maximum keeps an earlier, higher report.
    m_onWire = std::max(m_onWire, done.endOffset);
    if (done.completion)
        done.completion(failed ? NetError(error) : std::nullopt);
    if (m_onWire != before)
        Q_EMIT drained();
}

void ThreadedConnection::onDrained(qint64 onWire)
{
    if (onWire <= m_onWire)
        return;
    // Capped so that pendingWriteBytes() cannot go below zero.
    m_onWire = std::min(onWire, m_queued);
    Q_EMIT drained();
}

void ThreadedConnection::send(QByteArray data, SendCompletion completion)
{
    if (m_state == State::Failed || m_state == State::Cancelled || !m_worker) {
        const QString error = m_state == State::Setup ? QStringLiteral("Not connected") : QStringLiteral("Connection is closed");
        QMetaObject::invokeMethod(
            this, [completion = std::move(completion), error] { if (completion) completion(error); },
            Qt::QueuedConnection);
        return;
    }
    m_queued += data.size();
    // Pushed before the send is posted, and in the same order, so the front entry belongs to the
    // next sent() answer.
    m_sends.push_back({m_queued, std::move(completion)});
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, data = std::move(data)] { worker->send(data); }, Qt::QueuedConnection);
}

void ThreadedConnection::failSends(const QString &error)
{
    // Nothing failed here will be written any more, so pendingWriteBytes() drops to zero.
    m_onWire = m_queued;
    auto sends = std::exchange(m_sends, {});
    for (auto &send : sends) {
        if (send.completion)
            QMetaObject::invokeMethod(this, [c = std::move(send.completion), error] { c(error); },
                                      Qt::QueuedConnection);
    }
}

void ThreadedConnection::cancel()
{
    if (m_state == State::Cancelled)
        return;
    const QString error = QStringLiteral("Operation canceled");
    // The worker is silenced and told to cancel, but the pointer is kept so that the destructor
    // can still stop and join the thread.
    if (m_worker) {
        m_worker->disconnect(this);
        Worker *worker = m_worker;
        QMetaObject::invokeMethod(worker, [worker] { worker->cancel(); }, Qt::QueuedConnection);
    }
    failSends(error);
    // If the stream had already ended, its own reason is kept for the reader.
    if (!m_buffer.ended()) {
        m_buffer.finish(error);
        deliver(true);
    }
    // The completions above were only queued, so by the time they run, state() already says
    // Cancelled.
    m_state = State::Cancelled;
    Q_EMIT stateChanged(m_state, {});
}

} // namespace portal

#include "ThreadedConnection.moc"
