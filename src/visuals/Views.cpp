// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Views.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace portal::visuals {

namespace {

// Builds the portal's glow, ring, shimmer and dust as draw lists, one list per frame. The builders
// keep no state: the same size, edge, intensity and time give the same list, so whatever varies
// between motes comes in through the vector that makeMotes fills beforehand. Small helpers pack a
// path and a paint into an op, and the builders append ops from back to front, so their order
// decides what covers what. Separately, styleLayers turns a style name into a stack of layer
// descriptions that carry inputs for such canvases; it draws nothing itself.
double unit(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

QPainterPath circle(QPointF centre, double radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// Fields not set here keep their DrawOp defaults; callers that need a blur, transform or blend set
// it on the returned op. The opacity is separate from the alpha already in the paint's colours.
DrawOp fill(QPainterPath path, Paint paint, double opacity = 1.0)
{
    DrawOp op;
    op.kind = DrawOp::Kind::fill;
    op.path = std::move(path);
    op.paint = std::move(paint);
    op.opacity = opacity;
    return op;
}

Paint solid(const QColor &colour)
{
    Paint p;
    p.kind = Paint::Kind::solid;
    p.colour = colour;
    return p;
}

// Each call in these builders passes 0 for r0, so a stop's position is simply a fraction of r1.
Paint radial(QPointF centre, double r0, double r1, QGradientStops stops)
{
    Paint p;
    p.kind = Paint::Kind::radial;
    p.start = centre;
    p.startRadius = r0;
    p.endRadius = r1;
    p.stops = std::move(stops);
    return p;
}

Paint linear(QPointF from, QPointF to, QGradientStops stops)
{
    Paint p;
    p.kind = Paint::Kind::linear;
    p.start = from;
    p.end = to;
    p.stops = std::move(stops);
    return p;
}

} // namespace

// With a radius of 1 or less the list is empty. Ops that ignore t come first and are counted in
// fixedOps; anything that depends on t has to be appended after that count is taken, or it would
// be treated as unchanging.
DrawList vortexRing(QSizeF size, PortalEdge edge, double radius, double t, double openness, bool reduceMotion)
{
    using namespace VortexColors;
    DrawList list;
    const double R = radius;
    if (R <= 1)
        return list;
    const double W = size.width(), H = size.height();
    // The centre lies on the screen's edge, so only half of each circle falls inside the canvas.
    const QPointF c(edge == PortalEdge::leading ? 0.0 : W, H / 2);

    DrawOp glow = fill(circle(c, 1.5 * R), radial(c, 0, 1.5 * R, {{0.55, withOpacity(violet, 0.35)}, {1.0, clear()}}));
    // A gradient from 0.825 R to 1.5 R and flat inside: an eighth of that ramp is fine enough.
    glow.detail = 0.675 * 1.5 * R / 8;
    list.ops.push_back(glow);

    struct Band {
        double radius;
        QColor colour;
        double w;
    };
    const Band bands[] = {{0.93, violet, 0.13}, {0.79, blue, 0.12}, {0.67, aqua, 0.10}, {0.585, Qt::white, 0.05}};
    for (const Band &band : bands) {
        // The wide faint halo goes down first and the narrower opaque stroke over it. For R = 100
        // the violet band has radius 93, with a halo 20.8 wide under a stroke 11.05 wide.
        for (const bool halo : {true, false}) {
            DrawOp op;
            op.kind = DrawOp::Kind::stroke;
            op.path = circle(c, band.radius * R);
            op.paint = solid(halo ? withOpacity(band.colour, 0.35) : band.colour);
            op.stroke.width = (halo ? 1.6 : 0.85) * band.w * R;
            list.ops.push_back(op);
        }
    }

    // Drawn after the bands, so the dark core covers the innermost sliver of the white band's
    // halo, which reaches in to 0.545 R.
    list.ops.push_back(fill(circle(c, 0.55 * R),
                            radial(c, 0, 0.55 * R, {{0.0, core}, {0.75, core}, {1.0, withOpacity(violet, 0.9)}})));
    // Glow, bands and core stay; the arcs turn and the sparkles twinkle.
    list.fixedOps = list.ops.size();

    // Reduced motion keeps the still part of the ring and drops everything that depends on t.
    if (reduceMotion)
        return list;

    struct Arc {
        double radius, speed, width;
        QVector<qreal> dash;
    };
    // Radii are factors of R, but stroke widths are absolute and do not grow with the ring. The
    // speeds are radians per second; the middle one is negative, so that arc turns against the
    // other two.
    const Arc arcs[] = {{1.1, 0.6, 2, {18, 14}}, {1.24, -0.4, 3, {4, 10}}, {1.4, 0.25, 2, {40, 30}}};
    for (int i = 0; i < 3; ++i) {
        const Arc &arc = arcs[i];
        const double r = arc.radius * R;
        const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
        // The half facing into the screen, always turning clockwise on screen (y down): top to
        // bottom through the right for leading, bottom to top through the left for trailing.
        // QPainterPath angles turn the other way, hence the negative sweep.
        const double startQt = edge == PortalEdge::leading ? 90.0 : -90.0;
        QPainterPath path;
        path.arcMoveTo(box, startQt);
        path.arcTo(box, startQt, -180.0);

        DrawOp op;
        op.kind = DrawOp::Kind::stroke;
        op.path = path;
        // QTransform applies the last call first: a point moves so that c is the origin, is
        // rotated, then moves back. In another order the arc would swing around the canvas corner
        // instead of c.
        op.transform.translate(c.x(), c.y());
        op.transform.rotateRadians(arc.speed * t);
        op.transform.translate(-c.x(), -c.y());
        // At full openness the arcs fade outwards: 0.55, 0.43, 0.31.
        op.paint = solid(withOpacity(Qt::white, unit((0.55 - 0.12 * i) * openness)));
        op.stroke.width = arc.width;
        op.stroke.cap = Qt::RoundCap;
        op.stroke.join = Qt::MiterJoin;
        op.stroke.miterLimit = 10;
        op.stroke.dash = arc.dash;
        op.stroke.dashPhase = 0;
        list.ops.push_back(op);
    }

    for (int j = 0; j < 16; ++j) {
        // The index alone fixes a sparkle's place and phase, so it stays put between frames
        // without stored state. For j = 0, a is 0 and u is 0.35: the sparkle sits at 0.35 W for
        // trailing or 0.65 W for leading, and at 0.9 H.
        const double a = 37.13 * j;
        const double u = 0.35 + 0.6 * std::abs(std::sin(a));
        const double x = W * (edge == PortalEdge::trailing ? u : 1 - u);
        const double y = H * (0.1 + 0.8 * std::abs(std::cos(1.7 * a)));
        const double s = std::sin(3 * t + a);
        // The negative half of the sine counts as dark, so a sparkle shows for less than half of
        // its cycle of about 2.1 seconds. The skip below makes the number of ops vary from frame
        // to frame.
        const double alpha = s >= 0 ? openness * s : 0.0;
        if (alpha <= 0.05)
            continue;
        // Size follows brightness: at alpha 1, k is 8, which puts the four tips 16 points from the
        // centre and the notches 3.2 points off each axis.
        const double k = 3 + 5 * alpha;
        QPainterPath star;
        star.moveTo(x, y - 2 * k);
        star.lineTo(x + 0.4 * k, y - 0.4 * k);
        star.lineTo(x + 2 * k, y);
        star.lineTo(x + 0.4 * k, y + 0.4 * k);
        star.lineTo(x, y + 2 * k);
        star.lineTo(x - 0.4 * k, y + 0.4 * k);
        star.lineTo(x - 2 * k, y);
        star.lineTo(x - 0.4 * k, y - 0.4 * k);
        star.closeSubpath();
        list.ops.push_back(fill(star, solid(withOpacity(Qt::white, unit(0.85 * alpha)))));
    }
    return list;
}

// Intensity drives both how far the glow reaches and how opaque it is. Above 1 the reach keeps
// growing while the opacities are clamped.
DrawList portalEdgeGlow(QSizeF size, PortalEdge edge, double intensity, double width, const QColor &tint)
{
    DrawList list;
    list.composite = Blend::plusLighter;
    const double W = size.width(), H = size.height();
    // The floor keeps the shapes and the wash's gradient from collapsing to zero width at zero
    // intensity; strength is then 0, so nothing shows.
    const double reach = std::max(intensity * width, 0.1);
    const double strength = unit(intensity);

    // Laid out for the left edge; the right edge gets the exact mirror image through the ops'
    // transform, which also turns the halo's conic gradient the other way round.
    QTransform mirror;
    if (edge == PortalEdge::trailing)
        mirror = QTransform(-1, 0, 0, 1, W, 0);

    {
        QPainterPath ellipse;
        // Centred on the edge, so half of the ellipse lies off the canvas.
        ellipse.addEllipse(QRectF(-1.6 * reach, 0, 3.2 * reach, H));
        Paint conic;
        conic.kind = Paint::Kind::conic;
        conic.start = QPointF(0, H / 2);
        const QColor a = rgb(0.75, 0.85, 1.0), b = rgb(0.95, 0.75, 1.0), c = rgb(1.0, 0.9, 0.8),
                     d = rgb(0.75, 1.0, 0.95);
        // The first and last stops share a colour, so no seam shows where the sweep closes.
        conic.stops = {{0.0, a}, {0.25, b}, {0.5, c}, {0.75, d}, {1.0, a}};
        DrawOp halo = fill(ellipse, conic, unit(intensity * 0.35));
        halo.blur = reach * 0.8;
        halo.transform = mirror;
        list.ops.push_back(halo);
    }
    {
        QPainterPath rect;
        // Starts outside the canvas so that the blur does not thin the wash right at the edge.
        // With a reach of 60 it spans -12 to 66, and the 0.35 stop falls at x = 15.3.
        rect.addRect(QRectF(-0.2 * reach, 0, 1.3 * reach, H));
        DrawOp wash = fill(rect,
                           linear(QPointF(-0.2 * reach, H / 2), QPointF(1.1 * reach, H / 2),
                                  {{0.0, withOpacity(tint, 0.9)}, {0.35, withOpacity(tint, 0.35)}, {1.0, clear()}}),
                           strength);
        wash.blur = reach * 0.35;
        wash.transform = mirror;
        list.ops.push_back(wash);
    }
    {
        QPainterPath rect;
        // At least one point wide, so the bright line survives a small reach.
        rect.addRect(QRectF(0, 0, std::max(reach * 0.08, 1.0), H));
        DrawOp line = fill(rect, solid(Qt::white), strength);
        line.blur = 4;
        line.transform = mirror;
        list.ops.push_back(line);
    }
    list.fixedOps = list.ops.size(); // no part moves with time
    return list;
}

DrawList iridescentGlow(QSizeF size, PortalEdge edge, double intensity, double reach, double t)
{
    DrawList list;
    if (intensity <= shimmerThreshold)
        return list;
    const double W = size.width(), H = size.height();
    const double m = W * reach;
    const double x0 = edge == PortalEdge::leading ? 0.0 : W;
    // Signed depth: x0 + d * k moves inwards from either edge, so the blobs need no separate case
    // per edge.
    const double d = edge == PortalEdge::leading ? m : -m;

    QPainterPath band;
    band.addRect(edge == PortalEdge::leading ? QRectF(0, 0, m, H) : QRectF(W - m, 0, m, H));
    list.ops.push_back(fill(band, linear(QPointF(x0, H / 2), QPointF(x0 + d, H / 2),
                                         {{0.0, withOpacity(Qt::white, unit(intensity * 0.4))},
                                          {0.35, withOpacity(Qt::white, unit(intensity * 0.18))},
                                          {1.0, clear()}})));

    // The smaller limit wins: for 1000 by 800 and a reach of 0.5, m is 500 and b is min(176, 250)
    // = 176.
    const double b = std::min(0.22 * H, 0.5 * m);
    // Gradients only, the narrowest a blob's radius (at least 1.1 b) from centre to edge; an
    // eighth of b keeps every stop's kink well under a pixel once scaled up.
    list.smallestDetail = b / 8;
    for (int i = 0; i < 10; ++i) {
        // Ten blobs over five pastels, so each colour appears twice.
        const QColor colour = iridescentPastel[i % 5];
        const double a = 1.37 * i;
        // Ranges from 0.12 to 0.67 of the depth. The vertical centre below can pass the top or
        // bottom by 0.05 H.
        const double cx = x0 + d * (0.12 + 0.55 * (0.5 + 0.5 * std::sin(0.35 * t + a)));
        const double cy = H * (0.5 + 0.55 * std::sin(0.22 * t + 2.1 * a));
        const double r = b * (0.8 + 0.25 * std::sin(0.5 * t + a));
        // The factor on b runs from 0.55 to 1.05, so R runs from 0.77 b to 1.47 b.
        const double R = 1.4 * r;
        DrawOp blob = fill(circle(QPointF(0, 0), R),
                           radial(QPointF(0, 0), 0, R,
                                  {{0.0, withOpacity(colour, unit(intensity * 0.6))},
                                   {0.5, withOpacity(colour, unit(intensity * 0.25))},
                                   {1.0, withOpacity(colour, 0.0)}}));
        // The circle is built around the origin and the scale acts before the translation, so the
        // blob becomes 1.7 times as tall without its centre moving.
        blob.transform.translate(cx, cy);
        blob.transform.scale(1, 1.7);
        blob.blend = Blend::screen;
        list.ops.push_back(blob);
    }
    return list;
}

// The order of the draws matters: with a seeded generator, swapping or adding one changes every
// mote after it.
std::vector<Mote> makeMotes(int count, QRandomGenerator &random)
{
    std::vector<Mote> motes;
    // A negative count would turn into a huge unsigned size here; clamped, it gives an empty
    // vector because the loop does not run.
    motes.reserve(std::max(count, 0));
    auto between = [&random](double low, double high) { return low + (high - low) * random.generateDouble(); };
    for (int i = 0; i < count; ++i) {
        Mote mote;
        mote.x = random.generateDouble();
        mote.y = random.generateDouble();
        mote.size = between(0.6, 2.4);
        mote.speed = between(0.5, 1.6);
        mote.phase = between(0, 2 * std::numbers::pi);
        mote.drift = between(0.2, 1.0);
        motes.push_back(mote);
    }
    return motes;
}

DrawList dustParticles(QSizeF size, PortalEdge edge, double intensity, double reach,
                       const std::vector<Mote> &motes, double t)
{
    DrawList list;
    // Set before the early return, so an empty list carries the same composite mode as a full one.
    list.composite = Blend::plusLighter;
    if (intensity <= dustThreshold || motes.empty())
        return list;
    const double W = size.width(), H = size.height();
    list.ops.reserve(2 * motes.size());
    for (const Mote &mote : motes) {
        // A mote of speed 1 takes 20 seconds per cycle, then starts again at the edge. This needs
        // t to be zero or more: a negative fraction raised to 1.6 below would be NaN.
        const double p = mote.x + t * mote.speed * 0.05;
        const double f = p - std::trunc(p);
        // Motes start slowly and speed up: halfway through the cycle f is 0.5 and grown about
        // 0.33, a third of the reach.
        const double grown = std::pow(f, 1.6);
        const double e = reach * grown;
        const double px = edge == PortalEdge::leading ? W * e : W - W * e;
        const double py = H * mote.y + mote.drift * 18 * std::sin(0.7 * t + mote.phase);
        // The twinkle swings between 0.1 and 1, and the second factor dims the mote from 1 at the
        // edge to 0.35 at full reach.
        const double alpha = intensity * (0.55 + 0.45 * std::sin(3 * t * mote.speed + mote.phase))
                             * (0.35 + 0.65 * (1 - grown));
        list.ops.push_back(fill(circle(QPointF(px, py), mote.size), solid(withOpacity(Qt::white, unit(alpha)))));
        // Only larger motes get a faint halo, so the reserve of two ops per mote is an upper
        // bound.
        if (mote.size > 1.6)
            list.ops.push_back(fill(circle(QPointF(px, py), 2.5 * mote.size),
                                    solid(withOpacity(Qt::white, unit(0.15 * alpha)))));
    }
    return list;
}

// The match is exact and case-sensitive, so "Flash" gives the standard style.
ArrivalStyle arrivalStyle(const QString &name)
{
    if (name == QLatin1String("flash"))
        return ArrivalStyle::flash;
    if (name == QLatin1String("comet"))
        return ArrivalStyle::comet;
    if (name == QLatin1String("vortex"))
        return ArrivalStyle::vortex;
    return ArrivalStyle::standard;
}

// Layers are pushed from back to front. Reduced motion leaves out the dust altogether, while the
// vortex layer passes the flag on because part of the ring stands still and can remain.
std::vector<StyleLayer> styleLayers(const QString &style, double intensity, bool reduceMotion, double width)
{
    auto glow = [](double strength, double band, QColor tint) {
        StyleLayer layer;
        layer.kind = StyleLayer::Kind::edgeGlow;
        layer.intensity = strength;
        layer.width = band;
        layer.tint = tint;
        return layer;
    };
    auto dust = [](double strength, int count, double reach) {
        StyleLayer layer;
        layer.kind = StyleLayer::Kind::dust;
        layer.intensity = strength;
        layer.count = count;
        layer.reach = reach;
        return layer;
    };
    const QColor glowColour = Qt::white; // the theme's glow

    std::vector<StyleLayer> layers;
    switch (arrivalStyle(style)) {
    case ArrivalStyle::flash:
        layers.push_back(glow(intensity, 60, glowColour));
        if (!reduceMotion)
            layers.push_back(dust(intensity, 80, 0.7));
        break;
    case ArrivalStyle::comet:
        layers.push_back(glow(intensity * 0.8, 36, styleWarm));
        if (!reduceMotion)
            layers.push_back(dust(intensity * 0.5, 40, 0.4));
        break;
    // The braces are needed: without them the jump to the next case would cross the initialisation
    // of ring, which C++ rejects.
    case ArrivalStyle::vortex: {
        StyleLayer ring;
        ring.kind = StyleLayer::Kind::vortex;
        ring.intensity = intensity;
        // The ring opens with intensity: in a view 1000 wide the radius is 160 at 0.5 and 320 at
        // 1.
        ring.radius = intensity * width * 0.32;
        ring.openness = intensity;
        ring.reduceMotion = reduceMotion;
        layers.push_back(ring);
        break;
    }
    case ArrivalStyle::standard: {
        // The shimmer stays under reduced motion, and its layer's reduceMotion flag keeps the
        // default of false.
        StyleLayer shimmer;
        shimmer.kind = StyleLayer::Kind::iridescent;
        shimmer.intensity = intensity * 0.9;
        shimmer.reach = 0.5;
        layers.push_back(shimmer);
        layers.push_back(glow(intensity * 0.5, 60, glowColour));
        if (!reduceMotion)
            layers.push_back(dust(intensity * 0.6, 50, 0.5));
        break;
    }
    }
    return layers;
}

} // namespace portal::visuals
