// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// How many phone sessions the companion holds at once: `maxSessions` in all and `maxPerGroup`
// per peer group (an IPv4 address, or an IPv6 /64), so someone holding the code cannot open
// sessions until the process runs out of descriptors. A paired phone is never locked out by
// sessions made with the code alone: its new session replaces its own older one (it reconnected
// after roaming, and the old one may not have noticed yet), and where the cap is full it takes
// the place of the oldest session made under the code's identity.
namespace portal::companion {

struct SessionCap {
    static constexpr int maxSessions = 4;
    static constexpr int maxPerGroup = 2;

    struct Held {
        int id = 0;
        QString group;
        QByteArray identity; // the pre-shared-key identity it was made under
    };
    struct Decision {
        bool admitted = true;
        QString refusal;          // why not, when not admitted
        QList<int> replaced;      // sessions of the same pairing, to close
        QList<int> displaced;     // code sessions giving their place, to close
    };

    // held: the sessions open now, oldest first.
    static Decision decide(const QList<Held> &held, const QString &group, const QByteArray &identity);
};

} // namespace portal::companion
