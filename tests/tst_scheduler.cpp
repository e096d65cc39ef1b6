// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "VirtualScheduler.h"
#include "Scheduler.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QTest>

using portal::DelayedCall;
using portal::VirtualScheduler;

namespace {
// Checks that scheduled calls run in due order, that cancelled or dropped handles stay silent, and
// that coroutines sleep on the same clock. With VirtualScheduler, time moves only through
// advance(), and the handle from after() must be kept, because dropping it cancels the call. The
// last test uses SystemScheduler on the real event loop.
QCoro::Task<> sleeper(portal::Scheduler &s, double seconds, QStringList &log, QString name)
{
    co_await s.sleep(seconds);
    log.append(name);
}
} // namespace

class TestScheduler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsInDueOrderOnlyWhenTimeReachesIt()
    {
        VirtualScheduler s;
        QStringList log;
        auto a = s.after(3.0, [&] { log.append(QStringLiteral("a")); });
        auto b = s.after(1.0, [&] { log.append(QStringLiteral("b")); });
        auto c = s.after(1.0, [&] { log.append(QStringLiteral("c")); }); // same time: call order
        s.advance(0.999);
        QVERIFY(log.isEmpty());
        // 0.999 + 0.001 reaches 1.0, so a call due exactly at the new time runs.
        s.advance(0.001);
        QCOMPARE(log, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
        s.advance(5);
        QCOMPARE(log, (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
    }

    void cancelledOrDroppedHandlesNeverRun()
    {
        VirtualScheduler s;
        int runs = 0;
        auto kept = s.after(1, [&] { ++runs; });
        kept.cancel();
        { auto dropped = s.after(1, [&] { ++runs; }); }
        // Different amounts show which call ran: 100 means the replacement alone.
        DelayedCall replaced = s.after(1, [&] { runs += 10; });
        replaced = s.after(2, [&] { runs += 100; }); // assigning cancels the earlier call
        s.advance(10);
        QCOMPARE(runs, 100);
        QCOMPARE(s.pendingCount(), 0);
    }

    void workScheduledByWorkRunsWithinTheSameStep()
    {
        VirtualScheduler s;
        QList<double> times;
        // Declared outside the callback, or the handle would be dropped on its return and cancel
        // the inner call.
        DelayedCall inner;
        auto outer = s.after(1, [&] {
            times.append(s.now());
            inner = s.after(2, [&] { times.append(s.now()); });
        });
        const double start = s.now();
        // The outer call runs at 1 and the inner one is due at 1 + 2 = 3, so 2.5 falls short and
        // another 0.5 reaches it.
        s.advance(2.5);
        QCOMPARE(times.size(), 1);
        s.advance(0.5);
        QCOMPARE(times.size(), 2);
        // During a callback now() is its due time, not the 2.5 being advanced to.
        QCOMPARE(times.at(0) - start, 1.0);
        QCOMPARE(times.at(1) - start, 3.0);
    }

    void coroutineSleepResumesOnVirtualTime()
    {
        VirtualScheduler s;
        QStringList log;
        // The task starts at once and runs to its sleep, so both delays count from the same
        // moment.
        auto t1 = sleeper(s, 2.4, log, QStringLiteral("late"));
        auto t2 = sleeper(s, 0.5, log, QStringLiteral("early"));
        s.advance(1);
        QCOMPARE(log, QStringList{QStringLiteral("early")});
        s.advance(1.4);
        QCOMPARE(log, (QStringList{QStringLiteral("early"), QStringLiteral("late")}));
    }

    void systemSchedulerFiresOnTheEventLoop()
    {
        portal::SystemScheduler s;
        bool fired = false;
        auto call = s.after(0, [&] { fired = true; });
        QVERIFY(!fired); // never inside the call
        QTRY_VERIFY(fired);
        QVERIFY(s.now() >= 0);
    }
};

PORTAL_TEST_MAIN(TestScheduler)
#include "tst_scheduler.moc"
