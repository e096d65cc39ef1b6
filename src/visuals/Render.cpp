// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Render.h"

#include <QBrush>
#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QPen>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace portal::visuals {

QPainter::CompositionMode compositionMode(Blend blend)
{
    switch (blend) {
    case Blend::screen:
        return QPainter::CompositionMode_Screen;
    case Blend::plusLighter:
        return QPainter::CompositionMode_Plus;
    case Blend::normal:
        break;
    }
    // Blend::normal ends here, and so does a value outside the enum.
    return QPainter::CompositionMode_SourceOver;
}

namespace {

// Gradient coordinates are in the operation's own space, so op.transform moves and stretches the
// gradient together with the path. An unknown kind gives an empty brush, which paints nothing.
QBrush brushFor(const Paint &paint)
{
    switch (paint.kind) {
    case Paint::Kind::solid:
        return QBrush(paint.colour);
    case Paint::Kind::linear: {
        QLinearGradient g(paint.start, paint.end);
        g.setStops(paint.stops);
        return QBrush(g);
    }
    case Paint::Kind::radial: {
        // Qt takes the outer circle first and the focal circle second. With both on the same
        // centre, stop 0 lies at startRadius and stop 1 at endRadius.
        QRadialGradient g(paint.start, paint.endRadius, paint.start, paint.startRadius);
        g.setStops(paint.stops);
        return QBrush(g);
    }
    case Paint::Kind::conic: {
        // Qt's conical gradient turns counter-clockwise on screen; ours turns clockwise.
        QConicalGradient g(paint.start, 0);
        QGradientStops reversed;
        // Walking backwards keeps the mirrored positions ascending: stops at 0, 0.25 and 1 become
        // 0, 0.75 and 1, with their colours in reverse order.
        for (auto it = paint.stops.crbegin(); it != paint.stops.crend(); ++it)
            reversed.append({1.0 - it->first, it->second});
        g.setStops(reversed);
        return QBrush(g);
    }
    }
    return {};
}

QPen penFor(const DrawOp &op)
{
    QPen pen(brushFor(op.paint), op.stroke.width, Qt::SolidLine, op.stroke.cap, op.stroke.join);
    pen.setMiterLimit(op.stroke.miterLimit);
    // The width check also avoids a division by zero. Dashes of 18 and 14 at width 2 become 9 and
    // 7.
    if (!op.stroke.dash.isEmpty() && op.stroke.width > 0) {
        // Qt measures dashes in line widths.
        QVector<qreal> pattern;
        for (qreal v : op.stroke.dash)
            pattern.append(v / op.stroke.width);
        pen.setDashPattern(pattern);
        pen.setDashOffset(op.stroke.dashPhase / op.stroke.width);
    }
    return pen;
}

// Reads neither blur, blend nor opacity; the callers deal with those before or after the drawing.
void drawOp(QPainter &painter, const DrawOp &op)
{
    painter.save();
    // `true` combines the transforms: the operation's own applies first, then the one already on
    // the painter. Replacing it instead would lose the placement and scale set up by the caller.
    painter.setTransform(op.transform, true);
    if (op.kind == DrawOp::Kind::fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(brushFor(op.paint));
    } else {
        painter.setPen(penFor(op));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawPath(op.path);
    painter.restore();
}

// Blur radius in pixels once an operation is drawn at reduced resolution: a soft shape loses
// nothing when it is blurred small and scaled back up, and the blur costs a fraction.
constexpr double blurredSigmaPixels = 3.0;

void drawBlurred(QPainter &painter, const DrawOp &op, double scale)
{
    const double sigma = op.blur; // points
    const double soft = sigma > 0 ? sigma : op.detail;
    QRectF bounds = op.transform.map(op.path).boundingRect();
    if (op.kind == DrawOp::Kind::stroke)
        bounds.adjust(-op.stroke.width, -op.stroke.width, op.stroke.width, op.stroke.width);
    bounds.adjust(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma);
    // Only what can land on the canvas.
    const QRectF device(0, 0, painter.device()->width(), painter.device()->height());
    QRectF visible = painter.deviceTransform().inverted().mapRect(device);
    if (painter.hasClipping())
        visible = visible.intersected(painter.clipBoundingRect());
    bounds = bounds.intersected(visible.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma));
    if (bounds.isEmpty())
        return;

    const double lowScale = std::min(scale, blurredSigmaPixels / soft);
    // The scratch is laid out as the target's pixels are, which may be turned on their side (a
    // tall patch is painted turned, see renderPatches), at lowScale / scale of their density.
    const QTransform toTarget = painter.deviceTransform();
    const QRectF target = toTarget.mapRect(bounds);
    const double shrink = lowScale / scale;
    const QSize pixels(std::max(1, int(std::ceil(target.width() * shrink))),
                       std::max(1, int(std::ceil(target.height() * shrink))));
    QImage scratch(pixels, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    {
        QPainter p(&scratch);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(pixels.width() / target.width(), pixels.height() / target.height());
        p.translate(-target.topLeft());
        p.setTransform(toTarget, true);
        DrawOp plain = op;
        plain.opacity = 1;
        drawOp(p, plain);
    }
    if (sigma > 0)
        gaussianBlur(scratch, sigma * scale * pixels.width() / target.width());
    painter.save();
    // Drawn in the target's own pixels.
    painter.setWorldTransform(toTarget.inverted() * painter.worldTransform());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * op.opacity);
    painter.drawImage(target, scratch);
    painter.restore();
}

// The rounded mean of a box's sums: a table from sum to value, since a division per channel and
// pixel would cost more than the rest of the pass.
class BoxMean {
public:
    explicit BoxMean(int window) : m_values(size_t(255) * window + 1)
    {
        for (size_t sum = 0; sum < m_values.size(); ++sum)
            m_values[sum] = uchar((sum + size_t(window / 2)) / size_t(window));
    }
    uint operator()(int sum) const { return m_values[size_t(sum)]; }

private:
    std::vector<uchar> m_values;
};

// One box pass of width 2r+1 along each row, on premultiplied pixels (transparent outside).
void boxRows(QImage &image, int r, const BoxMean &mean)
{
    const int w = image.width(), h = image.height();
    std::vector<QRgb> line(size_t(w) + 2 * size_t(r) + 1, 0);
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The row between r transparent pixels on each side, so the window never leaves it.
        std::copy(row, row + w, line.begin() + r);
        int sa = 0, sr = 0, sg = 0, sb = 0;
        for (int i = 0; i < 2 * r; ++i) {
            const QRgb v = line[size_t(i)];
            sa += int(qAlpha(v)), sr += int(qRed(v)), sg += int(qGreen(v)), sb += int(qBlue(v));
        }
        for (int x = 0; x < w; ++x) {
            const QRgb in = line[size_t(x) + 2 * size_t(r)];
            sa += int(qAlpha(in)), sr += int(qRed(in)), sg += int(qGreen(in)), sb += int(qBlue(in));
            row[x] = (mean(sa) << 24) | (mean(sr) << 16) | (mean(sg) << 8) | mean(sb);
            const QRgb out = line[size_t(x)];
            sa -= int(qAlpha(out)), sr -= int(qRed(out)), sg -= int(qGreen(out)), sb -= int(qBlue(out));
        }
    }
}

