// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Scheduler.h"
#include "TlsTransport.h"

#include <QHash>
#include <QHostAddress>
#include <QList>

#include <deque>
#include <optional>

// Keeps an online guesser of the six-digit code slow.
//
// Failures are counted per peer group: an IPv4 address, or an IPv6 /64 (a host picks any address
// in its own /64, so counting exact addresses would give a guesser a new count every ten tries).
// After `failuresPerRound` failed handshakes within `window` seconds a group is refused for 30 s,
// doubled with each further round up to 2 minutes.
//
// Over all groups, `budget` failures within `budgetWindow` seconds pause every peer that never
// completed a handshake for `budgetPause` seconds: a guesser with many addresses meets that. A
// phone that paired before keeps its exact address as its own group, so neither that pause nor a
// stranger in the same /64 shuts it out.
//
// The table holds at most `maxGroups` entries and is swept on a timer. Time comes from the
// scheduler, so tests run it on virtual time.
namespace portal::companion {

class GuessLimit {
public:
    static constexpr int failuresPerRound = 10;
    static constexpr double window = 60.0;
    static constexpr double firstPause = 30.0;
    static constexpr double longestPause = 120.0;
    // A group quiet for this long starts again from the first pause.
    static constexpr double forgetAfter = 600.0;
    static constexpr int budget = 100;
    static constexpr double budgetWindow = 600.0;
    static constexpr double budgetPause = 600.0;
    static constexpr int maxGroups = 1024;
    static constexpr int maxTrusted = 64;
    static constexpr double sweepEvery = 60.0;

    // What a failure started, if anything.
    struct Pause {
        enum class Scope { group, everyone };
        Scope scope = Scope::group;
        double seconds = 0;
        QString group;   // the group paused (Scope::group)
        int groups = 0;  // how many groups failed within the budget window (Scope::everyone)
    };

    explicit GuessLimit(Scheduler &scheduler) : m_scheduler(scheduler) {}

    // The group an address is counted in: itself when it completed a handshake before or is
    // IPv4 (an IPv4 peer of a dual-stack socket as itself), else its /64.
    QString groupOf(const QHostAddress &address) const;
    // Whether a connection from the address may start a handshake now.
    bool admits(const QHostAddress &address) const;
    // Whether the exact address completed a handshake before (one of the last maxTrusted).
    bool knows(const QHostAddress &address) const { return trusted(portal::peerAddressText(address)); }
    // Counts a failed handshake; what it paused, when it starts a pause.
    std::optional<Pause> failed(const QHostAddress &address);
    // The address completed a handshake: its group's count is forgotten and it is trusted.
    void succeeded(const QHostAddress &address);

    int groupsCounted() const { return int(m_records.size()); }
    bool everyonePaused() const { return m_scheduler.now() < m_everyonePausedUntil; }

private:
    struct Record {
        QList<double> failures; // times within the window
        int rounds = 0;         // pauses given so far
        double pausedUntil = 0;
        double lastFailure = 0;
    };
    bool trusted(const QString &exact) const { return m_trusted.contains(exact); }
    Record &recordFor(const QString &group);
    void sweep();
    void armSweep();

    Scheduler &m_scheduler;
    QHash<QString, Record> m_records;
    std::deque<std::pair<double, QString>> m_recent; // the last `budget` failures: when, which group
    double m_everyonePausedUntil = 0;
    QList<QString> m_trusted; // exact addresses, oldest first
    DelayedCall m_sweep;
    bool m_sweepArmed = false;
};

} // namespace portal::companion
