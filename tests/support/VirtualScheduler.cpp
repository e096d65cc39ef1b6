// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "VirtualScheduler.h"

#include <algorithm>

namespace portal {

DelayedCall VirtualScheduler::after(double seconds, std::function<void()> work)
{
    const auto key = std::make_pair(m_now + std::max(0.0, seconds), m_sequence++);
    auto entry = std::make_shared<Entry>(Entry{std::move(work)});
    m_queue.emplace(key, entry);
    std::weak_ptr<Entry> weak = entry;
    return DelayedCall([this, key, weak] {
        if (weak.lock())
            m_queue.erase(key);
    });
}

void VirtualScheduler::advance(double seconds)
{
    const double target = m_now + seconds;
    while (!m_queue.empty() && m_queue.begin()->first.first <= target) {
        // Leaves the map before it runs, so the work can schedule or cancel calls. From 1000,
        // advance(5) runs a call due at 1003 with now() at 1003.
        auto node = m_queue.extract(m_queue.begin());
        m_now = std::max(m_now, node.key().first);
        auto work = std::move(node.mapped()->work);
        node.mapped().reset(); // the handle now sees the call as gone
        if (work)
            work();
    }
    m_now = target;
}

} // namespace portal
