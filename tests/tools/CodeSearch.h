// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace portal::impostor {

inline constexpr int codeCount = 1'000'000;

// What a TLS 1.2 PSK client has sent once it waits for the server's Finished, with the randoms
// both ends chose: the server has proved nothing yet, and this is enough to test keys offline.
struct ClientFlight {
    QByteArray clientRandom; // 32 bytes
    QByteArray serverRandom; // 32 bytes, the impostor's own
    QByteArray identity;
    // The encrypted Finished record's fragment: 8-byte explicit nonce, ciphertext, 16-byte tag.
    QByteArray finished;
};

struct SearchResult {
    std::optional<QString> code;
    int tried = 0;
    int threads = 0;
    double seconds = 0;
};

// Tries every six-digit code on every core, as the pairing key derives it, and stops at the one
// whose key opens the flight's Finished record.
SearchResult searchCodes(const ClientFlight &flight);

} // namespace portal::impostor
