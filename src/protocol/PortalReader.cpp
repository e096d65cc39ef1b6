// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortalReader.h"

#include <QtEndian>

using PortalProtocol::Kind;

PortalReader::PortalReader(portal::Connection *connection, MessageHandler onMessage,
                           CloseHandler onClose, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_handlers(std::make_shared<const Handlers>(Handlers{std::move(onMessage), std::move(onClose)}))
{
}

void PortalReader::start()
{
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
        if (length > 0) {
            self->readBody(*kind, length);
            return;
        }
        const auto handlers = self->m_handlers;
        handlers->onMessage(*kind, QByteArray());
        if (self)
            self->readHeader();
    });
}

void PortalReader::readBody(Kind kind, quint32 length)
{
    if (!m_connection) {
        stop(QStringLiteral("connection is gone"));
        return;
    }
    QPointer<PortalReader> self(this);
    m_connection->receive(qsizetype(length), qsizetype(length),
                          [self, kind, length](QByteArray data, bool, portal::NetError error) {
        if (!self)
            return;
        if (data.size() != qsizetype(length)) {
            self->stop(error);
            return;
        }
        const auto handlers = self->m_handlers;
        handlers->onMessage(kind, data);
        if (self)
            self->readHeader();
    });
}

void PortalReader::stop(portal::NetError error)
{
    if (m_stopped)
        return;
    m_stopped = true;
    const auto handlers = m_handlers;
    if (handlers->onClose)
        handlers->onClose(error);
}
