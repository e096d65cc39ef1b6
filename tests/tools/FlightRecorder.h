// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "CodeSearch.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace portal::impostor {

// The server's half of a TLS 1.2 PSK handshake, written out by hand as far as the client's
// first encrypted record: it answers the client's hello with a ServerHello for
// PSK-AES128-GCM-SHA256 and ServerHelloDone, then collects the ClientKeyExchange (the identity),
// the ChangeCipherSpec and the encrypted Finished. It never needs a key.
class FlightRecorder {
public:
    FlightRecorder();

    // Takes the client's next bytes; returns what to send back (the server's hello, once).
    QByteArray feed(const QByteArray &bytes);
    // Set once the client's Finished record is in.
    const std::optional<ClientFlight> &flight() const { return m_flight; }
    // Why the client's bytes cannot lead to a flight; empty while they still can.
    const QString &failure() const { return m_failure; }

    // The fatal bad_record_mac alert a companion with another code would send on that Finished.
    static QByteArray badRecordMacAlert();

private:
    enum class Stage { hello, keyExchange, changeCipherSpec, finished, done };

    QByteArray onRecord(quint8 type, const QByteArray &fragment);
    QByteArray onHandshakeMessage(quint8 type, QByteArrayView body);
    QByteArray onClientHello(QByteArrayView body);
    void onClientKeyExchange(QByteArrayView body);
    void fail(const QString &why);

    Stage m_stage = Stage::hello;
    QByteArray m_received;  // bytes not yet a whole record
    QByteArray m_handshake; // plaintext handshake bytes not yet a whole message
    ClientFlight m_collected;
    std::optional<ClientFlight> m_flight;
    QString m_failure;
};

} // namespace portal::impostor
