// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "KeptPairing.h"

#include "JsonRecord.h"
#include "PairingExchange.h"

#include <QJsonObject>

namespace portal {

QString KeptPairing::encode() const
{
    QJsonObject object;
    object.insert(QLatin1String("id"), id);
    // Raw key bytes are not valid text, so they go in as Base64, which is plain ASCII and passes
    // through JSON unchanged.
    object.insert(QLatin1String("key"), QString::fromLatin1(key.toBase64()));
    return QString::fromUtf8(PortalProtocol::json::compact(object));
}

std::optional<KeptPairing> KeptPairing::decode(const QString &stored)
{
    const std::optional<QJsonObject> object = PortalProtocol::json::parseObject(stored.toUtf8());
    if (!object)
        return std::nullopt;
    // A missing id, or one that is not a string, reads as an empty string and is left to
    // isPairingId() below.
    const QString id = object->value(QLatin1String("id")).toString();
    const auto key = PortalProtocol::json::bytesMember(*object, QLatin1String("key"), PortalProtocol::pairingKeySize);
    // Both parts must hold up: a record with only a usable id or only a usable key counts as no
    // pairing.
    if (!PortalProtocol::isPairingId(id) || !key)
        return std::nullopt;
    return KeptPairing{id, *key};
}

} // namespace portal
