// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Time per frame of the portal's canvases on one core: each arrival style and each view alone at
// 390 x 844 points and intensity 1, at 3 and 1 device pixels per point, over 120 frames.
//
// before:    the straightforward road, every frame: build the draw list, paint all of it into one
//            layer at full resolution and composite that onto the screen's pixels.
// item:      what the items do on each frame while the time advances at constant intensity: build
//            the draw list and paint only what moved (fixed parts stay painted, soft canvases are
//            painted at the resolution their detail needs). On a GPU scene graph this is the
//            frame's CPU work; the scaling and blending are textured quads.
// +sw comp:  the software scene graph's share on top: drawing those layers, scaled up, onto the
//            screen's pixels with their blend mode.
// repaint:   the worst case, while the intensity animates: every layer painted again each frame.
// diff:      how far the new road's picture of the first frame is from the old one's: the largest
//            channel difference (of 255) and the pixels that differ by more than 4.
#include "FrameClock.h"
#include "Render.h"
#include "Views.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace portal::visuals;

namespace {

const QSizeF screen(390, 844);

using Frame = std::function<std::vector<DrawList>(double t)>;

std::vector<DrawList> layersFor(const QString &style, const std::vector<Mote> &motes, double t)
{
    std::vector<DrawList> lists;
    for (const StyleLayer &layer : styleLayers(style, 1.0, false, screen.width())) {
        switch (layer.kind) {
        case StyleLayer::Kind::edgeGlow:
            lists.push_back(portalEdgeGlow(screen, PortalEdge::leading, layer.intensity, layer.width, layer.tint));
            break;
        case StyleLayer::Kind::dust: {
            std::vector<Mote> some(motes.begin(), motes.begin() + layer.count);
            lists.push_back(dustParticles(screen, PortalEdge::leading, layer.intensity, layer.reach, some, t));
            break;
        }
        case StyleLayer::Kind::iridescent:
            lists.push_back(iridescentGlow(screen, PortalEdge::leading, layer.intensity, layer.reach, t));
            break;
        case StyleLayer::Kind::vortex:
            lists.push_back(vortexRing(screen, PortalEdge::leading, layer.radius, t, layer.openness, false));
            break;
        }
    }
    return lists;
}

struct Figures {
    double median = 0, p95 = 0;
};

Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[size_t(ms.size() * 0.95)]};
}

QImage screenPixels(double scale)
{
    QImage target(int(screen.width() * scale), int(screen.height() * scale), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(scale);
    target.fill(QColor(20, 24, 40));
    return target;
}

constexpr int frames = 120;
constexpr double t0 = 760000000.0;

Figures before(const Frame &frame, double scale)
{
    QImage target = screenPixels(scale);
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer timer;
        timer.start();
        for (const DrawList &list : frame(t0 + i / 60.0)) {
            const Layer layer = renderLayer(list, screen, scale);
            QPainter painter(&target);
            painter.setCompositionMode(compositionMode(list.composite));
            painter.drawImage(layer.rect.topLeft(), layer.image);
        }
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return figures(ms);
}

struct After {
    Figures item, composite;
};

After after(const Frame &frame, double scale, bool repaintAll)
{
    QImage target = screenPixels(scale);
    std::vector<LayerPainter> painters; // one per view, kept across frames as the items keep theirs
    std::vector<double> item, composite;
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<DrawList> lists = frame(t0 + i / 60.0);
        painters.resize(lists.size());
        std::vector<std::vector<Layer>> painted;
        for (size_t v = 0; v < lists.size(); ++v) {
            if (repaintAll)
                painters[v].invalidate();
            painted.push_back(painters[v].paint(lists[v], screen, scale));
        }
        item.push_back(timer.nsecsElapsed() / 1e6);
        if (i == 0 && qEnvironmentVariableIsSet("PORTAL_BENCH_LAYERS")) {
            for (const auto &layers : painted) {
                qint64 px = 0;
                for (const Layer &l : layers)
                    px += qint64(l.sourceRect().width()) * l.sourceRect().height();
                std::printf("  %zu layers, %lld pixels\n", layers.size(), (long long)px);
            }
        }
        timer.restart();
        for (size_t v = 0; v < lists.size(); ++v) {
            QPainter painter(&target);
            painter.setCompositionMode(compositionMode(lists[v].composite));
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            for (const Layer &layer : painted[v])
                painter.drawImage(layer.rect, layer.image, layer.sourceRect());
        }
        composite.push_back(timer.nsecsElapsed() / 1e6);
    }
    return {figures(item), figures(composite)};
}

