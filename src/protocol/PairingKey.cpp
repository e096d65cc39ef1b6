// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PairingKey.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace PortalProtocol {

// Derives the key from the code's text and wraps it in two layers: the key goes into the TLS
// options, and those go into the network parameters.
QByteArray preSharedKey(const QString &code)
{
    // The message comes first and the key second; sizeof counts the closing zero byte, so one is
    // subtracted to leave the label's 16 characters.
    return QMessageAuthenticationCode::hash(QByteArray(contextLabel, sizeof(contextLabel) - 1),
                                            code.toUtf8(), QCryptographicHash::Sha256);
}

portal::TlsOptions tlsOptions(const QString &code)
{
    portal::TlsOptions options;
    options.configuration = portal::pskConfiguration();
    options.identity = QByteArrayLiteral("tarvok");
    options.preSharedKey = preSharedKey(code);
    return options;
}

portal::NetParameters parameters(const QString &code)
{
    portal::NetParameters parameters;
    parameters.tls = tlsOptions(code);
    parameters.tcp.keepAlive = true;
    parameters.tcp.keepAliveIdleSeconds = 2;
    parameters.includePeerToPeer = true;
    return parameters;
}

} // namespace PortalProtocol
