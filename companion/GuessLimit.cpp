/*
 * Counts failed handshakes per address and turns too many of them into a timed refusal. A caller
 * asks admits() before a handshake and reports its outcome through failed() or succeeded(), which
 * update the records that admits() reads. The same clock, the scheduler's, dates failures and ends
 * pauses.
 */
#include "GuessLimit.h"

#include "Scheduler.h"

#include <algorithm>
#include <cmath>

namespace portal::companion {

QString GuessLimit::keyOf(const QHostAddress &address)
{
    // An IPv4 peer on a dual-stack socket shows as ::ffff:a.b.c.d; it is the same address.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

bool GuessLimit::admits(const QHostAddress &address) const
{
    const auto record = m_records.constFind(keyOf(address));
    return record == m_records.cend() || m_scheduler.now() >= record->pausedUntil;
}

std::optional<double> GuessLimit::failed(const QHostAddress &address)
{
    const double now = m_scheduler.now();
    // Runs before the reference below is taken, since removing entries from the hash could
    // invalidate it.
    forgetQuiet(now);
    Record &record = m_records[keyOf(address)];
    record.lastFailure = now;
    record.failures.removeIf([now](double at) { return now - at >= window; });
    record.failures.append(now);
    if (record.failures.size() < failuresPerRound)
        return std::nullopt;
    // rounds is still the number of earlier pauses here: 0, 1 and 2 give 30, 60 and 120 s, and 3
    // would give 240 but is capped at 120.
    const double pause = std::min(longestPause, firstPause * std::pow(2.0, record.rounds));
    ++record.rounds;
    record.failures.clear();
    record.pausedUntil = now + pause;
    return pause;
}

void GuessLimit::succeeded(const QHostAddress &address)
{
    m_records.remove(keyOf(address));
}

void GuessLimit::forgetQuiet(double now)
{
    m_records.removeIf([now](const auto &entry) {
        // An address still in its pause keeps its record, however old its last failure.
        return now - entry.value().lastFailure >= forgetAfter && now >= entry.value().pausedUntil;
    });
}

} // namespace portal::companion