// The same down each column, a row at a time: the column sums run side by side, so the pass
// reads memory in order instead of striding across it (a tall glow strip has thousands of rows).
void boxColumns(QImage &image, int r, const BoxMean &mean)
{
    const int w = image.width(), h = image.height();
    const QImage source = image.copy();
    const auto row = [&](int y) { return reinterpret_cast<const QRgb *>(source.constScanLine(y)); };
    std::vector<int> sums(size_t(w) * 4, 0);
    for (int y = 0; y < std::min(r, h); ++y) {
        const QRgb *in = row(y);
        int *sum = sums.data();
        for (int x = 0; x < w; ++x, sum += 4)
            sum[0] += int(qAlpha(in[x])), sum[1] += int(qRed(in[x])), sum[2] += int(qGreen(in[x])), sum[3] += int(qBlue(in[x]));
    }
    for (int y = 0; y < h; ++y) {
        // The window moves down one row: the row below it comes in, the one above it leaves.
        const QRgb *in = y + r < h ? row(y + r) : nullptr;
        const QRgb *out = y - r - 1 >= 0 ? row(y - r - 1) : nullptr;
        auto *target = reinterpret_cast<QRgb *>(image.scanLine(y));
        int *sum = sums.data();
        for (int x = 0; x < w; ++x, sum += 4) {
            if (in)
                sum[0] += int(qAlpha(in[x])), sum[1] += int(qRed(in[x])), sum[2] += int(qGreen(in[x])), sum[3] += int(qBlue(in[x]));
            if (out)
                sum[0] -= int(qAlpha(out[x])), sum[1] -= int(qRed(out[x])), sum[2] -= int(qGreen(out[x])), sum[3] -= int(qBlue(out[x]));
            target[x] = (mean(sum[0]) << 24) | (mean(sum[1]) << 16) | (mean(sum[2]) << 8) | mean(sum[3]);
        }
    }
}

} // namespace

