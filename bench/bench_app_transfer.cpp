// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Transfers with the screen on: the real tarvok-portal with its window on an X display, next to
// the same client in this process with no window, each moving the same file to or from a real
// companion, in one run. Receiving, the incoming overlay animates for the whole transfer;
// sending, the file is thrown with real input and the portal animates. Both are timed from the
// companion's own lines (its first line about the file to the last), so the two columns count
// the same thing.
//
// Runs where discovery works and a display is up: run-in-netns.sh on-xvfb.sh bench_app_transfer
// [--cores N] [MiB] (scripts/bench.sh does). With --cores the whole run (this process, the
// application and the companion) is held to N of the machine's cores, as on a small phone. A grab
// of the window mid-transfer is kept beside the figures, and the application's CPU time and
// anonymous memory while it receives beside the cipher's own speed here.
#include "AppScene.h"
#include "ByteSource.h"
#include "PatternFile.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QEventLoop>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace {

using namespace portal::bench;

const QString receiving = QStringLiteral("^Sending viaje\\.mp4 "), received = QStringLiteral("^Phone kept viaje\\.mp4");
const QString sending = QStringLiteral("^Receiving viaje\\.bin "), sent = QStringLiteral("^Saved viaje\\.bin as ");

Figures receiveHeadless(const QString &base, const QString &source)
{
    Scene scene(base, false);
    if (!scene.error.isEmpty())
        return scene.failed();
    Headless phone(scene.work, scene.companion->port());
    if (!scene.connected())
        return scene.failed();
    scene.companion->write("send " + source.toUtf8() + '\n');
    return {timeBetween(*scene.companion, receiving, received), {}};
}

Figures receiveWindowed(const QString &base, const QString &source, const QString &shots)
{
    Scene scene(base, true);
    if (!scene.error.isEmpty())
        return scene.failed();
    Windowed phone(scene.work.filePath(QStringLiteral("home")));
    if (phone.window.isEmpty())
        return {std::nullopt, QStringLiteral("no window")};
    if (!scene.connected())
        return scene.failed();
    QTest::qWait(500);
    const qint64 pid = phone.app.processId();
    MemoryWatch memory(pid);
    const double cpuBefore = cpuSeconds(pid);
    scene.companion->write("send " + source.toUtf8() + '\n');
    Figures figures{timeBetween(*scene.companion, receiving, received, [&] { phone.grab(shots + QStringLiteral("/receiving.png")); }), {}};
    figures.cpu = cpuBefore < 0 ? -1 : cpuSeconds(pid) - cpuBefore;
    figures.rssGrowthKiB = memory.growth();
    return figures;
}

Figures sendHeadless(const QString &base, const QString &source)
{
    Scene scene(base, false);
    if (!scene.error.isEmpty())
        return scene.failed();
    Headless phone(scene.work, scene.companion->port());
    if (!scene.connected())
        return scene.failed();
    QString error;
    auto bytes = portal::files::ByteSource::open(source, &error);
    if (!bytes)
        return {std::nullopt, error};
    auto sendingTask = phone.client->send(std::move(*bytes), QFileInfo(source).fileName(), 1.0, {});
    const Figures figures{timeBetween(*scene.companion, sending, sent), {}, -1, -1};
    (void)QCoro::waitFor(std::move(sendingTask));
    return figures;
}

