// SPDX-License-Identifier: GPL-3.0-or-later
#include "PairedPhones.h"

#include "CompanionCode.h"
#include "JsonRecord.h"
#include "PairingExchange.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>

namespace portal::companion {

namespace {

// Keeps the phones that have paired, in memory and in a JSON file. The constructor loads the file;
// propose() puts a new phone in a separate pending list that is not saved, and confirm() moves it
// to the saved one. confirm(), seen() and forget() change the saved list, rewrite the whole file,
// emit changed() and return the error from saving. That text is also empty when the id matched
// nothing, so it does not tell the two cases apart.
std::optional<PairedPhone> phoneFrom(const QJsonObject &object)
{
    PairedPhone phone;
    phone.id = object.value(QLatin1String("id")).toString();
    phone.name = object.value(QLatin1String("name")).toString();
    const auto key = PortalProtocol::json::bytesMember(object, QLatin1String("key"), PortalProtocol::pairingKeySize);
    phone.paired = QDateTime::fromString(object.value(QLatin1String("paired")).toString(), Qt::ISODate);
    phone.lastSeen = QDateTime::fromString(object.value(QLatin1String("lastSeen")).toString(), Qt::ISODate);
    phone.lastAddress = object.value(QLatin1String("lastAddress")).toString();
    // Only the id and the key can reject an entry. A missing name stays empty and an unreadable
    // date stays invalid, and the phone still loads.
    if (!PortalProtocol::isPairingId(phone.id) || !key)
        return std::nullopt;
    phone.key = *key;
    return phone;
}

QJsonObject objectFrom(const PairedPhone &phone)
{
    QJsonObject object;
    object.insert(QLatin1String("id"), phone.id);
    object.insert(QLatin1String("name"), phone.name);
    object.insert(QLatin1String("key"), QString::fromLatin1(phone.key.toBase64()));
    // An invalid date becomes an empty string here, which phoneFrom() reads back as invalid again.
    object.insert(QLatin1String("paired"), phone.paired.toString(Qt::ISODateWithMs));
    object.insert(QLatin1String("lastSeen"), phone.lastSeen.toString(Qt::ISODateWithMs));
    // Written only once known: a reader of the older file finds the keys it always had.
    if (!phone.lastAddress.isEmpty())
        object.insert(QLatin1String("lastAddress"), phone.lastAddress);
    return object;
}

} // namespace

PairedPhones::PairedPhones(QString path, QObject *parent) : QObject(parent), m_path(std::move(path))
{
    load();
}

QString PairedPhones::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("tarvok-companion/phones"));
}

void PairedPhones::load()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    // A missing file means an empty list, not an error, so m_loadError stays unset.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = file.errorString();
        return;
    }
    // A copy restored by hand may have come back readable by others.
    constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // ReadUser and WriteUser describe the current user's own access and are ignored; any other
    // bit, such as group read, resets the file to owner read and write.
    if ((file.permissions() & ~(ownerOnly | QFile::ReadUser | QFile::WriteUser)) != 0)
        QFile::setPermissions(m_path, ownerOnly);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_loadError = QStringLiteral("%1 is not a list of phones").arg(m_path);
        return;
    }
    // Entries are judged one by one, so a bad one is skipped and the others still load.
    for (const QJsonValue &value : document.object().value(QLatin1String("phones")).toArray())
        if (const auto phone = phoneFrom(value.toObject()))
            m_phones.append(*phone);
}

QString PairedPhones::save() const
{
    if (m_path.isEmpty())
        return {};
    QJsonArray phones;
    // Pending phones are left out, so a pairing not confirmed before the program ends is gone.
    for (const PairedPhone &phone : m_phones)
        phones.append(objectFrom(phone));
    QJsonObject document;
    document.insert(QLatin1String("phones"), phones);
    return keepPrivately(m_path, QJsonDocument(document).toJson());
}

std::optional<PairedPhone> PairedPhones::find(const QString &id) const
{
    // Confirmed phones are searched first, so they win over a pending one with the same id. The
    // caller gets a copy.
    for (const QList<PairedPhone> *list : {&m_phones, &m_pending})
        for (const PairedPhone &phone : *list)
            if (phone.id == id)
                return phone;
    return std::nullopt;
}

bool PairedPhones::isPending(const QString &id) const
{
    return std::any_of(m_pending.begin(), m_pending.end(), [&id](const PairedPhone &phone) { return phone.id == id; });
}

void PairedPhones::propose(const PairedPhone &phone)
{
    m_pending.append(phone);
    // The newest proposals stay; the oldest make room.
    while (m_pending.size() > maxPending)
        m_pending.removeFirst();
}

QString PairedPhones::confirm(const QString &id)
{
    const auto pending = std::find_if(m_pending.begin(), m_pending.end(), [&id](const PairedPhone &phone) { return phone.id == id; });
    if (pending == m_pending.end())
        return {};
    // Copied before the erase, which invalidates the iterator.
    m_phones.append(*pending);
    m_pending.erase(pending);
    const QString error = save();
    // Emitted even when saving failed, because the list in memory has changed either way.
    Q_EMIT changed();
    return error;
}

QString PairedPhones::seen(const QString &id, const QDateTime &when, const QString &address)
{
    for (PairedPhone &phone : m_phones) {
        if (phone.id != id)
            continue;
        phone.lastSeen = when;
        // An empty address keeps the last known one instead of wiping it.
        if (!address.isEmpty())
            phone.lastAddress = address;
        const QString error = save();
        Q_EMIT changed();
        return error;
    }
    return {};
}

QString PairedPhones::forget(const QString &id)
{
    // Dropping only a pending phone needs neither a save nor a signal, since the file never held
    // it; the count below covers confirmed phones alone.
    m_pending.removeIf([&id](const PairedPhone &phone) { return phone.id == id; });
    const qsizetype removed = m_phones.removeIf([&id](const PairedPhone &phone) { return phone.id == id; });
    if (removed == 0)
        return {};
    const QString error = save();
    Q_EMIT changed();
    return error;
}

} // namespace portal::companion
