// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortalProtocol.h"

#include "JsonRecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace PortalProtocol {

// Builds and checks the bytes that cross the link: kind bytes and their size limits, frame heads,
// identifier text and the JSON records. Each record's encode() writes compact JSON that can serve
// as a frame's payload, and its decode() goes back through parseObject() and the member helpers,
// which check type and form. Malformed input comes back as an empty optional rather than a partly
// filled record. The functions share no state, so they may be called in any order.
std::optional<Kind> kindFromRaw(std::uint8_t raw, bool pairingFrames)
{
    if (raw >= 1 && raw <= 6)
        return static_cast<Kind>(raw);
    if (pairingFrames && raw == std::uint8_t(Kind::pair))
        return Kind::pair;
    return std::nullopt;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::header: return QStringLiteral("header");
    case Kind::thumb: return QStringLiteral("thumb");
    case Kind::chunk: return QStringLiteral("chunk");
    case Kind::end: return QStringLiteral("end");
    case Kind::ack: return QStringLiteral("ack");
    case Kind::style: return QStringLiteral("style");
    case Kind::pair: return QStringLiteral("pair");
    }
    return QString::number(int(kind));
}

quint32 maxIncomingPayload(Kind kind)
{
    switch (kind) {
    // A 5,000-character name of 4-byte characters, each written as two \u escapes, still fits.
    case Kind::header: return 64 * 1024;
    // The application's acknowledgement repeats the header's name.
    case Kind::ack: return 64 * 1024;
    case Kind::pair: return 4 * 1024;
    // With a limit of zero, an end frame that announces even one byte is over its limit.
    case Kind::end: return 0;
    case Kind::thumb:
    case Kind::chunk:
    case Kind::style:
        return std::numeric_limits<quint32>::max();
    }
    return 0;
}

quint32 maxKeptPayload(Kind kind)
{
    switch (kind) {
    case Kind::thumb: return 1024 * 1024;
    case Kind::style: return 256;
    // The other kinds are kept up to the length they may announce, so a frame of theirs that
    // passes that check is never dropped.
    default: return maxIncomingPayload(kind);
    }
}

QByteArray frameHead(Kind kind, quint32 payloadLength)
{
    QByteArray head(frameHeadSize, Qt::Uninitialized);
    head[0] = char(kind);
    // The length follows the kind byte, most significant byte first: a chunk of 262,144 bytes gets
    // the head 03 00 04 00 00.
    qToBigEndian<quint32>(payloadLength, head.data() + 1);
    return head;
}

QByteArray frame(Kind kind, const QByteArray &payload)
{
    Q_ASSERT(quint64(payload.size()) <= std::numeric_limits<quint32>::max());
    QByteArray out;
    out.reserve(frameHeadSize + payload.size());
    out.append(frameHead(kind, quint32(payload.size())));
    out.append(payload);
    return out;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    // Checked before parsing because QUuid also takes text in braces, which is 38 characters long.
    if (text.size() != 36)
        return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        const bool hyphenSlot = (i == 8 || i == 13 || i == 18 || i == 23);
        // isxdigit() is defined only for unsigned char values and EOF, so a character beyond ASCII
        // is replaced by 'x', which is no hexadecimal digit and fails the test.
        if (hyphenSlot ? c != QLatin1Char('-') : !isxdigit(c.unicode() < 128 ? c.toLatin1() : 'x'))
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // A null id stands for a failed parse, but the all-zero text yields it legitimately, so the
    // text decides.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

namespace {

std::optional<QUuid> idMember(const QJsonObject &object)
{
    const QJsonValue v = object.value(QLatin1String("id"));
    if (!v.isString())
        return std::nullopt;
    return parseUuid(v.toString());
}

// An integral JSON number that fits a signed 64-bit integer; 12.0 counts, 12.5 does not.
std::optional<qint64> integerMember(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    // A number held as an integer is taken as it is; going through double would round some values
    // beyond 2^53, such as 9007199254740993.
    const QVariant raw = v.toVariant();
    if (raw.typeId() == QMetaType::LongLong)
        return raw.toLongLong();
    const double d = v.toDouble();
    // The upper bound is excluded because the constant is 2^63, one more than the largest qint64,
    // while -2^63 itself fits.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        return std::nullopt;
    return qint64(d);
}

} // namespace

namespace json {

std::optional<QJsonObject> parseObject(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> bytesMember(const QJsonObject &object, QLatin1String name, qsizetype size)
{
    const QJsonValue value = object.value(name);
    if (!value.isString())
        return std::nullopt;
    // Stray characters make the decoding fail instead of being skipped, and the size is compared
    // after decoding: 32 bytes arrive as 44 characters with padding.
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace json

using json::compact;
using json::parseObject;

std::optional<QByteArray> Header::encode() const
{
    // JSON has no way to write NaN or infinity; Qt would put null there, which decode() refuses.
    if (!std::isfinite(aspect))
        return std::nullopt;
    QJsonObject o;
    o.insert(QLatin1String("id"), uuidText(id));
    o.insert(QLatin1String("name"), name);
    o.insert(QLatin1String("size"), size);
    o.insert(QLatin1String("aspect"), aspect);
    return compact(o);
}

std::optional<Header> Header::decode(const QByteArray &json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    const auto id = idMember(*object);
    const QJsonValue name = object->value(QLatin1String("name"));
    const auto size = integerMember(object->value(QLatin1String("size")));
    const QJsonValue aspect = object->value(QLatin1String("aspect"));
    if (!id || !name.isString() || !size || !aspect.isDouble())
        return std::nullopt;
    return Header{*id, name.toString(), *size, aspect.toDouble()};
}

std::optional<QUuid> Header::idOf(const QByteArray &json)
{
    const auto object = parseObject(json);
    return object ? idMember(*object) : std::nullopt;
}

QByteArray Ack::encode() const
{
    QJsonObject o;
    o.insert(QLatin1String("id"), uuidText(id));
    o.insert(QLatin1String("ok"), ok);
    if (savedAs)
        o.insert(QLatin1String("savedAs"), *savedAs);
    return compact(o);
}

std::optional<Ack> Ack::decode(const QByteArray &json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    const auto id = idMember(*object);
    const QJsonValue ok = object->value(QLatin1String("ok"));
    const QJsonValue savedAs = object->value(QLatin1String("savedAs"));
    if (!id || !ok.isBool())
        return std::nullopt;
    Ack ack{*id, ok.toBool(), std::nullopt};
    // An absent or null savedAs leaves the field empty, while any other type than text makes the
    // whole record invalid.
    if (savedAs.isString())
        ack.savedAs = savedAs.toString();
    else if (!savedAs.isUndefined() && !savedAs.isNull())
        return std::nullopt;
    return ack;
}

} // namespace PortalProtocol
