// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "CodeSearch.h"

#include "PairingKey.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtGlobal>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

// Everything here is recomputed with libcrypto's primitives (HMAC, AES-GCM) rather than taken
// from a TLS library, so the search stands on its own: it finds the code only if the client's
// key really follows from it.
namespace portal::impostor {

namespace {

using Bytes = std::span<const unsigned char>;
using Digest = std::array<unsigned char, 32>;

constexpr std::size_t pskSize = std::tuple_size_v<Digest>;
constexpr std::size_t explicitNonceSize = 8;
constexpr std::size_t tagSize = 16;
constexpr std::size_t keySize = 16;
constexpr std::size_t saltSize = 4;

struct MacFree {
    void operator()(EVP_MAC *mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX *context) const { EVP_MAC_CTX_free(context); }
};
struct CipherFree {
    void operator()(EVP_CIPHER *cipher) const { EVP_CIPHER_free(cipher); }
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

// A failing libcrypto call would make every code look wrong; the search must not report
// "no code" for that.
void require(bool ok, const char *what)
{
    if (!ok)
        qFatal("libcrypto failed: %s", what);
}

Bytes bytesOf(const QByteArray &data)
{
    return {reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size())};
}

Bytes bytesOf(std::string_view text)
{
    return {reinterpret_cast<const unsigned char *>(text.data()), text.size()};
}

// HMAC-SHA256 under one key for many messages: the key is taken once, each message reuses it.
class HmacSha256 {
public:
    explicit HmacSha256(EVP_MAC *mac) : m_context(EVP_MAC_CTX_new(mac))
    {
        require(m_context != nullptr, "EVP_MAC_CTX_new");
        char digest[] = "SHA256";
        const OSSL_PARAM parameters[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
        require(EVP_MAC_CTX_set_params(m_context.get(), parameters) == 1, "EVP_MAC_CTX_set_params");
    }

    void setKey(Bytes key)
    {
        require(EVP_MAC_init(m_context.get(), key.data(), key.size(), nullptr) == 1, "EVP_MAC_init");
    }

    // The MAC of the pieces one after another, under the last key set.
    Digest operator()(std::initializer_list<Bytes> pieces)
    {
        require(EVP_MAC_init(m_context.get(), nullptr, 0, nullptr) == 1, "EVP_MAC_init");
        for (const Bytes piece : pieces)
            require(EVP_MAC_update(m_context.get(), piece.data(), piece.size()) == 1, "EVP_MAC_update");
        Digest digest;
        std::size_t length = 0;
        require(EVP_MAC_final(m_context.get(), digest.data(), &length, digest.size()) == 1 && length == digest.size(),
                "EVP_MAC_final");
        return digest;
    }

private:
    std::unique_ptr<EVP_MAC_CTX, MacFree> m_context;
};

// TLS 1.2's PRF with SHA-256: P_SHA256(secret, label || seed), where A(0) is label || seed,
// A(i) = HMAC(secret, A(i-1)), and the output is HMAC(secret, A(i) || label || seed) for i = 1, 2...
template <std::size_t Size>
std::array<unsigned char, Size> prf(HmacSha256 &hmac, Bytes secret, std::string_view label, Bytes seedStart,
                                    Bytes seedEnd)
{
    hmac.setKey(secret);
    const Bytes labelBytes = bytesOf(label);
    std::array<unsigned char, Size> output;
    Digest a = hmac({labelBytes, seedStart, seedEnd});
    for (std::size_t done = 0;;) {
        const Digest block = hmac({a, labelBytes, seedStart, seedEnd});
        const std::size_t taken = std::min(block.size(), Size - done);
        std::copy_n(block.begin(), taken, output.begin() + done);
        done += taken;
        if (done == Size)
            return output;
        a = hmac({a});
    }
}

// Tests codes against one flight. Each thread has its own, since libcrypto contexts are not
// shared between threads.
class CodeTester {
public:
    CodeTester(const ClientFlight &flight, EVP_MAC *mac, const EVP_CIPHER *cipher)
        : m_flight(flight), m_hmac(mac), m_cipher(cipher), m_context(EVP_CIPHER_CTX_new())
    {
        require(m_context != nullptr, "EVP_CIPHER_CTX_new");
        Q_ASSERT(flight.finished.size() >= qsizetype(explicitNonceSize + tagSize));
        m_plaintext.resize(std::size_t(flight.finished.size()) - explicitNonceSize - tagSize);
    }

