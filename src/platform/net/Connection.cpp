// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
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

} // namespace portal