void gaussianBlur(QImage &image, double sigma)
{
    if (sigma <= 0.0 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three boxes whose combined variance matches sigma² (each box of width n adds (n² − 1) / 12).
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const int m = int(std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0)
                                 / (-4.0 * lower - 4.0)));
    const BoxMean lowerMean(lower), upperMean(upper);
    for (int pass = 0; pass < 3; ++pass) {
        const int width = pass < m ? lower : upper;
        if (width > 1)
            boxRows(image, (width - 1) / 2, width == lower ? lowerMean : upperMean);
    }
    for (int pass = 0; pass < 3; ++pass) {
        const int width = pass < m ? lower : upper;
        if (width > 1)
            boxColumns(image, (width - 1) / 2, width == lower ? lowerMean : upperMean);
    }
}

namespace {

// `soft`: ops with a detail may be painted at their own lower resolution (the straightforward
// road paints them at full resolution).
void paintOp(QPainter &painter, const DrawOp &op, double scale, bool soft)
{
    painter.save();
    painter.setCompositionMode(compositionMode(op.blend));
    // Detail alone counts when it really lowers the resolution: a detail of 6 needs 0.5 pixels per
    // point, which is below a scale of 2.
    if (op.blur > 0 || (soft && op.detail > 0 && blurredSigmaPixels / op.detail < scale)) {
        drawBlurred(painter, op, scale);
    } else {
        // Multiplied here because drawOp ignores opacity; drawBlurred does the same for its own
        // branch.
        painter.setOpacity(painter.opacity() * op.opacity);
        drawOp(painter, op);
    }
    painter.restore();
}

// A dashed stroke as one fill per dash (the outline the painter would fill for it), so a long
// dashed arc lands in many small patches instead of one that spans its whole bounding box.
void appendDashes(std::vector<DrawOp> &out, const DrawOp &op, double scale)
{
    // Stroked in device pixels, where the painter flattens its own dashed strokes.
    DrawOp inPixels = op;
    // Width, dashes and phase grow together, so penFor still arrives at the same dash pattern in
    // line widths. The outline is scaled back to the operation's own coordinates afterwards, which
    // lets the copied op.transform stay valid.
    inPixels.stroke.width *= scale;
    for (qreal &v : inPixels.stroke.dash)
        v *= scale;
    inPixels.stroke.dashPhase *= scale;
    QPainterPathStroker stroker(penFor(inPixels));
    const QPainterPath outline = QTransform::fromScale(1 / scale, 1 / scale)
                                     .map(stroker.createStroke(QTransform::fromScale(scale, scale).map(op.path)));
    QPainterPath dash;
    // An outline can cross itself on a bend; winding fill keeps the crossing filled where the
    // default odd-even rule would leave a hole. A fresh path loses the rule, so flush sets it
    // again.
    dash.setFillRule(Qt::WindingFill);
    auto flush = [&] {
        if (dash.isEmpty())
            return;
        DrawOp fill = op;
        fill.kind = DrawOp::Kind::fill;
        fill.path = dash;
        out.push_back(std::move(fill));
        dash = QPainterPath();
        dash.setFillRule(Qt::WindingFill);
    };
    for (int i = 0; i < outline.elementCount(); ++i) {
        const QPainterPath::Element e = outline.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            // A new subpath ends the previous one. On the first element nothing is pending and
            // flush returns at once.
            flush();
            dash.moveTo(e);
            break;
        case QPainterPath::LineToElement:
            dash.lineTo(e);
            break;
        case QPainterPath::CurveToElement:
            // A cubic takes three elements: this one is the first control point, and the two data
            // elements after it hold the second control point and the end. They are skipped here.
            dash.cubicTo(e, outline.elementAt(i + 1), outline.elementAt(i + 2));
            i += 2;
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    flush();
}

// Canvas points an operation can touch.
QRectF touchedBy(const DrawOp &op)
{
    // Stroke width and blur are added after the transform and are not scaled by it. The extra
    // point leaves room for antialiased edges.
    const QRectF bounds = op.transform.map(op.path).boundingRect();
    const double spread = (op.kind == DrawOp::Kind::stroke ? op.stroke.width : 0) + 3 * op.blur + 1;
    return bounds.adjusted(-spread, -spread, spread, spread);
}

} // namespace

void paintDrawList(QPainter &painter, const DrawList &list, double scale)
{
    painter.setRenderHint(QPainter::Antialiasing);
    for (const DrawOp &op : list.ops) {
        // Paints with `soft` off, so a detail does not lower the resolution here. list.composite
        // is not read; applying it is left to whoever composites the result.
        if (op.opacity > 0)
            paintOp(painter, op, scale, false);
    }
}

double layerScale(const DrawList &list, const std::vector<DrawOp> &ops, const std::vector<size_t> &which,
                  double scale)
{
    // Two independent limits: what the list as a whole promises, and what these operations need.
    // The lower one wins, so a list with a smallestDetail may shrink even a sharp operation.
    double needed = list.smallestDetail > 0 ? blurredSigmaPixels / list.smallestDetail : scale;
    double blurred = 0;
    for (size_t i : which) {
        const double blur = ops[i].blur > 0 ? ops[i].blur : ops[i].detail;
        if (blur <= 0) {
            blurred = scale; // a sharp operation needs every pixel
            break;
        }
        // The finest operation decides. Blurs of 12 and 4 points need 0.25 and 0.75 pixels per
        // point, so the layer gets 0.75.
        blurred = std::max(blurred, blurredSigmaPixels / blur);
    }
    if (blurred > 0)
        needed = std::min(needed, blurred);
    return std::min(scale, needed);
}

std::vector<Layer> renderPatches(const DrawList &list, QSizeF size, double scale, size_t first, size_t last)
{
    struct Patch {
        QRect pixels; // at `scale`, so patches that do not overlap never share a screen pixel
        std::vector<size_t> ops;
    };
    std::vector<Patch> patches;
    const QRectF canvas(QPointF(0, 0), size);
    last = std::min(last, list.ops.size());
    std::vector<DrawOp> ops;
    ops.reserve(last - std::min(first, last));
    for (size_t i = first; i < last; ++i) {
        const DrawOp &op = list.ops[i];
        if (op.opacity <= 0)
            continue;
        if (op.kind == DrawOp::Kind::stroke && !op.stroke.dash.isEmpty() && op.stroke.width > 0 && op.blur <= 0)
            appendDashes(ops, op, scale);
        else
            ops.push_back(op);
    }
    for (size_t i = 0; i < ops.size(); ++i) {
        const QRectF touched = touchedBy(ops[i]).intersected(canvas);
        Patch patch{QRectF(touched.topLeft() * scale, touched.size() * scale).toAlignedRect(), {i}};
        if (patch.pixels.isEmpty())
            continue;
        // Join every patch this one overlaps, again as it grows.
        for (auto it = patches.begin(); it != patches.end();) {
            if (it->pixels.intersects(patch.pixels)) {
                patch.pixels |= it->pixels;
                patch.ops.insert(patch.ops.end(), it->ops.begin(), it->ops.end());
                patches.erase(it);
                it = patches.begin();
            } else {
                ++it;
            }
        }
        patches.push_back(std::move(patch));
    }

    if (patches.empty())
        return {};

    // Each patch's pixels, then shelves in one image, a transparent pixel between neighbours so a
    // scaled-up patch never samples the next one.
    struct Placed {
        QRectF rect;   // canvas points
        QSize pixels;  // in the image
        QPoint at;
        double scale;
    };
    std::vector<Placed> placed;
    placed.reserve(patches.size());
    qint64 area = 0;
    int widest = 0;
    for (Patch &patch : patches) {
        std::sort(patch.ops.begin(), patch.ops.end());
        Placed p;
        p.rect = QRectF(QPointF(patch.pixels.topLeft()) / scale, QSizeF(patch.pixels.size()) / scale);
        p.scale = layerScale(list, ops, patch.ops, scale);
        p.pixels = p.scale >= scale ? patch.pixels.size()
                                    : QSize(std::max(2, int(std::ceil(p.rect.width() * p.scale))),
                                            std::max(2, int(std::ceil(p.rect.height() * p.scale))));
        area += qint64(p.pixels.width() + 1) * (p.pixels.height() + 1);
        widest = std::max(widest, p.pixels.width() + 1);
        placed.push_back(p);
    }
    std::vector<size_t> order(placed.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return placed[a].pixels.height() > placed[b].pixels.height(); });
    const int atlasWidth = std::max(widest, int(std::ceil(std::sqrt(double(area) * 1.25))));
    QPoint cursor(0, 0);
    int shelf = 0;
    for (size_t i : order) {
        Placed &p = placed[i];
        if (cursor.x() + p.pixels.width() > atlasWidth) {
            cursor = QPoint(0, cursor.y() + shelf);
            shelf = 0;
        }
        p.at = cursor;
        cursor.rx() += p.pixels.width() + 1;
        shelf = std::max(shelf, p.pixels.height() + 1);
    }
    QImage atlas(atlasWidth, cursor.y() + shelf, QImage::Format_ARGB32_Premultiplied);
    atlas.fill(Qt::transparent);

