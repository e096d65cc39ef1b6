// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "LinkError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace portal {

// Why a receive or send stopped, as a description for the log; what a failure means travels as
// the LinkError of the connection's state.
using NetError = std::optional<QString>;

// What a receive completion carries: the bytes (empty when none), whether the stream has ended,
// and the error that stopped it, if any.
using ReceiveCompletion = std::function<void(QByteArray data, bool isComplete, NetError error)>;
// Called once the bytes of one send have been handed to the network, or with the error that
// prevented it.
using SendCompletion = std::function<void(NetError error)>;

// A byte-stream connection to the peer. Receive contract the frame reader relies on: one
// completion delivers between minimum and maximum bytes; fewer than minimum only when the stream
// has ended or failed. Completions always arrive later from the event loop, never inside the call.
class Connection : public QObject {
    Q_OBJECT
public:
    enum class State { Setup, Preparing, Ready, Waiting, Failed, Cancelled };
    Q_ENUM(State)

    using QObject::QObject;

    virtual void start() = 0;
    virtual State state() const = 0;
    // At most one receive is outstanding at a time.
    virtual void receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion) = 0;
    virtual void send(QByteArray data, SendCompletion completion) = 0;
    // Bytes accepted by send() that have not reached the network yet.
    virtual qint64 pendingWriteBytes() const = 0;
    // Ends the connection; a pending receive completes with an error or end of stream.
    virtual void cancel() = 0;

Q_SIGNALS:
    // error says why for Failed and Waiting; its reason is None otherwise.
    void stateChanged(portal::Connection::State state, const portal::LinkError &error);
    // Some of the pending write bytes have reached the network.
    void drained();
};

// The receive side shared by every Connection: bytes that have arrived are kept until a receive
// asks for them. Only arrived bytes are held, so a peer that announces a huge frame and sends
// nothing costs nothing.
class ReceiveBuffer {
public:
    void append(const QByteArray &bytes);
    qsizetype size() const { return m_data.size() - m_offset; }
    // Room a pending receive still has; the transport reads no more than this from its socket.
    qsizetype wanted() const;

    void request(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion);
    bool hasRequest() const { return static_cast<bool>(m_completion); }
    // The completion to run now, with its arguments bound, if the pending receive can be
    // satisfied (enough bytes, or the stream has ended). The caller schedules it.
    std::function<void()> takeReady();
    void finish(NetError error) { m_ended = true; m_error = std::move(error); }
    bool ended() const { return m_ended; }

private:
    QByteArray take(qsizetype count);

    QByteArray m_data;
    qsizetype m_offset = 0; // bytes of m_data already handed out
    qsizetype m_minimum = 0;
    qsizetype m_maximum = 0;
    ReceiveCompletion m_completion;
    bool m_ended = false;
    NetError m_error;
};

} // namespace portal
