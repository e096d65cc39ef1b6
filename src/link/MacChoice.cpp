// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "MacChoice.h"

#include <QSettings>

namespace portal {

namespace {
// Keeps the last reached companion in the INI settings and picks the browse result to try next.
// load, save and forget share these three keys, so an entry is read, written and removed as a
// whole. ResultChoice works in memory alone: names marked by failed() are skipped by choose()
// until a round is complete.
const QString nameKey = QStringLiteral("lastMacName");
const QString addressesKey = QStringLiteral("lastMacAddresses");
const QString portKey = QStringLiteral("lastMacPort");
} // namespace

std::optional<KnownMac> KnownMac::load(const QString &settingsFile)
{
    const QSettings settings(settingsFile, QSettings::IniFormat);
    KnownMac known;
    known.name = settings.value(nameKey).toString();
    // A missing or non-numeric value gives 0, which the port check below turns into no entry.
    const uint port = settings.value(portKey).toUInt();
    for (const QString &text : settings.value(addressesKey).toStringList()) {
        const QHostAddress address(text);
        if (!address.isNull() && !known.addresses.contains(address))
            known.addresses.append(address);
    }
    // A hand-edited or half-written entry is no place to connect to.
    if (known.addresses.isEmpty() || port == 0 || port > 65535)
        return std::nullopt;
    // Narrowed only after the range check: 65537 would otherwise wrap to port 1.
    known.port = quint16(port);
    return known;
}

void KnownMac::save(const QString &settingsFile) const
{
    QStringList texts;
    for (const QHostAddress &address : addresses)
        texts.append(address.toString());
    QSettings settings(settingsFile, QSettings::IniFormat);
    settings.setValue(nameKey, name);
    settings.setValue(addressesKey, texts);
    settings.setValue(portKey, port);
}

void KnownMac::forget(const QString &settingsFile)
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    settings.remove(nameKey);
    settings.remove(addressesKey);
    settings.remove(portKey);
}

std::optional<ServiceEndpoint> ResultChoice::choose(const QList<ServiceEndpoint> &results)
{
    QList<ServiceEndpoint> order;
    for (const ServiceEndpoint &endpoint : results)
        if (!m_preferred.isEmpty() && endpoint.name == m_preferred)
            order.append(endpoint);
    for (const ServiceEndpoint &endpoint : results)
        if (m_preferred.isEmpty() || endpoint.name != m_preferred)
            order.append(endpoint);
    QSet<QString> listed;
    for (const ServiceEndpoint &endpoint : std::as_const(order))
        listed.insert(endpoint.name);
    // Merged before the comparison below, so listed and m_seen differ only when a service seen
    // earlier is missing now.
    m_seen.unite(listed);
    for (const ServiceEndpoint &endpoint : std::as_const(order))
        if (!m_passed.contains(endpoint.name))
            return endpoint;
    // With A and B seen and both failed, a list of A alone returns nothing, while A and B together
    // start a new round.
    if (order.isEmpty() || listed != m_seen)
        return std::nullopt;
    m_passed.clear();
    return order.constFirst();
}

} // namespace portal
