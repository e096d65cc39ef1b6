// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Haptics.h"

namespace portal::test {

// Counts what the views asked to play; installed as the process-wide instance while it lives.
class CountingHaptics final : public Haptics {
public:
    CountingHaptics() { Haptics::setInstance(this); }
    ~CountingHaptics() override { Haptics::setInstance(nullptr); }
    CountingHaptics(const CountingHaptics &) = delete;
    CountingHaptics &operator=(const CountingHaptics &) = delete;

    void lift() override { ++lifts; }
    void success() override { ++successes; }

    int lifts = 0;
    int successes = 0;
};

} // namespace portal::test
