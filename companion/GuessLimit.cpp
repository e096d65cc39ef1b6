// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "GuessLimit.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace portal::companion {

// Decides whether a peer may start a handshake, judging by earlier failures. failed() adds each
// failure to its group's record and, for addresses that are not trusted, to one queue shared by
// all groups; either can start a pause, kept as an end time that admits() compares with the
// scheduler's clock. succeeded() clears an address's records and trusts it. A timer armed by
// failed() drops stale entries and rearms while any remain.
QString GuessLimit::groupOf(const QHostAddress &address) const
{
    const QString exact = portal::peerAddressText(address);
    return trusted(exact) ? exact : portal::peerGroup(address);
}

bool GuessLimit::admits(const QHostAddress &address) const
{
    const double now = m_scheduler.now();
    const QString exact = portal::peerAddressText(address);
    // A trusted address passes the pause for everyone but must still pass its own group's pause
    // below.
    if (now < m_everyonePausedUntil && !trusted(exact))
        return false;
    const auto record = m_records.constFind(trusted(exact) ? exact : portal::peerGroup(address));
    return record == m_records.cend() || now >= record->pausedUntil;
}

GuessLimit::Record &GuessLimit::recordFor(const QString &group)
{
    if (auto found = m_records.find(group); found != m_records.end())
        return *found;
    if (m_records.size() >= maxGroups) {
        // Full of groups failing at once: the one quiet longest makes room. The budget over all
        // groups has long paused new peers by then, so this only bounds memory.
        auto oldest = std::min_element(m_records.begin(), m_records.end(), [](const Record &a, const Record &b) {
            return a.lastFailure < b.lastFailure;
        });
        m_records.erase(oldest);
    }
    return m_records[group];
}

std::optional<GuessLimit::Pause> GuessLimit::failed(const QHostAddress &address)
{
    const double now = m_scheduler.now();
    const QString group = groupOf(address);
    armSweep();

    std::optional<Pause> started;
    Record &record = recordFor(group);
    record.lastFailure = now;
    record.failures.removeIf([now](double at) { return now - at >= window; });
    record.failures.append(now);
    if (record.failures.size() >= failuresPerRound) {
        // rounds holds the pauses given before this one, so they last 30, 60, 120 and then 120 s
        // again. The failures are cleared below, so the next round takes ten new ones.
        const double pause = std::min(longestPause, firstPause * std::pow(2.0, record.rounds));
        ++record.rounds;
        record.failures.clear();
        record.pausedUntil = now + pause;
        started = Pause{Pause::Scope::group, pause, group, 1};
    }

    // Failures of trusted addresses are a phone with a stale code, not a stranger: they do not
    // spend the budget that would pause everyone else.
    if (trusted(portal::peerAddressText(address)))
        return started;
    m_recent.emplace_back(now, group);
    if (int(m_recent.size()) > budget)
        m_recent.pop_front();
    // The queue is capped at 100, so when it is full and its oldest entry is under 600 s old, the
    // budget is spent. The last condition keeps handshakes that fail during a pause from extending
    // it.
    if (int(m_recent.size()) == budget && now - m_recent.front().first < budgetWindow && now >= m_everyonePausedUntil) {
        QSet<QString> groups;
        for (const auto &[at, which] : m_recent)
            groups.insert(which);
        m_recent.clear();
        m_everyonePausedUntil = now + budgetPause;
        return Pause{Pause::Scope::everyone, budgetPause, QString(), int(groups.size())};
    }
    return started;
}

void GuessLimit::succeeded(const QHostAddress &address)
{
    const QString exact = portal::peerAddressText(address);
    m_records.remove(exact);
    // Failures from before the address was trusted were counted under its group, so both keys are
    // removed.
    m_records.remove(portal::peerGroup(address));
    // Removing before appending avoids a duplicate and makes a returning address the newest, thus
    // the last to be pushed out.
    m_trusted.removeAll(exact);
    m_trusted.append(exact);
    if (m_trusted.size() > maxTrusted)
        m_trusted.removeFirst();
}

void GuessLimit::armSweep()
{
    if (m_sweepArmed)
        return;
    m_sweepArmed = true;
    m_sweep = m_scheduler.after(sweepEvery, [this] { sweep(); });
}

void GuessLimit::sweep()
{
    const double now = m_scheduler.now();
    m_records.removeIf([now](const auto &entry) {
        return now - entry.value().lastFailure >= forgetAfter && now >= entry.value().pausedUntil;
    });
    while (!m_recent.empty() && now - m_recent.front().first >= budgetWindow)
        m_recent.pop_front();
    // Reset before armSweep(), which would otherwise return early and leave the remaining entries
    // without a timer.
    m_sweepArmed = false;
    if (!m_records.isEmpty() || !m_recent.empty())
        armSweep();
}

} // namespace portal::companion
