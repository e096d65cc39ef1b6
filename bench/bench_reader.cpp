// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Reader throughput on in-memory frames: how fast PortalReader cuts a stream into frames when the
// transport is not the limit. Prints figures; asserts nothing.
#include "PortalReader.h"
#include "ScriptedConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

using namespace PortalProtocol;

namespace {

struct Result {
    qint64 frames = 0;
    qint64 bytes = 0;
    double seconds = 0;
};

Result run(const QByteArray &segment, int repeats, qint64 framesPerSegment)
{
    portal::ScriptedConnection connection;
    Result result;
    PortalReader reader(&connection,
                        [&](Kind, const QByteArray &payload) { ++result.frames; result.bytes += payload.size(); },
                        [](portal::NetError) {});
    reader.start();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i) {
        connection.feed(segment);
        const qint64 target = framesPerSegment * (i + 1);
        while (result.frames < target)
            QCoreApplication::processEvents();
    }
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    // 64 MiB of full-size chunk frames per segment, fed 16 times: 1 GiB of payload.
    QByteArray chunks;
    const QByteArray chunk = frame(Kind::chunk, QByteArray(chunkSize, 'x'));
    for (int i = 0; i < 256; ++i)
        chunks += chunk;
    const Result big = run(chunks, 16, 256);
    out << QStringLiteral("reader, 256 KiB chunk frames: %1 frames, %2 MiB in %3 s = %4 MiB/s\n")
               .arg(big.frames)
               .arg(big.bytes / (1024 * 1024))
               .arg(big.seconds, 0, 'f', 3)
               .arg(double(big.bytes) / (1024 * 1024) / big.seconds, 0, 'f', 0);

    // Many tiny frames: the per-frame cost of the read loop.
    QByteArray small;
    for (int i = 0; i < 10000; ++i)
        small += frame(Kind::end, {});
    const Result tiny = run(small, 20, 10000);
    out << QStringLiteral("reader, empty frames: %1 frames in %2 s = %3 frames/s\n")
               .arg(tiny.frames)
               .arg(tiny.seconds, 0, 'f', 3)
               .arg(double(tiny.frames) / tiny.seconds, 0, 'f', 0);
    return 0;
}
