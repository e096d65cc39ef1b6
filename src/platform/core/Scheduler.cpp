// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Scheduler.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace portal {

namespace {
// Supplies the clock and delayed calls, from an installed scheduler if there is one and otherwise
// from a real one built on first use.
Scheduler *g_override = nullptr;
}

Scheduler &Scheduler::instance()
{
    if (g_override)
        return *g_override;
    static SystemScheduler system;
    return system;
}

void Scheduler::setInstance(Scheduler *scheduler)
{
    g_override = scheduler;
}

SystemScheduler::SystemScheduler()
{
    QElapsedTimer t;
    t.start();
    // A timer just started holds the current clock reading, so now() is the difference between two
    // such readings.
    m_origin = t.msecsSinceReference();
}

double SystemScheduler::now() const
{
    QElapsedTimer t;
    t.start();
    return double(t.msecsSinceReference() - m_origin) / 1000.0;
}

DelayedCall SystemScheduler::after(double seconds, std::function<void()> work)
{
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QTimer> guard(timer);
    // Deletion is deferred to the event loop, so the timer and this closure survive while the work
    // runs.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    timer->start(int(std::llround(std::max(0.0, seconds) * 1000.0)));
    return DelayedCall([guard] {
        // The guard turns null once the timer is deleted, so cancelling after the call has run is
        // harmless.
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

} // namespace portal
