// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Transfer thumbnails of 12-megapixel photos: portalThumbnail in process, next to vipsthumbnail and
// ImageMagick's convert -thumbnail on the same files in the same run. Prints figures; asserts
// nothing. Usage: bench_thumbnail [images in the batch, default 20]. The three are measured in
// interleaved rounds and the best round of each is printed.
#include "OffMain.h"
#include "PortalThumbnail.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr int width = 4000;
constexpr int height = 3000;
constexpr int maxSide = 512;

// Sky-to-ground gradients, soft shapes and sensor-like grain, so the JPEG carries about as much
// detail as a camera's.
QImage photoLike()
{
    // The fixed seed makes every run draw the same picture, so figures from separate runs are for
    // the same input.
    QRandomGenerator random(20240105);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0.0, QColor(70, 120, 200));
    sky.setColorAt(0.55, QColor(200, 210, 220));
    // The stops at 0.55 and 0.56 lie only 30 of the 3000 rows apart, which gives a sharp horizon
    // instead of another slow gradient.
    sky.setColorAt(0.56, QColor(90, 110, 60));
    sky.setColorAt(1.0, QColor(40, 50, 30));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 400; ++i) {
        const QColor colour(random.bounded(256), random.bounded(256), random.bounded(256), 40 + random.bounded(160));
        QRadialGradient blob(random.bounded(width), random.bounded(height), 20 + random.bounded(400));
        blob.setColorAt(0.0, colour);
        // The rim keeps the blob's own colour and only its alpha falls to 0, so it fades out
        // without darkening towards the edge.
        blob.setColorAt(1.0, QColor(colour.red(), colour.green(), colour.blue(), 0));
        painter.setBrush(blob);
        painter.drawEllipse(blob.center(), blob.radius(), blob.radius() * (0.5 + random.generateDouble()));
    }
    // Painting has to be over before the loop below writes to the pixels directly through
    // scanLine.
    painter.end();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Ranges from -12 to 12, and one value shifts all three channels, so the grain changes
            // brightness rather than hue. The clamp matters because qRgb keeps only the low 8
            // bits: 250 + 12 = 262 would wrap round to 6.
            const int grain = int(random.bounded(25u)) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + grain, 255), qBound(0, qGreen(p) + grain, 255),
                           qBound(0, qBlue(p) + grain, 255));
        }
    }
    return image;
}

// One row of the comparison. The images field must equal the number of files one call of batch
// handles, since the time is divided by it; best stays negative until a round has succeeded.
struct Method {
    QString name;
    int images = 0;
    std::function<bool()> batch;
    double best = -1;
    bool failed = false;
};

// Times one call of batch and shares it out over count images: 500 ms for 20 images gives 25. A
// batch that reports failure yields -1, which the round loop tells apart from a time.
double millisecondsPer(int count, const std::function<bool()> &batch)
{
    QElapsedTimer timer;
    timer.start();
    if (!batch())
        return -1;
    return double(timer.nsecsElapsed()) / 1e6 / count;
}

