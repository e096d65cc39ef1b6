// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "TlsTransport.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// Pairing keys: the code is good for one pairing, not for every connection after it.
//
// Six digits are few enough to try offline against one recorded handshake, and any host the phone
// connects to gets such a handshake. So the first session, made with the code's key, is used once:
// inside it phone and companion agree on a random key of their own (ephemeral X25519, then
// HKDF-SHA256 over the shared secret and both public keys), and from then on the phone connects
// with that key only, under an identity that names the pairing. Someone who later recovers the
// code from a recording of that session sees both public keys but not the secret between them.
//
// It is an extension both of our programs speak and announce: the companion in its DNS-SD TXT
// record, the phone by sending the first pairing frame. A peer that speaks only the plain code
// link never sees any of it.
namespace PortalProtocol {

// The TXT entry ("pk=1") of a companion that speaks pairing keys.
inline constexpr char pairingTxtKey[] = "pk";
inline constexpr char pairingTxtValue[] = "1";
// A PSK identity that names a pairing: this prefix and the pairing's id (32 hexadecimal digits).
inline constexpr char pairingIdentityPrefix[] = "tarvok-pair:";
inline constexpr int pairingKeySize = 32;
inline constexpr int exchangePublicKeySize = 32;
// The longest phone name kept; a longer one is cut.
inline constexpr qsizetype maxPhoneNameLength = 64;

// The phone's pairing frame: its half of the exchange and the name the computer shows for it.
struct PairingOffer {
    QByteArray publicKey; // 32 bytes, X25519
    QString name;

    QByteArray encode() const;
    // Nothing unless the key has the right size and the name is text.
    static std::optional<PairingOffer> decode(const QByteArray &json);
};

// The companion's answer: its half and the id the pairing is known by from now on.
struct PairingAnswer {
    QByteArray publicKey; // 32 bytes, X25519
    QString id;           // 32 lower-case hexadecimal digits

    QByteArray encode() const;
    static std::optional<PairingAnswer> decode(const QByteArray &json);
};

// The phone's last pairing frame: proof that it arrived at the same key. Until the companion has
// it (or a first handshake made with the key), the code stays as it was, so a link cut before the
// answer reached the phone leaves it able to pair again.
struct PairingConfirmation {
    QByteArray proof; // HMAC-SHA256 under the pairing key; see proofFor

    QByteArray encode() const;
    static std::optional<PairingConfirmation> decode(const QByteArray &json);
    static QByteArray proofFor(const QByteArray &pairingKey, const QString &id);
};

// One side's ephemeral X25519 key pair, for one exchange; the private half never leaves it.
class ExchangeKey {
public:
    // Nothing when the system gives no key (no randomness).
    static std::optional<ExchangeKey> generate();
    ~ExchangeKey();
    ExchangeKey(ExchangeKey &&) noexcept;
    ExchangeKey &operator=(ExchangeKey &&) noexcept;

    QByteArray publicKey() const;
    // The 32-byte key both ends arrive at, given which half is whose; nothing for a peer key that
    // is not a usable X25519 point (wrong size, or one that would make the secret all zeros).
    std::optional<QByteArray> pairingKey(const QByteArray &peerPublicKey, bool weArePhone) const;

private:
    struct Pair;
    explicit ExchangeKey(std::unique_ptr<Pair> pair);
    std::unique_ptr<Pair> m_pair;
};

// HKDF-SHA256 (extract and expand) of `length` bytes.
QByteArray hkdfSha256(const QByteArray &secret, const QByteArray &salt, const QByteArray &info, int length);

// A new pairing id: 16 random bytes as 32 lower-case hexadecimal digits.
QString newPairingId();
bool isPairingId(const QString &id);
QByteArray pairingIdentity(const QString &id);
// The id a PSK identity names, or nothing for any other identity ("tarvok" among them).
std::optional<QString> pairingIdOf(const QByteArray &identity);

// The link's TLS recipe with a pairing's own key and identity instead of the code's.
portal::NetParameters pairedParameters(const QString &id, const QByteArray &key);

} // namespace PortalProtocol
