// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Press-and-hold: the recogniser's state machine replayed from timed event tables, and the Qt
// Quick item once through an offscreen window, inside a Flickable, on virtual time.
#include "HoldRecognizer.h"
#include "HoldTracker.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// The QML text in itemInAFlickable() imports TarvokPortal.Home. Referring to the plugin here makes
// a static build link it in, otherwise the import would find no module.
Q_IMPORT_QML_PLUGIN(TarvokPortal_HomePlugin)

using portal::home::HoldTracker;

namespace {

// One pointer event of a replayed gesture. The time is in seconds on the row's own clock, not
// since the step before, and a cancel ignores the point.
struct Step {
    enum Kind { press, move, release, cancel } kind;
    double x = 0;
    double y = 0;
    double time = 0;
};

// Six significant digits hide floating-point noise: 0.45 - 0.35 is not exactly 0.1, yet -40
// divided by it still prints as -400.
QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// Turns a report into text, so that a row can list what it expects as plain strings and a mismatch
// is readable.
QString describe(const HoldTracker::Report &report)
{
    const QString t = number(report.translation.width()) + QLatin1Char(',') + number(report.translation.height());
    switch (report.kind) {
    case HoldTracker::Report::Kind::none:
        return {};
    case HoldTracker::Report::Kind::began:
        return QStringLiteral("began");
    case HoldTracker::Report::Kind::changed:
        return QStringLiteral("changed ") + t;
    case HoldTracker::Report::Kind::ended:
        // A missing velocity is written differently from a zero one: a cancelled hold gives "v
        // none", one released without moving gives "v 0,0".
        return QStringLiteral("ended ") + t + QStringLiteral(" v ") +
               (report.velocity ? number(report.velocity->width()) + QLatin1Char(',') + number(report.velocity->height())
                                : QStringLiteral("none"));
    case HoldTracker::Report::Kind::tapped:
        return QStringLiteral("tapped");
    }
    return {};
}

// Replays the steps; the hold timer fires at its deadline whenever a step comes at or after it,
// as the scheduler would run it first.
QStringList replay(const QList<Step> &steps)
{
    HoldTracker tracker;
    QStringList reports;
    // Reports of kind none are dropped, so a row lists just what a listener would notice, and an
    // empty list means that the gesture stayed silent.
    const auto add = [&reports](const HoldTracker::Report &report) {
        if (report.kind != HoldTracker::Report::Kind::none)
            reports.append(describe(report));
    };
    for (const Step &step : steps) {
        // The tracker is told the deadline, not the step's time. With a press at 0 and the next
        // move at 0.35, the hold still begins at 0.25 and where the pointer was before that move.
        // Calling this after the switch would let a release at 0.25 count as a tap.
        if (const auto deadline = tracker.holdDeadline(); deadline && step.time >= *deadline)
            add(tracker.holdElapsed(*deadline));
        const QPointF point(step.x, step.y);
        switch (step.kind) {
        case Step::press:
            add(tracker.press(point, step.time));
            break;
        case Step::move:
            add(tracker.move(point, step.time));
            break;
        case Step::release:
            add(tracker.release(point, step.time));
            break;
        case Step::cancel:
            add(tracker.cancel());
            break;
        }
    }
    return reports;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestHold : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tracker_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("reports");
        using S = Step;
        const auto list = [](std::initializer_list<const char *> items) {
            QStringList out;
            for (const char *item : items)
                out.append(QString::fromUtf8(item));
            return out;
        };

        QTest::newRow("held 0.25 s and released without moving: zero translation and velocity")
            << QList<Step>{{S::press, 50, 50, 0}, {S::release, 50, 50, 0.25}}
            << list({"began", "ended 0,0 v 0,0"});
        QTest::newRow("released at 0.2 s: a tap")
            << QList<Step>{{S::press, 50, 50, 0}, {S::release, 50, 50, 0.2}} << list({"tapped"});
        // The move is 3 across and 4 down, so 5 points in a straight line, within the 12 allowed.
        QTest::newRow("moved 5 points, released early: still a tap")
            << QList<Step>{{S::press, 50, 50, 0}, {S::move, 53, 54, 0.1}, {S::release, 53, 54, 0.2}}
            << list({"tapped"});
        // Coming back to the start at 0.15 does not revive the gesture: once failed, it gives
        // neither a hold at 0.25 nor a tap on release.
        QTest::newRow("moved 13 points before the hold: fails silently, no tap")
            << QList<Step>{{S::press, 50, 50, 0}, {S::move, 63, 50, 0.1}, {S::move, 50, 50, 0.15}, {S::release, 50, 50, 0.4}}
            << QStringList();
        // The translation counts from (62, 50), where the pointer was when the hold began, not
        // from the press at (50, 50). That is why it ends at 0,0.
        QTest::newRow("moved exactly 12 points: recognised where the pointer is")
            << QList<Step>{{S::press, 50, 50, 0}, {S::move, 62, 50, 0.1}, {S::release, 62, 50, 0.3}}
            << list({"began", "ended 0,0 v 0,0"});
        // The last two moves are (40, 50) at 0.35 and (0, 45) at 0.45: -40 and -5 points in 0.1 s
        // give -400,-50. The translation still counts from (50, 50).
        QTest::newRow("drag after the hold: translation from the hold's point, two-point velocity")
            << QList<Step>{{S::press, 50, 50, 0}, {S::move, 40, 50, 0.35}, {S::move, 0, 45, 0.45}, {S::release, 0, 45, 0.5}}
            << list({"began", "changed -10,0", "changed -50,-5", "ended -50,-5 v -400,-50"});
        // With a single move, the hold itself is the earlier point: from (50, 50) at 0.25 to (40,
        // 50) at 0.3 is -10 points in 0.05 s, so -200. The release at (20, 60) adds to the
        // translation alone.
        QTest::newRow("the release point gives the translation, not the velocity")
            << QList<Step>{{S::press, 50, 50, 0}, {S::move, 40, 50, 0.3}, {S::release, 20, 60, 0.4}}
            << list({"began", "changed -10,0", "ended -30,10 v -200,0"});
        // The last move is -2 points in no time at all. Taking 1 ms instead avoids a division by
        // zero and gives -2 / 0.001 = -2000.
        QTest::newRow("two moves at the same instant: the interval counts as 1 ms")
            << QList<Step>{{S::press, 50, 50, 0}, {S::move, 49, 50, 0.3}, {S::move, 47, 50, 0.3}, {S::release, 47, 50, 0.31}}
            << list({"began", "changed -1,0", "changed -3,0", "ended -3,0 v -2000,0"});
        QTest::newRow("cancelled after the hold: ended with no velocity and zero translation")
            << QList<Step>{{S::press, 50, 50, 0}, {S::move, 10, 50, 0.3}, {S::cancel, 0, 0, 0.35}}
            << list({"began", "changed -40,0", "ended 0,0 v none"});
        QTest::newRow("cancelled before the hold: nothing, and no hold later")
            << QList<Step>{{S::press, 50, 50, 0}, {S::cancel, 0, 0, 0.1}, {S::release, 50, 50, 0.5}} << QStringList();
        // Had the second press restarted the gesture, its hold would be due at 0.35 and the
        // release at 0.3 would come too early for "began".
        QTest::newRow("a second press while one is held is ignored")
            << QList<Step>{{S::press, 50, 50, 0}, {S::press, 200, 200, 0.1}, {S::release, 50, 50, 0.3}}
            << list({"began", "ended 0,0 v 0,0"});
        // The first velocity is -50 points over the 0.05 s since the hold at 0.25. The second
        // gesture is held from 1.25 and reports zeros, so no point or time is left over from the
        // first.
        QTest::newRow("each gesture starts afresh")
            << QList<Step>{{S::press, 50, 50, 0}, {S::move, 0, 50, 0.3}, {S::release, 0, 50, 0.35},
                           {S::press, 80, 80, 1}, {S::release, 80, 80, 1.3}}
            << list({"began", "changed -50,0", "ended -50,0 v -1000,0", "began", "ended 0,0 v 0,0"});
    }
    void tracker()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, reports);
        QCOMPARE(replay(steps), reports);
    }

    // The item: real mouse events through a window, a surrounding Flickable, virtual time.
    void itemInAFlickable()
    {
        // The clock is installed before the item exists and declared before everything that may
        // use it. Locals go in reverse order, so the item is destroyed first, then the real
        // scheduler is restored, then the clock goes.
        portal::VirtualScheduler clock;
        portal::Scheduler::setInstance(&clock);
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard still runs
        // then, so later tests don't inherit a pointer to a dead clock.
        const auto restore = qScopeGuard([] { portal::Scheduler::setInstance(nullptr); });

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(":/qt/qml"));
        QQmlComponent component(&engine);
        // The item covers 50 to 170 on both axes of the window while nothing is scrolled, so
        // presses at (100, 100) and (100, 150) land on it. Content 3000 high in a window of 300
        // gives the Flickable room to scroll.
        component.setData(R"(
            import QtQuick
            import TarvokPortal.Home
            Window {
                width: 300; height: 300; visible: true
                property alias flick: flick
                property alias hold: hold
                Flickable {
                    id: flick
                    anchors.fill: parent
                    contentHeight: 3000
                    HoldRecognizer { id: hold; x: 50; y: 50; width: 120; height: 120 }
                }
            })", QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *flick = root->property("flick").value<QQuickItem *>();
        auto *hold = root->property("hold").value<HoldRecognizer *>();
        QVERIFY(flick && hold);

        QSignalSpy began(hold, &HoldRecognizer::began);
        QSignalSpy changed(hold, &HoldRecognizer::changed);
        QSignalSpy ended(hold, &HoldRecognizer::ended);
        QSignalSpy tapped(hold, &HoldRecognizer::tapped);

        // A quick click is a tap.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(100, 100));
        clock.advance(0.1);
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(tapped.size(), 1);
        QCOMPARE(began.size(), 0);

        // Held, then dragged far up and left: recognised at 0.25 s, and the Flickable does not
        // take the drag to scroll.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(100, 100));
        // 0.24 s and then 0.01 s pin the hold to 0.25 s from both sides.
        clock.advance(0.24);
        QCOMPARE(began.size(), 0);
        clock.advance(0.01);
        QCOMPARE(began.size(), 1);
        QVERIFY(hold->recognised());
        QPoint at(100, 100);
        // Eight moves of 10 points end at (20, 20), outside the item, so this also shows that it
        // keeps receiving the drag there.
        for (int step = 1; step <= 8; ++step) {
            clock.advance(0.02);
            at -= QPoint(10, 10);
            QTest::mouseMove(window, at);
        }
        QCOMPARE(changed.size(), 8);
        QCOMPARE(changed.last().at(0).toSizeF(), QSizeF(-80, -80));
        QCOMPARE(flick->property("contentY").toDouble(), 0.0);
        clock.advance(0.02);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.last().at(0).toSizeF(), QSizeF(-80, -80));
        // The 0.02 s of rest before the release doesn't slow this down, because the velocity comes
        // from the last two moves.
        QCOMPARE(ended.last().at(1).toSizeF(), QSizeF(-500, -500)); // 10 points per 0.02 s
        QCOMPARE(tapped.size(), 1);

        // A drag before the hold is the Flickable's: it scrolls, and the hold never comes.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(100, 150));
        // The first step is 12 points, still within the hold's allowance. The second makes 24
        // after 0.02 s, long before the hold is due.
        for (int step = 1; step <= 8; ++step) {
            clock.advance(0.01);
            QTest::mouseMove(window, QPoint(100, 150 - 12 * step));
        }
        // Goes well past the 0.25 s deadline with the button still down, so a hold timer left
        // running would show up as a second "began".
        clock.advance(1);
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(100, 54));
        QVERIFY(flick->property("contentY").toDouble() > 0);
        QCOMPARE(began.size(), 1);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(tapped.size(), 1);
        QVERIFY(!hold->pressed());
    }

    // A finger is handled like the mouse, and a second finger on the same cell changes nothing.
    void touch()
    {
        portal::VirtualScheduler clock;
        portal::Scheduler::setInstance(&clock);
        const auto restore = qScopeGuard([] { portal::Scheduler::setInstance(nullptr); });
        QQuickWindow window;
        window.resize(200, 200);
        // The item is on the stack with the window's content item as parent. Declared after the
        // window, it is destroyed first. The other way round, the window would try to delete it.
        HoldRecognizer hold(window.contentItem());
        hold.setSize(QSizeF(200, 200));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy began(&hold, &HoldRecognizer::began);
        QSignalSpy ended(&hold, &HoldRecognizer::ended);
        QSignalSpy tapped(&hold, &HoldRecognizer::tapped);
        // Registered with Qt for the whole process, as input devices are.
        static QPointingDevice *const finger = QTest::createTouchDevice();

        QTest::touchEvent(&window, finger).press(0, QPoint(100, 100));
        clock.advance(0.1);
        QTest::touchEvent(&window, finger).release(0, QPoint(102, 100));
        QCOMPARE(tapped.size(), 1);

        QTest::touchEvent(&window, finger).press(0, QPoint(100, 100));
        clock.advance(0.3);
        QCOMPARE(began.size(), 1);
        // The first finger is listed as stationary so that the event still reports it as down.
        // Neither the second finger's press nor its release may end the hold.
        QTest::touchEvent(&window, finger).stationary(0).press(1, QPoint(20, 20));
        QTest::touchEvent(&window, finger).stationary(0).release(1, QPoint(0, 0));
        QCOMPARE(ended.size(), 0);
        // Qt Quick holds touch moves back until the next frame or event, so the move and the
        // release arrive together: the velocity is the move's over the 0.1 s since the hold.
        clock.advance(0.05);
        QTest::touchEvent(&window, finger).move(0, QPoint(60, 110));
        QTest::touchEvent(&window, finger).release(0, QPoint(60, 110));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.last().at(0).toSizeF(), QSizeF(-40, 10));
        // The hold came at 0.25 s and the move at 0.3 + 0.05 = 0.35 s after the press: -40 and 10
        // points over 0.1 s.
        QCOMPARE(ended.last().at(1).toSizeF(), QSizeF(-400, 100));
        QCOMPARE(began.size(), 1);
    }
};

PORTAL_GUI_TEST_MAIN(TestHold)

#include "tst_hold.moc"
