// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Scheduler.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <functional>

// Tells the person about connections dropped before they could be a guess at the code (closed
// or silent before their hello, given up for others), without a line for each: the first of a
// burst gets its own line at once, and the rest are counted and told in one line every
// `summaryEvery` seconds while they keep coming. A flood of thousands of connects prints a
// handful of lines; a lone one still shows when it happens.
namespace portal::companion {

class DropTally {
public:
    static constexpr double summaryEvery = 2.0;
    // Kinds of ending named in a summary line; the rest are counted as "other".
    static constexpr int kindsNamed = 3;

    DropTally(Scheduler &scheduler, std::function<void(const QString &line)> say);

    // peer "address:port", group the peer is counted in, why: the ending as the server gave it.
    void add(const QString &peer, const QString &group, const QString &why);

private:
    void summarise();

    Scheduler &m_scheduler;
    std::function<void(const QString &)> m_say;
    DelayedCall m_summary;
    bool m_inBurst = false;
    int m_count = 0;
    QSet<QString> m_groups;
    QMap<QString, int> m_kinds; // why -> how many
};

} // namespace portal::companion
