// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PairingExchange.h"

#include "JsonRecord.h"
#include "PairingKey.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QJsonObject>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>

namespace PortalProtocol {

namespace {

// What the derived key is for, mixed into it so it can never equal a key made for anything else.
constexpr char keyInfo[] = "tarvok pairing key";

using json::compact;
using json::parseObject;

// Both decoders take their key through here, so a decoded offer or answer holds exactly
// exchangePublicKeySize bytes.
std::optional<QByteArray> publicKeyMember(const QJsonObject &object)
{
    return json::bytesMember(object, QLatin1String("pub"), exchangePublicKeySize);
}

// With these deleters, the OpenSSL objects are released on every early return in the key functions
// below.
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

} // namespace

QByteArray PairingOffer::encode() const
{
    QJsonObject object;
    object.insert(QLatin1String("pub"), QString::fromLatin1(publicKey.toBase64()));
    object.insert(QLatin1String("name"), name);
    return compact(object);
}

std::optional<PairingOffer> PairingOffer::decode(const QByteArray &json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    const auto key = publicKeyMember(*object);
    const QJsonValue name = object->value(QLatin1String("name"));
    if (!key || !name.isString())
        return std::nullopt;
    // An overlong name is cut to maxPhoneNameLength rather than refused; a missing name or one
    // that is not a string fails above.
    return PairingOffer{*key, name.toString().left(maxPhoneNameLength)};
}

QByteArray PairingAnswer::encode() const
{
    QJsonObject object;
    object.insert(QLatin1String("pub"), QString::fromLatin1(publicKey.toBase64()));
    object.insert(QLatin1String("id"), id);
    return compact(object);
}

std::optional<PairingAnswer> PairingAnswer::decode(const QByteArray &json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    const auto key = publicKeyMember(*object);
    const QJsonValue id = object->value(QLatin1String("id"));
    // Unlike the name, the id is refused unless it has the exact form newPairingId gives it, so
    // turning it into Latin-1 later loses nothing.
    if (!key || !id.isString() || !isPairingId(id.toString()))
        return std::nullopt;
    return PairingAnswer{*key, id.toString()};
}

QByteArray PairingConfirmation::encode() const
{
    QJsonObject object;
    object.insert(QLatin1String("confirm"), QString::fromLatin1(proof.toBase64()));
    return compact(object);
}

std::optional<PairingConfirmation> PairingConfirmation::decode(const QByteArray &json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    // 32 bytes is the length of an HMAC-SHA-256, which proofFor makes. Only the form is checked
    // here, not whether the proof is the right one.
    const auto proof = json::bytesMember(*object, QLatin1String("confirm"), 32);
    if (!proof)
        return std::nullopt;
    return PairingConfirmation{*proof};
}

// An HMAC keyed with the pairing key over a fixed text and the id: both sides get the same bytes
// only if they derived the same key and mean the same id.
QByteArray PairingConfirmation::proofFor(const QByteArray &pairingKey, const QString &id)
{
    return QMessageAuthenticationCode::hash(QByteArray("tarvok pairing confirmed ") + id.toLatin1(), pairingKey,
                                            QCryptographicHash::Sha256);
}

struct ExchangeKey::Pair {
    Pkey key;
};

ExchangeKey::ExchangeKey(std::unique_ptr<Pair> pair) : m_pair(std::move(pair)) {}
// Defaulted here, after Pair is complete, because destroying or replacing the unique_ptr needs its
// full definition. A moved-from ExchangeKey holds no pair, and publicKey and pairingKey use it
// without checking.
ExchangeKey::~ExchangeKey() = default;
ExchangeKey::ExchangeKey(ExchangeKey &&) noexcept = default;
ExchangeKey &ExchangeKey::operator=(ExchangeKey &&) noexcept = default;

std::optional<ExchangeKey> ExchangeKey::generate()
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key)
        return std::nullopt;
    return ExchangeKey(std::make_unique<Pair>(Pair{std::move(key)}));
}

QByteArray ExchangeKey::publicKey() const
{
    QByteArray bytes(exchangePublicKeySize, Qt::Uninitialized);
    // Goes in as the room in the buffer and comes back as the bytes written, hence the second
    // check. Failure gives an empty array.
    size_t length = size_t(bytes.size());
    if (EVP_PKEY_get_raw_public_key(m_pair->key.get(), reinterpret_cast<unsigned char *>(bytes.data()), &length) != 1
        || length != size_t(exchangePublicKeySize))
        return {};
    return bytes;
}

