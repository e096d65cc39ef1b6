// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Files from tarvok-companion over TLS on loopback into the application's photo library (a
// folder library next to the file, so on the same disk), timed inside the application: the
// transfer from its header to its last byte, and from there to the acknowledgement, which is
// what keeping the file costs. With each side's memory: resident and anonymous, idle and at peak.
//
// Each size three ways, side by side: without syncs (nothing durable at the acknowledgement), with
// the syncs but no write-back while the bytes arrive, and with both, as the application runs.
//
//   bench_receive [MiB ...]      (default: 100 1024)
#include "CompanionProcess.h"
#include "PatternFile.h"
#include "LinkSeams.h"
#include "LoopbackLink.h"
#include "MemorySampler.h"
#include "PhotoStore.h"
#include "PortalClient.h"
#include "PortalInbox.h"
#include "Scheduler.h"
#include "SafeFiles.h"
#include "SecureStore.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

namespace {

// The companion gets this code on its command line and the client gets it through FixedSecrets, so
// both sides hold the same one.
const QString code = QStringLiteral("271828");

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

// The outcome of one transfer. When ok is false, error says why and the other figures are not
// meant to be read. Memory is in KiB, as mib expects.
struct Run {
    bool ok = false;
    double transferSeconds = 0;
    double keepSeconds = 0;
    portal::test::MemoryFigures idle, companionIdle;
    qint64 peakResidentKiB = 0, peakAnonymousKiB = 0;
    qint64 companionPeakResidentKiB = 0, companionPeakAnonymousKiB = 0;
    QString error;
};

// Makes a source file, starts a companion that sends it, and lets a PortalClient in this process
// receive it into a fresh library. The inbox's change signal drives the timing, and the event loop
// runs until the file is done or the link fails.
Run receiveOnce(const QString &folder, qint64 size)
{
    Run run;
    // Holds the source, the library, the index and the settings, so they share one disk. It is
    // declared before the companion, the library and the client, so it is removed after they are
    // gone.
    QTemporaryDir work(QDir(folder).filePath(QStringLiteral("tarvok-bench-receive-XXXXXX")));
    const QString source = work.filePath(QStringLiteral("viaje.mp4"));
    // The file has to exist before the companion starts, since its path goes on the companion's
    // command line.
    if (!portal::test::writePatternFile(source, size)) {
        run.error = QStringLiteral("cannot write ") + source;
        return run;
    }
    portal::test::CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--listen"),
                                              QStringLiteral("127.0.0.1"), QStringLiteral("--no-discovery"),
                                              QStringLiteral("--inbox"), work.filePath(QStringLiteral("inbox")),
                                              QStringLiteral("--send"), source});
    const quint16 port = companion.port();
    if (!port) {
        run.error = QStringLiteral("companion did not start");
        return run;
    }
    const qint64 companionPid = companion.process().processId();

    portal::FolderPhotoStore library(work.filePath(QStringLiteral("Pictures")), work.filePath(QStringLiteral("photos.ini")),
                                     work.filePath(QStringLiteral("index")));
    // Waits here for the coroutine to finish, so the library is authorised before the client is
    // made over it.
    if (QCoro::waitFor(library.requestAuthorization()) != portal::PhotoStore::Status::authorized) {
        run.error = QStringLiteral("library not writable");
        return run;
    }
    portal::test::FixedSecrets secrets(code);
    const portal::LinkSeams seams =
        portal::test::loopbackSeams(port, secrets, library, work.filePath(QStringLiteral("settings.ini")));

    // A first baseline, taken before the client exists; the handler below replaces it when the
    // transfer appears.
    run.idle = portal::test::memoryOf();
    run.companionIdle = portal::test::memoryOf(companionPid);
    // Both stay null until a transfer appears, which is why they are tested before the peaks are
    // read.
    std::unique_ptr<portal::test::MemorySampler> self, peer;
    PortalClient client(seams);
    QElapsedTimer clock;
    // Nanoseconds on clock, with -1 for "not yet". Each is set once, so later signals cannot move
    // a time already taken.
    qint64 started = -1, lastByte = -1, acknowledged = -1;
    QEventLoop loop;
    // The signal can come many times in one transfer. The checks run in order, so a single signal
    // that shows both full progress and a result still sets lastByte before acknowledged.
    QObject::connect(client.inbox(), &PortalInbox::currentChanged, [&] {
        const auto &current = client.inbox()->current();
        if (!current)
            return;
        // First sight of the transfer. The idle figures are read before the samplers start, and
        // the clock starts last, so this set-up is not part of the transfer time.
        if (started < 0) {
            run.idle = portal::test::memoryOf();
            run.companionIdle = portal::test::memoryOf(companionPid);
            self = std::make_unique<portal::test::MemorySampler>();
            peer = std::make_unique<portal::test::MemorySampler>(companionPid);
            clock.start();
            started = 0;
        }
        if (lastByte < 0 && current->progress >= 1.0)
            lastByte = clock.nsecsElapsed();
        if (acknowledged < 0 && current->done) {
            acknowledged = clock.nsecsElapsed();
            // done holds the result once there is one; a false result also ends the loop and is
            // reported as a failure below.
            run.ok = *current->done;
            loop.quit();
        }
    });
    QObject::connect(&client, &PortalClient::stateChanged, [&] {
        if (client.state().kind() == LinkState::Case::failed) {
            run.error = QStringLiteral("link failed: ") + client.state().text();
            loop.quit();
        }
    });
    loop.exec();
    if (self) {
        // Sampling ends before the peaks are read, so the size check that follows does not count
        // towards them.
        self->stop();
        peer->stop();
        run.peakResidentKiB = self->peakResidentKiB();
        run.peakAnonymousKiB = self->peakAnonymousKiB();
        run.companionPeakResidentKiB = peer->peakResidentKiB();
        run.companionPeakAnonymousKiB = peer->peakAnonymousKiB();
    }
    if (!run.ok && run.error.isEmpty())
        run.error = QStringLiteral("the application did not keep the file");
    const QString kept = QDir(library.newItemsDirectory()).filePath(QStringLiteral("viaje.mp4"));
    // A result of true is not enough: the kept file must have the size that was sent. A file that
    // is not there has size 0 and fails as well.
    if (run.ok && QFileInfo(kept).size() != size) {
        run.ok = false;
        run.error = QStringLiteral("kept file has the wrong size");
    }
    // With lastByte at 2.5e9 and acknowledged at 2.6e9, the transfer took 2.5 s and the keeping
    // 0.1 s. After a failed run these may be built from -1, and main does not print them.
    run.transferSeconds = double(lastByte - started) / 1e9;
    run.keepSeconds = double(acknowledged - lastByte) / 1e9;
    return run;
}

} // namespace

