// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeptPairing.h"

#include "PairingExchange.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace portal {

QString KeptPairing::encode() const
{
    QJsonObject object;
    object.insert(QLatin1String("id"), id);
    object.insert(QLatin1String("key"), QString::fromLatin1(key.toBase64()));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<KeptPairing> KeptPairing::decode(const QString &stored)
{
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    KeptPairing pairing;
    pairing.id = object.value(QLatin1String("id")).toString();
    const auto key = QByteArray::fromBase64Encoding(object.value(QLatin1String("key")).toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!PortalProtocol::isPairingId(pairing.id) || !key || key.decoded.size() != PortalProtocol::pairingKeySize)
        return std::nullopt;
    pairing.key = key.decoded;
    return pairing;
}

} // namespace portal
