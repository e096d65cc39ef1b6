// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// What the benchmarks with the real application share: the application with its window in a home
// of its own, the same client in this process with no window, a companion for each, and /proc
// figures of a process.
#include "CompanionProcess.h"
#include "LoopbackLink.h"
#include "PhotoStore.h"
#include "PortalClient.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <sched.h>
#include <unistd.h>

namespace portal::bench {

const QString code = QStringLiteral("314159");

inline QString run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// CPU seconds (user and system) a process has used so far, from /proc; -1 when unknown.
inline double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = file.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// A process's anonymous resident memory in KiB, from /proc; -1 when unknown.
inline qint64 rssAnonKiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Seconds one GiB takes through `openssl speed -evp aes-128-gcm` in 16 KiB blocks (a TLS
// record's size) on this machine now; nullopt without openssl.
inline std::optional<double> opensslSecondsPerGiB()
{
    const QString output = run(QStringLiteral("openssl"), {QStringLiteral("speed"), QStringLiteral("-seconds"), QStringLiteral("2"),
                                                          QStringLiteral("-bytes"), QStringLiteral("16384"), QStringLiteral("-evp"),
                                                          QStringLiteral("aes-128-gcm")});
    // The last line: "AES-128-GCM  123456.78k", thousands of bytes a second.
    const QRegularExpression rate(QStringLiteral("^AES-128-GCM\\s+([0-9.]+)k\\s*$"),
                                  QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    const auto match = rate.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    return double(1 << 30) / (match.captured(1).toDouble() * 1000.0);
}

// Holds this process, and so every thread and child it starts from now on, to the first `cores`
// of the cores it may run on.
inline bool keepToCores(int cores)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    return taken == cores && ::sched_setaffinity(0, sizeof kept, &kept) == 0;
}

// Seconds between the first companion line matching `from` and the first matching `to`;
// nullopt when they do not come within the time. The wait runs a plain event loop: a client in
// this process must get the thread whenever it has work, as it would in the application.
inline std::optional<double> timeBetween(portal::test::CompanionProcess &companion, const QString &from, const QString &to,
                                  const std::function<void()> &midway = {}, int timeoutMs = 300000)
{
    const QRegularExpression start(from, QRegularExpression::MultilineOption);
    const QRegularExpression end(to, QRegularExpression::MultilineOption);
    QElapsedTimer clock;
    std::optional<double> seconds;
    QEventLoop loop;
    QTimer poll;
    const auto check = [&] {
        const QString output = companion.output();
        if (!clock.isValid() && start.match(output).hasMatch())
            clock.start();
        if (clock.isValid() && end.match(output).hasMatch()) {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
    };
    // The companion's lines arrive through its own handler first; this one runs after it.
    QObject::connect(&companion.process(), &QProcess::readyReadStandardOutput, &loop, check, Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (midway)
        QTimer::singleShot(1500, &loop, midway);
    check();
    if (!seconds)
        loop.exec();
    return seconds;
}

struct Figures {
    std::optional<double> seconds;
    QString error;
    // The application's, while it received (windowed only): CPU seconds, and how far its
    // anonymous memory rose above where it started.
    double cpu = -1;
    qint64 rssGrowthKiB = -1;
};

// Samples a process's anonymous memory every 100 ms for as long as it lives, keeping the highest.
struct MemoryWatch {
    qint64 pid;
    qint64 start;
    qint64 highest;
    QTimer timer;
    explicit MemoryWatch(qint64 pid) : pid(pid), start(rssAnonKiB(pid)), highest(start)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { highest = std::max(highest, rssAnonKiB(this->pid)); });
        timer.start(100);
    }
    qint64 growth() const { return start < 0 ? -1 : highest - start; }
};

// The client in this process: no window, no QML, the same link code.
struct Headless {
    QTemporaryDir &work;
    std::unique_ptr<portal::FolderPhotoStore> library;
    std::unique_ptr<portal::test::FixedSecrets> secrets;
    std::unique_ptr<PortalClient> client;

    explicit Headless(QTemporaryDir &work, quint16 port) : work(work)
    {
        library = std::make_unique<portal::FolderPhotoStore>(work.filePath(QStringLiteral("Pictures")),
                                                             work.filePath(QStringLiteral("photos.ini")),
                                                             work.filePath(QStringLiteral("index")));
        (void)QCoro::waitFor(library->requestAuthorization());
        secrets = std::make_unique<portal::test::FixedSecrets>(code);
        client = std::make_unique<PortalClient>(
            portal::test::loopbackSeams(port, *secrets, *library, work.filePath(QStringLiteral("settings.ini"))));
    }
};

// The real application with its window, in a home of its own, paired with the code.
struct Windowed {
    QProcess app;
    QString window;

    Windowed(const QString &home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.remove(QStringLiteral("XDG_PICTURES_DIR"));
        environment.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
        QProcess pair;
        pair.setProcessEnvironment(environment);
        pair.start(qEnvironmentVariable("PORTAL_APP"), {QStringLiteral("pair")});
        pair.write(code.toUtf8() + '\n');
        pair.closeWriteChannel();
        pair.waitForFinished(20000);
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.start(qEnvironmentVariable("PORTAL_APP"), {});
        app.waitForStarted();
        window = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^Tarvok Portal$")})
                     .section(u'\n', 0, 0);
    }
    ~Windowed()
    {
        app.terminate();
        if (!app.waitForFinished(5000))
            app.kill();
        app.waitForFinished(5000);
    }
    void grab(const QString &path) const
    {
        QGuiApplication::primaryScreen()->grabWindow(window.toULongLong()).save(path);
    }
    void xdotool(const QStringList &arguments) const { run(QStringLiteral("xdotool"), arguments); }
    void at(int x, int y) const
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y)});
    }
};

// One measurement's folder and companion: reached on loopback by the client in this process,
// found by discovery by the application.
struct Scene {
    QTemporaryDir work;
    std::unique_ptr<portal::test::CompanionProcess> companion;
    QString error;

    Scene(const QString &base, bool discovery)
        : work(base + QStringLiteral("/tarvok-bench-app-XXXXXX"))
    {
        QStringList arguments{QStringLiteral("--code"), code, QStringLiteral("--inbox"), work.filePath(QStringLiteral("inbox")),
                              QStringLiteral("--name"), QStringLiteral("Bench %1").arg(QCoreApplication::applicationPid())};
        if (!discovery)
            arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1") << QStringLiteral("--no-discovery");
        companion = std::make_unique<portal::test::CompanionProcess>(arguments);
        if (!companion->waitForLine(discovery ? QStringLiteral("^Advertised as") : QStringLiteral("^Listening on port")))
            error = QStringLiteral("companion did not start");
    }
    // The phone has connected (false, with the error set, when it has not).
    bool connected()
    {
        if (error.isEmpty() && !companion->waitForLine(QStringLiteral("^Phone connected"), nullptr, 30000))
            error = QStringLiteral("no connection");
        return error.isEmpty();
    }
    Figures failed() const { return {std::nullopt, error}; }
};

} // namespace portal::bench
