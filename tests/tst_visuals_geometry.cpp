// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The portal's visuals as pure functions: springs, the card's turn, and the draw lists of the
// ring, the glows, the shimmer, the dust and the arrival styles.
#include "CardGeometry.h"
#include "PortalTheme.h"
#include "Spring.h"
#include "Motion.h"
#include "Views.h"

#include <QTest>

#include <cmath>
#include <numbers>

using namespace portal::visuals;

namespace {

// Calls the visual functions with fixed inputs and compares the numbers and draw lists they
// return, with nothing painted. Times are passed in as arguments and random numbers come from
// seeded generators, so results repeat from run to run. The draw-list tests find ops by position,
// which makes the order of ops part of what is checked: a layer added or moved in the ring or a
// glow shifts the indexes used here. Trailing-edge results are mostly checked as the mirror image
// of the leading ones on this one canvas size, whose half height, 422, recurs in the expected
// values.
const QSizeF screen(390, 844);

// Maps a point of the flat card, at z = 0, through the matrix and divides by w. Without that
// division the perspective would be lost and only the rotation would show. The matrix works in
// floats, hence the tolerances of about 1e-3 in its callers.
QPointF project(const QMatrix4x4 &m, QPointF p)
{
    const QVector4D v = m * QVector4D(float(p.x()), float(p.y()), 0, 1);
    return QPointF(v.x() / v.w(), v.y() / v.w());
}

// Maps x to width - x and leaves y alone: on a width of 390, 0 goes to 390 and 100 goes to 290.
QTransform mirrorX(double width)
{
    return QTransform(-1, 0, 0, 1, width, 0);
}

// The shape an op covers on the canvas, as a polygon, for comparisons across edges.
QPolygonF footprint(const DrawOp &op, const QTransform &extra = {})
{
    // In Qt's product the left transform is applied first, so extra acts on the op after it has
    // been placed on the canvas. The reverse order would mirror the shape in its own coordinates.
    return (op.transform * extra).map(op.path.toFillPolygon());
}

// The sizes must match and every point of a must lie within the tolerance of some point of b. The
// search runs one way only and does not pair points off, so two points of a may match the same
// point of b.
bool samePolygon(const QPolygonF &a, const QPolygonF &b, double tolerance = 1e-6)
{
    // Same point set, order aside (a mirror reverses the winding).
    if (a.size() != b.size())
        return false;
    for (const QPointF &p : a) {
        bool found = false;
        for (const QPointF &q : b)
            found = found || QLineF(p, q).length() < tolerance;
        if (!found)
            return false;
    }
    return true;
}

} // namespace

