// SPDX-License-Identifier: GPL-3.0-or-later
// Transfers with the screen on: the real tarvok-portal with its window on an X display, next to
// the same client in this process with no window, each moving the same file to or from a real
// companion, in one run. Receiving, the incoming overlay animates for the whole transfer;
// sending, the file is thrown with real input and the portal animates. Both are timed from the
// companion's own lines (its first line about the file to the last), so the two columns count
// the same thing.
//
// Runs where discovery works and a display is up: run-in-netns.sh on-xvfb.sh bench_app_transfer [MiB]
// (scripts/bench.sh does). A grab of the window mid-transfer is kept beside the figures.
#include "ByteSource.h"
#include "CompanionProcess.h"
#include "PatternFile.h"
#include "LoopbackLink.h"
#include "PhotoStore.h"
#include "PortalClient.h"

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

#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

const QString code = QStringLiteral("314159");

QString run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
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

// Seconds between the first companion line matching `from` and the first matching `to`;
// nullopt when they do not come within the time. The wait runs a plain event loop: a client in
// this process must get the thread whenever it has work, as it would in the application.
std::optional<double> timeBetween(portal::test::CompanionProcess &companion, const QString &from, const QString &to,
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
    scene.companion->write("send " + source.toUtf8() + '\n');
    return {timeBetween(*scene.companion, receiving, received, [&] { phone.grab(shots + QStringLiteral("/receiving.png")); }), {}};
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
    const Figures figures{timeBetween(*scene.companion, sending, sent), {}};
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
    phone.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    return {timeBetween(*scene.companion, sending, sent, [&] { phone.grab(shots + QStringLiteral("/sending.png")); }), {}};
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) << 20;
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
    const auto report = [&](const char *what, const Figures &windowless, const Figures &windowed) {
        if (!windowless.seconds || !windowed.seconds) {
            out << what << ": failed: " << (windowless.seconds ? windowed.error : windowless.error) << Qt::endl;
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
        out.flush();
    };
    report("receive", receiveHeadless(base, video), receiveWindowed(base, video, shots));
    report("send", sendHeadless(base, document), sendWindowed(base, document, shots));
    out << "window grabs mid-transfer: " << shots << "/receiving.png, " << shots << "/sending.png" << Qt::endl;
    return ok ? 0 : 1;
}