    std::vector<Layer> layers;
    layers.reserve(patches.size());
    QPainter painter(&atlas);
    painter.setRenderHint(QPainter::Antialiasing);
    // Paints a patch's operations with its canvas rectangle mapped onto its pixels at `at`, then
    // through `turn`.
    const auto paintPatch = [&](QPainter &target, const Placed &p, QPoint at, const QTransform &turn,
                                const std::vector<size_t> &which) {
        target.setTransform(turn);
        target.translate(at);
        target.scale(p.pixels.width() / p.rect.width(), p.pixels.height() / p.rect.height());
        target.translate(-p.rect.topLeft());
        target.setClipRect(p.rect);
        for (size_t i : which)
            paintOp(target, ops[i], std::min(scale, p.pixels.width() / p.rect.width()), true);
    };
    for (size_t k = 0; k < patches.size(); ++k) {
        const Placed &p = placed[k];
        if (p.pixels.height() >= 128 && p.pixels.height() > 3 * p.pixels.width()) {
            // A tall narrow patch (a glow along a side edge) is painted turned on its side and
            // turned back here: the rasteriser's cost is mostly per row, and on its side the
            // patch has a few long rows instead of thousands of short ones.
            QImage turned(p.pixels.height(), p.pixels.width(), QImage::Format_ARGB32_Premultiplied);
            turned.fill(Qt::transparent);
            QPainter side(&turned);
            side.setRenderHint(QPainter::Antialiasing);
            paintPatch(side, p, QPoint(0, 0), QTransform(0, 1, 1, 0, 0, 0), patches[k].ops);
            side.end();
            std::vector<const QRgb *> columns(size_t(p.pixels.width()));
            for (int x = 0; x < p.pixels.width(); ++x)
                columns[size_t(x)] = reinterpret_cast<const QRgb *>(turned.constScanLine(x));
            for (int y = 0; y < p.pixels.height(); ++y) {
                auto *row = reinterpret_cast<QRgb *>(atlas.scanLine(p.at.y() + y)) + p.at.x();
                for (int x = 0; x < p.pixels.width(); ++x)
                    row[x] = columns[size_t(x)][y];
            }
        } else {
            paintPatch(painter, p, p.at, QTransform(), patches[k].ops);
        }
        layers.push_back({QImage(), p.rect, QRect(p.at, p.pixels)});
    }
    painter.end();
    for (Layer &layer : layers)
        layer.image = atlas;
    return layers;
}

