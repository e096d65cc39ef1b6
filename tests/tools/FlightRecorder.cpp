// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FlightRecorder.h"

#include <QRandomGenerator>

namespace portal::impostor {

namespace {

namespace RecordType {
constexpr quint8 changeCipherSpec = 20;
constexpr quint8 alert = 21;
constexpr quint8 handshake = 22;
} // namespace RecordType

namespace HandshakeType {
constexpr quint8 clientHello = 1;
constexpr quint8 serverHello = 2;
constexpr quint8 serverHelloDone = 14;
constexpr quint8 clientKeyExchange = 16;
} // namespace HandshakeType

constexpr quint16 tls12 = 0x0303;
constexpr quint16 pskAes128GcmSha256 = 0x00a8;
constexpr qsizetype randomSize = 32;
constexpr qsizetype recordHeaderSize = 5;
// The largest protected record TLS 1.2 allows; anything longer is not a TLS client.
constexpr qsizetype maxRecordSize = (1 << 14) + 2048;
// Explicit nonce, the 16-byte Finished message (type, length, 12 bytes of verify data), tag.
constexpr qsizetype finishedRecordSize = 8 + 16 + 16;

void appendNumber(QByteArray &out, quint32 value, int size)
{
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

QByteArray record(quint8 type, const QByteArray &fragment)
{
    QByteArray out;
    appendNumber(out, type, 1);
    appendNumber(out, tls12, 2);
    appendNumber(out, quint32(fragment.size()), 2);
    return out + fragment;
}

QByteArray handshakeMessage(quint8 type, const QByteArray &body)
{
    QByteArray out;
    appendNumber(out, type, 1);
    appendNumber(out, quint32(body.size()), 3);
    return out + body;
}

QByteArray serverHello(const QByteArray &serverRandom)
{
    QByteArray body;
    appendNumber(body, tls12, 2);
    body += serverRandom;
    appendNumber(body, 0, 1); // no session id: nothing to resume
    appendNumber(body, pskAes128GcmSha256, 2);
    appendNumber(body, 0, 1); // no compression
    // Only renegotiation_info (empty), which OpenSSL clients insist on. No extended master
    // secret: without it the keys follow from the premaster and the two randoms alone.
    const QByteArray extensions = QByteArray::fromHex("ff01000100");
    appendNumber(body, quint32(extensions.size()), 2);
    return handshakeMessage(HandshakeType::serverHello, body + extensions);
}

// Big-endian fields of a message the client wrote, never read past its end. A field that runs
// past the end stops the reading: every field after it is missing too.
class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}

    std::optional<quint32> number(int size)
    {
        const auto field = bytes(size);
        if (!field)
            return std::nullopt;
        quint32 value = 0;
        for (const char c : *field)
            value = (value << 8) | quint8(c);
        return value;
    }
    std::optional<QByteArrayView> bytes(qsizetype size)
    {
        if (size > m_data.size()) {
            m_data = {};
            return std::nullopt;
        }
        const QByteArrayView field = m_data.first(size);
        m_data = m_data.sliced(size);
        return field;
    }
    // A field with a length of `size` bytes in front.
    std::optional<QByteArrayView> counted(int size)
    {
        const auto length = number(size);
        return length ? bytes(*length) : std::nullopt;
    }
    bool atEnd() const { return m_data.isEmpty(); }

private:
    QByteArrayView m_data;
};

bool offers(QByteArrayView suites, quint16 suite)
{
    Reader reader(suites);
    while (const auto offered = reader.number(2))
        if (*offered == suite)
            return true;
    return false;
}

} // namespace

FlightRecorder::FlightRecorder()
{
    m_collected.serverRandom.resize(randomSize);
    QRandomGenerator::system()->generate(m_collected.serverRandom.begin(), m_collected.serverRandom.end());
}

QByteArray FlightRecorder::badRecordMacAlert()
{
    return record(RecordType::alert, QByteArray::fromHex("0214")); // fatal, bad_record_mac
}

