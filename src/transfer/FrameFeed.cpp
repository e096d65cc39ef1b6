// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FrameFeed.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cstring>

using PortalProtocol::Kind;

namespace portal {

FrameFeed::FrameFeed(Connection *connection, qint64 window, QObject *parent)
    : QObject(parent), m_connection(connection), m_window(window)
{
    // The connection signals from inside its socket's own signals; writing more from there would
    // re-enter the socket, so the next batch is written from the event loop.
    connect(connection, &Connection::drained, this, &FrameFeed::schedulePump);
    // Items may be queued before the connection is up; they wait until Ready sets off the first
    // pump.
    connect(connection, &Connection::stateChanged, this, [this](Connection::State state) {
        if (state == Connection::State::Ready)
            schedulePump();
        else if (state == Connection::State::Failed || state == Connection::State::Cancelled)
            abandon(QStringLiteral("Connection is closed"));
    });
}

void FrameFeed::sendTransfer(const QByteArray &headerJson, const QByteArray &thumbnail, files::ByteSource data,
                             SendCompletion onEnd, SendProgress onProgress)
{
    if (!m_connection) {
        completeLater(std::move(onEnd), QStringLiteral("Connection is closed"));
        return;
    }
    Item item;
    item.lead = PortalProtocol::frame(Kind::header, headerJson) + PortalProtocol::frame(Kind::thumb, thumbnail);
    item.data = std::move(data); // shared, not copied
    item.transfer = true;
    item.onEnd = std::move(onEnd);
    item.onProgress = std::move(onProgress);
    m_items.push_back(std::move(item));
    pump();
}

void FrameFeed::sendRest(files::ByteSource data, qint64 from, SendCompletion onEnd)
{
    if (!m_connection) {
        completeLater(std::move(onEnd), QStringLiteral("Connection is closed"));
        return;
    }
    Item item;
    item.leadWritten = true;
    item.data = std::move(data);
    // A start at or past the end leaves just the end frame to send. With 600,000 bytes and from at
    // 262,144, chunks of 262,144 and 75,712 bytes follow.
    item.offset = std::clamp<qint64>(from, 0, item.data.size());
    item.transfer = true;
    item.onEnd = std::move(onEnd);
    m_items.push_back(std::move(item));
    pump();
}

void FrameFeed::sendFrame(Kind kind, const QByteArray &payload)
{
    if (!m_connection)
        return;
    Item item;
    item.lead = PortalProtocol::frame(kind, payload);
    m_items.push_back(std::move(item));
    pump();
}

void FrameFeed::abandon(const QString &reason)
{
    for (Item &item : std::exchange(m_items, {})) {
        if (item.transfer)
            completeLater(std::move(item.onEnd), reason);
    }
    for (const auto &end : std::exchange(m_endsInFlight, {}))
        completeLater(std::exchange(*end, {}), reason);
    if (m_connection)
        m_connection->disconnect(this);
    m_connection = nullptr;
}

FrameFeed::~FrameFeed()
{
    // A send still waiting is told it failed: its sender may be a task suspended on it, which
    // would otherwise wait, holding its file, for as long as the process runs.
    abandon(QStringLiteral("Connection is gone"));
}

void FrameFeed::completeLater(SendCompletion completion, NetError error)
{
    if (!completion)
        return;
    // Posted to the application rather than to the feed, so it still comes when the feed goes
    // first; the completions hold only what outlives their sender (guarded pointers, shared state).
    QObject *context = QCoreApplication::instance() ? static_cast<QObject *>(QCoreApplication::instance()) : this;
    QMetaObject::invokeMethod(context, [completion = std::move(completion), error] { completion(error); },
                              Qt::QueuedConnection);
}

void FrameFeed::schedulePump()
{
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before pumping, so a signal raised during the run can queue the next one.
        m_pumpQueued = false;
        pump();
    }, Qt::QueuedConnection);
}

void FrameFeed::pump()
{
    if (m_pumping || !m_connection || m_connection->state() != Connection::State::Ready)
        return;
    m_pumping = true;
    while (!m_items.empty() && m_connection && m_connection->pendingWriteBytes() < m_window) {
        Item &item = m_items.front();
        if (!item.leadWritten) {
            item.leadWritten = true;
            m_connection->send(std::exchange(item.lead, {}), {});
            continue;
        }
        if (item.offset < item.data.size()) {
            const qint64 length = std::min<qint64>(PortalProtocol::chunkSize, item.data.size() - item.offset);
            // The one copy of these bytes: straight from the source into the frame. A frame is
            // written only once its payload is whole, since its head promises the length.
            QByteArray chunk(PortalProtocol::frameHeadSize + qsizetype(length), Qt::Uninitialized);
            if (!item.data.read(item.offset, length, chunk.data() + PortalProtocol::frameHeadSize)) {
                // Ending the transfer short: the receiver discards what it got and refuses it.
                Item failed = std::move(item);
                m_items.pop_front();
                SendCompletion onEnd = std::move(failed.onEnd);
                m_connection->send(PortalProtocol::frame(Kind::end, {}), {});
                completeLater(std::move(onEnd), unreadableSource());
                continue;
            }
            const QByteArray head = PortalProtocol::frameHead(Kind::chunk, quint32(length));
            std::memcpy(chunk.data(), head.constData(), size_t(head.size()));
            item.offset += length;
            if (item.offset == item.data.size())
                item.data = {}; // the feed's share of the file is no longer needed
            m_connection->send(std::move(chunk), {});
            // Last use of item: whoever listens may give the feed more, or abandon it.
            if (item.onProgress)
                SendProgress(item.onProgress)(item.offset);
            continue;
        }
        Item done = std::move(item);
        m_items.pop_front();
        if (done.transfer) {
            // Told once: by the connection when the end frame has left, or by abandon() when the
            // connection goes first and would never say.
            auto once = std::make_shared<SendCompletion>(std::move(done.onEnd));
            std::erase_if(m_endsInFlight, [](const auto &end) { return !*end; });
            m_endsInFlight.push_back(once);
            m_connection->send(PortalProtocol::frame(Kind::end, {}), [once](NetError error) {
                if (SendCompletion completion = std::exchange(*once, {}))
                    completion(std::move(error));
            });
        }
    }
    m_pumping = false;
}

} // namespace portal
