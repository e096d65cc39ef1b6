// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The portal's items drawn by the scene graph offscreen: trailing is the mirror of leading,
// plus-lighter never darkens, idle items ask for no frames, the dust keeps its swarm, and the
// card clips, crops and turns about its hinge.
#include "DurationLabel.h"
#include "FrameClock.h"
#include "PortalCardFace.h"
#include "PortalCanvas.h"
#include "PortalSymbol.h"
#include "PortalTheme.h"
#include "PortalViews.h"
#include "Render.h"
#include "TestMain.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QPainter>
#include <QScopeGuard>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <memory>

Q_IMPORT_QML_PLUGIN(TarvokPortal_VisualsPlugin)

using namespace portal::visuals;

Q_DECLARE_METATYPE(portal::visuals::DrawList)

namespace {

// One window holding a QML scene; grab() renders a frame and returns it.
struct Scene {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> root;

    explicit Scene(const QByteArray &qml, QSize size = {200, 300})
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport TarvokPortal.Visuals\n" + qml, QUrl());
        root.reset(component.create());
        if (!root)
            qWarning() << component.errors();
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        window->setColor(Qt::black);
        if (auto *item = qobject_cast<QQuickItem *>(root.get())) {
            item->setParentItem(window->contentItem());
            item->setSize(size);
        }
        window->show();
    }
    QQuickItem *item() const { return qobject_cast<QQuickItem *>(root.get()); }
    QImage grab() { return window->grabWindow().convertToFormat(QImage::Format_RGB32); }
};

// Pixels of `b` that differ from `a` mirrored left-right by more than `tolerance` in any channel.
int mirrorMismatches(const QImage &a, const QImage &b, int tolerance)
{
    int bad = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(a.width() - 1 - x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance
                || std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++bad;
        }
    }
    return bad;
}

// Saturated stripes under a canvas, so any blend error shows in some channel.
QImage stripes(QSize pixels)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    const QRgb colours[] = {qRgb(0, 0, 255), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(255, 255, 255), qRgb(32, 48, 64)};
    for (int y = 0; y < image.height(); ++y)
        std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)), image.width(), colours[(y / 12) % 5]);
    return image;
}

// The list composited the straightforward way (one full-resolution layer) and through an item's
// painter (patches, soft parts scaled up), both onto the stripes.
std::pair<QImage, QImage> bothRoads(const DrawList &list, QSizeF size, double scale)
{
    const QSize pixels(int(size.width() * scale), int(size.height() * scale));
    QImage whole = stripes(pixels), patched = stripes(pixels);
    whole.setDevicePixelRatio(scale);
    patched.setDevicePixelRatio(scale);
    const Layer layer = renderLayer(list, size, scale);
    QPainter one(&whole);
    one.setCompositionMode(compositionMode(list.composite));
    one.drawImage(layer.rect.topLeft(), layer.image);
    LayerPainter painter;
    QPainter many(&patched);
    many.setCompositionMode(compositionMode(list.composite));
    many.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Layer &patch : painter.paint(list, size, scale))
        many.drawImage(patch.rect, patch.image, patch.sourceRect());
    return {whole, patched};
}

int litPixels(const QImage &image)
{
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lit += qGray(image.pixel(x, y)) > 8 ? 1 : 0;
    return lit;
}

} // namespace

