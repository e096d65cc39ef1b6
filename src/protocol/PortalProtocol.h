// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// The link's wire format: frames of one kind byte, a 32-bit big-endian payload length and the
// payload, and the two JSON records that travel in them.
namespace PortalProtocol {

enum class Kind : std::uint8_t {
    header = 1,
    thumb = 2,
    chunk = 3,
    end = 4,
    ack = 5,
    style = 6,
    // Only between two ends that both said they speak pairing keys (PairingExchange.h); a peer
    // that does not never sees it, and for it 7 stays an unknown kind.
    pair = 7,
};

// A kind for 1 to 6, nothing for any other byte; 7 too when pairing frames are expected.
std::optional<Kind> kindFromRaw(std::uint8_t raw, bool pairingFrames = false);
QString kindName(Kind kind);

inline constexpr int frameHeadSize = 5;
// Outgoing transfers are cut into runs of this many bytes (the last one shorter).
inline constexpr qsizetype chunkSize = 262'144;
// A sender hands the connection more only while less than this waits to reach the network, so a
// large file never sits in memory.
inline constexpr qint64 sendWindow = 4 * 1024 * 1024;
// The longest side of the JPEG that goes with a transfer, in pixels.
inline constexpr int thumbnailSide = 512;
// What both ends advertise and browse for.
inline constexpr char serviceType[] = "_tarvok._tcp";

// The largest payload a frame of each kind may announce, checked on the frame head before any of
// the payload is read. Only the JSON records have one (room to spare for what they carry; a header
// holds a name of thousands of characters): past it the frame is unreadable, never an allocation.
// Chunks, thumbnails and style texts may announce any length; the reader takes them in pieces.
quint32 maxIncomingPayload(Kind kind);
// The largest payload of each kind that is delivered at all: a thumbnail or style text beyond it
// is read past and dropped, since nothing holds or shows one that large.
quint32 maxKeptPayload(Kind kind);
// The most bytes of one payload the reader holds at once: a longer chunk reaches its handler in
// pieces of this size (the last shorter), never whole.
inline constexpr quint32 readPiece = 262'144;

// The complete frame for a payload shorter than 2^32 bytes.
QByteArray frame(Kind kind, const QByteArray &payload);
// Just the 5-byte head, for senders that write a large payload separately.
QByteArray frameHead(Kind kind, quint32 payloadLength);

// Canonical transfer identifier text: 36 characters, upper-case hexadecimal, 8-4-4-4-12.
QString uuidText(const QUuid &id);
// Accepts exactly the 36-character hyphenated form, in either case.
std::optional<QUuid> parseUuid(const QString &text);

struct Header {
    QUuid id;
    QString name;
    qint64 size = 0;
    double aspect = 1.0;

    // Nothing when the aspect is not a finite number.
    std::optional<QByteArray> encode() const;
    // Nothing when a member is missing, of the wrong JSON type, or the id is not a UUID.
    static std::optional<Header> decode(const QByteArray &json);
    // The id of a header that may be unusable otherwise, so its sender can still be answered.
    static std::optional<QUuid> idOf(const QByteArray &json);
    friend bool operator==(const Header &, const Header &) = default;
};

struct Ack {
    QUuid id;
    bool ok = false;
    std::optional<QString> savedAs;

    QByteArray encode() const;
    static std::optional<Ack> decode(const QByteArray &json);
    friend bool operator==(const Ack &, const Ack &) = default;
};

} // namespace PortalProtocol
