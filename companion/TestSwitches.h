// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Connection.h"

#include <QList>
#include <QPointer>

#include <optional>

// The companion's test switches, which exercise the phone's failure paths: each connection is
// wrapped in a SwitchedConnection that does what the switches ask to the frames passing through
// it, so the sessions and the sender never look at them.
namespace portal::companion {

struct SwitchOptions {
    // Close the connection once this many transfers have been received and answered (0: never).
    int closeAfter = 0;
    bool noAck = false; // nothing is answered: close right after the end frame
    // Close the connection after sending this many chunks of a file (0: never); the rest of it
    // goes without a header on the next connection.
    int cutAfterChunks = 0;
    // One per connection, in order: cut it once this many bytes of files (header, thumb, chunk and
    // end frames) have been sent on it, inside a frame head or payload alike; the file then goes
    // whole on the next one.
    struct Cut {
        qint64 bytes = 0;
        bool clean = false; // close the TLS session properly rather than cut it dead
    };
    QList<Cut> cutAt;
    int dropFirst = 0; // close each of the first N connections as soon as it is made
    bool any() const { return closeAfter > 0 || cutAfterChunks > 0 || !cutAt.isEmpty() || dropFirst > 0; }
};

// What a switch did to a connection, for the session to say and to know what to send next time.
struct SwitchCut {
    QString reason;        // "--cut-at reached", "--close-after reached"...
    bool resend = false;   // the file being sent was cut and goes again on the next connection
    qint64 restFrom = 0;   // above 0: only its bytes from here on, without a header
};

class SwitchedConnection final : public Connection {
    Q_OBJECT
public:
    // Takes inner as its child.
    SwitchedConnection(Connection *inner, const SwitchOptions &options, std::optional<SwitchOptions::Cut> cut);

    void start() override { m_inner->start(); }
    State state() const override { return m_inner ? m_inner->state() : State::Cancelled; }
    void receive(qsizetype minimum, qsizetype maximum, ReceiveCompletion completion) override;
    void send(QByteArray data, SendCompletion completion) override;
    qint64 pendingWriteBytes() const override { return m_inner ? m_inner->pendingWriteBytes() : 0; }
    void cancel() override;

    // Set once a switch ended the connection.
    const std::optional<SwitchCut> &switchCut() const { return m_switchCut; }
    // The --cut-at cut of this connection closes the TLS session properly.
    bool isClean() const { return m_cut && m_cut->clean; }

private:
    // Follows a stream of frames across calls: which frame each byte belongs to.
    struct FrameTrack {
        QByteArray head;
        int kind = 0;
        qint64 left = 0;   // payload bytes of the current frame still to come
        qint64 length = 0; // of the current frame's payload
        QByteArray payload; // kept for header frames only
    };
    // Calls onFrame(kind, payload of a header, payload length) for each frame that ends in data.
    template <typename OnFrame>
    static void track(FrameTrack &track, const QByteArray &data, OnFrame onFrame);
    void end(SwitchCut cut, bool graceful);

    QPointer<Connection> m_inner;
    SwitchOptions m_options;
    std::optional<SwitchOptions::Cut> m_cut;
    FrameTrack m_out, m_in;
    int m_transfersIn = 0;
    bool m_closeAtNextAck = false;
    int m_chunks = 0;          // chunk frames of the current outgoing file
    qint64 m_fileBytes = 0;    // its chunk payload bytes sent
    qint64 m_fileSize = -1;    // as its header announced
    std::optional<SwitchCut> m_switchCut;
    bool m_ending = false;
};

// The switches' state across connections: which connection is dropped and which cut comes next.
class Switches {
public:
    explicit Switches(SwitchOptions options) : m_options(std::move(options)) {}
    const SwitchOptions &options() const { return m_options; }
    // The connection to use: connection itself when no switch is set, a wrapper around it
    // otherwise, or nothing when it is to be dropped (it is then cancelled).
    Connection *wrap(Connection *connection);
    int dropped() const { return m_dropped; }

private:
    SwitchOptions m_options;
    int m_cuts = 0;
    int m_dropped = 0;
};

} // namespace portal::companion
