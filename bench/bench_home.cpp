// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The home screen with 10,000 library items at 390 x 844 points: the time from start to the first
// frame, the cells and thumbnails that start makes, and frame times while the grid scrolls, during
// one launch and during the incoming overlay's entrance. One run measures two renderers side by
// side, each in a process of its own: Qt Quick's software renderer at 3 pixels per point, and
// OpenGL on Xvfb's llvmpipe (the portal's blur drawn on the processor) at 1 pixel per point.
// Frames are timed as a render with read-back (grabWindow), the same way for every phase; a grab
// that fails ends the run with an error, since a frame that was not drawn has no time to put
// among the others.
#include "HomeStage.h"
#include "PortalProtocol.h"
#include "PortalTheme.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

Q_IMPORT_QML_PLUGIN(TarvokPortal_LinkPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_InboxPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_VisualsPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_HomePlugin)

namespace {

// Answers every thumbnail request at once with a small picture, counting them.
class QuickImages final : public portal::PhotoImageManager {
public:
    using PhotoImageManager::PhotoImageManager;
    void requestImage(const PortalAsset &, QSize target, ContentMode, Options, Handler handler) override
    {
        ++requests;
        QImage picture(target.boundedTo(QSize(372, 372)), QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((requests * 37) % 360, 140, 200));
        handler(picture);
    }
    int requests = 0;
};

QList<PortalAsset> library(int count)
{
    QList<PortalAsset> assets;
    const QDateTime start(QDate(2026, 1, 1), QTime(12, 0));
    for (int i = 0; i < count; ++i) {
        PortalAsset asset;
        asset.localIdentifier = QStringLiteral("asset-%1").arg(i);
        asset.mediaType = i % 7 == 0 ? PortalAsset::MediaType::video : PortalAsset::MediaType::image;
        asset.pixelWidth = 4032;
        asset.pixelHeight = 3024;
        asset.duration = i % 7 == 0 ? 42 : 0;
        asset.creationDate = start.addSecs(-qint64(i) * 600);
        assets.append(asset);
    }
    return assets;
}

struct Figures {
    double p50 = 0, p95 = 0, worst = 0;
};

Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    return {at(0.5), at(0.95), ms.back()};
}

// Nothing when the grab failed: that frame was not drawn, so it has no time to count.
std::optional<double> timedFrame(QQuickWindow &window)
{
    // Whatever a frame would have let happen first (pictures arriving, bindings) happens here.
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    const QImage frame = window.grabWindow();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (frame.isNull())
        return std::nullopt;
    return ms;
}

int cellsIn(QQuickItem *item)
{
    int cells = item->objectName().startsWith(QLatin1String("cell ")) ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        cells += cellsIn(child);
    return cells;
}

// The grid's delegates alive now (the view keeps only what is visible).
int cellsMade(QQuickItem *root)
{
    return cellsIn(root->findChild<QQuickItem *>(QStringLiteral("grid")));
}

// 48 frames (0.8 s at 60 a second) on virtual time after `start`; none when a grab failed.
std::optional<Figures> animated(portal::test::HomeStage &stage, const char *what, const std::function<void()> &start)
{
    std::vector<double> frames;
    start();
    for (int frame = 0; frame < 48; ++frame) {
        stage.advance(1.0 / 60);
        const std::optional<double> ms = timedFrame(stage.window);
        if (!ms) {
            std::fprintf(stderr, "%s: the window could not be grabbed at frame %d\n", what, frame);
            return std::nullopt;
        }
        frames.push_back(*ms);
        if (qEnvironmentVariableIsSet("BENCH_EVERY_FRAME"))
            std::printf("%s frame %d: %.1f ms\n", what, frame, *ms);
    }
    return figures(frames);
}

