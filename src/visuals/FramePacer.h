// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Scheduler.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>

class QQuickWindow;

namespace portal::visuals {

// The one beat of every per-frame animation: while anything subscribes, the subscribers are
// called together once per display refresh (the screen's rate, 60 Hz where the platform gives
// none), on the scheduler. Without it an animation asks for the next frame as soon as one is
// drawn, and with no display rate to wait for (a virtual or offscreen display) that takes the
// whole main thread from the link.
class FramePacer {
public:
    // Keeps a subscriber called on every beat until it is destroyed or reset.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription &&other) noexcept : m_pacer(std::exchange(other.m_pacer, nullptr)), m_id(other.m_id) {}
        Subscription &operator=(Subscription &&other) noexcept
        {
            if (this != &other) {
                reset();
                m_pacer = std::exchange(other.m_pacer, nullptr);
                m_id = other.m_id;
            }
            return *this;
        }
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        ~Subscription() { reset(); }
        void reset();
        explicit operator bool() const { return m_pacer != nullptr; }

    private:
        friend class FramePacer;
        Subscription(FramePacer *pacer, quint64 id) : m_pacer(pacer), m_id(id) {}
        FramePacer *m_pacer = nullptr;
        quint64 m_id = 0;
    };

    // `rate` in frames per second; 0 asks the primary screen. Without a scheduler the pacer uses
    // whichever is the process-wide one at each beat, so a test's virtual clock drives it too.
    explicit FramePacer(Scheduler *scheduler = nullptr, double rate = 0);
    // The application's pacer.
    static FramePacer &instance();

    [[nodiscard]] Subscription subscribe(std::function<void()> frame);
    // Frames that this window shows gate the beat: after a beat, the next waits until the window
    // has presented a frame (or a few beats have passed without one). A render thread only takes
    // the next frame's sync once it has finished drawing the last, and the main thread waits for
    // that sync; asking for frames faster than they are drawn would keep it waiting.
    void watch(QQuickWindow *window);
    // The watched window presented a frame.
    void presented();

    // The screen's refresh rate when it is plausible, else 60.
    static double displayRate();

private:
    void unsubscribe(quint64 id);
    void arm();
    void schedule();
    void beat();

    Scheduler &scheduler() const { return m_scheduler ? *m_scheduler : Scheduler::instance(); }

    Scheduler *m_scheduler;
    double m_interval;
    std::map<quint64, std::function<void()>> m_subscribers;
    quint64 m_nextId = 1;
    double m_nextBeat = 0;
    DelayedCall m_call;
    bool m_watching = false;
    double m_inFlightSince = -1; // when the beat that has not been presented yet came
    bool m_deferred = false;     // a beat waits for the frame in flight
};

// A QML view's per-frame callback at the pacer's beat: `triggered` fires once per display
// refresh while `running` is true.
class FrameTicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

public:
    using QObject::QObject;
    bool running() const { return bool(m_subscription); }
    void setRunning(bool running);

Q_SIGNALS:
    void runningChanged();
    void triggered();

private:
    FramePacer::Subscription m_subscription;
};

} // namespace portal::visuals
