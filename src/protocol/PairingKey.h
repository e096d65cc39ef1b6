// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "TlsTransport.h"

#include <QByteArray>
#include <QString>

// The pairing code shown on screen becomes the TLS pre-shared key both ends derive on their own.
namespace PortalProtocol {

// The message the code is keyed over; the app and the companion must agree on it byte for byte.
inline constexpr char contextLabel[] = "tarvok-portal-v1";

// HMAC-SHA256 keyed with the code's UTF-8 bytes over the label: 32 bytes. Never log or store it.
QByteArray preSharedKey(const QString &code);
// The TLS recipe with identity "tarvok" and the key for this code.
portal::TlsOptions tlsOptions(const QString &code);
// Everything a connection or listener needs for this code, built fresh on each call.
portal::NetParameters parameters(const QString &code);

} // namespace PortalProtocol