// Runs every size in all three ways. A failed run is reported and the rest still go on, but the
// exit code is then 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QList<qint64> sizes;
    // Arguments are in MiB: "100" becomes 104857600 bytes.
    for (int i = 1; i < argc; ++i)
        sizes.append(QByteArray(argv[i]).toLongLong() << 20);
    if (sizes.isEmpty())
        sizes = {100LL << 20, 1LL << 30};
    // Chooses the disk to measure, since the source and the library are both made under this
    // folder.
    const QString folder = qEnvironmentVariable("BENCH_RECEIVE_BASE", QDir::tempPath());

    bool allOk = true;
    struct Way {
        const char *label;
        bool sync;
        bool writeBack;
    };
    const Way ways[] = {{"no syncs", false, false}, {"syncs, no write-back", true, false}, {"syncs and write-back", true, true}};
    for (const qint64 size : sizes)
    for (const Way &way : ways) {
        // The hooks are set in this process before each run, so they govern the receiving side;
        // the companion is a process of its own and does not see them.
        portal::files::io::Hooks hooks;
        hooks.sync = way.sync;
        hooks.writeBack = way.writeBack;
        portal::files::io::setHooks(hooks);
        const Run run = receiveOnce(folder, size);
        if (!run.ok) {
            out << "receive " << (size >> 20) << " MiB (" << way.label << "): failed: " << run.error << Qt::endl;
            allOk = false;
            continue;
        }
        // arg fills the lowest-numbered marker first, so the label, %6, comes last in the chain
        // although it is printed second. Keeping that takes 0.1 s after a transfer of 2.5 s shows
        // as 4.0 %.
        out << QStringLiteral("receive %1 MiB into the library, %6: %2 s = %3 MB/s; end to acknowledgement %4 ms = %5 % of the transfer\n")
                   .arg(size >> 20)
                   .arg(run.transferSeconds, 0, 'f', 2)
                   .arg(double(size) / 1e6 / run.transferSeconds, 0, 'f', 0)
                   .arg(run.keepSeconds * 1000, 0, 'f', 1)
                   .arg(100.0 * run.keepSeconds / run.transferSeconds, 0, 'f', 1)
                   .arg(QLatin1String(way.label));
        // The figures in brackets are the peak less the idle reading taken as the transfer began,
        // so they show what receiving added.
        out << QStringLiteral("  application (receiving): idle %1 MiB resident, %2 MiB anonymous; peak %3 MiB resident (+%4), %5 MiB anonymous (+%6)\n")
                   .arg(mib(run.idle.residentKiB), 0, 'f', 0)
                   .arg(mib(run.idle.anonymousKiB), 0, 'f', 0)
                   .arg(mib(run.peakResidentKiB), 0, 'f', 0)
                   .arg(mib(run.peakResidentKiB - run.idle.residentKiB), 0, 'f', 0)
                   .arg(mib(run.peakAnonymousKiB), 0, 'f', 0)
                   .arg(mib(run.peakAnonymousKiB - run.idle.anonymousKiB), 0, 'f', 0);
        out << QStringLiteral("  companion (sending): idle %1 MiB resident, %2 MiB anonymous; peak %3 MiB resident, %4 MiB anonymous\n")
                   .arg(mib(run.companionIdle.residentKiB), 0, 'f', 0)
                   .arg(mib(run.companionIdle.anonymousKiB), 0, 'f', 0)
                   .arg(mib(run.companionPeakResidentKiB), 0, 'f', 0)
                   .arg(mib(run.companionPeakAnonymousKiB), 0, 'f', 0);
        // Shows this run's lines before the next one starts, which may take a while.
        out.flush();
    }
    return allOk ? 0 : 1;
}
