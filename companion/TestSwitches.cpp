// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "TestSwitches.h"

#include "PortalProtocol.h"
#include "TlsTransport.h"

#include <QMetaObject>
#include <QtEndian>

namespace portal::companion {

using PortalProtocol::Kind;

// Passes a connection's bytes through while following their frames, and ends the connection where
// a switch asks for it. Incoming data is counted by finished transfers, outgoing data by file
// bytes and chunks; both ways lead to end, which closes the inner connection once. A transfer
// limit reached in receive can leave the closing to send, which waits for the next ack.
SwitchedConnection::SwitchedConnection(Connection *inner, const SwitchOptions &options,
                                       std::optional<SwitchOptions::Cut> cut)
    : m_inner(inner), m_options(options), m_cut(cut)
{
    inner->setParent(this);
    connect(inner, &Connection::stateChanged, this, &Connection::stateChanged);
    connect(inner, &Connection::drained, this, &Connection::drained);
}

// All progress lives in t, so a head or payload split over several calls is picked up where it
// stopped. A head holds the kind in its first byte and the payload length, big-endian, in the next
// four.
template <typename OnFrame>
void SwitchedConnection::track(FrameTrack &t, const QByteArray &data, OnFrame onFrame)
{
    qsizetype at = 0;
    while (at < data.size()) {
        if (t.head.size() < PortalProtocol::frameHeadSize) {
            const qsizetype take = std::min<qsizetype>(PortalProtocol::frameHeadSize - t.head.size(), data.size() - at);
            t.head.append(data.mid(at, take));
            at += take;
            if (t.head.size() < PortalProtocol::frameHeadSize)
                return;
            t.kind = quint8(t.head.at(0));
            t.left = qFromBigEndian<quint32>(t.head.constData() + 1);
            t.length = t.left;
            t.payload.clear();
        }
        // For an empty payload this takes nothing and left is already 0, so the frame is reported
        // as soon as its head is complete.
        const qsizetype take = std::min<qsizetype>(qsizetype(t.left), data.size() - at);
        if (t.kind == int(Kind::header))
            t.payload.append(data.mid(at, take));
        at += take;
        t.left -= take;
        if (t.left == 0) {
            onFrame(t.kind, t.payload, t.length);
            // An empty head is what marks the next byte as the start of a new frame.
            t.head.clear();
        }
    }
}

void SwitchedConnection::receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion)
{
    if (!m_inner)
        return;
    QPointer<SwitchedConnection> self(this);
    // The wrapper may be gone by the time data arrives, hence the guarded pointer; the caller's
    // completion runs regardless. Frames are followed before it runs, so m_closeAtNextAck is
    // already set if the completion sends the ack at once.
    m_inner->receive(minimum, maximum, [self, completion = std::move(completion)](QByteArray data, bool complete, NetError error) {
        if (self && self->m_options.closeAfter > 0) {
            track(self->m_in, data, [&](int kind, const QByteArray &, qint64) {
                if (kind == int(Kind::end) && ++self->m_transfersIn == self->m_options.closeAfter) {
                    // Queued, so the completion below still gets this data before the connection
                    // ends.
                    if (self->m_options.noAck)
                        QMetaObject::invokeMethod(self, [self] { if (self) self->end({QStringLiteral("--close-after reached"), false, 0}, false); }, Qt::QueuedConnection);
                    else
                        self->m_closeAtNextAck = true;
                }
            });
        }
        completion(std::move(data), complete, std::move(error));
    });
}