    bool opens(int code)
    {
        std::array<unsigned char, 6> digits;
        for (int at = 5, rest = code; at >= 0; --at, rest /= 10)
            digits[at] = '0' + rest % 10;
        m_hmac.setKey(digits);
        const Digest key = m_hmac({bytesOf(std::string_view(PortalProtocol::contextLabel))});
        const auto master = prf<48>(m_hmac, plainPskPremaster(key), "master secret",
                                    bytesOf(m_flight.clientRandom), bytesOf(m_flight.serverRandom));
        // Client MAC key and server MAC key are empty for an AEAD suite; then the client's write
        // key, the server's, the client's IV salt and the server's.
        const auto block = prf<2 * keySize + 2 * saltSize>(m_hmac, master, "key expansion",
                                                           bytesOf(m_flight.serverRandom),
                                                           bytesOf(m_flight.clientRandom));
        return finishedOpens(Bytes(block).first(keySize), Bytes(block).subspan(2 * keySize, saltSize));
    }

private:
    using Premaster = std::array<unsigned char, 2 + pskSize + 2 + pskSize>;

    // For a plain PSK suite: the key's length (16 bits), as many zero bytes, the length again,
    // the key.
    static Premaster plainPskPremaster(const Digest &key)
    {
        Premaster premaster{};
        premaster[1] = pskSize;
        premaster[2 + pskSize + 1] = pskSize;
        std::copy(key.begin(), key.end(), premaster.end() - pskSize);
        return premaster;
    }

    // AES-128-GCM with the nonce salt || explicit nonce and the additional data of the client's
    // first protected record: sequence number 0, type handshake, version 1.2, plaintext length.
    bool finishedOpens(Bytes key, Bytes salt)
    {
        const Bytes record = bytesOf(m_flight.finished);
        const Bytes ciphertext = record.subspan(explicitNonceSize, m_plaintext.size());
        std::array<unsigned char, saltSize + explicitNonceSize> nonce;
        std::copy(salt.begin(), salt.end(), nonce.begin());
        std::copy_n(record.begin(), explicitNonceSize, nonce.begin() + saltSize);
        std::array<unsigned char, 13> additional{};
        additional[8] = 0x16;
        additional[9] = 0x03;
        additional[10] = 0x03;
        additional[11] = (ciphertext.size() >> 8) & 0xff;
        additional[12] = ciphertext.size() & 0xff;
        std::array<unsigned char, tagSize> tag;
        std::copy_n(record.end() - tagSize, tagSize, tag.begin());

        EVP_CIPHER_CTX *context = m_context.get();
        int length = 0;
        require(EVP_DecryptInit_ex2(context, m_cipher, key.data(), nonce.data(), nullptr) == 1, "EVP_DecryptInit_ex2");
        require(EVP_DecryptUpdate(context, nullptr, &length, additional.data(), int(additional.size())) == 1,
                "EVP_DecryptUpdate (additional data)");
        require(EVP_DecryptUpdate(context, m_plaintext.data(), &length, ciphertext.data(), int(ciphertext.size())) == 1,
                "EVP_DecryptUpdate");
        require(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, int(tag.size()), tag.data()) == 1,
                "EVP_CTRL_AEAD_SET_TAG");
        // Only the tag decides; a wrong key gives a wrong tag.
        return EVP_DecryptFinal_ex(context, m_plaintext.data() + length, &length) == 1;
    }

    const ClientFlight &m_flight;
    HmacSha256 m_hmac;
    const EVP_CIPHER *m_cipher;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> m_context;
    std::vector<unsigned char> m_plaintext;
};

} // namespace

SearchResult searchCodes(const ClientFlight &flight)
{
    const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr));
    require(mac && cipher, "fetching HMAC and AES-128-GCM");

    SearchResult result;
    // One per core this process may run on (its affinity), not per core the machine has.
    result.threads = std::max(1, QThread::idealThreadCount());
    std::atomic<int> found = -1;
    std::atomic<int> tried = 0;
    QElapsedTimer timer;
    timer.start();
    {
        // Each thread takes every n-th code; all stop soon after one of them finds it.
        std::vector<std::jthread> workers;
        for (int first = 0; first < result.threads; ++first) {
            workers.emplace_back([&, first] {
                CodeTester tester(flight, mac.get(), cipher.get());
                int mine = 0;
                for (int code = first; code < codeCount && found.load(std::memory_order_relaxed) < 0;
                     code += result.threads) {
                    ++mine;
                    if (tester.opens(code))
                        found = code;
                }
                tried += mine;
            });
        }
    }
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.tried = tried;
    if (found >= 0)
        result.code = QStringLiteral("%1").arg(found.load(), 6, 10, QLatin1Char('0'));
    return result;
}

} // namespace portal::impostor