// Blocks without a time limit until the program ends. A program that cannot start, crashes or
// exits with a nonzero code gives false; its error output goes straight to this process's stderr.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Finds a program on the PATH and accepts it only if the first line it prints for its version
// contains mustSay, so an unrelated program with a common name such as convert is not measured.
std::optional<QString> tool(const QString &name, const QString &versionArgument, const QString &mustSay)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(path, {versionArgument});
    process.waitForFinished(-1);
    const QString version = QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    if (!version.contains(mustSay))
        return std::nullopt;
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QGuiApplication is constructed, so this must come first.
    // It lets the bench run without a display, and a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    // Text that is not a number converts to 0 and is raised to 1, so the divisions by count and
    // files.first() below always have an image to work with.
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;

    QTemporaryDir dir;
    // Encoded once and written out under each name, so every file costs the same to decode. The
    // heading printed below repeats the quality 92 as text; change both together.
    const QByteArray original = [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        photoLike().save(&buffer, "JPEG", 92);
        return bytes;
    }();
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("photo-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(original) != original.size())
            return 1;
        files.append(path);
    }
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    const QString outDir = dir.filePath(QStringLiteral("out"));

    out << QStringLiteral("transfer thumbnail of a %1 x %2 JPEG (%3 MB, quality 92) to %4 px, %5 images per batch, "
                          "%6 cores\n")
               .arg(width).arg(height).arg(double(original.size()) / 1e6, 0, 'f', 1).arg(maxSide).arg(count)
               .arg(QThread::idealThreadCount());
    out.flush();

    // Each method once per round, the rounds interleaved; the best round counts, so a burst of
    // other work on the machine does not decide the comparison.
    constexpr int rounds = 3;
    // The order matters: the ratios at the end pick the first, second and fourth entries by index,
    // so a method inserted before vipsthumbnail shifts them.
    std::vector<Method> methods;
    qint64 thumbnailBytes = 0;
    methods.push_back({QStringLiteral("portalThumbnail, one after another"), count, [&] {
        // Reset on each call, so after the rounds it holds the total of the last batch and not of
        // all of them.
        thumbnailBytes = 0;
        for (const QString &file : files) {
            const QByteArray jpeg = portalThumbnailFromFile(file, maxSide);
            if (jpeg.isEmpty())
                return false;
            thumbnailBytes += jpeg.size();
        }
        return true;
    }});
    // As the documents list makes pictures: every file handed to the thread pool at once.
    methods.push_back({QStringLiteral("portalThumbnail, batch on the thread pool"), count, [&] {
        QList<QFuture<QByteArray>> pending;
        for (const QString &file : files)
            pending.append(portal::offMain([file] { return portalThumbnailFromFile(file, maxSide); }));
        // result() blocks and stands before the && so that every future is waited for even after
        // one failed; work left running would spill into the next method's time.
        bool ok = true;
        for (QFuture<QByteArray> &thumbnail : pending)
            ok = !thumbnail.result().isEmpty() && ok;
        return ok;
    }});
    // The methods using this handle at most five files: 20 asked for gives 5, 3 gives 3. Their
    // times are divided by this number, so they still compare per image.
    const int fewer = std::min(count, 5);
    methods.push_back({QStringLiteral("full decode, then portalThumbnail(QImage)"), fewer, [&] {
        for (int i = 0; i < fewer; ++i) {
            if (portalThumbnail(QImage(files.at(i)), maxSide).isEmpty())
                return false;
        }
        return true;
    }});
    const auto vipsthumbnail = tool(QStringLiteral("vipsthumbnail"), QStringLiteral("--vips-version"),
                                    QStringLiteral("libvips"));
    if (vipsthumbnail) {
        // The %s is left for vipsthumbnail itself, which puts the input's base name there; the
        // bracketed part sets JPEG quality 70, the same as convert gets.
        const QString target = QDir(outDir).filePath(QStringLiteral("%s-vips.jpg[Q=70]"));
        // Captures by value because target goes out of scope with this block, long before the
        // rounds call the lambda.
        methods.push_back({QStringLiteral("vipsthumbnail, one process for the batch"), count, [=] {
            return run(*vipsthumbnail, QStringList{QStringLiteral("-s"), QString::number(maxSide),
                                                   QStringLiteral("-o"), target} + files);
        }});
    }
    const auto convert = tool(QStringLiteral("convert"), QStringLiteral("-version"), QStringLiteral("ImageMagick"));
    if (convert) {
        methods.push_back({QStringLiteral("convert -thumbnail, one process per image"), fewer, [=] {
            for (int i = 0; i < fewer; ++i) {
                const QString file = files.at(i);
                // Both %1 become 512, and ImageMagick fits the picture inside that box keeping its
                // proportions: 4000 x 3000 becomes 512 x 384.
                if (!run(*convert, {file, QStringLiteral("-thumbnail"), QStringLiteral("%1x%1").arg(maxSide),
                                    QStringLiteral("-quality"), QStringLiteral("70"),
                                    QDir(outDir).filePath(QFileInfo(file).baseName() + QStringLiteral("-im.jpg"))}))
                    return false;
            }
            return true;
        }});
    }

    // Warm-up: plugin and library loading, the page cache.
    portalThumbnailFromFile(files.first(), maxSide);
    if (vipsthumbnail)
        run(*vipsthumbnail, {QStringLiteral("-s"), QString::number(maxSide), QStringLiteral("-o"),
                             QDir(outDir).filePath(QStringLiteral("%s-warm.jpg")), files.first()});
    for (int round = 0; round < rounds; ++round) {
        for (Method &method : methods) {
            const double ms = millisecondsPer(method.images, method.batch);
            // One failed round marks the method as failed for good, even if other rounds gave a
            // time.
            if (ms < 0)
                method.failed = true;
            else if (method.best < 0 || ms < method.best)
                method.best = ms;
        }
    }

    out << QStringLiteral("best of %1 rounds, milliseconds per image:\n").arg(rounds);
    for (const Method &method : methods) {
        out << QStringLiteral("  %1 ").arg(method.name + QLatin1Char(':'), -44)
            << (method.failed ? QStringLiteral("failed") : QStringLiteral("%1").arg(method.best, 6, 'f', 1))
            << QLatin1Char('\n');
    }
    if (!vipsthumbnail)
        out << QStringLiteral("  vipsthumbnail: not installed (libvips-tools)\n");
    if (!convert)
        out << QStringLiteral("  convert -thumbnail: ImageMagick not installed\n");
    out << QStringLiteral("  thumbnail size: %1 KB\n").arg(double(thumbnailBytes) / count / 1e3, 0, 'f', 1);
    // Guards the divisions below. Index 3 is vipsthumbnail only when that tool was found, so its
    // presence has to be tested before usable(3); otherwise the index would be convert's or past
    // the end.
    const auto usable = [&](std::size_t i) { return !methods[i].failed && methods[i].best > 0; };
    // Below 1 means portalThumbnail is faster: 12 ms against 30 ms prints 0.40.
    if (vipsthumbnail && usable(0) && usable(1) && usable(3))
        out << QStringLiteral("  portalThumbnail / vipsthumbnail: %1 one after another, %2 as a pooled batch "
                              "(aim: at most 0.5)\n")
                   .arg(methods[0].best / methods[3].best, 0, 'f', 2)
                   .arg(methods[1].best / methods[3].best, 0, 'f', 2);
    return 0;
}