void SwitchedConnection::send(QByteArray data, SendCompletion completion)
{
    if (!m_inner || m_switchCut) {
        // Whatever comes after a cut never leaves.
        if (completion)
            QMetaObject::invokeMethod(this, [completion] { completion(QStringLiteral("Connection is closed")); }, Qt::QueuedConnection);
        return;
    }
    // Walks data piece by piece (a frame head, or a payload), in the order the peer gets it, and
    // finds where a switch ends the connection, if one does.
    std::optional<SwitchCut> cutAfter;
    bool ackEnds = false;
    qsizetype keep = data.size();
    qsizetype at = 0;
    while (at < data.size() && !cutAfter) {
        const bool inHead = m_out.head.size() < PortalProtocol::frameHeadSize;
        // A step never crosses from a head into a payload or into the next frame, so each step
        // belongs to one frame and is charged as a whole.
        const qsizetype step = std::min<qsizetype>(
            inHead ? PortalProtocol::frameHeadSize - m_out.head.size() : qsizetype(m_out.left), data.size() - at);
        // The first byte of a head already tells the kind, so even a partly sent head is charged
        // correctly.
        const int kind = inHead ? quint8(m_out.head.isEmpty() ? data.at(at) : m_out.head.at(0)) : m_out.kind;
        const bool fileFrame = kind != int(Kind::ack) && kind != int(Kind::style);
        // A budget used up exactly by a frame cuts at the start of the next one, inside a file.
        if (fileFrame && m_cut && (m_cut->bytes < step || m_cut->bytes == 0)) {
            // The budget ends inside this piece: what fits leaves, then the connection ends.
            keep = at + qsizetype(m_cut->bytes);
            // With 10 bytes of budget left, at 5 and a step of 50, keep becomes 15: the 10 bytes
            // that fit leave and the frame is broken there.
            m_cut->bytes = 0;
            cutAfter = SwitchCut{QStringLiteral("--cut-at reached"), true, 0};
            break;
        }
        if (fileFrame && m_cut)
            m_cut->bytes -= step;
        bool chunkDone = false;
        track(m_out, data.mid(at, step), [&](int done, const QByteArray &payload, qint64 length) {
            if (done == int(Kind::header)) {
                const auto header = PortalProtocol::Header::decode(payload);
                // A header that cannot be decoded gives -1, which rules out the chunk cut for that
                // file.
                m_fileSize = header ? header->size : -1;
                m_chunks = 0;
                m_fileBytes = 0;
            } else if (done == int(Kind::chunk)) {
                ++m_chunks;
                m_fileBytes += length;
                chunkDone = true;
            } else if (done == int(Kind::ack) && m_closeAtNextAck) {
                ackEnds = true;
            }
        });
        at += step;
        // Cuts only if something of the file remains. With a limit of 2 and chunks of 100 bytes, a
        // file of 250 is cut with restFrom 200, while a file of 200 goes through whole.
        if (chunkDone && m_options.cutAfterChunks > 0 && m_chunks == m_options.cutAfterChunks && m_fileSize >= 0
            && m_fileBytes < m_fileSize) {
            keep = at;
            cutAfter = SwitchCut{QStringLiteral("--cut-after-chunks reached"), true, m_fileBytes};
        }
    }
    if (!cutAfter && !ackEnds) {
        m_inner->send(std::move(data), std::move(completion));
        return;
    }
    // Only a cut by byte budget can be clean: a chunk cut has restFrom above 0, and closing after
    // an ack has no cutAfter.
    const bool graceful = cutAfter && cutAfter->restFrom == 0 && m_cut && m_cut->clean;
    const SwitchCut cut = cutAfter ? *cutAfter : SwitchCut{QStringLiteral("--close-after reached"), false, 0};
    // Set before the last part is sent, so that any send made while it is still on its way is
    // refused.
    m_switchCut = cut;
    QPointer<SwitchedConnection> self(this);
    // The part that fits leaves first, so the peer really holds what came before the cut; the
    // connection ends once it has.
    const bool whole = keep == data.size();
    const bool failed = cutAfter || !whole;
    // A cut is reported to the sender as a closed connection even if this last part went out well.
    // After an ack everything was sent, so the real result is passed on.
    m_inner->send(data.first(keep), [self, cut, graceful, failed, completion = std::move(completion)](NetError error) {
        if (completion)
            completion(failed ? NetError(QStringLiteral("Connection is closed")) : error);
        // The completion has just run and may have deleted the wrapper.
        if (self)
            self->end(cut, graceful);
    });
}

void SwitchedConnection::end(SwitchCut cut, bool graceful)
{
    if (m_ending || !m_inner)
        return;
    // The first ending wins: later calls return above, and cancel no longer touches the inner
    // connection, which would spoil a graceful close under way.
    m_ending = true;
    m_switchCut = std::move(cut);
    auto *tls = qobject_cast<TlsConnection *>(m_inner.data());
    if (graceful && tls)
        tls->closeGracefully();
    else
        m_inner->cancel();
}

void SwitchedConnection::cancel()
{
    // A connection a switch ended is closing its own way already (cleanly, perhaps).
    if (m_inner && !m_ending)
        m_inner->cancel();
}

Connection *Switches::wrap(Connection *connection)
{
    // Dropped connections use up no cut. With dropFirst 1 and two cuts, the first connection is
    // dropped, the second and third get the cuts, and the fourth is wrapped without one.
    if (m_dropped < m_options.dropFirst) {
        ++m_dropped;
        connection->cancel();
        connection->deleteLater();
        return nullptr;
    }
    if (!m_options.any())
        return connection;
    std::optional<SwitchOptions::Cut> cut;
    if (m_cuts < m_options.cutAt.size())
        cut = m_options.cutAt.at(m_cuts++);
    return new SwitchedConnection(connection, m_options, cut);
}

} // namespace portal::companion
