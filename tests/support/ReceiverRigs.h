// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// The two receiving ends, driven frame by frame in this process: the application's inbox and a
// companion session over an in-memory connection. Both assemble through the shared transfer
// library; a test runs the same table against each. Needs portal_inbox and portal_companion.
#include "Companion.h"
#include "FakePhotoStore.h"
#include "Paths.h"
#include "PortalInbox.h"
#include "PortalProtocol.h"
#include "SafeFiles.h"
#include "ScriptedConnection.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QtEndian>

#include <memory>

namespace portal::test {

class ReceiverRig {
public:
    virtual ~ReceiverRig() = default;
    // Delivers one frame and lets everything it started run.
    virtual void send(PortalProtocol::Kind kind, const QByteArray &payload = {}) = 0;
    // The link goes in the middle of whatever is arriving.
    virtual void cut() = 0;
    virtual QList<PortalProtocol::Ack> acks() const = 0;
    // Where a received document is kept, and the hidden prefix of files still arriving.
    virtual QString keptFolder() const = 0;
    virtual QString partialPrefix() const = 0;
    virtual files::NameRules names() const = 0;

    PortalProtocol::Header header(const QString &name, qint64 size, QUuid id = QUuid::createUuid())
    {
        const PortalProtocol::Header h{id, name, size, 1.0};
        send(PortalProtocol::Kind::header, *h.encode());
        return h;
    }
};

class AppReceiver final : public ReceiverRig {
public:
    // staging: where the library takes pictures in; documents go to the documents folder.
    explicit AppReceiver(const QString &staging)
    {
        photos.setStatus(PhotoStore::Status::authorized);
        photos.setStagingDirectory(staging);
        inbox = std::make_unique<PortalInbox>(clock, photos);
    }
    void send(PortalProtocol::Kind kind, const QByteArray &payload) override
    {
        inbox->handle(kind, payload, [this](const PortalProtocol::Ack &ack) { m_acks.append(ack); });
        QCoreApplication::processEvents();
    }
    void cut() override { inbox->linkLost(); }
    QList<PortalProtocol::Ack> acks() const override { return m_acks; }
    QString keptFolder() const override { return Paths::documentsDirectory(); }
    QString partialPrefix() const override { return PortalInbox::partialPrefix(); }
    files::NameRules names() const override { return files::phoneNames; }

    VirtualScheduler clock; // outlives the inbox
    FakePhotoStore photos;
    std::unique_ptr<PortalInbox> inbox;

private:
    QList<PortalProtocol::Ack> m_acks;
};

class CompanionReceiver final : public ReceiverRig {
    // First, so it outlives the companion that writes to it.
    QString m_said;
    QTextStream m_out{&m_said};
    QString m_inbox;

public:
    explicit CompanionReceiver(const QString &inbox) : m_inbox(inbox)
    {
        CompanionOptions options;
        options.code = QStringLiteral("000000");
        options.inbox = inbox;
        options.discovery = false;
        companion = std::make_unique<Companion>(options, m_out);
        connection = new ScriptedConnection;
        connection->start();
        session = new CompanionSession(connection, *companion); // owns the connection
    }
    void send(PortalProtocol::Kind kind, const QByteArray &payload) override
    {
        if (connection)
            connection->feed(PortalProtocol::frame(kind, payload));
        settle();
    }
    void cut() override
    {
        if (connection)
            connection->endStream(QStringLiteral("cut"));
        settle();
    }
    QList<PortalProtocol::Ack> acks() const override
    {
        QList<PortalProtocol::Ack> found;
        const QByteArray out = written();
        for (qsizetype at = 0; at + PortalProtocol::frameHeadSize <= out.size();) {
            const quint32 length = qFromBigEndian<quint32>(out.constData() + at + 1);
            if (quint8(out.at(at)) == quint8(PortalProtocol::Kind::ack))
                if (const auto ack = PortalProtocol::Ack::decode(out.mid(at + PortalProtocol::frameHeadSize, length)))
                    found.append(*ack);
            at += PortalProtocol::frameHeadSize + length;
        }
        return found;
    }
    QString keptFolder() const override { return m_inbox; }
    QString partialPrefix() const override { return Companion::partialPrefix(); }
    files::NameRules names() const override { return files::companionNames; }
    // What the acknowledgements written so far hold; also read at a sync, before one may be sent.
    QByteArray written() const { return connection ? connection->written() : m_written; }

    std::unique_ptr<Companion> companion;
    QPointer<ScriptedConnection> connection;
    QPointer<CompanionSession> session;

private:
    void settle()
    {
        for (int idle = 0; idle < 3;) {
            const qsizetype before = connection ? connection->written().size() + connection->receiveCount() : -1;
            if (connection)
                m_written = connection->written();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const qsizetype after = connection ? connection->written().size() + connection->receiveCount() : -1;
            idle = after == before ? idle + 1 : 0;
        }
    }

    QByteArray m_written; // kept when the session takes its connection along
};

inline std::unique_ptr<ReceiverRig> makeReceiver(const QString &which, const QString &folder)
{
    if (which == QStringLiteral("companion"))
        return std::make_unique<CompanionReceiver>(folder);
    return std::make_unique<AppReceiver>(folder);
}

} // namespace portal::test
