// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The one beat of per-frame animations, on virtual time: the display's rate while anything
// listens and nothing otherwise, and, for a watched window, never a new frame while the last one
// is still being drawn (unless it seems lost).
#include "FramePacer.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QQuickWindow>

using portal::visuals::FramePacer;

class TestFramePacer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void beatsAtItsRateOnlyWhileListenedTo()
    {
        portal::VirtualScheduler clock;
        FramePacer pacer(&clock, 60);
        int beats = 0;
        QCOMPARE(clock.pendingCount(), 0);
        auto subscription = pacer.subscribe([&] { ++beats; });
        for (int ms = 0; ms < 1000; ++ms)
            clock.advance(0.001);
        QVERIFY2(beats >= 59 && beats <= 60, qPrintable(QString::number(beats)));
        subscription.reset();
        beats = 0;
        clock.advance(1.0);
        QCOMPARE(beats, 0);
        QCOMPARE(clock.pendingCount(), 0);
    }

    // Two listeners share each beat; one leaving during its own call leaves the other beating.
    void listenersShareTheBeat()
    {
        portal::VirtualScheduler clock;
        FramePacer pacer(&clock, 50);
        int a = 0, b = 0;
        FramePacer::Subscription first, second;
        first = pacer.subscribe([&] {
            ++a;
            first.reset();
        });
        second = pacer.subscribe([&] { ++b; });
        clock.advance(0.021);
        clock.advance(0.021);
        QCOMPARE(a, 1);
        QCOMPARE(b, 2);
    }

    void waitsForTheWatchedWindowsFrame()
    {
        portal::VirtualScheduler clock;
        FramePacer pacer(&clock, 50); // a beat every 20 ms
        QQuickWindow window;
        pacer.watch(&window);
        int beats = 0;
        auto subscription = pacer.subscribe([&] { ++beats; });
        clock.advance(0.021);
        QCOMPARE(beats, 1);
        // The frame is still being drawn: the beats wait.
        clock.advance(0.020);
        clock.advance(0.020);
        QCOMPARE(beats, 1);
        // Presented: the waiting beat comes at once.
        pacer.presented();
        QCOMPARE(beats, 2);
        // A beat that drew nothing presents nothing; after four beats' time the pacer goes on.
        for (int step = 0; step < 5; ++step)
            clock.advance(0.020);
        QCOMPARE(beats, 3);
    }
};

PORTAL_GUI_TEST_MAIN(TestFramePacer)
#include "tst_frame_pacer.moc"
