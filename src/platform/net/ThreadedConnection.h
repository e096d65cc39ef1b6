// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Connection.h"

#include <QThread>

#include <deque>
#include <functional>
#include <memory>

namespace portal {

// A Connection whose socket work (TLS, reads, writes, encryption) runs on a thread of the link's
// own, so the screen's frames on the main thread and the link never wait for each other. The
// object itself belongs to the thread that made it, and every completion and signal arrives
// there, in the order the inner connection gave them.
//
// Bytes are read ahead on the link thread up to readAhead beyond what receives have taken; past
// that nothing more is read, and the inner connection's own bounded buffer and TCP hold the peer
// back, so a reader that pauses still bounds what is held.
class ThreadedConnection final : public Connection {
    Q_OBJECT
public:
    // Makes the inner connection; called once, on the link thread.
    using Factory = std::function<std::unique_ptr<Connection>()>;
    static constexpr qsizetype readAhead = 1 << 20;

    explicit ThreadedConnection(Factory make, QObject *parent = nullptr);
    // Ends the inner connection (as cancel() does, if it has not ended) and waits for the link
    // thread to finish.
    ~ThreadedConnection() override;

    void start() override;
    State state() const override { return m_state; }
    void receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion) override;
    void send(QByteArray data, SendCompletion completion) override;
    qint64 pendingWriteBytes() const override { return m_queued - m_onWire; }
    void cancel() override;

private:
    class Worker;

    void onArrived(const QByteArray &bytes);
    void onEnded(bool failed, const QString &error);
    void onState(int state, int reason, const QString &detail);
    void onSent(bool failed, const QString &error);
    void onDrained(qint64 onWire);
    // Runs the pending receive if it can be satisfied, and gives the link thread back the room
    // the bytes it took leave.
    void deliver(bool queued);
    void failSends(const QString &error);
    void stopWorker();

    QThread m_thread;
    Worker *m_worker = nullptr; // lives on m_thread; deleted there when it finishes
    State m_state = State::Setup;
    ReceiveBuffer m_buffer;
    struct PendingSend {
        qint64 endOffset; // cumulative bytes accepted when this send is done
        SendCompletion completion;
    };
    std::deque<PendingSend> m_sends;
    qint64 m_queued = 0; // cumulative bytes accepted by send()
    qint64 m_onWire = 0; // cumulative bytes the link thread says have reached the network
};

} // namespace portal
