// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "ByteSource.h"
#include "Connection.h"
#include "PortalProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace portal {

// Writes one connection's outgoing frames strictly in the order they were given, handing the
// connection more only while less than a window of bytes waits to reach the network. A transfer's
// chunk frames are copied from its byte source as they go out (a file, or the caller's
// buffer), so a send holds the window and never a copy of the file, and the frames of two
// transfers never interleave.
class FrameFeed final : public QObject {
    Q_OBJECT
public:
    FrameFeed(Connection *connection, qint64 window = PortalProtocol::sendWindow, QObject *parent = nullptr);
    ~FrameFeed() override;

    // header, thumb, the chunks of data, end. onEnd gets the end frame's outcome, always later
    // from the event loop; with an error when the transfer never got that far, or when the
    // source could not give all its bytes (the file shrank or went away): the end frame then
    // follows the chunks already written, so the receiver counts fewer bytes than announced and
    // refuses the transfer, and the connection carries on with the next one.
    // onProgress, when given, hears how many of the file's bytes have been handed to the
    // connection after each chunk (at most a window ahead of the network).
    using SendProgress = std::function<void(qint64 handed)>;
    void sendTransfer(const QByteArray &headerJson, const QByteArray &thumbnail, files::ByteSource data,
                      SendCompletion onEnd, SendProgress onProgress = {});

    // The chunks of data from byte from on, then the end frame, with no header: the rest of a
    // transfer whose start went on an earlier connection. onEnd as for sendTransfer.
    void sendRest(files::ByteSource data, qint64 from, SendCompletion onEnd);

    static QString unreadableSource() { return QStringLiteral("The file could not be read to its end"); }
    // One frame, after everything given before it.
    void sendFrame(PortalProtocol::Kind kind, const QByteArray &payload);
    // Gives up on everything not yet handed to the connection.
    void abandon(const QString &reason);

private:
    struct Item {
        QByteArray lead;        // whole frames written first: header and thumb, or a lone frame
        files::ByteSource data; // cut into chunk frames
        qint64 offset = 0;
        bool leadWritten = false;
        bool transfer = false;
        SendCompletion onEnd;
        SendProgress onProgress;
    };

    void schedulePump();
    void pump();
    void completeLater(SendCompletion completion, NetError error);

    QPointer<Connection> m_connection;
    qint64 m_window;
    std::deque<Item> m_items;
    // Transfers whose end frame the connection holds and has not yet said has left.
    std::vector<std::shared_ptr<SendCompletion>> m_endsInFlight;
    bool m_pumpQueued = false;
    bool m_pumping = false;
};

} // namespace portal
