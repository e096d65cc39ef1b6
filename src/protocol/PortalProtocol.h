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

// The largest payload accepted for each kind, checked on the frame head before any of the payload
// is read: what the kind carries with room to spare (a chunk may come from another sender's cut,
// so it gets four times ours). Anything larger is an unreadable frame, never an allocation.
quint32 maxIncomingPayload(Kind kind);
// Names longer than this (in UTF-16 units) make a header unreadable, before anything looks at
// them; a kept name is cut far shorter anyway.
inline constexpr qsizetype maxNameLength = 1024;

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
