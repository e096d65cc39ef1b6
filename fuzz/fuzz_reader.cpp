// SPDX-License-Identifier: GPL-3.0-or-later
// The frame reader fed arbitrary bytes in arbitrary segments. First input byte: how the stream is
// segmented; the rest: the stream. What the reader delivers must be exactly the whole frames a
// plain reading of the stream finds, in order, followed by one close and nothing after it.
#include "FuzzSupport.h"
#include "PortalReader.h"
#include "ScriptedConnection.h"

#include <QtEndian>

using PortalProtocol::Kind;

namespace {

struct Frame {
    Kind kind;
    QByteArray payload;
    bool operator==(const Frame &) const = default;
};

// The frames before the first one that is unknown, too long or cut off, as the reader hands them
// on: a chunk in pieces of at most readPiece bytes (a cut-off one as far as its whole pieces
// came), a thumbnail or style past its kept size not at all.
QList<Frame> plainReading(const QByteArray &stream)
{
    QList<Frame> frames;
    qsizetype at = 0;
    while (stream.size() - at >= PortalProtocol::frameHeadSize) {
        const auto kind = PortalProtocol::kindFromRaw(quint8(stream.at(at)));
        const quint32 length = qFromBigEndian<quint32>(stream.constData() + at + 1);
        if (!kind || length > PortalProtocol::maxIncomingPayload(*kind))
            break;
        const qsizetype body = at + PortalProtocol::frameHeadSize;
        const qsizetype arrived = stream.size() - body;
        if (*kind == Kind::chunk && length > 0) {
            for (qsizetype piece = 0; piece < qsizetype(length); piece += PortalProtocol::readPiece) {
                const qsizetype size = std::min<qsizetype>(PortalProtocol::readPiece, qsizetype(length) - piece);
                if (arrived < piece + size)
                    return frames;
                frames.append({*kind, stream.mid(body + piece, size)});
            }
        } else if (arrived < qsizetype(length)) {
            break;
        } else if (length <= PortalProtocol::maxKeptPayload(*kind)) {
            frames.append({*kind, stream.mid(body, length)});
        }
        at = body + length;
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    portal::fuzz::startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    portal::ScriptedConnection connection;
    connection.start();
    QList<Frame> delivered;
    int closes = 0;
    bool messageAfterClose = false;
    PortalReader reader(
        &connection,
        [&](Kind kind, const QByteArray &payload) {
            messageAfterClose = messageAfterClose || closes > 0;
            delivered.append({kind, payload});
        },
        [&](portal::NetError) { ++closes; });
    reader.start();
    auto progress = [&] { return std::make_pair(connection.receiveCount(), closes); };

    qsizetype at = 0;
    for (const size_t length : portal::fuzz::segments(data[0], size_t(stream.size()))) {
        connection.feed(stream.mid(at, qsizetype(length)));
        at += qsizetype(length);
        portal::fuzz::settle(progress);
    }
    connection.endStream();
    portal::fuzz::settle(progress);

    PORTAL_FUZZ_CHECK(delivered == plainReading(stream));
    PORTAL_FUZZ_CHECK(closes == 1);
    PORTAL_FUZZ_CHECK(!messageAfterClose);
    PORTAL_FUZZ_CHECK(reader.isStopped());
    return 0;
}
