// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Connection.h"

#include <QByteArray>

#include <deque>

namespace portal {

// An in-memory connection driven by a script: tests (and benchmarks) feed it segments and end it,
// and read back what was sent.
class ScriptedConnection final : public Connection {
    Q_OBJECT
public:
    explicit ScriptedConnection(QObject *parent = nullptr);

    void start() override;
    State state() const override { return m_state; }
    void receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion) override;
    void send(QByteArray data, SendCompletion completion) override;
    qint64 pendingWriteBytes() const override { return m_held.size(); }
    void cancel() override;

    // Script side.
    void feed(const QByteArray &segment);
    void endStream(NetError error = std::nullopt);
    void setState(State state, const LinkError &error = {});
    QByteArray written() const { return m_written; }
    int receiveCount() const { return m_receives; }
    bool hasPendingReceive() const { return m_buffer.hasRequest(); }
    // When set, sends fail with this error.
    void failSends(NetError error) { m_sendError = std::move(error); }
    // When false, start() only moves to Preparing and the script decides when it is Ready.
    void setReadyOnStart(bool ready) { m_readyOnStart = ready; }
    // A slow network: while held, sent bytes stay pending until drain() lets them out (all of
    // them when bytes is negative), completing the sends they finish and emitting drained().
    void holdWrites(bool hold) { m_holding = hold; }
    void drain(qint64 bytes = -1);
    // The most bytes that were pending at once.
    qint64 peakPendingBytes() const { return m_peakHeld; }

private:
    void deliver();

    State m_state = State::Setup;
    ReceiveBuffer m_buffer;
    QByteArray m_written;
    NetError m_sendError;
    int m_receives = 0;
    bool m_readyOnStart = true;
    bool m_holding = false;
    QByteArray m_held;
    struct HeldSend {
        qint64 endOffset; // in m_written terms, once everything before it is out
        SendCompletion completion;
    };
    std::deque<HeldSend> m_heldSends;
    qint64 m_peakHeld = 0;
};

} // namespace portal
