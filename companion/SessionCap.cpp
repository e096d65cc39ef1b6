// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "SessionCap.h"

#include "PairingExchange.h"

#include <algorithm>

namespace portal::companion {

// Decides whether a new session may join the open ones and which of those have to close for it.
// Sessions of the same pairing are set aside first and no longer count; then the group limit is
// checked, then the total. At a full limit a paired phone may take the place of the oldest code
// session. Nothing is closed here: the caller gets the ids.
SessionCap::Decision SessionCap::decide(const QList<Held> &held, const QString &group, const QByteArray &identity)
{
    Decision decision;
    const bool paired = PortalProtocol::pairingIdOf(identity).has_value();
    QList<Held> staying;
    for (const Held &session : held) {
        if (paired && session.identity == identity)
            decision.replaced.append(session.id);
        else
            staying.append(session);
    }
    // The oldest session made with the code alone, among those `within` picks.
    const auto displace = [&](auto within) {
        const auto oldest = std::find_if(staying.begin(), staying.end(), [&](const Held &session) {
            return within(session) && !PortalProtocol::pairingIdOf(session.identity);
        });
        if (oldest == staying.end())
            return false;
        decision.displaced.append(oldest->id);
        staying.erase(oldest);
        return true;
    };
    const auto inGroup = [&](const Held &session) { return session.group == group; };
    // displace runs only when the group is full and the newcomer is paired. It also shrinks
    // staying, so the total below already counts the freed place.
    if (std::count_if(staying.begin(), staying.end(), inGroup) >= maxPerGroup && !(paired && displace(inGroup))) {
        // The whole decision is overwritten, dropping ids gathered so far, so a refused phone
        // costs no open session its place.
        decision = {false, QStringLiteral("%1 phones connected from that address already, the most at once").arg(maxPerGroup), {}, {}};
        return decision;
    }
    if (staying.size() >= maxSessions && !(paired && displace([](const Held &) { return true; }))) {
        decision = {false, QStringLiteral("%1 phones connected already, the most at once").arg(maxSessions), {}, {}};
        return decision;
    }
    return decision;
}

} // namespace portal::companion