class TestVisualsRender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        setFrameClock([] { return 7321.25; });
    }
    void cleanupTestCase()
    {
        setFrameClock({});
        setMoteRandom(nullptr);
    }

    void trailingMirrorsLeading_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::newRow("PortalEdgeGlow") << QByteArray("PortalEdgeGlow { intensity: 1; bandWidth: 40; tint: '#ffc78c'; edge: EDGE }");
        QTest::newRow("IridescentGlow") << QByteArray("IridescentGlow { intensity: 0.9; reach: 0.5; edge: EDGE }");
        QTest::newRow("DustParticles") << QByteArray("DustParticles { intensity: 1; count: 60; reach: 0.7; edge: EDGE }");
        QTest::newRow("VortexRing still") << QByteArray("VortexRing { radius: 64; openness: 1; reduceMotion: true; edge: EDGE }");
        QTest::newRow("VortexRing sparkles, arcs closed")
            << QByteArray("VortexRing { radius: 64; openness: 0; reduceMotion: false; edge: EDGE }");
        QTest::newRow("style flash") << QByteArray("PortalStyleGlow { style: 'flash'; intensity: 1; edge: EDGE }");
        QTest::newRow("style comet") << QByteArray("PortalStyleGlow { style: 'comet'; intensity: 1; edge: EDGE }");
        QTest::newRow("style vortex reduced") << QByteArray("PortalStyleGlow { style: 'vortex'; intensity: 1; reduceMotion: true; edge: EDGE }");
        QTest::newRow("style iris") << QByteArray("PortalStyleGlow { style: 'iris'; intensity: 1; edge: EDGE }");
    }
    void trailingMirrorsLeading()
    {
        QFETCH(QByteArray, qml);
        QImage images[2];
        for (int i = 0; i < 2; ++i) {
            QRandomGenerator random(11); // the same swarm on both sides
            setMoteRandom(&random);
            QByteArray source = qml;
            source.replace("EDGE", i == 0 ? "PortalEdge.Leading" : "PortalEdge.Trailing");
            Scene scene(source);
            QVERIFY(scene.item());
            images[i] = scene.grab();
            setMoteRandom(nullptr);
        }
        QVERIFY2(litPixels(images[0]) > 200, "the view draws something");
        QVERIFY(std::abs(litPixels(images[0]) - litPixels(images[1])) <= litPixels(images[0]) / 200);
        // Antialiasing may round a handful of edge pixels differently on the two sides.
        const int bad = mirrorMismatches(images[0], images[1], 6);
        QVERIFY2(bad <= images[0].width() * images[0].height() / 1000, qPrintable(QString::number(bad)));
    }

    void plusLighterOnlyBrightens_data()
    {
        QTest::addColumn<QByteArray>("glow");
        QTest::newRow("PortalEdgeGlow warm") << QByteArray("PortalEdgeGlow { intensity: 1; bandWidth: 60; tint: '#ffc78c' }");
        QTest::newRow("DustParticles") << QByteArray("DustParticles { intensity: 1; count: 80; reach: 0.7 }");
        QTest::newRow("style comet") << QByteArray("PortalStyleGlow { style: 'comet'; intensity: 1 }");
    }
    void plusLighterOnlyBrightens()
    {
        QFETCH(QByteArray, glow);
        // Saturated stripes: a glow blended "over" would pull the full channels down.
        const QByteArray background = "Item { Column { Repeater { model: 30; Rectangle { width: 200; height: 10;"
                                      " color: ['#0000ff', '#ff0000', '#00ff00', '#ffffff', '#203040'][index % 5] } } } ";
        Scene bare(background + "}");
        const QImage beneath = bare.grab();
        Scene lit(background + glow + " }");
        if (auto *view = lit.item()->childItems().value(1))
            view->setSize(lit.item()->size());
        const QImage over = lit.grab();
        int brighter = 0;
        for (int y = 0; y < over.height(); ++y) {
            for (int x = 0; x < over.width(); ++x) {
                const QRgb b = beneath.pixel(x, y), o = over.pixel(x, y);
                QVERIFY2(qRed(o) >= qRed(b) && qGreen(o) >= qGreen(b) && qBlue(o) >= qBlue(b),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                brighter += o != b ? 1 : 0;
            }
        }
        QVERIFY(brighter > 500);
    }

    void glowDoesNotAddOntoItself()
    {
        // The dust moves between the two frames while the edge glow stays; a repaint of only the
        // moved parts once left the previous glow beneath the new one and brightened it.
        double now = 500.0;
        setFrameClock([&now] { return now; });
        Scene scene("Item { PortalEdgeGlow { anchors.fill: parent; intensity: 1; bandWidth: 60 }"
                    " DustParticles { anchors.fill: parent; edge: PortalEdge.Trailing; intensity: 1; count: 40; reach: 0.2 } }");
        const QImage first = scene.grab();
        now = 501.3;
        scene.item()->childItems().value(1)->update();
        const QImage second = scene.grab();
        const QImage third = scene.grab();
        setFrameClock([] { return 7321.25; });
        long diff = 0, diffAgain = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 60; ++x) { // the glow; the motes stay in the right fifth
                diff += std::abs(qGray(first.pixel(x, y)) - qGray(second.pixel(x, y)));
                diffAgain += std::abs(qGray(second.pixel(x, y)) - qGray(third.pixel(x, y)));
            }
        }
        QCOMPARE(diff, 0L);
        QCOMPARE(diffAgain, 0L);
    }

    void idleRequestsNoFrames_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::newRow("flash at 0") << QByteArray("PortalStyleGlow { style: 'flash'; intensity: 0 }");
        QTest::newRow("flash at 0.001") << QByteArray("PortalStyleGlow { style: 'flash'; intensity: 0.001 }");
        QTest::newRow("comet at 0") << QByteArray("PortalStyleGlow { style: 'comet'; intensity: 0 }");
        QTest::newRow("vortex at 0.01") << QByteArray("PortalStyleGlow { style: 'vortex'; intensity: 0.01 }");
        QTest::newRow("iris at 0") << QByteArray("PortalStyleGlow { style: 'iris'; intensity: 0 }");
        QTest::newRow("shimmer at 0.01") << QByteArray("IridescentGlow { intensity: 0.01 }");
        QTest::newRow("dust at 0.001") << QByteArray("DustParticles { intensity: 0.001; count: 50 }");
    }
    void idleRequestsNoFrames()
    {
        QFETCH(QByteArray, qml);
        Scene scene(qml);
        QVERIFY(scene.item());
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
        QCOMPARE(scene.item()->property("animating").toBool(), false);
        QSignalSpy frames(scene.window.get(), &QQuickWindow::frameSwapped);
        QTest::qWait(300); // let the first frame pass
        frames.clear();
        // Asserting that nothing happens takes waiting; two idle seconds as the screen would sit.
        QTest::qWait(2000);
        QCOMPARE(frames.count(), 0);
    }

    void activeRequestsFrames_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::newRow("flash") << QByteArray("PortalStyleGlow { style: 'flash'; intensity: 1 }");
        QTest::newRow("vortex") << QByteArray("PortalStyleGlow { style: 'vortex'; intensity: 0.05 }");
        QTest::newRow("iris") << QByteArray("PortalStyleGlow { style: 'iris'; intensity: 0.02 }");
    }
    void activeRequestsFrames()
    {
        QFETCH(QByteArray, qml);
        setFrameClock({}); // real time, so the frames differ
        Scene scene(qml);
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
        QTRY_VERIFY(scene.item()->property("animating").toBool());
        QSignalSpy frames(scene.window.get(), &QQuickWindow::frameSwapped);
        QTRY_VERIFY(frames.count() >= 5);
        // Back to idle: the frames stop.
        scene.item()->setProperty("intensity", 0.0);
        QTRY_VERIFY(!scene.item()->property("animating").toBool());
        setFrameClock([] { return 7321.25; });
    }

    void dustKeepsItsSwarm()
    {
        QRandomGenerator random(5);
        setMoteRandom(&random);
        Scene scene("DustParticles { intensity: 1; count: 12; reach: 0.5 }");
        auto *dust = qobject_cast<DustParticles *>(scene.item());
        QVERIFY(dust);
        QCOMPARE(int(dust->motes().size()), 12);
        const double first = dust->motes()[0].phase;
        dust->setCount(40);
        dust->setIntensity(0.3);
        QCOMPARE(int(dust->motes().size()), 12);
        QCOMPARE(dust->motes()[0].phase, first);

        // Inside a style, intensity changes keep the same dust view and swarm.
        Scene styled("PortalStyleGlow { style: 'flash'; intensity: 1 }");
        auto *glow = qobject_cast<PortalStyleGlow *>(styled.item());
        auto *swarm = qobject_cast<DustParticles *>(glow->layers().value(1));
        QVERIFY(swarm);
        QCOMPARE(int(swarm->motes().size()), 80);
        const double phase = swarm->motes()[3].phase;
        glow->setIntensity(0.4);
        QCOMPARE(qobject_cast<DustParticles *>(glow->layers().value(1)), swarm);
        QCOMPARE(swarm->motes()[3].phase, phase);
        // Reduced motion drops the particles and keeps the glow.
        glow->setReduceMotion(true);
        QCOMPARE(glow->layers().size(), 1);
        QVERIFY(qobject_cast<PortalEdgeGlow *>(glow->layers().value(0)));
        setMoteRandom(nullptr);
    }

    // The Mac changes the style of a glow that is already on screen, and at start the stored style
    // is given to a glow whose parent is already in a window: each dusty style has its own swarm,
    // and it moves.
    void styleChangesOnAShownGlow()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport TarvokPortal.Visuals\n"
                          "Window { id: shown; width: 200; height: 300; color: 'black'\n"
                          "  property string storedStyle: 'flash'\n"
                          "  PortalStyleGlow { objectName: 'glow'; anchors.fill: parent; style: shown.storedStyle; intensity: 1 } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *glow = root->findChild<PortalStyleGlow *>(QStringLiteral("glow"));
        QVERIFY(glow);
        const auto swarm = [glow]() -> DustParticles * {
            for (PortalCanvas *layer : glow->layers()) {
                if (auto *dust = qobject_cast<DustParticles *>(layer))
                    return dust;
            }
            return nullptr;
        };
        const std::pair<const char *, int> steps[] = {
            {"flash", 80}, {"iris", 50}, {"flash", 80}, {"comet", 40}, {"vortex", 0}, {"iris", 50}};
        for (const auto &[style, motes] : steps) {
            glow->setStyle(QString::fromLatin1(style));
            DustParticles *dust = swarm();
            if (motes == 0) {
                QVERIFY2(!dust, style);
                continue;
            }
            QVERIFY2(dust, style);
            QVERIFY2(int(dust->motes().size()) == motes,
                     qPrintable(QStringLiteral("%1: %2 motes").arg(QLatin1String(style)).arg(dust->motes().size())));
            QVERIFY2(dust->isAnimating(), style);
        }
    }

    void patchesMatchOneLayer_data()
    {
        QTest::addColumn<DrawList>("list");
        QTest::addColumn<int>("tolerance");
        const QSizeF size(130, 280);
        QRandomGenerator random(3);
        const std::vector<Mote> motes = makeMotes(60, random);
        // The dust only regroups its operations and is exact. The ring's outer glow is painted
        // small and its arcs are composited over it apart, each rounding once more (3 levels seen).
        QTest::newRow("ring turning") << vortexRing(size, PortalEdge::leading, 60, 41.3, 1, false) << 4;
        QTest::newRow("ring trailing") << vortexRing(size, PortalEdge::trailing, 60, 41.3, 1, false) << 4;
        QTest::newRow("dust") << dustParticles(size, PortalEdge::trailing, 1, 0.7, motes, 12.5) << 1;
        // Soft canvases are painted small and scaled up: a few levels where the gradients bend
        // (5 and 4 seen).
        QTest::newRow("edge glow warm") << portalEdgeGlow(size, PortalEdge::leading, 1, 40, styleWarm) << 8;
        QTest::newRow("shimmer") << iridescentGlow(size, PortalEdge::trailing, 0.9, 0.5, 7.0) << 8;
        // A faint glow is a tall narrow strip, which is painted turned on its side.
        QTest::newRow("edge glow faint") << portalEdgeGlow(size, PortalEdge::leading, 0.1, 60, Qt::white) << 8;
        QTest::newRow("edge glow faint trailing") << portalEdgeGlow(size, PortalEdge::trailing, 0.05, 60, styleWarm) << 8;
    }
    void patchesMatchOneLayer()
    {
        QFETCH(DrawList, list);
        QFETCH(int, tolerance);
        const auto [whole, patched] = bothRoads(list, {130, 280}, 3);
        int most = 0, off = 0;
        QPoint where;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                const QRgb a = whole.pixel(x, y), b = patched.pixel(x, y);
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                if (d > most)
                    where = QPoint(x, y);
                most = std::max(most, d);
                off += d > 4 ? 1 : 0;
            }
        }
        QVERIFY2(most <= tolerance, qPrintable(QStringLiteral("%1 at %2,%3; %4 pixels differ by more than 4")
                                                   .arg(most).arg(where.x()).arg(where.y()).arg(off)));
        QVERIFY2(off <= whole.width() * whole.height() / 1000, qPrintable(QString::number(off)));
        QVERIFY(whole != stripes(whole.size())); // the canvas did draw
    }

    void fixedPartStaysPainted()
    {
        const QSizeF size(130, 280);
        LayerPainter painter;
        const DrawList first = vortexRing(size, PortalEdge::leading, 60, 10.0, 1, false);
        QVERIFY(first.fixedOps > 0 && first.fixedOps < first.ops.size());
        const qint64 glow = painter.paint(first, size, 3).front().image.cacheKey();
        QCOMPARE(painter.reusedLayers(), size_t(0));
        // Time moves: the glow, bands and core are the same pixels; the arcs are painted anew.
        const std::vector<Layer> next = painter.paint(vortexRing(size, PortalEdge::leading, 60, 10.5, 1, false), size, 3);
        QVERIFY(painter.reusedLayers() > 0);
        QCOMPARE(next.front().image.cacheKey(), glow);
        QVERIFY(next.back().image.cacheKey() != glow);
        // New inputs paint everything again, as does another pixel ratio.
        painter.invalidate();
        painter.paint(vortexRing(size, PortalEdge::leading, 50, 10.5, 1, false), size, 3);
        QCOMPARE(painter.reusedLayers(), size_t(0));
        painter.paint(vortexRing(size, PortalEdge::leading, 50, 10.6, 1, false), size, 2);
        QCOMPARE(painter.reusedLayers(), size_t(0));
        // Screen-blended operations after the fixed part would meet the stripes instead of the
        // fixed part's pixels if they were composited apart, so such a list is painted whole.
        DrawList shimmer = iridescentGlow(size, PortalEdge::leading, 0.9, 0.5, 7.0);
        shimmer.fixedOps = 1; // the band does not move
        painter.invalidate();
        painter.paint(shimmer, size, 3);
        painter.paint(shimmer, size, 3);
        QCOMPARE(painter.reusedLayers(), size_t(0));
    }

    void softCanvasesArePaintedSmall_data()
    {
        QTest::addColumn<DrawList>("list");
        QTest::addColumn<bool>("soft");
        const QSizeF size(390, 844);
        QTest::newRow("edge glow") << portalEdgeGlow(size, PortalEdge::leading, 1, 60, Qt::white) << true;
        QTest::newRow("shimmer") << iridescentGlow(size, PortalEdge::leading, 1, 0.5, 3.0) << true;
        QTest::newRow("ring") << vortexRing(size, PortalEdge::leading, 124.8, 3.0, 1, true) << false;
    }
    void softCanvasesArePaintedSmall()
    {
        QFETCH(DrawList, list);
        QFETCH(bool, soft);
        LayerPainter painter;
        const std::vector<Layer> layers = painter.paint(list, {390, 844}, 3);
        QVERIFY(!layers.empty());
        for (const Layer &layer : layers) {
            const double pixelsPerPoint = layer.sourceRect().width() / layer.rect.width();
            if (soft)
                QVERIFY2(pixelsPerPoint < 1, qPrintable(QString::number(pixelsPerPoint)));
            else
                QCOMPARE(pixelsPerPoint, 3.0);
        }
    }

    // The blur spreads a band of light like a Gaussian of the asked width, along rows and down
    // columns alike: it stays centred, keeps its light and stays premultiplied. The shapes
    // include the glow's tall narrow strips.
    void blurSpreadsLikeAGaussian_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("acrossRows"); // a vertical band, spread along each row
        QTest::addColumn<double>("sigma");
        QTest::newRow("wide, along rows") << QSize(201, 30) << true << 3.0;
        QTest::newRow("wide, along rows, large") << QSize(201, 90) << true << 9.5;
        QTest::newRow("tall strip, down columns") << QSize(24, 1777) << false << 3.0;
        QTest::newRow("tall strip, down columns, small") << QSize(24, 1777) << false << 1.5;
        QTest::newRow("square, down columns, large") << QSize(120, 201) << false << 12.0;
    }
    void blurSpreadsLikeAGaussian()
    {
        QFETCH(QSize, size);
        QFETCH(bool, acrossRows);
        QFETCH(double, sigma);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // A band 11 pixels wide, whose own variance is (11² − 1) / 12 = 10: bright enough that
        // rounding in the passes does not eat its tails.
        const int line = (acrossRows ? size.width() : size.height()) / 2;
        QPainter(&image).fillRect(acrossRows ? QRect(line - 5, 0, 11, size.height()) : QRect(0, line - 5, size.width(), 11),
                                  QColor(255, 200, 40));
        gaussianBlur(image, sigma);

        // The profile across the line, read in the middle of the other direction.
        std::vector<double> profile;
        for (int i = 0; i < (acrossRows ? size.width() : size.height()); ++i) {
            const QRgb v = acrossRows ? image.pixel(i, size.height() / 2) : image.pixel(size.width() / 2, i);
            profile.push_back(qAlpha(v));
        }
        double mass = 0, centre = 0;
        for (size_t i = 0; i < profile.size(); ++i)
            mass += profile[i], centre += double(i) * profile[i];
        centre /= mass;
        double variance = 0;
        for (size_t i = 0; i < profile.size(); ++i)
            variance += (double(i) - centre) * (double(i) - centre) * profile[i];
        variance /= mass;
        QVERIFY2(std::abs(mass - 11 * 255) < 11 * 255 * 0.01, qPrintable(QString::number(mass)));
        QVERIFY2(std::abs(centre - line) < 0.05, qPrintable(QString::number(centre)));
        // Three whole-pixel boxes come within about a tenth of a Gaussian's variance.
        QVERIFY2(std::abs(variance - 10 - sigma * sigma) < 0.15 * sigma * sigma,
                 qPrintable(QStringLiteral("variance %1 for sigma %2").arg(variance).arg(sigma)));
        // Every row (or column) along the line got the same spread, and colour never exceeds alpha.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb v = image.pixel(x, y);
                QVERIFY(qRed(v) <= qAlpha(v) && qGreen(v) <= qAlpha(v) && qBlue(v) <= qAlpha(v));
                // Away from the line's ends its light is the same all along it.
                const int along = acrossRows ? x : y, other = acrossRows ? y : x;
                const int length = acrossRows ? size.height() : size.width();
                if (other > 3 * sigma + 1 && other < length - 3 * sigma - 1)
                    QCOMPARE(qAlpha(v), int(profile[size_t(along)]));
            }
        }
    }

    // Every symbol the screens name has a drawing, takes the colour it is given, and keeps its
    // cut-outs clear (the tick in the disc, the mark in the triangle).
    void symbols_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPointF>("clear"); // a unit point that must stay transparent
        QTest::newRow("checkmark.circle.fill") << QStringLiteral("checkmark.circle.fill") << QPointF(10.6 / 24, 15.4 / 24);
        QTest::newRow("exclamationmark.triangle.fill") << QStringLiteral("exclamationmark.triangle.fill") << QPointF(0.5, 11.0 / 24);
        QTest::newRow("antenna.radiowaves.left.and.right") << QStringLiteral("antenna.radiowaves.left.and.right") << QPointF(0.25, 0.9);
        QTest::newRow("laptopcomputer") << QStringLiteral("laptopcomputer") << QPointF(0.5, 0.45);
        QTest::newRow("doc.fill") << QStringLiteral("doc.fill") << QPointF(0.05, 0.5);
        QTest::newRow("plus") << QStringLiteral("plus") << QPointF(0.25, 0.25);
    }
    void symbols()
    {
        QFETCH(QString, name);
        QFETCH(QPointF, clear);
        QVERIFY(Symbols::names().contains(name));
        for (int pixels : {13, 26, 78}) {
            const QImage image = Symbols::image(name, QColor(48, 209, 88), pixels);
            QCOMPARE(image.size(), QSize(pixels, pixels));
            int solid = 0;
            for (int y = 0; y < pixels; ++y)
                for (int x = 0; x < pixels; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.alpha() == 255)
                        QCOMPARE(c, QColor(48, 209, 88));
                    solid += c.alpha() >= 128 ? 1 : 0;
                }
            QVERIFY2(solid > pixels * pixels / 20, qPrintable(QString::number(solid)));
            if (pixels == 78)
                QCOMPARE(image.pixelColor(int(clear.x() * pixels), int(clear.y() * pixels)).alpha(), 0);
        }
        QVERIFY(Symbols::image(QStringLiteral("no.such.symbol"), Qt::white, 20).isNull());
    }

    void card_data()
    {
        QTest::addColumn<double>("tilt");
        QTest::newRow("flat") << 0.0;
        QTest::newRow("-55 about the left edge") << -55.0;
        QTest::newRow("55 about the left edge") << 55.0;
        QTest::newRow("90 is edge-on") << 90.0;
    }
    void card()
    {
        QFETCH(double, tilt);
        // A 3:2 picture (red left of x 40, blue right of x 110, green between) on a square card:
        // scaled by 1.2 to fill and cropped by 30 on each side, so 18 points of red and of blue show.
        QImage picture(150, 100, QImage::Format_RGB32);
        picture.fill(Qt::green);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 150; ++x) {
                if (x < 40)
                    picture.setPixel(x, y, qRgb(255, 0, 0));
                if (x >= 110)
                    picture.setPixel(x, y, qRgb(0, 0, 255));
            }
        Scene scene(QByteArray("Item { Rectangle { anchors.fill: parent; color: '#808080' }"
                               " PortalCard { objectName: 'card'; x: 40; y: 60; width: 120; height: 120;"
                               " hinge: Qt.point(0, 0.5); tiltDegrees: ") + QByteArray::number(tilt) + " } }",
                    {200, 300});
        auto *card = scene.item()->findChild<QQuickItem *>(QStringLiteral("card"));
        QVERIFY(card);
        card->setProperty("image", picture);
        const QImage shot = scene.grab();
        const QRgb grey = qRgb(128, 128, 128);

        if (tilt == 90) {
            // Nothing of the card (nor its shadow) remains beside the hinge line.
            for (int x = 45; x < 160; x += 5)
                QCOMPARE(shot.pixel(x, 120), grey);
            return;
        }
        // The hinge edge stays put: just inside the left edge is picture at mid height.
        QCOMPARE(qGreen(shot.pixel(42, 120)) > 150 || qRed(shot.pixel(42, 120)) > 150, true);
        if (tilt == 0) {
            QCOMPARE(shot.pixel(100, 120), qRgb(0, 255, 0));
            QCOMPARE(shot.pixel(45, 120), qRgb(255, 0, 0));  // card x 5: cropped at 30 into the red
            QCOMPARE(shot.pixel(150, 120), qRgb(0, 0, 255)); // card x 110
            QCOMPARE(shot.pixel(100, 64), qRgb(0, 255, 0));  // no letterbox bar at the top
            QVERIFY(qGray(shot.pixel(40, 60)) < 128);            // the corner is clipped to shadowed grey
            // The shadow is offset downwards: darker 10 points below the card than 10 above it.
            QVERIFY(qGray(shot.pixel(100, 190)) + 10 < qGray(shot.pixel(100, 50)));
            QVERIFY(qGray(shot.pixel(100, 50)) < 128);
        } else {
            // The far edge is foreshortened: closer (taller) at −55, farther (shorter) at 55.
            auto column = [&](int x) {
                int n = 0;
                for (int y = 0; y < 300; ++y)
                    n += std::max({qRed(shot.pixel(x, y)), qGreen(shot.pixel(x, y)), qBlue(shot.pixel(x, y))}) > 200 ? 1 : 0;
                return n;
            };
            const int nearHinge = column(50);
            const int farther = column(40 + int(120 * std::cos(qDegreesToRadians(55.0)) * (tilt < 0 ? 1.0 : 0.7)) - 4);
            QVERIFY2(tilt < 0 ? farther > nearHinge : farther < nearHinge,
                     qPrintable(QStringLiteral("%1 %2").arg(nearHinge).arg(farther)));
        }
    }

    // The shadow is cast by what the card shows: a card without a picture is its outline alone
    // (no grey plate) with only a trace of shadow, and a picture transparent on its right half
    // throws no shadow under that half.
    void cardShadowFollowsThePicture_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::newRow("no picture") << QStringLiteral("none");
        QTest::newRow("opaque picture") << QStringLiteral("opaque");
        QTest::newRow("left half only") << QStringLiteral("half");
    }
    void cardShadowFollowsThePicture()
    {
        QFETCH(QString, picture);
        QImage image;
        if (picture != QLatin1String("none")) {
            image = QImage(100, 100, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < (picture == QLatin1String("half") ? 50 : 100); ++x)
                    image.setPixel(x, y, qRgb(255, 0, 0));
        }
        const double m = PortalCardFace::margin();
        QImage canvas(QSize(int(100 + 2 * m), int(100 + 2 * m)), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.translate(m, m);
        PortalCardFace::paintCard(painter, image, {100, 100}, 1.0, nullptr);
        painter.end();
        const auto at = [&](double x, double y) { return canvas.pixelColor(int(m + x), int(m + y)); };
        // Under the card's bottom edge, left and right, where the shadow falls (offset 12 down).
        const int shadeLeft = 255 - at(25, 110).red();
        const int shadeRight = 255 - at(75, 110).red();
        if (picture == QLatin1String("none")) {
            QCOMPARE(at(50, 50), QColor(Qt::white));
            QVERIFY2(shadeLeft < 12 && shadeRight < 12, qPrintable(QStringLiteral("%1 %2").arg(shadeLeft).arg(shadeRight)));
        } else if (picture == QLatin1String("opaque")) {
            QCOMPARE(at(50, 50), QColor(255, 0, 0));
            QVERIFY2(shadeLeft > 40 && shadeRight > 40, qPrintable(QStringLiteral("%1 %2").arg(shadeLeft).arg(shadeRight)));
        } else {
            QCOMPARE(at(75, 50).green(), at(75, 50).red()); // no picture there, only the blur's spread
            QVERIFY2(shadeLeft > 2 * shadeRight + 10, qPrintable(QStringLiteral("%1 %2").arg(shadeLeft).arg(shadeRight)));
        }
    }

    // A video's length: whole seconds as m:ss.
    void durationText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0.0 << QStringLiteral("0:00");
        QTest::newRow("rounded up") << 41.5 << QStringLiteral("0:42");
        QTest::newRow("rounded down") << 725.4 << QStringLiteral("12:05");
        QTest::newRow("an hour") << 3600.0 << QStringLiteral("60:00");
    }
    void durationText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        DurationLabel label;
        label.setSeconds(seconds);
        QCOMPARE(label.text(), text);
    }
    // Every digit as wide as any other: "1:11" takes the room of "0:00" in the application's
    // font, whose own "1" is narrow.
    void durationDigitsShareOneWidth()
    {
        const QFont before = QGuiApplication::font();
        PortalTheme::installFont();
        const auto restore = qScopeGuard([&before] { QGuiApplication::setFont(before); });
        DurationLabel ones, zeros;
        ones.setSeconds(71);
        zeros.setSeconds(0);
        QCOMPARE(ones.implicitWidth(), zeros.implicitWidth());
    }

    // What a screen reader's press does: a button pressed that way clicks once (not twice, not
    // never), a disabled one not at all; our accessible button offers exactly its named action
    // and answers it.
    void pressedByAScreenReader_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << true;
        QTest::newRow("disabled") << false;
    }
    void pressedByAScreenReader()
    {
        QFETCH(bool, enabled);
        Scene scene(QByteArray("Item { property int clicks: 0; property int sends: 0\n"
                               " PortalButton { objectName: 'button'; width: 80; height: 40; text: 'Cerrar'; enabled: ")
                    + (enabled ? "true" : "false") +
                    "; onClicked: parent.clicks += 1 }\n"
                    // A property of its own makes QML derive a type from ours: it must keep the action.
                    " AccessibleButton { property int extra: 0; objectName: 'cell'; y: 50; width: 80; height: 80; name: 'Foto'; actionName: 'Enviar al Mac';"
                    " Accessible.role: Accessible.Button; onTriggered: parent.sends += 1 } }");
        QVERIFY(scene.item());
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
        auto *button = scene.item()->findChild<QQuickItem *>(QStringLiteral("button"));
        QAccessibleInterface *pressable = QAccessible::queryAccessibleInterface(button);
        QVERIFY(pressable && pressable->actionInterface());
        pressable->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(scene.item()->property("clicks").toInt(), enabled ? 1 : 0);

        auto *cell = scene.item()->findChild<QQuickItem *>(QStringLiteral("cell"));
        QAccessibleInterface *sendable = QAccessible::queryAccessibleInterface(cell);
        QVERIFY(sendable && sendable->actionInterface());
        QCOMPARE(sendable->role(), QAccessible::Button);
        QCOMPARE(sendable->text(QAccessible::Name), QStringLiteral("Foto"));
        QCOMPARE(sendable->actionInterface()->actionNames(), QStringList{QStringLiteral("Enviar al Mac")});
        sendable->actionInterface()->doAction(QStringLiteral("Enviar al Mac"));
        QCOMPARE(scene.item()->property("sends").toInt(), 1);
    }
};

PORTAL_GUI_TEST_MAIN(TestVisualsRender)
#include "tst_visuals_render.moc"
