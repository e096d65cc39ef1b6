// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QtGlobal>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>

namespace portal {

// A pending call made through a Scheduler. Destroying the handle (or cancel()) stops the call,
// so a timeout held as a member dies with the object it guards.
class DelayedCall {
public:
    DelayedCall() = default;
    explicit DelayedCall(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    DelayedCall(DelayedCall &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    DelayedCall &operator=(DelayedCall &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    DelayedCall(const DelayedCall &) = delete;
    DelayedCall &operator=(const DelayedCall &) = delete;
    ~DelayedCall() { cancel(); }

    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }

private:
    std::function<void()> m_cancel;
};

// The one seam for "now" and delayed work. Everything in the application that waits (reconnect,
// send time-outs, clearing a finished arrival, toasts) goes through a Scheduler, so tests swap in
// VirtualScheduler and advance time instead of sleeping.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Monotonic seconds since an arbitrary origin (the platform's uptime).
    virtual double now() const = 0;
    // Runs work on the thread that owns the scheduler (the main thread) after the given seconds.
    [[nodiscard]] virtual DelayedCall after(double seconds, std::function<void()> work) = 0;

    // Awaitable pause for coroutine tasks: `co_await scheduler.sleep(2.4);`
    // If the awaiting coroutine is destroyed first, the pending wake-up is cancelled with it.
    struct SleepAwaiter {
        Scheduler &scheduler;
        double seconds;
        DelayedCall call{};
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            call = scheduler.after(seconds, [handle] { handle.resume(); });
        }
        void await_resume() noexcept { call = DelayedCall{}; }
    };
    SleepAwaiter sleep(double seconds) { return SleepAwaiter{*this, seconds}; }

    // The process-wide scheduler: the real one unless a test installed another.
    static Scheduler &instance();
    static void setInstance(Scheduler *scheduler); // nullptr restores the real one
};

// Real time: Qt timers on the calling thread's event loop and a monotonic clock.
class SystemScheduler final : public Scheduler {
public:
    SystemScheduler();
    double now() const override;
    DelayedCall after(double seconds, std::function<void()> work) override;

private:
    qint64 m_origin;
};

} // namespace portal
