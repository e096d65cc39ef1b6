// The home screen with 10,000 library items at 390 x 844 points and 3 pixels per point: the time
// from start to the first frame, the cells and thumbnails that start makes, and frame times while
// the grid scrolls and during one launch. Frames are timed as a render with read-back
// (grabWindow), the same way for every phase; a grab that fails ends the run with an error, since
// a frame that was not drawn has no time to put among the others.
#include "HomeStage.h"
#include "PortalTheme.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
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

} // namespace

int main(int argc, char **argv)
{
    portal::test::isolateHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "3");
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
    if (!QTest::qWaitFor([&] { return firstFrame >= 0 && stage.home->items()->rowCount() == count; }, 20000)) {
        std::fprintf(stderr, "the screen never showed the library\n");
        return 1;
    }
    stage.settle(0.5);
    std::printf("home screen, %d library items, 390 x 844 at 3x (%s)\n", count, qPrintable(stage.window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software ? QStringLiteral("software renderer") : QStringLiteral("hardware renderer")));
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
    std::vector<double> launching;
    stage.home->tap(stage.firstId(4));
    for (int frame = 0; frame < 48; ++frame) { // 0.8 s at 60 frames a second
        stage.advance(1.0 / 60);
        const std::optional<double> ms = timedFrame(stage.window);
        if (!ms) {
            std::fprintf(stderr, "launch: the window could not be grabbed at frame %d\n", frame);
            return 1;
        }
        launching.push_back(*ms);
    }
    const Figures launch = figures(launching);
    std::printf("one launch, 48 frames: p50 %.1f ms, p95 %.1f ms, worst %.1f ms (aim: p95 within 16 ms)\n",
                launch.p50, launch.p95, launch.worst);
    stagePtr.reset();
    delete images;
    return 0;
}
