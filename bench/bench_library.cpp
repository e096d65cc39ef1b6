// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The photo library at scale: listing a generated library of small pictures with EXIF dates on a
// first launch (every file read) and on relaunches (the index), and the thumbnails for one
// screenful of grid cells, from those small pictures and from camera-size ones: made from the
// originals with an empty thumbnail cache, then on a relaunch from the entries the first made.
// Usage: bench_library [pictures, default 10000]
#include "PhotoFixtures.h"
#include "PhotoLibrary.h"
#include "PhotoStore.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int screenful = 24; // cells of one screen of the grid
constexpr double cellPoints = 120.0;

QByteArray encodeJpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

QByteArray withDate(const QByteArray &jpeg, const QDateTime &taken)
{
    return fixtures::withExif(jpeg, {taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")), {}, 0});
}

QImage picture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 180, 220));
    gradient.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    // Some detail, so the encoder has real work and the decoder real data.
    QRandomGenerator random(quint32(seed + 1));
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QColor::fromRgb(random.generate() | 0xFF000000));
        const int x = int(random.bounded(width)), y = int(random.bounded(height));
        painter.drawLine(x, y, x + int(random.bounded(width / 4 + 1)), y + int(random.bounded(height / 4 + 1)));
    }
    return image;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Pictures in month folders, one every three hours from 2015 on.