class TestVisualsGeometry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The flag says whether the spring passes its target: a damping below 1 does, and a damping of
    // 1 approaches it without crossing.
    void spring_data()
    {
        QTest::addColumn<double>("response");
        QTest::addColumn<double>("damping");
        QTest::addColumn<bool>("overshoots");
        QTest::newRow("springFast 0.35/0.8") << 0.35 << 0.8 << true;
        QTest::newRow("springArrive 0.5/0.75") << 0.5 << 0.75 << true;
        QTest::newRow("critically damped 0.35/1") << 0.35 << 1.0 << false;
    }
    void spring()
    {
        QFETCH(double, response);
        QFETCH(double, damping);
        QFETCH(bool, overshoots);
        // The same spring is checked by sampling and, where it overshoots, against the closed
        // formula, so a mistake in value() and one in settleTime() show up separately.
        const Spring s{response, damping, 0};
        QCOMPARE(s.value(0), 0.0);
        const double settle = s.settleTime();
        QVERIFY(settle > 0.1 && settle < 3.0);
        double peak = 0;
        // Steps of 1 ms, running two seconds past the settle time so that a late swing out of the
        // 0.001 band would be caught. The steps are fine enough to find the peak well within the
        // 1e-4 allowed below.
        for (double t = 0; t < settle + 2; t += 0.001) {
            peak = std::max(peak, s.value(t));
            if (t >= settle)
                QVERIFY2(std::abs(1 - s.value(t)) <= 0.001, qPrintable(QString::number(t)));
        }
        // Still moving just before the settle time, so it is the real end, not a late bound.
        QVERIFY(std::abs(1 - s.value(settle - 0.002)) > 0.001 || settle < 0.01);
        // The small margin over 1 keeps rounding from counting as an overshoot.
        QCOMPARE(peak > 1.0005, overshoots);
        if (overshoots) {
            // Closed form: the first peak is at π/ωd with height 1 + exp(−ζπ/√(1−ζ²)).
            const double expected = 1 + std::exp(-damping * std::numbers::pi / std::sqrt(1 - damping * damping));
            QVERIFY(std::abs(peak - expected) < 1e-4);
        }

        // The easing curve runs the same spring over its settle time.
        const QEasingCurve curve = s.easingCurve();
        QCOMPARE(curve.valueForProgress(0), 0.0);
        // The curve must end on exactly 1, although the spring itself is only within 0.001 of it
        // at the settle time. Otherwise an animation would stop just off its target.
        QCOMPARE(curve.valueForProgress(1), 1.0);
        // Progress is a fraction of the settle time, so 0.3 here stands for 0.3 × settle seconds
        // on the spring.
        QVERIFY(std::abs(curve.valueForProgress(0.3) - s.value(0.3 * settle)) < 1e-9);
    }

    // Retargeting starts from where the value is; delays hold it; ease curves meet their ends.
    void animatedValue()
    {
        AnimatedValue v(0);
        // Target, current time, then the motion. The duration and the delay add up, so the change
        // ends at 1.0 + 0.2 + 0.15 = 1.35.
        v.set(10, 1.0, Motion::easeIn(0.2, 0.15));
        QCOMPARE(v.value(1.1), 0.0); // still in the delay
        QVERIFY(v.moving(1.2));
        // At 1.25 the ease has run for no more than half its time, and an ease-in is then still
        // under half of the way to 10.
        QVERIFY(v.value(1.25) > 0 && v.value(1.25) < 5); // ease-in is slow at first
        QCOMPARE(v.value(1.35), 10.0);
        QCOMPARE(v.endsAt(), 1.35);
        // The end is exclusive: at 1.35 the value has arrived and no longer counts as moving, so a
        // caller that repaints while moving() is true can stop there.
        QVERIFY(!v.moving(1.35));

        AnimatedValue s(1);
        const Spring fast{0.35, 0.8, 0};
        s.set(1.05, 0, Motion::springy(fast));
        QVERIFY(std::abs(s.value(0.1) - 1.0) > 0.001);
        // Read before the retarget, because set() replaces the motion. The value at the same
        // instant must come out identical afterwards, or the card would jump.
        const double mid = s.value(0.1);
        s.set(1.0, 0.1, Motion::springy(fast)); // settle back from mid-flight
        QCOMPARE(s.value(0.1), mid);
        QCOMPARE(s.value(0.1 + fast.settleTime()), 1.0);
        // The new motion is timed from the retarget at 0.1 and not from the first set() at 0.
        QCOMPARE(s.endsAt(), 0.1 + fast.settleTime());

        // The control points mirror each other about the middle, so half the time gives half the
        // distance.
        QCOMPARE(cubicEase(0.42, 0, 0.58, 1, 0.5), 0.5); // symmetric ease-in-out
        QVERIFY(cubicEase(0, 0, 0.58, 1, 0.25) > 0.25);   // ease-out is ahead early
    }

    void themeSprings()
    {
        QCOMPARE(PortalTheme::springFast().response(), 0.35);
        QCOMPARE(PortalTheme::springFast().dampingFraction(), 0.8);
        QCOMPARE(PortalTheme::springArrive().response(), 0.5);
        QCOMPARE(PortalTheme::springArrive().dampingFraction(), 0.75);
        // The duration is in whole milliseconds and rounds up, so the animation is not cut off
        // before the spring has settled.
        QCOMPARE(PortalTheme::springFast().duration(), int(std::ceil(PortalTheme::springFast().settleTime() * 1000)));
        // The two springs get distinct curves.
        const QEasingCurve fast = PortalTheme::springFast().easing();
        const QEasingCurve arrive = PortalTheme::springArrive().easing();
        // Progress is scaled to each spring's own settle time, so it is the difference in damping
        // that separates the curves here, not the difference in response.
        QVERIFY(fast.valueForProgress(0.2) != arrive.valueForProgress(0.2));
        QCOMPARE(PortalTheme::surface(), QColor(28, 28, 30));
        QCOMPARE(PortalTheme::textMuted(), QColor(152, 152, 159));
        QCOMPARE(PortalTheme::success(), QColor(48, 209, 88));
    }

    void cardTransform_data()
    {
        // The tilt is in degrees, and the hinge is a fraction of the card's size: x is 0 for the
        // left edge and 1 for the right, and y = 0.5 is the middle of the height.
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QPointF>("hinge");
        QTest::newRow("flat") << 0.0 << QPointF(0, 0.5);
        QTest::newRow("-55 left hinge") << -55.0 << QPointF(0, 0.5);
        QTest::newRow("55 left hinge") << 55.0 << QPointF(0, 0.5);
        QTest::newRow("-55 right hinge") << -55.0 << QPointF(1, 0.5);
        QTest::newRow("55 right hinge") << 55.0 << QPointF(1, 0.5);
        QTest::newRow("90 left hinge") << 90.0 << QPointF(0, 0.5);
        QTest::newRow("90 right hinge") << 90.0 << QPointF(1, 0.5);
    }
    void cardTransform()
    {
        QFETCH(double, tilt);
        QFETCH(QPointF, hinge);
        const QSizeF size(240, 320);
        // The full qualification is needed, since inside this slot the plain name would find the
        // test method itself.
        const QMatrix4x4 m = portal::visuals::cardTransform(size, tilt, hinge);
        // The hinge in card units: 0 for the left edge, 240 for the right.
        const double hx = hinge.x() * size.width();
        const QPointF corners[] = {{0, 0}, {240, 0}, {0, 320}, {240, 320}};

        if (tilt == 0) {
            // A zero tilt must give the identity, so a resting card is not resampled or shifted.
            // The remaining checks assume a turned card.
            QVERIFY(qFuzzyCompare(m, QMatrix4x4()));
            return;
        }
        // The hinge edge stays where it is.
        for (double y : {0.0, 160.0, 320.0}) {
            // Points on the axis of rotation have no depth at any angle, so perspective must leave
            // them in place too. Top, middle and bottom are tried.
            const QPointF p = project(m, {hx, y});
            QVERIFY(std::abs(p.x() - hx) < 1e-3 && std::abs(p.y() - y) < 1e-3);
        }
        // The edge opposite the hinge, which moves the most: 240 for a left hinge, 0 for a right
        // one.
        const double far = hinge.x() < 0.5 ? 240 : 0; // the swinging edge
        const QPointF top = project(m, {far, 0});
        const QPointF bottom = project(m, {far, 320});
        if (std::abs(tilt) == 90) {
            // Edge-on: every point lands on the hinge line, the card has no width.
            for (const QPointF &c : corners)
                QVERIFY(std::abs(project(m, c).x() - hx) < 1e-3);
            return;
        }
        // The swinging edge moves in by the cosine, foreshortened by perspective: the edge is
        // shorter than the card when it moves away, taller when it comes closer.
        const double height = bottom.y() - top.y();
        // The same sign of tilt swings the free edge opposite ways for the two hinges. 55 on the
        // left hinge and -55 on the right one both move away, and the other two combinations come
        // closer.
        const bool away = (tilt > 0) == (hinge.x() < 0.5);
        QVERIFY(away ? height < 320 : height > 320);
        // The cosine alone gives 240 × 0.5736, about 137.7. Perspective draws a receding edge in
        // further, so that is an upper bound, while an approaching edge is magnified and may reach
        // up to 1.6 times as far, about 220.
        QVERIFY(std::abs(top.x() - hx) < 240 * std::cos(qDegreesToRadians(55.0)) * (away ? 1.0 : 1.6));
        // Centred on the hinge's height.
        QVERIFY(std::abs((top.y() + bottom.y()) / 2 - 160) < 1e-3);
    }

    // At t = 0.4 nine of the sixteen sparkles have sin(3t + 37.13 j) above 0.05; the dimmest,
    // j = 2, sits at 0.0617, so openness 0.81 keeps it (0.0500) and 0.80 drops it (0.0494).
    void vortexThresholdAndCounts_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("openness");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<int>("ops");
        // The limit is exclusive: a radius of exactly 1 draws nothing, and 1.0001 already draws
        // the whole ring.
        QTest::newRow("R 1 draws nothing") << 1.0 << 1.0 << false << 0;
        QTest::newRow("R just above 1, full motion") << 1.0001 << 1.0 << false << 13 + 9;
        // The 13 fixed ops are the aura, four pairs of halo and crisp band, the core and three
        // arcs, and the 9 are sparkles. Reduced motion drops the arcs and the sparkles, which
        // leaves 10.
        QTest::newRow("R 120, full motion") << 120.0 << 1.0 << false << 13 + 9;
        QTest::newRow("R 120, reduced motion") << 120.0 << 1.0 << true << 10;
        QTest::newRow("openness 0.81 keeps the dimmest sparkle") << 100.0 << 0.81 << false << 13 + 9;
        QTest::newRow("openness 0.80 drops it at 0.05") << 100.0 << 0.80 << false << 13 + 8;
        // A sparkle needs its alpha times the openness to exceed 0.05, so an openness of 0.1 asks
        // for more than 0.5. Six of the nine alphas listed in the next test pass: 0.9320, 0.5899,
        // 0.7036, 0.9756, 0.9401 and 0.6082.
        QTest::newRow("openness 0.1 keeps those above 0.5") << 100.0 << 0.1 << false << 13 + 6;
        QTest::newRow("openness 0 keeps none") << 100.0 << 0.0 << false << 13;
    }
    void vortexThresholdAndCounts()
    {
        QFETCH(double, radius);
        QFETCH(double, openness);
        QFETCH(bool, reduceMotion);
        QFETCH(int, ops);
        const DrawList list = vortexRing(screen, PortalEdge::leading, radius, 0.4, openness, reduceMotion);
        QCOMPARE(int(list.ops.size()), ops);
    }

    // The lit sparkles at t = 0.4, openness 1, on the leading edge: where each star is, and its
    // alpha, read back from its size (4 × (3 + 5 alpha) across) and its opacity (0.85 alpha).
    void vortexSparklesAtAFixedTime()
    {
        struct Sparkle {
            double x, y, alpha;
        };
        // Given in drawing order, which the loop relies on when it matches each entry with an op.
        // Sparkles below the threshold leave no gap in the list.
        const Sparkle expected[] = {{253.5000, 759.6000, 0.9320}, {127.4011, 731.5707, 0.5899},
                                    {41.0537, 649.8101, 0.0617},  {22.4700, 540.8642, 0.2097},
                                    {38.8581, 663.7781, 0.7036},  {122.9099, 738.5891, 0.9756},
                                    {248.1290, 759.0860, 0.9401}, {131.9588, 723.5670, 0.6082},
                                    {43.3612, 634.9812, 0.0846}};
        const DrawList list = vortexRing(screen, PortalEdge::leading, 100, 0.4, 1.0, false);
        QCOMPARE(int(list.ops.size()), 13 + 9);
        for (int i = 0; i < 9; ++i) {
            // The sparkles follow the 13 fixed ops.
            const DrawOp &star = list.ops[size_t(13 + i)];
            const QRectF box = star.path.boundingRect();
            const QString where = QString::number(i);
            QVERIFY2(std::abs(box.center().x() - expected[i].x) < 1e-3, qPrintable(where));
            QVERIFY2(std::abs(box.center().y() - expected[i].y) < 1e-3, qPrintable(where));
            QCOMPARE(box.width(), box.height());
            // Undoes the size formula. An alpha of 0.9320 gives a width of 4 × (3 + 4.66) = 30.64,
            // and (30.64 / 4 - 3) / 5 is 0.9320 again.
            QVERIFY2(std::abs((box.width() / 4 - 3) / 5 - expected[i].alpha) < 1e-4, qPrintable(where));
            // Looser than the size check, because QColor stores its channels in limited precision.
            QVERIFY2(std::abs(star.paint.colour.alphaF() - 0.85 * expected[i].alpha) < 1e-3, qPrintable(where));
        }
    }

    // Walks the ten layers that stay under reduced motion: the aura at index 0, a halo and a crisp
    // stroke for each of four bands at 1 to 8, and the core at 9.
    void vortexLayers()
    {
        const double R = 100;
        const DrawList list = vortexRing(screen, PortalEdge::leading, R, 10.0, 1.0, true);
        QCOMPARE(int(list.ops.size()), 10);
        QCOMPARE(list.composite, Blend::normal);
        const DrawOp &aura = list.ops[0];
        QCOMPARE(aura.paint.kind, Paint::Kind::radial);
        QCOMPARE(aura.paint.endRadius, 1.5 * R);
        QCOMPARE(aura.paint.stops.size(), 2);
        QCOMPARE(aura.paint.stops[0].first, 0.55);
        QVERIFY(std::abs(aura.paint.stops[0].second.alphaF() - 0.35) < 1e-3);
        QCOMPARE(aura.paint.stops[1].second.alpha(), 0);
        // The ring is centred on the screen edge at half height, (0, 422), so half of it lies off
        // the screen. With R = 100 the aura spans x from -150 to 150 and y from 272 to 572.
        QCOMPARE(aura.path.boundingRect(), QRectF(-1.5 * R, 422 - 1.5 * R, 3 * R, 3 * R));

        struct Band {
            double radius, w;
            QColor colour;
        };
        // Radius and width are fractions of R, listed from the outside in. For the first band and
        // R = 100 the path is 186 across, the halo stroke is 1.6 × 13 = 20.8 wide and the crisp
        // one 0.85 × 13 = 11.05.
        const Band bands[] = {{0.93, 0.13, VortexColors::violet},
                              {0.79, 0.12, VortexColors::blue},
                              {0.67, 0.10, VortexColors::aqua},
                              {0.585, 0.05, Qt::white}};
        for (int b = 0; b < 4; ++b) {
            // Each band draws its halo first, so the crisp line lies on top: indexes 1 and 2 for
            // the first band, 7 and 8 for the last.
            const DrawOp &halo = list.ops[size_t(1 + 2 * b)];
            const DrawOp &crisp = list.ops[size_t(2 + 2 * b)];
            for (const DrawOp *op : {&halo, &crisp}) {
                QCOMPARE(op->kind, DrawOp::Kind::stroke);
                QVERIFY(std::abs(op->path.boundingRect().width() - 2 * bands[b].radius * R) < 1e-6);
            }
            QVERIFY(std::abs(halo.stroke.width - 1.6 * bands[b].w * R) < 1e-9);
            QVERIFY(std::abs(crisp.stroke.width - 0.85 * bands[b].w * R) < 1e-9);
            QVERIFY(std::abs(halo.paint.colour.alphaF() - 0.35) < 1e-3);
            QCOMPARE(crisp.paint.colour, bands[b].colour);
        }
        const DrawOp &core = list.ops[9];
        QCOMPARE(core.paint.endRadius, 0.55 * R);
        QCOMPARE(core.paint.stops.size(), 3);
        QCOMPARE(core.paint.stops[1].first, 0.75);
        QCOMPARE(core.paint.stops[1].second, VortexColors::core);
        QVERIFY(std::abs(core.paint.stops[2].second.alphaF() - 0.9) < 1e-3);
    }

    void vortexArcs()
    {
        const double R = 100, t = 2.0;
        const DrawList list = vortexRing(screen, PortalEdge::leading, R, t, 0.5, false);
        // Radians per second. The negative one turns against the other two, and at t = 2 the turns
        // are 1.2, -0.8 and 0.5.
        const double speeds[] = {0.6, -0.4, 0.25};
        const double radii[] = {1.1, 1.24, 1.4};
        const QVector<qreal> dashes[] = {{18, 14}, {4, 10}, {40, 30}};
        for (int i = 0; i < 3; ++i) {
            // The arcs come straight after the ten layers, at indexes 10 to 12, and before any
            // sparkle.
            const DrawOp &arc = list.ops[size_t(10 + i)];
            QCOMPARE(arc.stroke.cap, Qt::RoundCap);
            QCOMPARE(arc.stroke.dash, dashes[i]);
            // Each arc is fainter than the one before, and openness scales them all: at 0.5 the
            // alphas are 0.275, 0.215 and 0.155.
            QVERIFY(std::abs(arc.paint.colour.alphaF() - (0.55 - 0.12 * i) * 0.5) < 2e-3);
            // The arc starts at the top of its circle (−90°) before turning by speed × t.
            const QPointF start = arc.path.pointAtPercent(0);
            // The path itself is not rotated, since the turn is kept in the transform. The first
            // arc has radius 110 and so starts at (0, 312).
            QVERIFY(QLineF(start, QPointF(0, 422 - radii[i] * R)).length() < 1e-6);
            QVERIFY(arc.path.pointAtPercent(0.5).x() > 0); // through 0°, into the screen
            QTransform turn;
            // The last call acts on a point first: move the ring's centre to the origin, rotate,
            // then move it back. Any other order would swing the arc around the screen's corner.
            turn.translate(0, 422).rotateRadians(speeds[i] * t).translate(0, -422);
            QCOMPARE(arc.transform, turn);
        }
    }

    void vortexOpennessZero()
    {
        // At zero openness the sparkles are left out of the list, while the arcs stay in it with
        // an alpha of 0. The ten ring layers do not fade with openness at all.
        const DrawList list = vortexRing(screen, PortalEdge::leading, 100, 123.4, 0.0, false);
        QCOMPARE(int(list.ops.size()), 13); // no sparkle passes
        for (int i = 10; i < 13; ++i)
            QCOMPARE(list.ops[size_t(i)].paint.colour.alpha(), 0);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(list.ops[size_t(i)].opacity, 1.0);
    }

    void vortexReducedMotionIgnoresTime()
    {
        // Two times far apart must give the same shapes in the same places, so reduced motion
        // holds the ring still.
        const DrawList a = vortexRing(screen, PortalEdge::leading, 100, 1.0, 1.0, true);
        const DrawList b = vortexRing(screen, PortalEdge::leading, 100, 777.7, 1.0, true);
        QCOMPARE(a.ops.size(), b.ops.size());
        for (size_t i = 0; i < a.ops.size(); ++i) {
            QCOMPARE(a.ops[i].path, b.ops[i].path);
            QCOMPARE(a.ops[i].transform, b.ops[i].transform);
        }
    }

    void vortexTrailingMirrors()
    {
        const double t = 5.3;
        const DrawList lead = vortexRing(screen, PortalEdge::leading, 100, t, 1.0, false);
        const DrawList trail = vortexRing(screen, PortalEdge::trailing, 100, t, 1.0, false);
        QCOMPARE(lead.ops.size(), trail.ops.size());
        const QTransform mirror = mirrorX(screen.width());
        for (size_t i = 0; i < lead.ops.size(); ++i) {
            // The arcs are compared differently, because a mirror image would also reverse their
            // direction of turn.
            const bool arc = i >= 10 && i < 13;
            if (arc) {
                // Same turn on screen for both edges: the same rotation angle about each centre.
                const QTransform &tl = lead.ops[i].transform, &tt = trail.ops[i].transform;
                // m11 and m12 are the cosine and sine of the angle, and they do not depend on the
                // centre, which differs between the edges.
                QVERIFY(std::abs(tl.m11() - tt.m11()) < 1e-9 && std::abs(tl.m12() - tt.m12()) < 1e-9);
                // Makes sure that there is a turn to compare. Even the first arc, at 0.6 × 5.3 =
                // 3.18 radians and so close to half a turn, has a sine of about -0.038.
                QVERIFY(std::abs(tl.m12()) > 1e-3);
                // The trailing half faces into the screen too.
                QVERIFY(trail.ops[i].path.pointAtPercent(0.5).x() < screen.width());
                continue;
            }
            // Shapes are compared as they land on the canvas, so it does not matter whether the
            // mirroring is done in the path or in the transform.
            QVERIFY2(samePolygon(footprint(lead.ops[i], mirror), footprint(trail.ops[i]), 1e-3),
                     qPrintable(QString::number(i)));
            QCOMPARE(lead.ops[i].paint.colour, trail.ops[i].paint.colour);
        }
    }

    void edgeGlowLayout_data()
    {
        QTest::addColumn<double>("intensity");
        QTest::addColumn<double>("reach");
        QTest::addColumn<double>("line");
        // At zero intensity the reach stops at 0.1 instead of vanishing, so the three ops are
        // still there with sizes above zero and the list keeps its shape.
        QTest::newRow("idle keeps the layout") << 0.0 << 0.1 << 1.0;
        QTest::newRow("full") << 1.0 << 60.0 << 4.8;
        // Scaling the full 4.8 line by 0.1 would give 0.48, so the width of 1 is a lower limit.
        // The reach does scale, from 60 to 6.
        QTest::newRow("faint line stays 1 point") << 0.1 << 6.0 << 1.0;
    }
    void edgeGlowLayout()
    {
        QFETCH(double, intensity);
        QFETCH(double, reach);
        QFETCH(double, line);
        const QColor tint = styleWarm;
        const DrawList list = portalEdgeGlow(screen, PortalEdge::leading, intensity, 60, tint);
        QCOMPARE(list.composite, Blend::plusLighter);
        QCOMPARE(int(list.ops.size()), 3);
        const DrawOp &halo = list.ops[0], &wash = list.ops[1], &edge = list.ops[2];
        auto near = [](double a, double b) { return std::abs(a - b) < 1e-9; };

        // The halo is centred on the edge: at full intensity it runs from -96 to 96, with a blur
        // of 48.
        QVERIFY(near(halo.path.boundingRect().left(), -1.6 * reach));
        QVERIFY(near(halo.path.boundingRect().width(), 3.2 * reach));
        QCOMPARE(halo.path.boundingRect().height(), screen.height());
        QVERIFY(near(halo.opacity, intensity * 0.35));
        QVERIFY(near(halo.blur, 0.8 * reach));
        QCOMPARE(halo.paint.kind, Paint::Kind::conic);
        QCOMPARE(halo.paint.stops.size(), 5);
        // A conic gradient closes on itself, so its first and last colours must match or a seam
        // would show.
        QCOMPARE(halo.paint.stops.first().second, halo.paint.stops.last().second);

        // The wash starts a little outside the screen. At full intensity it runs from -12 to 66,
        // and the gradient checked below spans the same stretch.
        QVERIFY(near(wash.path.boundingRect().left(), -0.2 * reach));
        QVERIFY(near(wash.path.boundingRect().width(), 1.3 * reach));
        QVERIFY(near(wash.blur, 0.35 * reach));
        QVERIFY(near(wash.opacity, intensity));
        QCOMPARE(wash.paint.stops.size(), 3);
        QVERIFY(std::abs(wash.paint.stops[0].second.alphaF() - 0.9) < 1e-3);
        QCOMPARE(wash.paint.stops[1].first, 0.35);
        // rgb() leaves out the alpha, so this compares the tint alone. The alpha is checked two
        // lines above.
        QCOMPARE(wash.paint.stops[0].second.rgb(), tint.rgb());
        QVERIFY(near(wash.paint.start.x(), -0.2 * reach) && near(wash.paint.end.x(), 1.1 * reach));

        QCOMPARE(edge.path.boundingRect().left(), 0.0);
        QVERIFY(near(edge.path.boundingRect().width(), line));
        // Unlike the halo and the wash, the line keeps a fixed blur at every intensity.
        QCOMPARE(edge.blur, 4.0);
        QVERIFY(near(edge.opacity, intensity));
        QCOMPARE(edge.paint.colour, QColor(Qt::white));
    }

    void edgeGlowTrailingMirrors()
    {
        const DrawList lead = portalEdgeGlow(screen, PortalEdge::leading, 0.8, 36, styleWarm);
        const DrawList trail = portalEdgeGlow(screen, PortalEdge::trailing, 0.8, 36, styleWarm);
        for (size_t i = 0; i < 3; ++i) {
            QVERIFY(samePolygon(footprint(lead.ops[i], mirrorX(screen.width())), footprint(trail.ops[i]), 1e-3));
            // Paint and blur come along unchanged; the mirror lives in the transform.
            QCOMPARE(trail.ops[i].transform, mirrorX(screen.width()));
            QCOMPARE(trail.ops[i].blur, lead.ops[i].blur);
        }
    }

    void shimmerThreshold_data()
    {
        QTest::addColumn<double>("intensity");
        QTest::addColumn<int>("ops");
        QTest::newRow("0") << 0.0 << 0;
        // The limit is exclusive, so 0.01 itself still draws nothing.
        QTest::newRow("exactly 0.01") << 0.01 << 0;
        // The 11 ops are one wash and ten blobs.
        QTest::newRow("just above 0.01") << 0.0101 << 11;
        QTest::newRow("1") << 1.0 << 11;
    }
    void shimmerThreshold()
    {
        QFETCH(double, intensity);
        QFETCH(int, ops);
        const DrawList list = iridescentGlow(screen, PortalEdge::leading, intensity, 0.5, 42.0);
        QCOMPARE(int(list.ops.size()), ops);
        if (ops) {
            // The wash is painted normally as a base, and the blobs on top of it are screened,
            // which can only lighten what is below.
            QCOMPARE(list.ops[0].blend, Blend::normal);
            for (int i = 1; i < 11; ++i)
                QCOMPARE(list.ops[size_t(i)].blend, Blend::screen);
        }
    }

    void shimmerBlobs_data()
    {
        QTest::addColumn<bool>("trailing");
        QTest::newRow("leading") << false;
        QTest::newRow("trailing") << true;
    }
    void shimmerBlobs()
    {
        QFETCH(bool, trailing);
        const double t = 1234.5, W = screen.width(), H = screen.height(), reach = 0.5, k = 0.9;
        const DrawList list = iridescentGlow(screen, trailing ? PortalEdge::trailing : PortalEdge::leading, k, reach, t);
        const double m = W * reach;
        // x0 is the edge that the glow grows from and d its signed depth, 195 or -195, so the same
        // expressions serve both edges.
        const double x0 = trailing ? W : 0, d = trailing ? -m : m;

        const DrawOp &wash = list.ops[0];
        QCOMPARE(wash.path.boundingRect(), trailing ? QRectF(W - m, 0, m, H) : QRectF(0, 0, m, H));
        QCOMPARE(wash.paint.start, QPointF(x0, H / 2));
        QCOMPARE(wash.paint.end, QPointF(x0 + d, H / 2));
        // With k = 0.9 the two stops have alphas of 0.36 and 0.162.
        QVERIFY(std::abs(wash.paint.stops[0].second.alphaF() - k * 0.4) < 2e-3);
        QVERIFY(std::abs(wash.paint.stops[1].second.alphaF() - k * 0.18) < 2e-3);

        // Each blob's centre from the leading edge and its radius R at this t (b = 97.5 here).
        struct Blob {
            double x, y, R;
        };
        // Centres may lie off the screen: the first is at y = 880 on a height of 844 and the
        // second just above the top. They are not clamped, so blobs drift in and out smoothly.
        const Blob expected[] = {{23.7010, 880.4351, 143.2342}, {71.9497, -1.4085, 118.4256},
                                 {128.3244, 780.9120, 78.8459}, {102.5636, 152.5655, 87.8662},
                                 {35.9129, 583.2040, 131.0441}, {35.0868, 380.2467, 139.2474},
                                 {101.4080, 341.3965, 99.3418}, {128.6896, 619.3501, 75.2201},
                                 {73.2510, 121.6392, 105.5037}, {23.8550, 804.4658, 141.7054}};
        for (int i = 0; i < 10; ++i) {
            const DrawOp &blob = list.ops[size_t(1 + i)];
            const double R = expected[i].R;
            // The table holds distances from the edge, so the trailing side subtracts them from
            // the width: 23.7010 becomes 366.2990. The height is the same for both.
            const QPointF centre(trailing ? W - expected[i].x : expected[i].x, expected[i].y);
            // A blob is drawn around its own origin and the transform places it, so mapping (0, 0)
            // gives its centre.
            QVERIFY2(QLineF(blob.transform.map(QPointF(0, 0)), centre).length() < 1e-3, qPrintable(QString::number(i)));
            // A vertical ellipse: R wide each way, 1.7 R tall.
            const QRectF box = footprint(blob).boundingRect();
            // For the first blob the box should be about 286.5 wide and 487.0 tall. The footprint
            // is a flattened curve, so a margin of 5 % of R is allowed.
            QVERIFY(std::abs(box.width() - 2 * R) < 0.05 * R);
            QVERIFY(std::abs(box.height() - 2 * 1.7 * R) < 0.05 * R);
            QVERIFY(std::abs(blob.paint.endRadius - R) < 1e-3);
            // Five pastels serve ten blobs, so blobs 0 and 5 share a colour, as do 1 and 6.
            QCOMPARE(blob.paint.stops[0].second.rgb(), iridescentPastel[size_t(i % 5)].rgb());
            QVERIFY(std::abs(blob.paint.stops[0].second.alphaF() - k * 0.6) < 2e-3);
            QVERIFY(std::abs(blob.paint.stops[1].second.alphaF() - k * 0.25) < 2e-3);
            QCOMPARE(blob.paint.stops[2].second.alpha(), 0);
        }
    }

    void motes()
    {
        QRandomGenerator random(7);
        // A count of zero gives an empty list.
        QVERIFY(makeMotes(0, random).empty());
        const std::vector<Mote> motes = makeMotes(500, random);
        QCOMPARE(int(motes.size()), 500);
        for (const Mote &m : motes) {
            // Positions are fractions of the area, with 1 itself left out. The other fields may
            // reach both of their limits.
            QVERIFY(m.x >= 0 && m.x < 1 && m.y >= 0 && m.y < 1);
            QVERIFY(m.size >= 0.6 && m.size <= 2.4);
            QVERIFY(m.speed >= 0.5 && m.speed <= 1.6);
            QVERIFY(m.phase >= 0 && m.phase <= 2 * std::numbers::pi);
            QVERIFY(m.drift >= 0.2 && m.drift <= 1.0);
        }
        QRandomGenerator again(7);
        // Repeats the empty call made on the first generator, so both have been through the same
        // calls before the 500 motes are made.
        makeMotes(0, again);
        // Comparing the last mote is enough to notice any difference in how many numbers were
        // drawn before it.
        QCOMPARE(makeMotes(500, again)[499].phase, motes[499].phase); // the seam is deterministic
    }

    void dustThreshold_data()
    {
        QTest::addColumn<double>("intensity");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("draws");
        QTest::newRow("no motes") << 1.0 << 0 << false;
        // The limit is exclusive, as with the shimmer, but ten times lower.
        QTest::newRow("exactly 0.001") << 0.001 << 10 << false;
        QTest::newRow("just above 0.001") << 0.0011 << 10 << true;
    }
    void dustThreshold()
    {
        QFETCH(double, intensity);
        QFETCH(int, count);
        QFETCH(bool, draws);
        QRandomGenerator random(1);
        const DrawList list = dustParticles(screen, PortalEdge::leading, intensity, 0.5, makeMotes(count, random), 99.0);
        QCOMPARE(!list.ops.empty(), draws);
        // The blend mode is set even when the list is empty, so a caller may read it without
        // checking for ops.
        QCOMPARE(list.composite, Blend::plusLighter);
    }

    // One mote (y 0.25, phase 0.3, drift 0.5) on a 390 × 844 screen, reach 0.7, intensity 0.8:
    // where it is and how bright at a given time. The rows at t = 0 sit at the ends of the path;
    // the others move a mote whose speed is not 1, so the twinkle's rate counts too.
    void dustMote_data()
    {
        QTest::addColumn<bool>("trailing");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("px");
        QTest::addColumn<double>("py");
        QTest::addColumn<double>("alpha");
        QTest::addColumn<int>("ops");
        // A mote of size 1.6 is one op, and only one larger than that gets a halo as a second. The
        // next row is just over the limit, at 1.6001.
        QTest::newRow("leading at the edge, size 1.6 has no halo")
            << false << 0.0 << 1.6 << 1.25 << 0.0 << 0.0 << 213.6597 << 0.54639 << 1;
        QTest::newRow("trailing at the edge, larger has a halo")
            << true << 0.0 << 1.6001 << 1.25 << 0.0 << 390.0 << 213.6597 << 0.54639 << 2;
        // The path is reach × width = 0.7 × 390 = 273 long, so a mote at 0.999999 sits just short
        // of 273. Its alpha is 0.19124 / 0.54639 = 0.35 of what it is at the edge.
        QTest::newRow("leading just before the end of its path, about a third as bright")
            << false << 0.999999 << 2.0 << 1.25 << 0.0 << 272.9996 << 213.6597 << 0.19124 << 2;
        QTest::newRow("trailing, past halfway at t 100")
            << true << 0.3 << 1.0 << 1.25 << 100.0 << 285.1079 << 219.3384 << 0.06197 << 1;
        QTest::newRow("leading, slow mote at t 37.5")
            << false << 0.3 << 2.2 << 0.8 << 37.5 << 191.0322 << 219.8941 << 0.38150 << 2;
    }
    void dustMote()
    {
        QFETCH(bool, trailing);
        QFETCH(double, x);
        QFETCH(double, size);
        QFETCH(double, speed);
        QFETCH(double, t);
        QFETCH(double, px);
        QFETCH(double, py);
        QFETCH(double, alpha);
        QFETCH(int, ops);
        // In order: x, y, size, speed, phase and drift. The base height is 0.25 × 844 = 211, and
        // at t = 0 the sway adds 2.6597 to it.
        const Mote mote{x, 0.25, size, speed, 0.3, 0.5};
        const DrawList list = dustParticles(screen, trailing ? PortalEdge::trailing : PortalEdge::leading, 0.8, 0.7,
                                            {mote}, t);
        QCOMPARE(int(list.ops.size()), ops);
        const QRectF dot = list.ops[0].path.boundingRect();
        QVERIFY(std::abs(dot.center().x() - px) < 1e-3);
        QVERIFY(std::abs(dot.center().y() - py) < 1e-3);
        // The size is a radius, so the dot is twice as wide.
        QVERIFY(std::abs(dot.width() - 2 * size) < 1e-9);
        QVERIFY(std::abs(list.ops[0].paint.colour.alphaF() - alpha) < 1e-4);
        if (t == 0.0 && x == 0.0)
            QCOMPARE(dot.center().x(), trailing ? screen.width() : 0.0); // exactly on the edge
        if (ops == 2) {
            QCOMPARE(list.ops[1].path.boundingRect().center(), dot.center());
            // The halo is 2.5 times as wide as the dot and shares its centre. For size 2.0 that is
            // 10 across against 4.
            QVERIFY(std::abs(list.ops[1].path.boundingRect().width() - 5 * size) < 1e-9);
            QVERIFY(std::abs(list.ops[1].paint.colour.alphaF() - 0.15 * alpha) < 1e-4);
        }
    }

    void styles_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("reduceMotion");
        // Layers are written in stacking order, and each intensity is a factor of the one passed
        // in, so the rows do not depend on the value the test picks.
        QTest::addColumn<QString>("layers"); // kind:intensity factor[:extra]
        QTest::newRow("flash") << "flash" << false << "glow:1:60:white dust:1:80:0.7";
        QTest::newRow("flash reduced") << "flash" << true << "glow:1:60:white";
        QTest::newRow("comet") << "comet" << false << "glow:0.8:36:warm dust:0.5:40:0.4";
        QTest::newRow("comet reduced") << "comet" << true << "glow:0.8:36:warm";
        QTest::newRow("vortex") << "vortex" << false << "ring:1";
        // Reduced motion takes the dust out of the other styles. The ring stays in the list and is
        // told to hold still through its own flag.
        QTest::newRow("vortex reduced keeps the ring") << "vortex" << true << "ring:1";
        // Names are matched by case, so this does not select the flash style and falls through to
        // the same stack as an empty or iris name.
        QTest::newRow("Flash is the default") << "Flash" << false << "shimmer:0.9:0.5 glow:0.5:60:white dust:0.6:50:0.5";
        QTest::newRow("empty is the default") << "" << false << "shimmer:0.9:0.5 glow:0.5:60:white dust:0.6:50:0.5";
        QTest::newRow("iris") << "iris" << false << "shimmer:0.9:0.5 glow:0.5:60:white dust:0.6:50:0.5";
        QTest::newRow("iris reduced") << "iris" << true << "shimmer:0.9:0.5 glow:0.5:60:white";
    }
    void styles()
    {
        QFETCH(QString, style);
        QFETCH(bool, reduceMotion);
        QFETCH(QString, layers);
        const double intensity = 0.7, S = 390;
        const std::vector<StyleLayer> stack = styleLayers(style, intensity, reduceMotion, S);
        QStringList got;
        for (const StyleLayer &l : stack) {
            // Divides the intensity back out. Six significant digits hide the rounding of the
            // multiplication, so 0.8 × 0.7 / 0.7 prints as 0.8.
            auto n = [&](double v) { return QString::number(v / intensity, 'g', 6); };
            switch (l.kind) {
            case StyleLayer::Kind::edgeGlow:
                // A tint that is neither of the two known colours is printed by its colour name,
                // so a mismatch shows which one was used.
                got << QStringLiteral("glow:%1:%2:%3").arg(n(l.intensity)).arg(l.width)
                           .arg(l.tint == QColor(Qt::white) ? QStringLiteral("white")
                                : l.tint == styleWarm       ? QStringLiteral("warm")
                                                            : l.tint.name());
                break;
            case StyleLayer::Kind::dust:
                got << QStringLiteral("dust:%1:%2:%3").arg(n(l.intensity)).arg(l.count).arg(l.reach);
                break;
            case StyleLayer::Kind::iridescent:
                got << QStringLiteral("shimmer:%1:%2").arg(n(l.intensity)).arg(l.reach);
                break;
            case StyleLayer::Kind::vortex:
                got << QStringLiteral("ring:%1").arg(n(l.openness));
                // The ring's radius follows the intensity: 0.7 × 390 × 0.32 = 87.36.
                QVERIFY(std::abs(l.radius - intensity * S * 0.32) < 1e-9);
                QCOMPARE(l.reduceMotion, reduceMotion);
                break;
            }
        }
        // Comparing the joined text checks the number of layers, their order and their values at
        // once.
        QCOMPARE(got.join(QLatin1Char(' ')), layers);
    }

    void continuousCorners()
    {
        const QRectF rect(0, 0, 200, 300);
        const QPainterPath path = continuousRoundedRect(rect, 16);
        // The curve must touch all four sides without bulging past them.
        QCOMPARE(path.boundingRect(), rect);
        // The corner is cut: the very corner is outside, a point 1.6 radii along a side is on it.
        QVERIFY(!path.contains(QPointF(1, 1)));
        QVERIFY(path.contains(QPointF(100, 150)));
        // Half a unit below the top edge and 25 along it, close to where the corner ends at 1.6 ×
        // 16 = 25.6, so the side must be almost straight here.
        QVERIFY(path.contains(QPointF(25, 0.5)));
        // Softer than a circular corner: at 45° it passes no further in than the circle does.
        QVERIFY(path.contains(QPointF(16 * (1 - std::sqrt(0.5)) + 0.3, 16 * (1 - std::sqrt(0.5)) + 0.3)));
    }
};

// This main function creates no application object, so the functions under test must work without
// one and without an event loop.
QTEST_APPLESS_MAIN(TestVisualsGeometry)
#include "tst_visuals_geometry.moc"
