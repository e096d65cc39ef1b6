// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The home screen's pure formulas, by tables: the portal's response to a drag and a launch, the
// cell side, the throw decision, the card's lean and where a launch sends the card.
#include "PortalResponse.h"
#include "TestMain.h"

#include <QTest>

#include <optional>

using namespace portal::home;

// Checks the numeric results of the functions in portal::home, mostly by rows of inputs and
// expected outputs. Qt Test calls a slot named with the _data suffix first to fill a table, then
// runs the slot of the same name once per row, where QFETCH reads the columns back by name. Two
// slots without tables cover formulas that need a few direct calls. An absent launch or drag is an
// empty optional, distinct from a time or position of 0, and declaring the metatype lets such
// optionals be table columns.
Q_DECLARE_METATYPE(std::optional<double>)

class TestHomeResponse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void smoothstepClamps_data()
    {
        // The type streamed into a row must be exactly the column's type, so values are written
        // 0.0 rather than 0, and optionals are constructed explicitly in the tables below.
        QTest::addColumn<double>("u");
        QTest::addColumn<double>("expected");
        QTest::newRow("below 0") << -0.5 << 0.0;
        QTest::newRow("0") << 0.0 << 0.0;
        // The input is clamped to 0..1 and then follows u²(3 - 2u): 0.0625 × 2.5 = 0.15625. A
        // straight ramp would give 0.25, so this row fixes the curve.
        QTest::newRow("quarter") << 0.25 << 0.15625;
        QTest::newRow("half") << 0.5 << 0.5;
        QTest::newRow("1") << 1.0 << 1.0;
        QTest::newRow("above 1") << 3.0 << 1.0;
    }
    void smoothstepClamps()
    {
        QFETCH(double, u);
        QFETCH(double, expected);
        // Comparing doubles with QCOMPARE is relative to their size, so an expected 0 tolerates no
        // rounding residue. The clamped ends must therefore come out as 0 itself.
        QCOMPARE(smoothstep(u), expected);
    }

    // Opens over 0.2 s, holds to 0.45 s, closes by 0.8 s.
    void launchPulse_data()
    {
        QTest::addColumn<std::optional<double>>("t");
        QTest::addColumn<double>("expected");
        QTest::newRow("no launch") << std::optional<double>() << 0.0;
        QTest::newRow("at the start") << std::optional<double>(0.0) << 0.0;
        // A negative time counts as not yet started and gives 0, the same as no launch.
        QTest::newRow("before the start") << std::optional<double>(-0.1) << 0.0;
        QTest::newRow("opening, halfway") << std::optional<double>(0.1) << 0.5;
        QTest::newRow("open at 0.2") << std::optional<double>(0.2) << 1.0;
        QTest::newRow("held at 0.44") << std::optional<double>(0.44) << 1.0;
        QTest::newRow("closing at 0.45") << std::optional<double>(0.45) << 1.0;
        // The closing lasts 0.35 s, so its middle is (0.625 - 0.45) / 0.35 = 0.5.
        QTest::newRow("closing, halfway") << std::optional<double>(0.625) << 0.5;
        QTest::newRow("closed at 0.8") << std::optional<double>(0.8) << 0.0;
        QTest::newRow("long after") << std::optional<double>(5.0) << 0.0;
    }
    void launchPulse()
    {
        QFETCH(std::optional<double>, t);
        QFETCH(double, expected);
        // The full qualification is needed because this slot has the same name as the function and
        // would hide it inside the class, despite the using directive. The absolute tolerance also
        // accepts a tiny residue where 0 is expected.
        QVERIFY2(qAbs(portal::home::launchPulse(t) - expected) < 1e-9, qPrintable(QString::number(portal::home::launchPulse(t))));
    }

    void dragPull_data()
    {
        QTest::addColumn<std::optional<double>>("dragX");
        QTest::addColumn<double>("expected");
        const double w = 390;
        QTest::newRow("no drag") << std::optional<double>() << 0.0;
        QTest::newRow("edge at the screen edge") << std::optional<double>(0.0) << 0.45;
        // The pull falls in a straight line from 0.45 at x = 0 to 0 at 0.55 W: 0.45 × (1 - 0.275 /
        // 0.55) = 0.225.
        QTest::newRow("edge at 0.275 W") << std::optional<double>(0.275 * w) << 0.225;
        QTest::newRow("edge at 0.55 W") << std::optional<double>(0.55 * w) << 0.0;
        QTest::newRow("edge right of 0.55 W") << std::optional<double>(0.9 * w) << 0.0;
        // Only the lower end is limited. At -0.55 W the same line gives 0.45 × (1 + 1) = 0.9.
        QTest::newRow("edge far past the screen edge, not capped") << std::optional<double>(-0.55 * w) << 0.9;
    }
    void dragPull()
    {
        QFETCH(std::optional<double>, dragX);
        QFETCH(double, expected);
        QVERIFY(qAbs(portal::home::dragPull(dragX, 390) - expected) < 1e-9);
    }

    // The arguments are launch time, drag x and screen width. At 0.3 s the pulse of 1 beats the
    // pull of 0.45; the two are not added.
    void opennessIsTheLargerOfPulseAndPull()
    {
        QCOMPARE(portalOpenness(std::nullopt, std::nullopt, 390), 0.0);
        QCOMPARE(portalOpenness(0.3, 0.0, 390), 1.0);
        QCOMPARE(portalOpenness(std::nullopt, 0.0, 390), 0.45);
        QCOMPARE(portalOpenness(0.9, 0.0, 390), 0.45); // the pulse is over, the drag is not
    }

    void contentPress_data()
    {
        QTest::addColumn<std::optional<double>>("t");
        QTest::addColumn<double>("pull");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<double>("expected");
        QTest::newRow("at rest") << std::optional<double>() << 0.0 << false << 0.0;
        // With no launch the press is the full 0.12 scaled by 0.3 and by the pull, here 0.0162.
        QTest::newRow("drag: a third of the pull") << std::optional<double>() << 0.45 << false << 0.12 * 0.3 * 0.45;
        // A launch time of 0 already counts as a launch, so the drag's share drops out at once and
        // the press starts again from 0.
        QTest::newRow("launch at 0") << std::optional<double>(0.0) << 0.45 << false << 0.0;
        QTest::newRow("launch at 0.125, halfway in") << std::optional<double>(0.125) << 0.0 << false << 0.06;
        QTest::newRow("launch at 0.25, full") << std::optional<double>(0.25) << 0.0 << false << 0.12;
        QTest::newRow("launch at 0.39, still full") << std::optional<double>(0.39) << 0.0 << false << 0.12;
        // Full press until 0.4 s and release by 0.75 s put the middle at (0.575 - 0.4) / 0.35 =
        // 0.5, half of 0.12.
        QTest::newRow("launch at 0.575, halfway out") << std::optional<double>(0.575) << 0.0 << false << 0.06;
        QTest::newRow("launch at 0.75, over") << std::optional<double>(0.75) << 0.0 << false << 0.0;
        QTest::newRow("a launch ignores the drag") << std::optional<double>(0.8) << 0.45 << false << 0.0;
        // Reduced motion overrides both sources of press, the drag here and the launch in the next
        // row.
        QTest::newRow("reduced motion, drag") << std::optional<double>() << 0.45 << true << 0.0;
        QTest::newRow("reduced motion, launch") << std::optional<double>(0.3) << 0.0 << true << 0.0;
    }
    void contentPress()
    {
        QFETCH(std::optional<double>, t);
        QFETCH(double, pull);
        QFETCH(bool, reduceMotion);
        QFETCH(double, expected);
        QVERIFY(qAbs(portal::home::contentPress(t, pull, reduceMotion) - expected) < 1e-9);
    }

    void blurAndScaleFollowThePress()
    {
        QCOMPARE(blurRadius(0), 0.0);
        QCOMPARE(contentScale(0), 1.0);
        // Full press is 0.12. Blur is proportional to it, so half the press gives 7, while the
        // scale grows from 1 by 0.6 × 0.12 = 0.072.
        QVERIFY(qAbs(blurRadius(0.12) - 14) < 1e-9);
        QVERIFY(qAbs(contentScale(0.12) - 1.072) < 1e-9);
        QVERIFY(qAbs(blurRadius(0.06) - 7) < 1e-9);
    }

    void cellSide_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("side");
        // The side is (width - 16) / 3 rounded down, but at least 40: 359 / 3 = 119.67 gives 119,
        // where rounding to nearest would give 120.
        QTest::newRow("375") << 375.0 << 119.0;
        QTest::newRow("390 (the default window)") << 390.0 << 124.0;
        QTest::newRow("136: the first width above the minimum") << 136.0 << 40.0;
        QTest::newRow("139") << 139.0 << 41.0;
        // 119 / 3 rounds down to 39, so the minimum takes over. It also keeps a width of 0 from
        // giving a negative side.
        QTest::newRow("135, under 136") << 135.0 << 40.0;
        QTest::newRow("0") << 0.0 << 40.0;
        QTest::newRow("1280") << 1280.0 << 421.0;
    }
    void cellSide()
    {
        QFETCH(double, width);
        QFETCH(double, side);
        QCOMPARE(portal::home::cellSide(width), side);
    }

    // gridRight 400: the zone ends at 120.
    void throwDecision_data()
    {
        QTest::addColumn<double>("edgeX");
        QTest::addColumn<double>("velocityX");
        QTest::addColumn<bool>("thrown");
        QTest::newRow("still, inside the zone") << 4.0 << 0.0 << true;
        QTest::newRow("still, just inside") << 119.99 << 0.0 << true;
        // Either condition is enough for a throw: the edge left of 0.3 × 400 = 120, or a velocity
        // below -800. Both comparisons are strict.
        QTest::newRow("still, exactly at 30 % (strict)") << 120.0 << 0.0 << false;
        QTest::newRow("still, outside") << 132.0 << 0.0 << false;
        QTest::newRow("-801 from anywhere") << 300.0 << -801.0 << true;
        QTest::newRow("exactly -800 outside the zone (strict)") << 300.0 << -800.0 << false;
        // The velocity just misses its limit, but the edge at 100 is inside the zone, which
        // decides alone.
        QTest::newRow("exactly -800 inside the zone") << 100.0 << -800.0 << true;
        QTest::newRow("fast to the right") << 300.0 << 3000.0 << false;
    }
    void throwDecision()
    {
        QFETCH(double, edgeX);
        QFETCH(double, velocityX);
        QFETCH(bool, thrown);
        QCOMPARE(isThrow(edgeX, velocityX, 400), thrown);
    }

    void tilt_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("tilt");
        QTest::newRow("no move") << 0.0 << 0.0;
        QTest::newRow("rightward") << 120.0 << 0.0;
        QTest::newRow("100 left") << -100.0 << 15.0;
        // The lean is 0.15 per unit of leftward movement, capped at 35. Here it is 34.995, just
        // under the cap; 233.34 would give 35.001 and is cut to 35.
        QTest::newRow("233.3 left: about the full lean") << -233.3 << 0.15 * 233.3;
        QTest::newRow("233.34 left: full") << -233.34 << 35.0;
        QTest::newRow("far left: clamped") << -1000.0 << 35.0;
    }
    void tilt()
    {
        QFETCH(double, dx);
        QFETCH(double, tilt);
        QVERIFY(qAbs(followTilt(dx) - tilt) < 1e-9);
    }

    void launchOffset_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<double>("currentY");
        QTest::addColumn<QSizeF>("velocity");
        QTest::addColumn<QPointF>("offset");
        // Centre x ends at -0.35 × 124 - 30 = -73.4; the cell's centre is at 66.
        QTest::newRow("a tap") << QRectF(4, 100, 124, 124) << 0.0 << QSizeF(0, 0) << QPointF(-139.4, 0);
        // Horizontal velocity has no influence on the target, so a fast fling ends where a tap
        // does.
        QTest::newRow("fast left: the same place") << QRectF(4, 100, 124, 124) << 0.0 << QSizeF(-5000, 0)
                                                   << QPointF(-139.4, 0);
        // Vertical velocity adds 0.08 of itself to the current y: 0.08 × 500 = 40.
        QTest::newRow("500 down: 40 lower") << QRectF(4, 100, 124, 124) << 0.0 << QSizeF(-900, 500) << QPointF(-139.4, 40);
        // The centre is at 132 + 62 = 194, so x moves by -73.4 - 194. The y offset keeps the drag
        // and adds the throw: -30 + 0.08 × -250 = -50. The frame's own y does not enter the
        // result.
        QTest::newRow("dragged 30 up, then 250 up") << QRectF(132, 228, 124, 124) << -30.0 << QSizeF(0, -250)
                                                    << QPointF(-73.4 - 194, -50);
    }
    void launchOffset()
    {
        QFETCH(QRectF, frame);
        QFETCH(double, currentY);
        QFETCH(QSizeF, velocity);
        QFETCH(QPointF, offset);
        const QPointF got = portal::home::launchOffset(frame, currentY, velocity);
        QVERIFY2(qAbs(got.x() - offset.x()) < 1e-9 && qAbs(got.y() - offset.y()) < 1e-9,
                 qPrintable(QStringLiteral("%1, %2").arg(got.x()).arg(got.y())));
    }
};

// The .moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file gets
// its generated meta-object code that way.
PORTAL_TEST_MAIN(TestHomeResponse)

#include "tst_home_response.moc"
