// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FramePacer.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <vector>

namespace portal::visuals {

void FramePacer::Subscription::reset()
{
    if (auto *pacer = std::exchange(m_pacer, nullptr))
        pacer->unsubscribe(m_id);
}

FramePacer::FramePacer(Scheduler *scheduler, double rate)
    : m_scheduler(scheduler), m_interval(1.0 / (rate > 0 ? rate : displayRate()))
{
}

FramePacer &FramePacer::instance()
{
    static FramePacer pacer;
    return pacer;
}

double FramePacer::displayRate()
{
    const QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    const double rate = screen ? screen->refreshRate() : 0;
    // Virtual displays report 0 or odd figures; phones and monitors lie between these.
    return rate >= 24 && rate <= 240 ? rate : 60.0;
}

FramePacer::Subscription FramePacer::subscribe(std::function<void()> frame)
{
    const quint64 id = m_nextId++;
    const bool first = m_subscribers.empty();
    m_subscribers.emplace(id, std::move(frame));
    if (first) {
        m_nextBeat = scheduler().now() + m_interval;
        schedule();
    }
    return Subscription(this, id);
}

void FramePacer::unsubscribe(quint64 id)
{
    m_subscribers.erase(id);
    if (m_subscribers.empty())
        m_call.cancel();
}

void FramePacer::watch(QQuickWindow *window)
{
    m_watching = true;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { presented(); }, Qt::QueuedConnection);
}

void FramePacer::presented()
{
    m_inFlightSince = -1;
    if (std::exchange(m_deferred, false) && !m_subscribers.empty())
        beat();
}

void FramePacer::schedule()
{
    m_call = scheduler().after(std::max(0.0, m_nextBeat - scheduler().now()), [this] { beat(); });
}

void FramePacer::beat()
{
    const double now = scheduler().now();
    // The last frame is still being drawn: this beat waits for it, unless it seems lost (a beat
    // that changed nothing on screen draws no frame).
    if (m_watching && m_inFlightSince >= 0 && now - m_inFlightSince < 4 * m_interval) {
        m_deferred = true;
        arm();
        return;
    }
    m_deferred = false;
    if (m_watching)
        m_inFlightSince = now;
    // A subscriber may subscribe or leave while called: call a copy of the ids, skipping any gone.
    std::vector<quint64> ids;
    ids.reserve(m_subscribers.size());
    for (const auto &entry : m_subscribers)
        ids.push_back(entry.first);
    for (const quint64 id : ids) {
        const auto found = m_subscribers.find(id);
        if (found != m_subscribers.end()) {
            const auto frame = found->second; // the subscriber may leave during its own call
            frame();
        }
    }
    if (!m_subscribers.empty())
        arm();
}

void FramePacer::arm()
{
    // Keep the beat's phase, but never try to catch up on beats missed while the thread was busy.
    const double now = scheduler().now();
    m_nextBeat += m_interval;
    if (m_nextBeat <= now)
        m_nextBeat = now + m_interval;
    schedule();
}

void FrameTicker::setRunning(bool running)
{
    if (running == bool(m_subscription))
        return;
    if (running)
        m_subscription = FramePacer::instance().subscribe([this] { Q_EMIT triggered(); });
    else
        m_subscription.reset();
    Q_EMIT runningChanged();
}

} // namespace portal::visuals
