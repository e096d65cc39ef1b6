#include "Connection.h"

#include <QMetaObject>
#include <QPointer>

namespace portal {

void ReceiveBuffer::append(const QByteArray &bytes)
{
    if (m_offset == m_data.size()) {
        m_data = bytes;
        m_offset = 0;
    } else {
        m_data.append(bytes);
    }
}

qsizetype ReceiveBuffer::wanted() const
{
    if (!m_completion)
        return 0;
    return std::max<qsizetype>(0, m_maximum - size());
}

QByteArray ReceiveBuffer::take(qsizetype count)
{
    if (m_offset == 0 && count == m_data.size())
        return std::exchange(m_data, {});
    QByteArray out = m_data.mid(m_offset, count);
    m_offset += count;
    // Drop consumed bytes once they are the larger part, so many frames in one segment stay linear.
    if (m_offset == m_data.size()) {
        m_data.clear();
        m_offset = 0;
    } else if (m_offset > m_data.size() / 2) {
        m_data.remove(0, m_offset);
        m_offset = 0;
    }
    return out;
}

void ReceiveBuffer::request(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion)
{
    Q_ASSERT(!m_completion);
    Q_ASSERT(minimum <= maximum);
    m_minimum = minimum;
    m_maximum = maximum;
    m_completion = std::move(completion);
}

std::function<void()> ReceiveBuffer::takeReady()
{
    if (!m_completion)
        return {};
    const qsizetype available = size();
    if (available >= m_minimum && (available > 0 || m_minimum == 0)) {
        QByteArray out = take(std::min(available, m_maximum));
        return [c = std::exchange(m_completion, {}), out = std::move(out)] { c(out, false, std::nullopt); };
    }
    if (m_ended) {
        // The stream is over: whatever arrived (fewer bytes than asked for) and the reason.
        return [c = std::exchange(m_completion, {}), out = take(available), e = m_error] { c(out, true, e); };
    }
    return {};
}

ScriptedConnection::ScriptedConnection(QObject *parent) : Connection(parent) {}

void ScriptedConnection::start()
{
    setState(m_readyOnStart ? State::Ready : State::Preparing);
}

void ScriptedConnection::setState(State state, const LinkError &error)
{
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
    NetError error = m_sendError;
    if (!error && m_state == State::Cancelled)
        error = QStringLiteral("Connection is closed");
    if (!error && m_holding) {
        m_held.append(data);
        m_peakHeld = std::max<qint64>(m_peakHeld, m_held.size());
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
    if (auto ready = m_buffer.takeReady())
        QMetaObject::invokeMethod(this, std::move(ready), Qt::QueuedConnection);
}

} // namespace portal