QByteArray FlightRecorder::feed(const QByteArray &bytes)
{
    m_received += bytes;
    QByteArray reply;
    while (m_stage != Stage::done && m_received.size() >= recordHeaderSize) {
        Reader header(m_received);
        const quint8 type = quint8(*header.number(1));
        header.number(2); // the version a record carries is not checked by servers either
        const qsizetype length = *header.number(2);
        if (length > maxRecordSize) {
            fail(QStringLiteral("a record of %1 bytes").arg(length));
            break;
        }
        if (m_received.size() < recordHeaderSize + length)
            break;
        const QByteArray fragment = m_received.mid(recordHeaderSize, length);
        m_received.remove(0, recordHeaderSize + length);
        reply += onRecord(type, fragment);
    }
    return reply;
}

QByteArray FlightRecorder::onRecord(quint8 type, const QByteArray &fragment)
{
    if (type == RecordType::alert) {
        fail(QStringLiteral("the client sent an alert (level and description %1)").arg(QString::fromLatin1(fragment.toHex())));
        return {};
    }
    switch (m_stage) {
    case Stage::changeCipherSpec:
        if (type == RecordType::changeCipherSpec && fragment == QByteArray(1, '\1'))
            m_stage = Stage::finished;
        else
            fail(QStringLiteral("a record of type %1 instead of ChangeCipherSpec").arg(type));
        return {};
    case Stage::finished:
        if (type == RecordType::handshake && fragment.size() == finishedRecordSize) {
            m_collected.finished = fragment;
            m_flight = m_collected;
            m_stage = Stage::done;
        } else {
            fail(QStringLiteral("a record of type %1 and %2 bytes instead of an encrypted Finished")
                     .arg(type)
                     .arg(fragment.size()));
        }
        return {};
    case Stage::hello:
    case Stage::keyExchange:
        break;
    case Stage::done:
        return {};
    }
    if (type != RecordType::handshake) {
        fail(QStringLiteral("a record of type %1 before the key exchange").arg(type));
        return {};
    }
    // Handshake messages may be split across records or share one.
    m_handshake += fragment;
    QByteArray reply;
    while (m_failure.isEmpty() && m_handshake.size() >= 4) {
        Reader header(m_handshake);
        const quint8 messageType = quint8(*header.number(1));
        const qsizetype length = *header.number(3);
        if (length > maxRecordSize) {
            fail(QStringLiteral("a handshake message of %1 bytes").arg(length));
            break;
        }
        if (m_handshake.size() < 4 + length)
            break;
        reply += onHandshakeMessage(messageType, QByteArrayView(m_handshake).sliced(4, length));
        m_handshake.remove(0, 4 + length);
    }
    return reply;
}

QByteArray FlightRecorder::onHandshakeMessage(quint8 type, QByteArrayView body)
{
    if (m_stage == Stage::hello && type == HandshakeType::clientHello)
        return onClientHello(body);
    if (m_stage == Stage::keyExchange && type == HandshakeType::clientKeyExchange)
        onClientKeyExchange(body);
    else
        fail(QStringLiteral("handshake message %1 out of order").arg(type));
    return {};
}

QByteArray FlightRecorder::onClientHello(QByteArrayView body)
{
    Reader reader(body);
    const auto version = reader.number(2);
    const auto random = reader.bytes(randomSize);
    reader.counted(1); // the session id: nothing is resumed
    const auto suites = reader.counted(2);
    if (!suites) {
        fail(QStringLiteral("a ClientHello too short"));
        return {};
    }
    if (*version < tls12 || !offers(*suites, pskAes128GcmSha256)) {
        fail(QStringLiteral("a ClientHello without TLS 1.2 and PSK-AES128-GCM-SHA256"));
        return {};
    }
    m_collected.clientRandom = random->toByteArray();
    m_stage = Stage::keyExchange;
    // No ServerKeyExchange: for a plain PSK suite it only carries an identity hint, which is optional.
    return record(RecordType::handshake,
                  serverHello(m_collected.serverRandom) + handshakeMessage(HandshakeType::serverHelloDone, {}));
}

void FlightRecorder::onClientKeyExchange(QByteArrayView body)
{
    Reader reader(body);
    const auto identity = reader.counted(2);
    if (!identity || !reader.atEnd()) {
        fail(QStringLiteral("a ClientKeyExchange that is not a PSK identity"));
        return;
    }
    m_collected.identity = identity->toByteArray();
    m_stage = Stage::changeCipherSpec;
}

void FlightRecorder::fail(const QString &why)
{
    m_failure = why;
    m_stage = Stage::done;
}

} // namespace portal::impostor
