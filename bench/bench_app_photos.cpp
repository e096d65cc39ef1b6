// SPDX-License-Identifier: GPL-3.0-or-later
// Many small files: 300 photos of about 170 kB, next to the floor the disk sets for keeping files
// durably (write, fdatasync, rename, folder fsync), measured in the same run on the same folder.
// The computer to the phone: the real companion sends them all at once to the real application
// with its window (and, for comparison, to the same client in this process with no window). The
// phone to the computer: the client throws them one after another. Every file must arrive whole,
// byte for byte.
//
// Runs where discovery works and a display is up: run-in-netns.sh on-xvfb.sh bench_app_photos
// [--cores N] [count] (scripts/bench.sh does).
#include "AppScene.h"
#include "ByteSource.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QSet>
#include <QTextStream>

#include <cstdio>

#include <fcntl.h>

namespace {

using namespace portal::bench;

// A photo-like JPEG, different for every index: smooth colour fields with grain, so it neither
// compresses to nothing nor is pure noise. About 170 kB at this size and quality.
QByteArray photo(int index)
{
    QImage image(1280, 960, QImage::Format_RGB32);
    QRandomGenerator grain(quint32(index) * 2654435761u + 1);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(grain.bounded(24));
            line[x] = qRgb((x / 5 + index * 7 + noise) & 0xff, (y / 4 + noise) & 0xff, ((x + y) / 9 + index * 3) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Files a second the disk keeps durably in this folder, each as the receivers keep one: written
// to a hidden name, fdatasync, renamed into place, the folder fsynced. The files are removed after.
std::optional<double> durableFloor(const QString &folder, const QList<QByteArray> &contents)
{
    QDir().mkpath(folder);
    const QByteArray dir = QFile::encodeName(folder);
    const int folderFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return std::nullopt;
    QStringList kept;
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    for (int i = 0; i < contents.size() && ok; ++i) {
        const QByteArray partial = dir + "/.floor-" + QByteArray::number(i);
        const QByteArray final = dir + "/floor-" + QByteArray::number(i) + ".jpg";
        const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = fd >= 0 && ::write(fd, contents[i].constData(), size_t(contents[i].size())) == contents[i].size()
             && ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        ok = ok && ::rename(partial.constData(), final.constData()) == 0 && ::fsync(folderFd) == 0;
        kept << QFile::decodeName(final);
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    ::close(folderFd);
    for (const QString &path : kept)
        QFile::remove(path);
    if (!ok)
        return std::nullopt;
    return double(contents.size()) / seconds;
}

// How many of the photos are under root, whole (by content; kept names may differ), hidden
// files aside.
int intactUnder(const QString &root, const QSet<QByteArray> &wanted)
{
    QSet<QByteArray> found;
    QDirIterator files(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray hash = digest(file.readAll());
            if (wanted.contains(hash))
                found.insert(hash);
        }
    }
    return int(found.size());
}

// Waits until `count` lines match `done` (or one matches `failed`): the seconds from the first
// line matching `from`, or nullopt.
std::optional<double> timeLines(portal::test::CompanionProcess &companion, const QString &from, const QString &done,
                                const QString &failed, int count, QString *error, int timeoutMs = 300000)
{
    const QRegularExpression start(from, QRegularExpression::MultilineOption);
    const QRegularExpression end(done, QRegularExpression::MultilineOption);
    const QRegularExpression bad(failed, QRegularExpression::MultilineOption);
    QElapsedTimer clock;
    std::optional<double> seconds;
    QEventLoop loop;
    const auto check = [&] {
        const QString output = companion.output();
        if (!clock.isValid() && start.match(output).hasMatch())
            clock.start();
        if (const auto wrong = bad.match(output); wrong.hasMatch()) {
            *error = wrong.captured(0);
            loop.quit();
            return;
        }
        int matched = 0;
        for (auto it = end.globalMatch(output); it.hasNext(); it.next())
            ++matched;
        if (clock.isValid() && matched >= count) {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
    };
    QObject::connect(&companion.process(), &QProcess::readyReadStandardOutput, &loop, check, Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check();
    if (!seconds && error->isEmpty())
        loop.exec();
    if (!seconds && error->isEmpty())
        *error = QStringLiteral("timed out: %1").arg(companion.output().right(300));
    return seconds;
}

struct Run {
    std::optional<double> perSecond;
    int intact = 0;
    QString error;
};

const QString toPhoneStart = QStringLiteral("^Sending photo-"), toPhoneDone = QStringLiteral("^Phone kept photo-");
const QString toPhoneFailed = QStringLiteral("^(Phone refused|Failed to send|Cannot send) .*$");

void sendAll(portal::test::CompanionProcess &companion, const QStringList &paths)
{
    QByteArray lines;
    for (const QString &path : paths)
        lines += "send " + path.toUtf8() + '\n';
    companion.write(lines);
}

Run toPhoneWindowed(const QString &base, const QStringList &paths, const QSet<QByteArray> &wanted)
{
    Scene scene(base, true);
    if (!scene.error.isEmpty())
        return {std::nullopt, 0, scene.error};
    const QString home = scene.work.filePath(QStringLiteral("home"));
    Windowed phone(home);
    if (phone.window.isEmpty())
        return {std::nullopt, 0, QStringLiteral("no window")};
    if (!scene.connected())
        return {std::nullopt, 0, scene.error};
    QTest::qWait(500);
    sendAll(*scene.companion, paths);
    Run run;
    const auto seconds = timeLines(*scene.companion, toPhoneStart, toPhoneDone, toPhoneFailed, int(paths.size()), &run.error);
    if (seconds)
        run.perSecond = double(paths.size()) / *seconds;
    run.intact = intactUnder(home, wanted);
    return run;
}

Run toPhoneHeadless(const QString &base, const QStringList &paths, const QSet<QByteArray> &wanted)
{
    Scene scene(base, false);
    if (!scene.error.isEmpty())
        return {std::nullopt, 0, scene.error};
    Headless phone(scene.work, scene.companion->port());
    if (!scene.connected())
        return {std::nullopt, 0, scene.error};
    sendAll(*scene.companion, paths);
    Run run;
    const auto seconds = timeLines(*scene.companion, toPhoneStart, toPhoneDone, toPhoneFailed, int(paths.size()), &run.error);
    if (seconds)
        run.perSecond = double(paths.size()) / *seconds;
    run.intact = intactUnder(scene.work.filePath(QStringLiteral("Pictures")), wanted);
    return run;
}

// The phone throws every photo, one after another as each send is accepted, to the companion's
// inbox folder.
Run fromPhone(const QString &base, const QStringList &paths, const QSet<QByteArray> &wanted)
{
    Scene scene(base, false);
    if (!scene.error.isEmpty())
        return {std::nullopt, 0, scene.error};
    Headless phone(scene.work, scene.companion->port());
    if (!scene.connected())
        return {std::nullopt, 0, scene.error};
    QElapsedTimer clock;
    clock.start();
    Run run;
    const auto sending = [&]() -> QCoro::Task<> {
        for (const QString &path : paths) {
            QString error;
            auto bytes = portal::files::ByteSource::open(path, &error);
            if (!bytes) {
                run.error = error;
                co_return;
            }
            const auto sent = co_await phone.client->send(std::move(*bytes), QFileInfo(path).fileName(), 4.0 / 3.0, {});
            if (!sent) {
                run.error = QStringLiteral("the companion did not keep %1").arg(path);
                co_return;
            }
        }
    };
    QCoro::waitFor(sending());
    if (run.error.isEmpty())
        run.perSecond = double(paths.size()) / (double(clock.nsecsElapsed()) / 1e9);
    run.intact = intactUnder(scene.work.filePath(QStringLiteral("inbox")), wanted);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    int cores = 0;
    int count = 300;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--cores" && i + 1 < argc)
            cores = QByteArray(argv[++i]).toInt();
        else
            count = QByteArray(argv[i]).toInt();
    }
    if (cores > 0 && !keepToCores(cores)) {
        fprintf(stderr, "bench_app_photos: cannot keep to %d cores\n", cores);
        return 2;
    }
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    const QString base = qEnvironmentVariable("BENCH_RECEIVE_BASE", QDir::tempPath());
    if (qEnvironmentVariableIsEmpty("PORTAL_APP"))
        qputenv("PORTAL_APP", PORTAL_APP_PATH);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        out << "bench_app_photos: needs PORTAL_APP and a display (run-in-netns.sh on-xvfb.sh)" << Qt::endl;
        return 2;
    }

    QTemporaryDir files(base + QStringLiteral("/tarvok-bench-photos-XXXXXX"));
    QList<QByteArray> contents;
    QStringList paths;
    QSet<QByteArray> wanted;
    qint64 total = 0;
    for (int i = 0; i < count; ++i) {
        contents << photo(i);
        const QString path = files.filePath(QStringLiteral("photo-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents.last()) != contents.last().size()) {
            out << "bench_app_photos: cannot write the photos in " << base << Qt::endl;
            return 1;
        }
        wanted.insert(digest(contents.last()));
        total += contents.last().size();
    }
    out << QStringLiteral("%1 photos, %2 kB each on average, on %3 cores\n")
               .arg(count)
               .arg(double(total) / count / 1000.0, 0, 'f', 0)
               .arg(cores > 0 ? QString::number(cores) : QStringLiteral("all"));
    out.flush();

    bool ok = true;
    const auto report = [&](const QString &what, const Run &run, std::optional<double> floor) {
        if (!run.perSecond || run.intact != count) {
            out << what << QStringLiteral(": failed (%1 of %2 intact): %3\n").arg(run.intact).arg(count).arg(run.error);
            ok = false;
        } else {
            out << what << QStringLiteral(": %1 photos/s, all %2 intact").arg(*run.perSecond, 0, 'f', 0).arg(count);
            if (floor)
                out << QStringLiteral("; durable-write floor %1 files/s; ratio %2").arg(*floor, 0, 'f', 0).arg(*run.perSecond / *floor, 0, 'f', 2);
            out << '\n';
        }
        out.flush();
    };

    // The floor on the folder the photos land in (the same file system as every run's).
    const QString floorFolder = base + QStringLiteral("/tarvok-bench-floor-%1").arg(QCoreApplication::applicationPid());
    const auto floor = durableFloor(floorFolder, contents);
    QDir(floorFolder).removeRecursively();
    report(QStringLiteral("computer to phone, the application with its window"), toPhoneWindowed(base, paths, wanted), floor);
    report(QStringLiteral("computer to phone, no window"), toPhoneHeadless(base, paths, wanted), floor);
    report(QStringLiteral("phone to computer, one after another"), fromPhone(base, paths, wanted), floor);
    return ok ? 0 : 1;
}
