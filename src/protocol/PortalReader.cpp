// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortalReader.h"

#include <QtEndian>

#include <algorithm>

using PortalProtocol::Kind;

// Reads a connection frame by frame in a loop driven by completions: a head read leads to a body
// read or straight to delivery, and proceed() then picks the next step. It continues a payload
// while m_left is above zero and otherwise reads a new head, so with start() called once at most
// one receive is outstanding. A short read, an unknown kind or an oversized length ends the loop
// through stop(), which reports the close once.
PortalReader::PortalReader(portal::Connection *connection, MessageHandler onMessage,
                           CloseHandler onClose, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_handlers(std::make_shared<const Handlers>(Handlers{std::move(onMessage), std::move(onClose)}))
{
}

void PortalReader::start()
{
    proceed();
}

void PortalReader::resume()
{
    m_paused = false;
    // Inside the handler nothing is parked yet: the read that follows it goes ahead as usual.
    if (std::exchange(m_parked, false))
        proceed();
}

void PortalReader::proceed()
{
    if (m_stopped)
        return;
    if (m_paused) {
        // Records that a read was skipped here, so resume() issues exactly one; a resume() while a
        // receive is pending finds this unset and adds none.
        m_parked = true;
        return;
    }
    if (m_left > 0)
        readBody();
    else
        readHeader();
}

void PortalReader::readHeader()
{
    if (!m_connection) {
        stop(QStringLiteral("connection is gone"));
        return;
    }
    QPointer<PortalReader> self(this);
    m_connection->receive(PortalProtocol::frameHeadSize, PortalProtocol::frameHeadSize,
                          [self](QByteArray data, bool, portal::NetError error) {
        if (!self)
            return;
        // Short data means the stream ended before or inside a head; it leaves by the same path as
        // an unknown kind.
        const auto kind = data.size() == PortalProtocol::frameHeadSize
                              ? PortalProtocol::kindFromRaw(quint8(data.at(0)), self->m_pairingFrames)
                              : std::nullopt;
        if (!kind) {
            self->stop(error);
            return;
        }
        const quint32 length = qFromBigEndian<quint32>(data.constData() + 1);
        if (length > PortalProtocol::maxIncomingPayload(*kind)) {
            self->stop(error ? error
                             : QStringLiteral("%1 frame of %2 bytes exceeds its %3-byte limit")
                                   .arg(PortalProtocol::kindName(*kind))
                                   .arg(length)
                                   .arg(PortalProtocol::maxIncomingPayload(*kind)));
            return;
        }
        if (length == 0) {
            self->deliver(*kind, QByteArray());
            return;
        }
        self->m_kind = *kind;
        self->m_left = length;
        self->m_dropping = length > PortalProtocol::maxKeptPayload(*kind);
        self->readBody();
    });
}

void PortalReader::readBody()
{
    if (!m_connection) {
        stop(QStringLiteral("connection is gone"));
        return;
    }
    // A record or picture comes whole; chunk bytes and what is dropped, a piece at a time.
    const bool inPieces = m_kind == Kind::chunk || m_dropping;
    const qsizetype length = qsizetype(inPieces ? std::min(m_left, PortalProtocol::readPiece) : m_left);
    QPointer<PortalReader> self(this);
    m_connection->receive(length, length, [self, length](QByteArray data, bool, portal::NetError error) {
        if (!self)
            return;
        if (data.size() != length) {
            self->stop(error);
            return;
        }
        // A chunk of 600,000 bytes leaves 337,856, then 75,712, then 0, so its handler gets three
        // pieces.
        self->m_left -= quint32(length);
        if (self->m_dropping) {
            data.clear();
            self->proceed();
            return;
        }
        self->deliver(self->m_kind, data);
    });
}

void PortalReader::deliver(Kind kind, const QByteArray &payload)
{
    // The handler may delete this reader, so no member may be touched afterwards without this
    // check.
    QPointer<PortalReader> self(this);
    const auto handlers = m_handlers;
    handlers->onMessage(kind, payload);
    if (self)
        proceed();
}

void PortalReader::stop(portal::NetError error)
{
    if (m_stopped)
        return;
    // Set before the handler runs, so a stop() reached from inside it does not report twice; no
    // member is touched after onClose, which may delete the reader.
    m_stopped = true;
    const auto handlers = m_handlers;
    if (handlers->onClose)
        handlers->onClose(error);
}
