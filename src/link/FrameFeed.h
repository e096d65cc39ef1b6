#pragma once

#include "Connection.h"
#include "PortalProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <deque>

namespace portal {

// Writes one connection's outgoing frames strictly in the order they were given, handing the
// connection more only while less than a window of bytes waits to reach the network. A transfer's
// chunk frames are cut from the caller's buffer as they go out, so a send keeps about one copy of
// the file plus the window, and the frames of two transfers never interleave.
class FrameFeed final : public QObject {
    Q_OBJECT
public:
    FrameFeed(Connection *connection, qint64 window, QObject *parent = nullptr);

    // header, thumb, the chunks of data, end. onEnd gets the end frame's outcome, always later
    // from the event loop; with an error when the transfer never got that far.
    void sendTransfer(const QByteArray &headerJson, const QByteArray &thumbnail, const QByteArray &data,
                      SendCompletion onEnd);
    // One frame, after everything given before it.
    void sendFrame(PortalProtocol::Kind kind, const QByteArray &payload);
    // Gives up on everything not yet handed to the connection.
    void abandon(const QString &reason);

private:
    struct Item {
        QByteArray lead;     // whole frames written first: header and thumb, or a lone frame
        QByteArray data;     // cut into chunk frames
        qsizetype offset = 0;
        bool leadWritten = false;
        bool transfer = false;
        SendCompletion onEnd;
    };

    void schedulePump();
    void pump();
    void completeLater(SendCompletion completion, NetError error);

    QPointer<Connection> m_connection;
    qint64 m_window;
    std::deque<Item> m_items;
    bool m_pumpQueued = false;
    bool m_pumping = false;
};

} // namespace portal