// The largest channel difference between the two roads' pictures of one frame, and how many
// pixels differ by more than 4 of 255.
std::pair<int, qint64> difference(const Frame &frame, double scale)
{
    QImage a = screenPixels(scale), b = screenPixels(scale);
    for (const DrawList &list : frame(t0)) {
        const Layer layer = renderLayer(list, screen, scale);
        QPainter painter(&a);
        painter.setCompositionMode(compositionMode(list.composite));
        painter.drawImage(layer.rect.topLeft(), layer.image);
    }
    for (const DrawList &list : frame(t0)) {
        LayerPainter painter;
        QPainter onto(&b);
        onto.setCompositionMode(compositionMode(list.composite));
        onto.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const Layer &layer : painter.paint(list, screen, scale))
            onto.drawImage(layer.rect, layer.image, layer.sourceRect());
    }
    int most = 0;
    qint64 over = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                    std::abs(qBlue(p[x]) - qBlue(q[x]))});
            most = std::max(most, d);
            over += d > 4 ? 1 : 0;
        }
    }
    return {most, over};
}

void run(const char *name, const Frame &frame, double scale, bool withBefore)
{
    // PORTAL_BENCH_ONLY=text runs only the rows whose name contains it (for profiling one view).
    const QString only = qEnvironmentVariable("PORTAL_BENCH_ONLY");
    if (!only.isEmpty() && !QString::fromLatin1(name).contains(only))
        return;
    const After steady = after(frame, scale, false);
    const After repaint = after(frame, scale, true);
    char old[64] = "        -        -";
    char diff[64] = "";
    if (withBefore) {
        const Figures b = before(frame, scale);
        std::snprintf(old, sizeof old, "%9.2f%9.2f", b.median, b.p95);
        const auto [most, over] = difference(frame, scale);
        std::snprintf(diff, sizeof diff, "   %3d %8lld", most, (long long)over);
    }
    std::printf("%-18s %5.0f %s %9.2f%9.2f %9.2f %9.2f%9.2f%s\n", name, scale, old, steady.item.median,
                steady.item.p95, steady.composite.median, repaint.item.median, repaint.item.p95, diff);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // fonts and image formats; nothing is shown
    // PORTAL_BENCH_BEFORE=0 leaves out the straightforward road (it takes most of the run).
    const bool withBefore = qEnvironmentVariable("PORTAL_BENCH_BEFORE") != QLatin1String("0");
    QRandomGenerator random(2024);
    const std::vector<Mote> motes = makeMotes(80, random);

    std::printf("ms per frame, median and p95 over %d frames\n", frames);
    std::printf("%-18s %5s %18s %18s %9s %18s %14s\n", "", "ratio", "before", "item", "+sw comp", "repaint",
                "max diff, >4");
    const double onlyScale = qEnvironmentVariable("PORTAL_BENCH_RATIO").toDouble(); // 0: both
    for (double scale : {3.0, 1.0}) {
        if (onlyScale > 0 && scale != onlyScale)
            continue;
        for (const char *style : {"flash", "comet", "vortex", "iris"}) {
            const QString name = QString::fromLatin1(style);
            run(qPrintable(QStringLiteral("style ") + name), [&](double t) { return layersFor(name, motes, t); },
                scale, withBefore);
        }
        run("VortexRing", [](double t) { return std::vector{vortexRing(screen, PortalEdge::leading, 124.8, t, 1, false)}; },
            scale, withBefore);
        run("PortalEdgeGlow", [](double) { return std::vector{portalEdgeGlow(screen, PortalEdge::leading, 1, 60, Qt::white)}; },
            scale, withBefore);
        run("IridescentGlow", [](double t) { return std::vector{iridescentGlow(screen, PortalEdge::leading, 1, 0.5, t)}; },
            scale, withBefore);
        run("DustParticles 80",
            [&](double t) { return std::vector{dustParticles(screen, PortalEdge::leading, 1, 0.7, motes, t)}; }, scale,
            withBefore);
    }
    return 0;
}
