// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "ScriptedConnection.h"

#include <QMetaObject>
#include <QPointer>

namespace portal {

// Plays the network's part in memory: bytes the script feeds go through a receive buffer to
// whoever asked for them, and sent bytes collect in a record the script reads back. Receive and
// send completions are posted to the event loop, so a caller must let events run before it sees a
// result.
ScriptedConnection::ScriptedConnection(QObject *parent) : Connection(parent) {}

void ScriptedConnection::start()
{
    setState(m_readyOnStart ? State::Ready : State::Preparing);
}

void ScriptedConnection::setState(State state, const LinkError &error)
{
    // Stored before the signal, so a slot that asks for state() already sees the new one.
    m_state = state;
    Q_EMIT stateChanged(state, error);
}

void ScriptedConnection::receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion)
{
    ++m_receives;
    m_buffer.request(minimum, maximum, std::move(completion));
    deliver();
}

void ScriptedConnection::send(QByteArray data, SendCompletion completion)
{
    // A scripted error wins over the closed one; either way nothing is recorded, but the
    // completion still runs.
    NetError error = m_sendError;
    if (!error && m_state == State::Cancelled)
        error = QStringLiteral("Connection is closed");
    if (!error && m_holding) {
        m_held.append(data);
        m_peakHeld = std::max<qint64>(m_peakHeld, m_held.size());
        // With 10 bytes written, held sends of 4 and 6 bytes end at 14 and 20; drain(5) brings
        // written to 15 and completes just the first.
        m_heldSends.push_back({m_written.size() + m_held.size(), std::move(completion)});
        return;
    }
    if (!error)
        m_written.append(data);
    QMetaObject::invokeMethod(
        this, [completion = std::move(completion), error] { if (completion) completion(error); },
        Qt::QueuedConnection);
}

void ScriptedConnection::drain(qint64 bytes)
{
    const qint64 count = bytes < 0 ? m_held.size() : std::min<qint64>(bytes, m_held.size());
    // With nothing held, drained() is not emitted.
    if (count == 0)
        return;
    m_written.append(m_held.first(count));
    m_held.remove(0, count);
    while (!m_heldSends.empty() && m_heldSends.front().endOffset <= m_written.size()) {
        if (auto completion = std::move(m_heldSends.front().completion))
            QMetaObject::invokeMethod(this, [c = std::move(completion)] { c(std::nullopt); }, Qt::QueuedConnection);
        m_heldSends.pop_front();
    }
    Q_EMIT drained();
}

void ScriptedConnection::cancel()
{
    if (m_state == State::Cancelled)
        return;
    // Held bytes are dropped, never reaching written(), and their sends complete with an error.
    m_held.clear();
    for (auto &send : std::exchange(m_heldSends, {})) {
        if (send.completion)
            QMetaObject::invokeMethod(this, [c = std::move(send.completion)] { c(QStringLiteral("Operation canceled")); },
                                      Qt::QueuedConnection);
    }
    endStream(QStringLiteral("Operation canceled"));
    setState(State::Cancelled);
}

void ScriptedConnection::feed(const QByteArray &segment)
{
    m_buffer.append(segment);
    deliver();
}

void ScriptedConnection::endStream(NetError error)
{
    m_buffer.finish(std::move(error));
    deliver();
}

void ScriptedConnection::deliver()
{
    // Queued, so a completion that calls receive() again does not recurse; it is dropped if the
    // connection is destroyed first.
    if (auto ready = m_buffer.takeReady())
        QMetaObject::invokeMethod(this, std::move(ready), Qt::QueuedConnection);
}

} // namespace portal
