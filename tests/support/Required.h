// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// What a test needs from the machine (root, a private network namespace, a tool). Where one is
// really missing the test skips, so the suite still runs as a normal user; the test command sets
// PORTAL_REQUIRE_ALL=1, and there a skip is a failure: it runs as root with every tool installed,
// so anything missing there is a broken set-up, not a machine without the capability.
#include <QByteArray>
#include <QTest>

namespace portal::test {

inline bool everythingRequired()
{
    return qEnvironmentVariableIntValue("PORTAL_REQUIRE_ALL") != 0;
}

} // namespace portal::test

// Skips the test with `reason` (text the test can print), or fails it under PORTAL_REQUIRE_ALL.
#define PORTAL_SKIP_UNLESS_REQUIRED(reason)                                                      \
    do {                                                                                         \
        const QByteArray portalWhy_ = QByteArray(reason);                                        \
        if (portal::test::everythingRequired())                                                  \
            QFAIL(QByteArray(portalWhy_ + " (PORTAL_REQUIRE_ALL is set: a skip is a failure)")   \
                      .constData());                                                             \
        QSKIP(portalWhy_.constData());                                                           \
    } while (false)

// For tests that run only inside tests/netns/run-in-netns.sh, which says so through the daemon's pid.
#define PORTAL_REQUIRE_NETNS()                                                                   \
    do {                                                                                         \
        if (qEnvironmentVariableIsEmpty("PORTAL_NETNS_AVAHI_PID"))                               \
            PORTAL_SKIP_UNLESS_REQUIRED("needs the private network namespace of tests/netns/run-in-netns.sh"); \
    } while (false)