// The returned reference holds until the next call, which overwrites m_layers.
const std::vector<Layer> &LayerPainter::paint(const DrawList &list, QSizeF size, double scale)
{
    size_t fixed = std::min(list.fixedOps, list.ops.size());
    // Painting the fixed part apart and compositing the rest over it is the same picture only
    // when both meet what lies beneath "over" and the rest draws "over" too; a fully fixed canvas
    // is one part whatever its blend.
    if (fixed < list.ops.size()) {
        bool over = list.composite == Blend::normal;
        for (size_t i = fixed; i < list.ops.size() && over; ++i)
            over = list.ops[i].blend == Blend::normal;
        if (!over)
            fixed = 0;
    }
    m_reused = 0;
    // The fixed operations themselves are not compared, just size, scale and count. A change in
    // their colours or shapes goes unnoticed unless invalidate was called.
    if (m_valid && m_size == size && m_scale == scale && m_fixedOps == fixed) {
        m_reused = m_fixed.size();
    } else {
        m_fixed = renderPatches(list, size, scale, 0, fixed);
        m_size = size;
        m_scale = scale;
        m_fixedOps = fixed;
        m_valid = true;
    }
    // Fixed layers come first because the moving operations follow them in the list and belong on
    // top.
    m_layers = m_fixed;
    std::vector<Layer> moving = renderPatches(list, size, scale, fixed, list.ops.size());
    std::move(moving.begin(), moving.end(), std::back_inserter(m_layers));
    return m_layers;
}