// One renderer, in this process: what the environment chose (QT_QPA_PLATFORM, QT_QUICK_BACKEND,
// BENCH_SCALE pixels per point).
int measure(int argc, char **argv)
{
    portal::test::isolateHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray scale = qEnvironmentVariableIsEmpty("BENCH_SCALE") ? QByteArray("3") : qgetenv("BENCH_SCALE");
    qputenv("QT_SCALE_FACTOR", scale);
    QGuiApplication app(argc, argv);
    PortalTheme::installFont();
    const int count = 10000;

    // The manager answers by itself; the store it is made over is never asked.
    portal::FakePhotoStore unused;
    auto *images = new QuickImages(unused);
    QElapsedTimer sinceStart;
    sinceStart.start();
    auto stagePtr = std::make_unique<portal::test::HomeStage>(true, library(count), images);
    portal::test::HomeStage &stage = *stagePtr;
    double firstFrame = -1;
    QObject::connect(&stage.window, &QQuickWindow::frameSwapped, &stage.window, [&] {
        if (firstFrame < 0)
            firstFrame = double(sinceStart.nsecsElapsed()) / 1e6;
    });
    stage.show(0.0);
    // The library lists on the thread pool; once its items are in, the grid shows them.
    if (!QTest::qWaitFor([&] { return firstFrame >= 0 && stage.home->grid()->items()->rowCount() == count; }, 20000)) {
        std::fprintf(stderr, "the screen never showed the library\n");
        return 1;
    }
    // The screen idles a few beats on the virtual clock too, each with time to draw its frame, as
    // the frame pacer lets it on a real display.
    for (int beat = 0; beat < 6; ++beat) {
        stage.advance(1.0 / 60);
        stage.settle(0.05);
    }
    stage.settle(0.5);
    const bool software = stage.window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    std::printf("home screen, %d library items, 390 x 844 at %sx (%s)\n", count, scale.constData(),
                software ? "software renderer" : "OpenGL renderer");
    std::printf("start to first frame: %.0f ms\n", firstFrame);
    std::printf("cells alive: %d, thumbnails asked: %d (of %d items)\n", cellsMade(stage.root.get()), images->requests, count);

    auto *grid = stage.root->findChild<QQuickItem *>(QStringLiteral("grid"));
    std::vector<double> scrolling;
    for (int step = 0; step < 120; ++step) {
        grid->setProperty("contentY", grid->property("contentY").toDouble() + 40);
        const std::optional<double> ms = timedFrame(stage.window);
        if (!ms) {
            std::fprintf(stderr, "scrolling: the window could not be grabbed at frame %d\n", step);
            return 1;
        }
        scrolling.push_back(*ms);
    }
    const Figures scroll = figures(scrolling);
    std::printf("scrolling 120 frames by 40 pt: p50 %.1f ms, p95 %.1f ms, worst %.1f ms; cells alive %d, thumbnails asked %d\n",
                scroll.p50, scroll.p95, scroll.worst, cellsMade(stage.root.get()), images->requests);

    grid->setProperty("contentY", 0);
    stage.settle(0.3);
    const std::optional<Figures> launch = animated(stage, "launch", [&] { stage.home->tap(stage.firstId(4)); });
    if (!launch)
        return 1;
    std::printf("one launch, 48 frames: p50 %.1f ms, p95 %.1f ms, worst %.1f ms\n", launch->p50, launch->p95, launch->worst);

    stage.advance(2.0);
    stage.settle(0.3);
    const std::optional<Figures> overlay = animated(stage, "overlay", [&] {
        const PortalProtocol::Header header{QUuid::createUuid(), QStringLiteral("Atardecer.jpg"), 4, 1.5};
        stage.rig.fromMac(PortalProtocol::Kind::header, *header.encode());
    });
    if (!overlay)
        return 1;
    std::printf("overlay entrance, 48 frames: p50 %.1f ms, p95 %.1f ms, worst %.1f ms\n", overlay->p50, overlay->p95, overlay->worst);
    std::printf("p95: scroll %.2f launch %.2f overlay %.2f\n", scroll.p95, launch->p95, overlay->p95);
    stagePtr.reset();
    delete images;
    return 0;
}

struct Run {
    QString label;
    double scroll = 0, launch = 0, overlay = 0;
    bool ok = false;
};

// Runs this program once more for one renderer, echoing what it prints but the log's lines.
Run runOne(const QString &label, QStringList command, const QStringList &environment)
{
    Run run{label};
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program = command.takeFirst();
    child.start(program, command);
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "%s: the run failed\n", qPrintable(label));
        return run;
    }
    static const QRegularExpression summary(QStringLiteral("^p95: scroll ([0-9.]+) launch ([0-9.]+) overlay ([0-9.]+)$"));
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("[Portal]")) || line.isEmpty())
            continue;
        if (const QRegularExpressionMatch m = summary.match(line); m.hasMatch()) {
            run.scroll = m.captured(1).toDouble();
            run.launch = m.captured(2).toDouble();
            run.overlay = m.captured(3).toDouble();
            run.ok = true;
            continue;
        }
        std::printf("  %s\n", qPrintable(line));
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--one") == 0)
        return measure(argc, argv);
    const QString self = QString::fromLocal8Bit(argv[0]);
    std::printf("software renderer, 3 pixels per point:\n");
    const Run software = runOne(QStringLiteral("software"), {self, QStringLiteral("--one")},
                                {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("QT_QUICK_BACKEND=software"),
                                 QStringLiteral("BENCH_SCALE=3")});
    std::printf("OpenGL on Xvfb (llvmpipe), 1 pixel per point:\n");
    const Run llvmpipe = runOne(QStringLiteral("llvmpipe"), {QStringLiteral(PORTAL_SCRIPTS_DIR "/on-xvfb.sh"), self, QStringLiteral("--one")},
                                {QStringLiteral("BENCH_SCALE=1"), QStringLiteral("QT_QUICK_BACKEND=")});
    if (!software.ok || !llvmpipe.ok)
        return 1;
    std::printf("\np95 frame time        software 3x   llvmpipe 1x\n");
    std::printf("idle scroll           %8.1f ms   %8.1f ms\n", software.scroll, llvmpipe.scroll);
    std::printf("launch                %8.1f ms   %8.1f ms (%.2f x scroll)\n", software.launch, llvmpipe.launch, llvmpipe.launch / llvmpipe.scroll);
    std::printf("overlay entrance      %8.1f ms   %8.1f ms (%.2f x scroll)\n", software.overlay, llvmpipe.overlay, llvmpipe.overlay / llvmpipe.scroll);
    std::printf("aims: software launch and entrance within 16 ms: %s; llvmpipe within 2 x scroll: %s\n",
                software.launch <= 16 && software.overlay <= 16 ? "met" : "not met",
                llvmpipe.launch <= 2 * llvmpipe.scroll && llvmpipe.overlay <= 2 * llvmpipe.scroll ? "met" : "not met");
    return 0;
}
