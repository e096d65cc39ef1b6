// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Sends of a whole file through PortalClient to tarvok-companion over TLS on loopback, one after
// another on one connection, each timed from the call to the acknowledgement, with this process's
// (the sender's) memory around it:
//
//   bench_send FILE [discard|file] [document|mapped|library|memory...]
//
// The sources: "document" opens the file as the home screen does for a document (read in pieces
// as it goes out), "mapped" maps it instead and copies out of the mapping, "library" gets it as a
// video of a folder photo library through PhotoLibrary::original, as the home screen does for a
// library item, and "memory" reads the file into memory first and sends the bytes (what every
// send did while the send interface took the file's bytes). All four by default, in that order.
//
// For each send: RssAnon (anonymous memory) before it and its peak, sampled by a thread every
// 2 ms because the kernel keeps no peak of it (the companion's, receiving, likewise), and the peak's growth over RssAnon before the first
// send of the process (buffers that later sends reuse count against the first); VmRSS before it
// and the peak resident size over the send: VmHWM reset when the send begins (the line says when
// the kernel refused the reset and the figure is the sampled maximum instead). Everything before
// the send (reading the file into memory, the library's answer) is inside the window.
//
// "discard" starts the companion with --discard (bytes are counted, nothing is written); "file"
// lets it write them into a temporary folder next to FILE. scripts/bench.sh runs both and sets
// them beside scp and openssl speed.
#include "ByteSource.h"
#include "CompanionProcess.h"
#include "FakePhotoStore.h"
#include "LinkSeams.h"
#include "LoopbackLink.h"
#include "MemorySampler.h"
#include "PhotoLibrary.h"
#include "PhotoStore.h"
#include "PortalClient.h"
#include "Scheduler.h"
#include "SecureStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCoro/QCoroTask>

#include <chrono>

#include <unistd.h>

