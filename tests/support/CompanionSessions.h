// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// Phones on in-memory connections to an in-process Companion: attaching them (on the code or as a
// paired phone), reading back the frames the companion wrote to each, and letting the event loop
// run what they caused.
#include "Companion.h"
#include "PairingExchange.h"
#include "PortalProtocol.h"
#include "ScriptedConnection.h"

#include <QCoreApplication>
#include <QPointer>

namespace portal::test {

struct Frame {
    PortalProtocol::Kind kind;
    QByteArray payload;
};

// The frames in what the companion wrote to a phone.
inline QList<Frame> framesIn(const QByteArray &bytes)
{
    QList<Frame> frames;
    qsizetype at = 0;
    while (bytes.size() - at >= PortalProtocol::frameHeadSize) {
        const auto *head = reinterpret_cast<const uchar *>(bytes.constData() + at);
        const quint32 length = quint32(head[1]) << 24 | quint32(head[2]) << 16 | quint32(head[3]) << 8 | quint32(head[4]);
        if (bytes.size() - at - PortalProtocol::frameHeadSize < qsizetype(length))
            break;
        frames.append({PortalProtocol::Kind(head[0]), bytes.mid(at + PortalProtocol::frameHeadSize, length)});
        at += PortalProtocol::frameHeadSize + length;
    }
    return frames;
}

// The names of the files whose headers the companion sent on a connection, in order.
inline QStringList sentNames(const QByteArray &bytes)
{
    QStringList names;
    for (const Frame &frame : framesIn(bytes))
        if (frame.kind == PortalProtocol::Kind::header)
            if (const auto header = PortalProtocol::Header::decode(frame.payload))
                names.append(header->name);
    return names;
}

// Lets queued completions and then deferred deletions run, in the order the event loop would
// (a closed session's last completions before the session goes); no timer is waited for.
inline void settle()
{
    for (int i = 0; i < 10; ++i) {
        // Events posted while handling one wait for the next call: a few rounds before deleting.
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline QByteArray transferFrames(const QUuid &id, const QString &name, const QByteArray &content)
{
    using PortalProtocol::Kind;
    const PortalProtocol::Header header{id, name, content.size(), 1.0};
    QByteArray frames = PortalProtocol::frame(Kind::header, *header.encode()) + PortalProtocol::frame(Kind::thumb, {});
    for (qsizetype at = 0; at < content.size(); at += PortalProtocol::chunkSize)
        frames += PortalProtocol::frame(Kind::chunk, content.mid(at, PortalProtocol::chunkSize));
    return frames + PortalProtocol::frame(Kind::end, {});
}

// A phone as the companion keeps it after pairing, with a key of its own.
inline portal::companion::PairedPhone pairedPhone(const QString &name, const QDateTime &paired, const QDateTime &lastSeen)
{
    return {PortalProtocol::newPairingId(), name, QByteArray(PortalProtocol::pairingKeySize, 'k'), paired, lastSeen};
}

// Keeps a phone as a confirmed pairing, as the exchange ends; why it could not be written, or empty.
inline QString keepPaired(portal::companion::PairedPhones &phones, const portal::companion::PairedPhone &phone)
{
    phones.propose(phone);
    return phones.confirm(phone.id);
}

// A phone connecting: on the code when pairingId is empty, else as that paired phone.
inline QPointer<portal::ScriptedConnection> connectPhone(Companion &companion, const QString &address,
                                                         const QString &pairingId = {}, bool holdWrites = false)
{
    auto *connection = new portal::ScriptedConnection;
    connection->holdWrites(holdWrites);
    connection->start();
    companion.attach(connection, address, pairingId);
    settle();
    return connection;
}

} // namespace portal::test
