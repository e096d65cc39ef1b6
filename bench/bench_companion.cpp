// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The companion's receive throughput over TLS on loopback for one large transfer, next to the
// cipher's own speed on this machine (openssl speed), measured in the same run.
#include "PairingKey.h"
#include "PortalReader.h"
#include "TlsTransport.h"
#include "CompanionProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

using namespace PortalProtocol;

namespace {

// Runs the openssl tool as a child process and reads its printed figure. A missing tool, a timeout
// after 60 s or output that does not match all give 0, which main takes as "no figure" and so
// leaves the ratio out.
double opensslSpeedMBps()
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-128-gcm"),
                                        QStringLiteral("-seconds"), QStringLiteral("3"), QStringLiteral("-bytes"), QStringLiteral("16384")});
    if (!p.waitForFinished(60000))
        return 0;
    // Last line: "AES-128-GCM  <k bytes per second>k"
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    const auto m = QRegularExpression(QStringLiteral("AES-128-GCM\\s+([0-9.]+)k")).match(text);
    // The tool prints thousands of bytes per second, so a captured 5000000.00 becomes 5e9 bytes
    // per second and is returned as 5000 MB/s.
    return m.hasMatch() ? m.captured(1).toDouble() * 1000.0 / 1e6 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // The first argument is the transfer size in bytes; without it the size is 1 GiB.
    const qint64 total = argc > 1 ? QByteArray(argv[1]).toLongLong() : (qint64(1) << 30);
    const QString code = QStringLiteral("123456");

    // The inbox folder decides whether the figure includes the disk: scripts/bench.sh runs it once
    // on disk and once in memory (/dev/shm) to tell the link from the disk.
    const QString inboxBase = qEnvironmentVariable("BENCH_INBOX_BASE", QDir::tempPath());
    // Declared before the companion, so on return the companion is destroyed first and the folder
    // it writes to is removed after it.
    QTemporaryDir inbox(inboxBase + QStringLiteral("/tarvok-bench-XXXXXX"));
    portal::test::CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                              QStringLiteral("--no-discovery"), QStringLiteral("--inbox"), inbox.path()});
    const quint16 port = companion.port();
    if (!port) {
        out << "companion did not start\n";
        return 1;
    }

    portal::TlsConnection connection(QStringLiteral("127.0.0.1"), port, parameters(code));
    std::unique_ptr<PortalReader> reader;
    QElapsedTimer timer;
    double seconds = 0;
    bool acked = false, ok = false;
    const Header header{QUuid::createUuid(), QStringLiteral("bench.bin"), total, 1.0};
    // A full-size frame is built once here and used for every full chunk, which keeps filling and
    // framing 256 KiB out of the timed loop.
    const QByteArray chunk = frame(Kind::chunk, QByteArray(chunkSize, 'z'));
    qint64 queued = 0;
    // Called once when the connection is ready and again on every drained signal. The captured
    // queued count carries the position from one call to the next.
    auto pump = [&] {
        // Keep a few MiB in flight, as the application's sender does.
        while (queued < total && connection.pendingWriteBytes() < 4 * 1024 * 1024) {
            // The last chunk may be short: with 256 KiB chunks, 600000 bytes go out as 262144,
            // 262144 and 75712.
            const qint64 n = std::min<qint64>(chunkSize, total - queued);
            connection.send(n == chunkSize ? chunk : frame(Kind::chunk, QByteArray(n, 'z')), {});
            queued += n;
            if (queued == total)
                connection.send(frame(Kind::end, {}), {});
        }
    };
    QObject::connect(&connection, &portal::Connection::drained, pump);
    QObject::connect(&connection, &portal::Connection::stateChanged, [&](portal::Connection::State s, const portal::LinkError &e) {
        if (s == portal::Connection::State::Ready) {
            reader = std::make_unique<PortalReader>(&connection, [&](Kind k, const QByteArray &p) {
                if (k == Kind::ack) {
                    // The clock stops at the acknowledgement, not at the last byte sent, so the
                    // figure includes what the companion does before it answers.
                    seconds = double(timer.nsecsElapsed()) / 1e9;
                    acked = true;
                    ok = Ack::decode(p).value_or(Ack{}).ok;
                    app.quit();
                }
            }, [&](portal::NetError) { app.quit(); });
            reader->start();
            // Started once the connection is ready, so the time spent connecting is not counted.
            timer.start();
            connection.send(frame(Kind::header, *header.encode()), {});
            connection.send(frame(Kind::thumb, {}), {});
            pump();
        } else if (s == portal::Connection::State::Failed) {
            out << "connection failed: " << e.detail << "\n";
            app.quit();
        }
    });
    connection.start();
    app.exec();
    // A reader error and a failed connection both just quit the event loop; acked is still false
    // then, and the run ends here.
    if (!acked || !ok) {
        out << "transfer failed\n";
        return 1;
    }
    const double mbps = double(total) / 1e6 / seconds;
    // Measured after the transfer has ended, so the two do not compete for the processor.
    const double cipher = opensslSpeedMBps();
    out << QStringLiteral("companion receive over TLS on loopback: %1 MiB in %2 s = %3 MB/s (written to %4, acknowledged)\n")
               .arg(total / (1024 * 1024)).arg(seconds, 0, 'f', 2).arg(mbps, 0, 'f', 0).arg(inboxBase);
    out << QStringLiteral("openssl speed -evp aes-128-gcm (16 KiB blocks, one core): %1 MB/s\n").arg(cipher, 0, 'f', 0);
    if (cipher > 0)
        out << QStringLiteral("ratio link / cipher: %1\n").arg(mbps / cipher, 0, 'f', 2);
    return 0;
}