namespace {

const QString code = QStringLiteral("314159");

struct Setup {
    QString path;
    bool discard = true;
    QStringList modes;
    QString inbox;
    PhotoLibrary *library = nullptr; // null when the library could not be made
    qint64 companionPid = 0;
};

QString describe(const QString &mode)
{
    if (mode == QStringLiteral("memory"))
        return QStringLiteral("from memory");
    if (mode == QStringLiteral("document"))
        return QStringLiteral("as a document");
    if (mode == QStringLiteral("mapped"))
        return QStringLiteral("as a mapped document");
    return QStringLiteral("as a library video");
}

QString mib(qint64 kib)
{
    return QString::number(double(kib) / 1024.0, 'f', 0);
}

// How a sampler's resident peak was found, for the line that prints it.
QString peakSource(const portal::test::MemorySampler &sampler)
{
    return sampler.peakResidentFromKernel() ? QStringLiteral("VmHWM reset at the start")
                                            : QStringLiteral("peak not resettable here: largest sample every 2 ms");
}

QCoro::Task<> sendAll(PortalClient &client, Setup setup, QTextStream &out, int *status)
{
    const qint64 size = QFileInfo(setup.path).size();
    const qint64 firstAnon = portal::test::memoryOf().anonymousKiB;
    for (const QString &mode : std::as_const(setup.modes)) {
        const portal::test::MemoryFigures idle = portal::test::memoryOf();
        const qint64 idleAnon = idle.anonymousKiB;
        const qint64 idleResident = idle.residentKiB;
        const portal::test::MemoryFigures companionIdle = portal::test::memoryOf(setup.companionPid);
        portal::test::MemorySampler sampler(0, std::chrono::milliseconds(2));
        portal::test::MemorySampler companion(setup.companionPid, std::chrono::milliseconds(2));
        QElapsedTimer timer;
        timer.start();

        portal::files::ByteSource source;
        QString name = QFileInfo(setup.path).fileName();
        bool ready = false;
        if (mode == QStringLiteral("memory")) {
            // The caller's one copy of the file, read straight into place.
            QFile file(setup.path);
            QByteArray data(file.size(), Qt::Uninitialized);
            qint64 at = 0;
            if (file.open(QIODevice::ReadOnly)) {
                while (at < data.size()) {
                    const qint64 n = file.read(data.data() + at, data.size() - at);
                    if (n <= 0)
                        break;
                    at += n;
                }
            }
            ready = at == data.size();
            source = std::move(data);
        } else if (mode == QStringLiteral("document") || mode == QStringLiteral("mapped")) {
            QString error;
            std::optional<portal::files::ByteSource> opened =
                mode == QStringLiteral("mapped")
                    ? portal::files::ByteSource::open(setup.path, &error, portal::files::ByteSource::Access::map)
                    : portal::files::ByteSource::open(setup.path, &error);
            if (opened)
                source = std::move(*opened);
            else
                out << error << "\n";
            ready = opened.has_value();
        } else if (mode == QStringLiteral("library") && setup.library && !setup.library->assets().isEmpty()) {
            auto reading = setup.library->original(setup.library->assets().constFirst());
            std::optional<portal::Originals::Original> original = co_await reading;
            if (original) {
                source = std::move(original->data);
                name = original->name;
            }
            ready = original.has_value();
        }
        if (!ready) {
            sampler.stop();
            out << "send " << mode << ": no source\n";
            *status = 1;
            continue;
        }
        const double preparing = double(timer.nsecsElapsed()) / 1e9;

        timer.restart();
        auto sending = client.send(std::move(source), name, 1.0, {});
        const std::optional<QString> result = co_await sending;
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        sampler.stop();
        companion.stop();
        const qint64 peakAnon = sampler.peakAnonymousKiB();
        const qint64 peakResident = sampler.peakResidentKiB();
        if (!result) {
            out << "send " << mode << ": transfer failed\n";
            *status = 1;
        } else {
            out << QStringLiteral("send %1 MiB %2 over TLS on loopback, companion %3: %4 s = %5 MB/s; "
                                  "sender RssAnon before %6 MiB, peak %7 MiB (+%8 MiB over the %9 MiB before the first send); "
                                  "VmRSS before %10 MiB, peak resident %11 MiB (%17); %12 s to get the source; "
                                  "companion (receiving) before %13 MiB resident, %14 MiB anonymous, peak %15 MiB resident (%18), %16 MiB anonymous\n")
                       .arg(size / (1024 * 1024))
                       .arg(describe(mode), setup.discard ? QStringLiteral("discarding") : QStringLiteral("writing to a file"))
                       .arg(seconds, 0, 'f', 2)
                       .arg(double(size) / 1e6 / seconds, 0, 'f', 0)
                       .arg(mib(idleAnon), mib(peakAnon), mib(peakAnon - firstAnon), mib(firstAnon))
                       .arg(mib(idleResident), mib(peakResident))
                       .arg(preparing, 0, 'f', 2)
                       .arg(mib(companionIdle.residentKiB), mib(companionIdle.anonymousKiB),
                            mib(companion.peakResidentKiB()), mib(companion.peakAnonymousKiB()))
                       .arg(peakSource(sampler), peakSource(companion));
            out.flush();
        }
        // What the companion kept goes, so the next send has the same disk to write to.
        for (const QString &kept : QDir(setup.inbox).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(QDir(setup.inbox).filePath(kept));
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc < 2) {
        out << "usage: bench_send FILE [discard|file] [document|mapped|library|memory...]\n";
        return 2;
    }
    Setup setup;
    setup.path = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    setup.discard = argc < 3 || QByteArray(argv[2]) != "file";
    for (int i = 3; i < argc; ++i)
        setup.modes.append(QString::fromLocal8Bit(argv[i]));
    if (setup.modes.isEmpty())
        setup.modes = {QStringLiteral("document"), QStringLiteral("mapped"), QStringLiteral("library"), QStringLiteral("memory")};
    if (!QFileInfo(setup.path).isFile()) {
        out << "cannot read " << setup.path << "\n";
        return 1;
    }
    const QString folder = QFileInfo(setup.path).absolutePath();

    // The library: a folder holding the file as a video (a second name for the same file).
    QTemporaryDir libraryRoot(folder + QStringLiteral("/tarvok-bench-library-XXXXXX"));
    QTemporaryDir libraryState;
    std::unique_ptr<portal::FolderPhotoStore> store;
    std::unique_ptr<PhotoLibrary> library;
    if (setup.modes.contains(QStringLiteral("library"))) {
        const QString video = QDir(libraryRoot.path()).filePath(QStringLiteral("clip.mov"));
        if (::link(QFile::encodeName(setup.path).constData(), QFile::encodeName(video).constData()) != 0) {
            out << "library skipped: cannot link " << setup.path << " into " << libraryRoot.path() << "\n";
        } else {
            store = std::make_unique<portal::FolderPhotoStore>(libraryRoot.path(), libraryState.filePath(QStringLiteral("settings.ini")),
                                                               libraryState.filePath(QStringLiteral("index.bin")));
            (void)QCoro::waitFor(store->requestAuthorization());
            library = std::make_unique<PhotoLibrary>(*store);
            QElapsedTimer listing;
            listing.start();
            while (library->assets().isEmpty() && listing.elapsed() < 30'000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            setup.library = library.get();
        }
    }

    QTemporaryDir inbox(folder + QStringLiteral("/tarvok-bench-inbox-XXXXXX"));
    setup.inbox = inbox.path();
    QStringList arguments{QStringLiteral("--code"), code, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--no-discovery"), QStringLiteral("--inbox"), inbox.path()};
    if (setup.discard)
        arguments << QStringLiteral("--discard");
    portal::test::CompanionProcess companion(arguments);
    const quint16 port = companion.port();
    if (!port) {
        out << "companion did not start\n";
        return 1;
    }
    setup.companionPid = companion.process().processId();

    portal::test::FixedSecrets secrets(code);
    portal::FakePhotoStore photos;
    QTemporaryDir settings;
    const portal::LinkSeams seams =
        portal::test::loopbackSeams(port, secrets, photos, settings.filePath(QStringLiteral("settings.ini")));

    PortalClient client(seams);
    int status = 0;
    bool started = false;
    QObject::connect(&client, &PortalClient::stateChanged, [&] {
        if (client.state().isConnected() && !started) {
            started = true;
            sendAll(client, setup, out, &status);
        } else if (client.state().kind() == LinkState::Case::failed) {
            out << "link failed: " << client.state().text() << "\n";
            status = 1;
            QCoreApplication::quit();
        }
    });
    app.exec();
    return status;
}
