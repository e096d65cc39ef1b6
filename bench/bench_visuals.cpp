// Time per frame of the portal's canvases on one core: each arrival style and each view alone at
// 390 x 844 points and intensity 1, at 3 and 1 device pixels per point, over 120 frames. A frame
// is what the item does on each display frame: build the draw list, paint it into its layer and
// composite the layer onto the screen's pixels with its blend mode.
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

void run(const char *name, const Frame &frame, double scale)
{
    QImage target(int(screen.width() * scale), int(screen.height() * scale), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(scale);
    target.fill(QColor(20, 24, 40));
    std::vector<double> ms;
    const double t0 = 760000000.0;
    for (int i = 0; i < 120; ++i) {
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
    std::sort(ms.begin(), ms.end());
    std::printf("%-22s ratio %.0f  median %7.2f ms  p95 %7.2f ms\n", name, scale, ms[ms.size() / 2],
                ms[size_t(ms.size() * 0.95)]);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // fonts and image formats; nothing is shown
    QRandomGenerator random(2024);
    const std::vector<Mote> motes = makeMotes(80, random);

    for (double scale : {3.0, 1.0}) {
        for (const char *style : {"flash", "comet", "vortex", "iris"}) {
            const QString name = QString::fromLatin1(style);
            run(qPrintable(QStringLiteral("style ") + name), [&](double t) { return layersFor(name, motes, t); }, scale);
        }
        run("VortexRing", [](double t) { return std::vector{vortexRing(screen, PortalEdge::leading, 124.8, t, 1, false)}; }, scale);
        run("PortalEdgeGlow", [](double) { return std::vector{portalEdgeGlow(screen, PortalEdge::leading, 1, 60, Qt::white)}; }, scale);
        run("IridescentGlow", [](double t) { return std::vector{iridescentGlow(screen, PortalEdge::leading, 1, 0.5, t)}; }, scale);
        run("DustParticles 80", [&](double t) { return std::vector{dustParticles(screen, PortalEdge::leading, 1, 0.7, motes, t)}; }, scale);
    }
    return 0;
}
