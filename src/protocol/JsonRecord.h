// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1String>

#include <optional>

// The few steps every small JSON record of ours takes, written once: the link's records, the
// pairing frames and the keys kept on either side.
namespace PortalProtocol::json {

// The object a text holds; nothing for anything else (not JSON, an array, a bare value).
std::optional<QJsonObject> parseObject(const QByteArray &json);
// One compact object, as records go on the wire.
QByteArray compact(const QJsonObject &object);
// A member that holds exactly `size` bytes as standard Base64; nothing for any other value.
std::optional<QByteArray> bytesMember(const QJsonObject &object, QLatin1String name, qsizetype size);

} // namespace PortalProtocol::json
