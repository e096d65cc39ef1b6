// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ByteSource.h"
#include "PortalItem.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class PhotoLibrary;
class PortalClient;

namespace portal {

// An item ready to go out: its bytes, the name the Mac keeps it under, its aspect and the picture
// it travels with.
struct Outgoing {
    files::ByteSource data;
    QString name;
    double aspect = 1;
    QByteArray thumbnail;
};

// Sends grid items to the Mac, with no screen attached: the throw, the test switches and anything
// else that sends an item go through here, so an item becomes the same bytes and name whoever
// sends it. A document is its file (read as it goes out), a library photo its original with the
// library's preview as its picture, a sample its picture as JPEG named after its label.
class ItemSender {
public:
    static constexpr int jpegQuality = 90;

    // The client must outlive the sender; the library may be null (no library items) and may go
    // first, which leaves its items unreadable.
    explicit ItemSender(PortalClient &client, PhotoLibrary *library = nullptr);

    // What the item sends, or nothing when it cannot be read. shown is the picture its card had,
    // the transfer picture unless the library has a better one; name, when not empty, replaces
    // the item's own.
    static QCoro::Task<std::optional<Outgoing>> prepare(PortalItem item, QImage shown, QPointer<PhotoLibrary> library,
                                                        QString name = {});

    struct Result {
        bool readable = false;
        std::optional<QString> sent; // the client's success text; nothing when the send failed
    };
    QCoro::Task<Result> send(PortalItem item, QImage shown, QString name = {});

private:
    PortalClient &m_client;
    QPointer<PhotoLibrary> m_library;
};

} // namespace portal
