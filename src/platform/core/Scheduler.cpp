#include "Scheduler.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace portal {

namespace {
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
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    timer->start(int(std::llround(std::max(0.0, seconds) * 1000.0)));
    return DelayedCall([guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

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
