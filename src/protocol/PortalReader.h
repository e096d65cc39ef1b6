// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Connection.h"
#include "PortalProtocol.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// Cuts one connection's byte stream into frames, strictly one at a time: exactly the 5-byte head,
// then exactly the payload, deliver, then the next head. A chunk longer than
// PortalProtocol::readPiece is read and delivered in pieces of that size, in order (its handler
// sees several chunk messages whose bytes follow on), and a thumbnail or style text longer than
// its kept size is read past in such pieces and not delivered: memory stays bounded without
// refusing a length the protocol allows. It keeps no buffer of its own and never writes. Pending
// receives hold the reader weakly: a completion arriving after the reader is gone does nothing.
class PortalReader final : public QObject {
    Q_OBJECT
public:
    using MessageHandler = std::function<void(PortalProtocol::Kind kind, const QByteArray &payload)>;
    using CloseHandler = std::function<void(portal::NetError error)>;

    PortalReader(portal::Connection *connection, MessageHandler onMessage, CloseHandler onClose,
                 QObject *parent = nullptr);

    // Issues the first head read; called once, when the connection is ready.
    void start();
    // While paused nothing more is read: the frame or piece being handled is the last delivered,
    // and what follows waits in the connection (and, once its buffers fill, at the peer). Either
    // may be called inside the message handler; resume() reads on exactly where it stopped.
    void pause() { m_paused = true; }
    void resume();
    bool isPaused() const { return m_paused; }
    // Whether a pairing frame (kind 7) is a frame rather than an unknown kind that ends the
    // stream; only once this end has said it speaks pairing keys.
    void setPairingFrames(bool accept) { m_pairingFrames = accept; }
    bool isStopped() const { return m_stopped; }
    portal::Connection *connection() const { return m_connection; }

private:
    // The next read, unless paused: the rest of the payload under way, or the next head.
    void proceed();
    void readHeader();
    void readBody();
    void deliver(PortalProtocol::Kind kind, const QByteArray &payload);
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
    bool m_paused = false;
    bool m_parked = false; // a read was due when the reader was paused
    // The payload under way: its kind, the bytes still to read, and whether they are dropped.
    PortalProtocol::Kind m_kind = PortalProtocol::Kind::end;
    quint32 m_left = 0;
    bool m_dropping = false;
};