Layer renderLayer(const DrawList &list, QSizeF size, double scale)
{
    QRectF touched;
    for (const DrawOp &op : list.ops) {
        if (op.opacity > 0)
            touched |= touchedBy(op);
    }
    const QRectF canvas(QPointF(0, 0), size);
    touched = touched.intersected(canvas);
    // Whole pixels, so the layer lands on the pixel grid.
    const QRect pixels = QRectF(touched.topLeft() * scale, touched.size() * scale).toAlignedRect();
    Layer layer;
    // With nothing visible the layer goes back with a null image and an empty rect.
    if (pixels.isEmpty())
        return layer;
    layer.rect = QRectF(QPointF(pixels.topLeft()) / scale, QSizeF(pixels.size()) / scale);
    layer.image = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    // The device pixel ratio makes the painter work in points, so a shift by the layer's corner is
    // all the transform needed.
    layer.image.setDevicePixelRatio(scale);
    layer.image.fill(Qt::transparent);
    QPainter painter(&layer.image);
    painter.translate(-layer.rect.topLeft());
    paintDrawList(painter, list, scale);
    return layer;
}

QImage renderDrawList(const DrawList &list, QSizeF size, double scale)
{
    // Rounded up and at least one pixel each way, so an empty size still yields a valid image.
    const QSize pixels(std::max(1, int(std::ceil(size.width() * scale))),
                       std::max(1, int(std::ceil(size.height() * scale))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    if (list.ops.empty())
        return image;
    QPainter painter(&image);
    paintDrawList(painter, list, scale);
    return image;
}

} // namespace portal::visuals