// Runs X25519 with the peer's public key, then HKDF over the shared secret. The two sides reach
// the same key only when exactly one of them passes weArePhone as true.
std::optional<QByteArray> ExchangeKey::pairingKey(const QByteArray &peerPublicKey, bool weArePhone) const
{
    if (peerPublicKey.size() != exchangePublicKeySize)
        return std::nullopt;
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                          reinterpret_cast<const unsigned char *>(peerPublicKey.constData()),
                                          size_t(peerPublicKey.size())));
    if (!peer)
        return std::nullopt;
    PkeyContext context(EVP_PKEY_CTX_new(m_pair->key.get(), nullptr));
    QByteArray shared(32, Qt::Uninitialized);
    size_t length = size_t(shared.size());
    // The derivation refuses a peer key of small order, whose secret would be all zeros.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1
        || EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char *>(shared.data()), &length) != 1
        || length != 32)
        return std::nullopt;
    // Both sides must feed HKDF the same bytes, so the order follows the roles, not who is
    // computing. With phone key P and companion key C, the phone has ours = P and the companion
    // has ours = C, yet both append P, then C.
    const QByteArray ours = publicKey();
    const QByteArray phone = weArePhone ? ours : peerPublicKey;
    const QByteArray companion = weArePhone ? peerPublicKey : ours;
    const QByteArray key = hkdfSha256(shared, QByteArray(contextLabel, sizeof contextLabel - 1),
                                      QByteArray(keyInfo) + phone + companion, pairingKeySize);
    // The raw secret has served its purpose as HKDF input and is overwritten before either return
    // below.
    shared.fill('\0');
    // hkdfSha256 reports failure as an empty array, which this size check turns into no key.
    if (key.size() != pairingKeySize)
        return std::nullopt;
    return key;
}

// Derives length bytes from the secret in a single call, or returns an empty array when OpenSSL
// fails; callers tell the two apart by size.
QByteArray hkdfSha256(const QByteArray &secret, const QByteArray &salt, const QByteArray &info, int length)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        return {};
    EVP_KDF_CTX *context = EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the algorithm, so ours can go at once, whether or not
    // the context was made.
    EVP_KDF_free(kdf);
    if (!context)
        return {};
    char digest[] = "SHA256";
    // OpenSSL's parameter table takes non-const pointers; nothing below is written through them.
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(secret.constData()), size_t(secret.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.constData()), size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(info.constData()), size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, Qt::Uninitialized);
    const bool done = EVP_KDF_derive(context, reinterpret_cast<unsigned char *>(out.data()), size_t(length), parameters) == 1;
    EVP_KDF_CTX_free(context);
    return done ? out : QByteArray();
}

QString newPairingId()
{
    // 16 random bytes become 32 lower-case hex digits, the form isPairingId accepts. When no
    // random bytes can be had, the result is an empty string, which isPairingId refuses.
    QByteArray bytes(16, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) != 1)
        return {};
    return QString::fromLatin1(bytes.toHex());
}

bool isPairingId(const QString &id)
{
    if (id.size() != 32)
        return false;
    // Upper-case digits are refused, so an id has one spelling and can be compared as plain text.
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

QByteArray pairingIdentity(const QString &id)
{
    return QByteArray(pairingIdentityPrefix) + id.toLatin1();
}

std::optional<QString> pairingIdOf(const QByteArray &identity)
{
    if (!identity.startsWith(pairingIdentityPrefix))
        return std::nullopt;
    // sizeof counts the prefix's closing zero byte, so one is taken off: a three-letter prefix has
    // sizeof 4 and the id starts at offset 3. What follows must be a whole id and nothing more.
    const QString id = QString::fromLatin1(identity.mid(qsizetype(sizeof pairingIdentityPrefix - 1)));
    if (!isPairingId(id))
        return std::nullopt;
    return id;
}

portal::NetParameters pairedParameters(const QString &id, const QByteArray &key)
{
    // Starts from the general parameters and replaces just the TLS identity and key. The identity
    // carries the id in the form pairingIdOf reads back.
    portal::NetParameters parameters = PortalProtocol::parameters(QString());
    parameters.tls.identity = pairingIdentity(id);
    parameters.tls.preSharedKey = key;
    return parameters;
}

} // namespace PortalProtocol
