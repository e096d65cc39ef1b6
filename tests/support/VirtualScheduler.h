// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Scheduler.h"

#include <map>
#include <memory>
#include <utility>

namespace portal {

// Virtual time for tests: nothing runs until advance() moves the clock past its due time.
class VirtualScheduler final : public Scheduler {
public:
    double now() const override { return m_now; }
    DelayedCall after(double seconds, std::function<void()> work) override;

    // Moves the clock forward, running every call that falls due, in due-time order
    // (calls scheduled by those calls included, when they fall inside the step).
    void advance(double seconds);
    int pendingCount() const { return int(m_queue.size()); }

private:
    struct Entry {
        std::function<void()> work;
    };
    double m_now = 1000.0;
    quint64 m_sequence = 0;
    std::map<std::pair<double, quint64>, std::shared_ptr<Entry>> m_queue;
};

} // namespace portal