Figures sendWindowed(const QString &base, const QString &source, const QString &shots)
{
    Scene scene(base, true);
    if (!scene.error.isEmpty())
        return scene.failed();
    // The file as the one document the application lists besides its log, a hard link where it
    // keeps them (the same file system).
    const QString documents = scene.work.filePath(QStringLiteral("home/Documents/Tarvok Portal"));
    QDir().mkpath(documents);
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(documents + QStringLiteral("/viaje.bin")).constData()) != 0)
        return {std::nullopt, QStringLiteral("cannot place the document")};
    Windowed phone(scene.work.filePath(QStringLiteral("home")));
    if (phone.window.isEmpty())
        return {std::nullopt, QStringLiteral("no window")};
    if (!scene.connected())
        return scene.failed();
    // Documentos, then a real throw of its third cell (the add cell, then the newest first: the
    // log, written all the time, and the file).
    phone.at(290, 76);
    phone.xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(800);
    phone.at(324, 200);
    phone.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    QTest::qWait(450);
    for (int step = 1; step <= 8; ++step) {
        phone.at(324 - 30 * step, 200);
        QTest::qWait(16);
    }
    const qint64 pid = phone.app.processId();
    MemoryWatch memory(pid);
    phone.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    Figures figures{timeBetween(*scene.companion, sending, sent, [&] { phone.grab(shots + QStringLiteral("/sending.png")); }), {}};
    figures.rssGrowthKiB = memory.growth();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything starts a thread, so all of them (and every child) keep to the cores.
    int cores = 0;
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--cores" && i + 1 < argc)
            cores = QByteArray(argv[++i]).toInt();
        else
            arguments << QByteArray(argv[i]);
    }
    if (cores > 0 && !keepToCores(cores)) {
        fprintf(stderr, "bench_app_transfer: cannot keep to %d cores\n", cores);
        return 2;
    }
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    const qint64 size = (arguments.isEmpty() ? 1024 : arguments.first().toLongLong()) << 20;
    const QString base = qEnvironmentVariable("BENCH_RECEIVE_BASE", QDir::tempPath());
    if (qEnvironmentVariableIsEmpty("PORTAL_APP"))
        qputenv("PORTAL_APP", PORTAL_APP_PATH);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        out << "bench_app_transfer: needs PORTAL_APP and a display (run-in-netns.sh on-xvfb.sh)" << Qt::endl;
        return 2;
    }
    QTemporaryDir files(base + QStringLiteral("/tarvok-bench-files-XXXXXX"));
    const QString video = files.filePath(QStringLiteral("viaje.mp4"));
    const QString document = files.filePath(QStringLiteral("viaje.bin"));
    if (!portal::test::writePatternFile(video, size) || !QFile::copy(video, document)) {
        out << "bench_app_transfer: cannot write the files in " << base << Qt::endl;
        return 1;
    }
    const QString shots = qEnvironmentVariable("BENCH_SHOTS", QDir::currentPath());
    QDir().mkpath(shots);

    bool ok = true;
    QStringList ratios;
    const auto report = [&](const char *what, const Figures &windowless, const Figures &windowed) {
        if (!windowless.seconds || !windowed.seconds) {
            out << what << ": failed: " << (windowless.seconds ? windowed.error : windowless.error) << Qt::endl;
            ratios << QStringLiteral("%1 failed").arg(QString::fromLatin1(what));
            ok = false;
            return;
        }
        const double a = double(size) / 1e6 / *windowless.seconds;
        const double b = double(size) / 1e6 / *windowed.seconds;
        out << QStringLiteral("%1 %2 MiB: no window %3 s = %4 MB/s; the application with its window %5 s = %6 MB/s; ratio %7\n")
                   .arg(QString::fromLatin1(what))
                   .arg(size >> 20)
                   .arg(*windowless.seconds, 0, 'f', 2)
                   .arg(a, 0, 'f', 0)
                   .arg(*windowed.seconds, 0, 'f', 2)
                   .arg(b, 0, 'f', 0)
                   .arg(b / a, 0, 'f', 2);
        ratios << QStringLiteral("%1 %2").arg(QString::fromLatin1(what)).arg(b / a, 0, 'f', 2);
        if (windowed.rssGrowthKiB >= 0)
            out << QStringLiteral("%1: the application's RssAnon rose %2 MiB\n").arg(QString::fromLatin1(what)).arg(double(windowed.rssGrowthKiB) / 1024.0, 0, 'f', 1);
        if (windowed.cpu >= 0) {
            const auto cipher = opensslSecondsPerGiB();
            out << QStringLiteral("%1: the application used %2 CPU s per GiB; openssl speed -evp aes-128-gcm takes %3 s per GiB\n")
                       .arg(QString::fromLatin1(what))
                       .arg(windowed.cpu / (double(size) / double(1 << 30)), 0, 'f', 2)
                       .arg(cipher ? QString::number(*cipher, 'f', 2) : QStringLiteral("?"));
        }
        out.flush();
    };
    report("receive", receiveHeadless(base, video), receiveWindowed(base, video, shots));
    report("send", sendHeadless(base, document), sendWindowed(base, document, shots));
    out << QStringLiteral("window / no window on %1 cores: %2\n")
               .arg(cores > 0 ? QString::number(cores) : QStringLiteral("all %1").arg(std::thread::hardware_concurrency()))
               .arg(ratios.join(QStringLiteral(", ")));
    out << "window grabs mid-transfer: " << shots << "/receiving.png, " << shots << "/sending.png" << Qt::endl;
    return ok ? 0 : 1;
}
