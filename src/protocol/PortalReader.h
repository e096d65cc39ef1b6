// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Connection.h"
#include "PortalProtocol.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// Cuts one connection's byte stream into frames, strictly one at a time: exactly the 5-byte head,
// then exactly the payload, deliver, then the next head. It keeps no buffer of its own and never
// writes. Pending receives hold the reader weakly: a completion arriving after the reader is gone
// does nothing.
class PortalReader final : public QObject {
    Q_OBJECT
public:
    using MessageHandler = std::function<void(PortalProtocol::Kind kind, const QByteArray &payload)>;
    using CloseHandler = std::function<void(portal::NetError error)>;

    PortalReader(portal::Connection *connection, MessageHandler onMessage, CloseHandler onClose,
                 QObject *parent = nullptr);

    // Issues the first head read; called once, when the connection is ready.
    void start();
    // Whether a pairing frame (kind 7) is a frame rather than an unknown kind that ends the
    // stream; only once this end has said it speaks pairing keys.
    void setPairingFrames(bool accept) { m_pairingFrames = accept; }
    bool isStopped() const { return m_stopped; }
    portal::Connection *connection() const { return m_connection; }

private:
    void readHeader();
    void readBody(PortalProtocol::Kind kind, quint32 length);
    void stop(portal::NetError error);

    struct Handlers {
        MessageHandler onMessage;
        CloseHandler onClose;
    };

    QPointer<portal::Connection> m_connection;
    // Shared so a handler can run to its end even when the owner drops the reader inside it.
    std::shared_ptr<const Handlers> m_handlers;
    bool m_stopped = false;
    bool m_pairingFrames = false;
};
