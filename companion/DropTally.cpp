// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "DropTally.h"

#include <QList>

#include <algorithm>

namespace portal::companion {

// Turns a stream of dropped connections into a few lines of text. The first add() prints at once
// and arms a timer; later calls only raise the tallies, which summarise() prints and clears when
// the timer fires. Each printed summary arms the next timer, while a period with nothing counted
// ends the burst, so the next drop prints at once again.
DropTally::DropTally(Scheduler &scheduler, std::function<void(const QString &)> say)
    : m_scheduler(scheduler), m_say(std::move(say))
{
}

void DropTally::add(const QString &peer, const QString &group, const QString &why)
{
    if (!m_inBurst) {
        m_inBurst = true;
        m_say(QStringLiteral("Dropped %1: %2").arg(peer, why));
        m_summary = m_scheduler.after(summaryEvery, [this] { summarise(); });
        return;
    }
    // The drop that opened the burst was already told and is not counted here, hence "more" in the
    // summary.
    ++m_count;
    m_groups.insert(group);
    ++m_kinds[why];
}

void DropTally::summarise()
{
    if (m_count == 0) {
        m_inBurst = false; // quiet for a whole period: the burst is over
        return;
    }
    QList<std::pair<int, QString>> kinds;
    for (auto it = m_kinds.cbegin(); it != m_kinds.cend(); ++it)
        kinds.append({it.value(), it.key()});
    // Largest count first; equal counts stay in the key order of m_kinds.
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList parts;
    int named = 0;
    for (const auto &[count, why] : std::as_const(kinds)) {
        if (parts.size() == kindsNamed)
            break;
        parts.append(QStringLiteral("%1 %2").arg(count).arg(why));
        named += count;
    }
    // With counts 5, 3, 2, 1 and 1, the first three give named = 10 of 12, so "2 other" is added.
    if (named < m_count)
        parts.append(QStringLiteral("%1 other").arg(m_count - named));
    m_say(QStringLiteral("Dropped %1 more %2 from %3 %4 in %5 s: %6")
              .arg(m_count)
              .arg(m_count == 1 ? QStringLiteral("connection") : QStringLiteral("connections"))
              .arg(m_groups.size())
              .arg(m_groups.size() == 1 ? QStringLiteral("address") : QStringLiteral("addresses"))
              .arg(summaryEvery)
              .arg(parts.join(QStringLiteral("; "))));
    m_count = 0;
    m_groups.clear();
    m_kinds.clear();
    m_summary = m_scheduler.after(summaryEvery, [this] { summarise(); });
}

} // namespace portal::companion
