// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace portal {

// The phone's own key with its companion, as the secret store keeps it (one small JSON text).
// Once there is one, the code it was made from is never offered to anyone again.
struct KeptPairing {
    QString id;   // the pairing's id, which the handshake's identity names
    QByteArray key;

    QString encode() const;
    // Nothing for an empty or unreadable text (a pairing given up is stored as empty).
    static std::optional<KeptPairing> decode(const QString &stored);

    friend bool operator==(const KeptPairing &, const KeptPairing &) = default;
};

} // namespace portal