void generate(const QString &root, int count, QSize size)
{
    const QByteArray base = encodeJpeg(picture(size.width(), size.height(), 7));
    const QDateTime start(QDate(2015, 1, 1), QTime(8, 0));
    for (int i = 0; i < count; ++i) {
        const QDateTime taken = start.addSecs(qint64(i) * 3 * 3600);
        const QString folder = QDir(root).filePath(taken.toString(QStringLiteral("yyyy-MM")));
        QDir().mkpath(folder);
        writeFile(QDir(folder).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'))), withDate(base, taken));
    }
}

struct Launch {
    double seconds = 0;
    qsizetype items = 0;
};

// One launch as the application makes it: a new store over the same folders and index, and the
// library reading the authorisation and listing; timed until the assets are in the model.
Launch launch(const QString &root, const QString &settings, const QString &index,
              std::unique_ptr<portal::FolderPhotoStore> &store, std::unique_ptr<PhotoLibrary> &library)
{
    library.reset();
    store.reset();
    QElapsedTimer timer;
    timer.start();
    store = std::make_unique<portal::FolderPhotoStore>(root, settings, index);
    QEventLoop loop;
    library = std::make_unique<PhotoLibrary>(*store);
    QObject::connect(library.get(), &PhotoLibrary::assetsChanged, &loop, &QEventLoop::quit);
    if (library->assets().isEmpty())
        loop.exec();
    return {timer.nsecsElapsed() / 1e9, library->assets().size()};
}

// CPU seconds of the whole process (every thread), next to the wall clock: on a busy machine the
// wall time mostly tells how long the decoders waited for a core.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double lastCpuSeconds = 0;

double screenfulOfThumbnails(PhotoLibrary &library)
{
    const double cpuStart = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    const int wanted = int(std::min<qsizetype>(screenful, library.assets().size()));
    QObject::connect(&library, &PhotoLibrary::thumbsChanged, &loop, [&] {
        if (library.thumbs().size() >= wanted)
            loop.quit();
    });
    for (int i = 0; i < wanted; ++i)
        library.loadThumb(library.assets().at(i), cellPoints);
    if (library.thumbs().size() < wanted)
        loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    lastCpuSeconds = processCpuSeconds() - cpuStart;
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Everything per-user (the log, settings, caches) goes to a throwaway home.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral(".cache"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral(".local/share"))));
    qunsetenv("XDG_DOCUMENTS_DIR");
    qunsetenv("XDG_PICTURES_DIR");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10000;

    const QString root = home.filePath(QStringLiteral("Pictures"));
    const QString settings = home.filePath(QStringLiteral("photos.ini"));
    const QString index = home.filePath(QStringLiteral("cache/photo-index.bin"));
    QDir().mkpath(root);
    {
        QSettings granted(settings, QSettings::IniFormat);
        granted.setValue(QStringLiteral("authorization"), int(portal::PhotoStore::Status::authorized));
    }

    QElapsedTimer timer;
    timer.start();
    generate(root, count, QSize(160, 120));
    std::printf("library: %d pictures of 160 x 120 with EXIF dates, generated in %.2f s (files in the page cache)\n",
                count, timer.nsecsElapsed() / 1e9);

    std::unique_ptr<portal::FolderPhotoStore> store;
    std::unique_ptr<PhotoLibrary> library;
    const Launch first = launch(root, settings, index, store, library);
    std::printf("first launch (every file read, index written): %lld items in %.3f s\n",
                static_cast<long long>(first.items), first.seconds);

    std::vector<double> relaunches;
    qsizetype listed = 0;
    for (int i = 0; i < 5; ++i) {
        const Launch again = launch(root, settings, index, store, library);
        relaunches.push_back(again.seconds);
        listed = again.items;
    }
    // The floor: a bare walk of the same folders that stats every entry and prints its size, time
    // and path, with the page cache as warm as for the relaunches.
    std::vector<double> walks;
    for (int i = 0; i < 5; ++i) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer walk;
        walk.start();
        find.start(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")});
        if (!find.waitForFinished(60000) || find.exitCode() != 0) {
            std::fprintf(stderr, "find could not walk %s\n", qPrintable(root));
            return 1;
        }
        walks.push_back(walk.nsecsElapsed() / 1e9);
    }
    std::printf("relaunch (index): %lld items, median of 5 %.3f s (fastest %.3f s, slowest %.3f s; aim < 0.3 s)\n",
                static_cast<long long>(listed), median(relaunches),
                *std::min_element(relaunches.begin(), relaunches.end()),
                *std::max_element(relaunches.begin(), relaunches.end()));
    std::printf("bare stat walk of the same folders (find -printf), median of 5: %.3f s; relaunch / walk %.2f x (aim within 2 x)\n",
                median(walks), median(relaunches) / median(walks));

    // A hundred files touched since the last launch are read again, the rest come from the index.
    const QDateTime later = QDateTime::currentDateTime().addSecs(-3600);
    int touched = 0;
    for (const PortalAsset &asset : library->assets()) {
        if (touched == 100)
            break;
        QFile file(store->localFile(asset.localIdentifier));
        if (file.open(QIODevice::ReadWrite) && file.setFileTime(later, QFileDevice::FileModificationTime))
            ++touched;
    }
    const Launch refreshed = launch(root, settings, index, store, library);
    std::printf("relaunch with %d files changed: %lld items in %.3f s\n", touched,
                static_cast<long long>(refreshed.items), refreshed.seconds);

    // Cold: the thumbnail cache is empty (the home is new), the originals are in the page cache.
    const QString thumbnails = home.filePath(QStringLiteral(".cache/thumbnails"));
    const double small = screenfulOfThumbnails(*library);
    launch(root, settings, index, store, library);
    const double smallCached = screenfulOfThumbnails(*library);
    std::printf("thumbnails for one screenful (%d cells of %.0f points) from 160 x 120 pictures: %.3f s cold, "
                "%.3f s from the thumbnail cache on a relaunch\n",
                screenful, cellPoints, small, smallCached);

    // The same screenful from camera-size pictures.
    const QString cameraRoot = home.filePath(QStringLiteral("Camera"));
    QDir().mkpath(cameraRoot);
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    for (int i = 0; i < screenful; ++i)
        writeFile(QDir(cameraRoot).filePath(QStringLiteral("IMG_%1.JPG").arg(i)),
                  withDate(encodeJpeg(picture(4032, 3024, i)), start.addSecs(i * 60)));
    const QString cameraIndex = home.filePath(QStringLiteral("cache/camera-index.bin"));
    const Launch camera = launch(cameraRoot, settings, cameraIndex, store, library);
    const double large = screenfulOfThumbnails(*library);
    const double largeCpu = lastCpuSeconds;
    // A relaunch: a new store and library, so nothing made before is held in memory; the
    // entries written by the first screenful answer instead of the originals.
    std::vector<double> cached;
    std::vector<double> cachedCpu;
    for (int i = 0; i < 5; ++i) {
        launch(cameraRoot, settings, cameraIndex, store, library);
        cached.push_back(screenfulOfThumbnails(*library));
        cachedCpu.push_back(lastCpuSeconds);
    }
    const qsizetype entries = QDir(thumbnails + QStringLiteral("/large")).entryList(QDir::Files).size() +
                              QDir(thumbnails + QStringLiteral("/normal")).entryList(QDir::Files).size() +
                              QDir(thumbnails + QStringLiteral("/x-large")).entryList(QDir::Files).size();
    std::printf("thumbnails for one screenful (%d cells of %.0f points) from 4032 x 3024 JPEGs "
                "(listing them first: %.3f s):\n"
                "  cold (empty thumbnail cache): %.1f ms (%.1f ms of CPU)\n"
                "  cached (relaunch, %lld entries in the cache): median of 5 %.1f ms (fastest %.1f, slowest %.1f; "
                "aim < 30 ms; median %.1f ms of CPU); cold / cached %.1f x\n",
                screenful, cellPoints, camera.seconds, large * 1e3, largeCpu * 1e3, static_cast<long long>(entries),
                median(cached) * 1e3, *std::min_element(cached.begin(), cached.end()) * 1e3,
                *std::max_element(cached.begin(), cached.end()) * 1e3, median(cachedCpu) * 1e3,
                large / median(cached));
    library.reset();
    store.reset();
    return 0;
}
