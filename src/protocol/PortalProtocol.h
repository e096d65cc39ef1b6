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
};

// A kind for 1 to 6, nothing for any other byte.
std::optional<Kind> kindFromRaw(std::uint8_t raw);
QString kindName(Kind kind);

inline constexpr int frameHeadSize = 5;
// Outgoing transfers are cut into runs of this many bytes (the last one shorter).
inline constexpr qsizetype chunkSize = 262'144;
// The largest payload we accept from a peer. Real frames are far smaller (chunks are 256 KiB); a
// length above this is treated as an unreadable frame instead of an allocation request.
inline constexpr quint32 maxIncomingPayload = 64u * 1024u * 1024u;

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
