// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "ItemSender.h"

#include "PhotoLibrary.h"
#include "PortalClient.h"
#include "PortalProtocol.h"
#include "PortalThumbnail.h"

namespace portal {

ItemSender::ItemSender(PortalClient &client, PhotoLibrary *library) : m_client(client), m_library(library) {}

QCoro::Task<std::optional<Outgoing>> ItemSender::prepare(PortalItem item, QImage shown, QPointer<PhotoLibrary> library,
                                                         QString name)
{
    std::optional<Outgoing> out;
    QImage picture = shown;
    if (!item.fileURL.isEmpty()) {
        // Opened, not read into memory: the client reads it as it sends and holds it until the
        // send ends; a file that shrinks meanwhile fails the send.
        if (std::optional<files::ByteSource> file = files::ByteSource::open(item.fileURL.toLocalFile()))
            out = Outgoing{std::move(*file), item.fileURL.fileName(), 1, {}};
    }
    if (!out && item.asset && library) {
        auto reading = library->original(*item.asset);
        const std::optional<Originals::Original> original = co_await reading;
        if (!library)
            co_return std::nullopt;
        auto previewing = library->preview(*item.asset);
        const std::optional<QImage> preview = co_await previewing;
        if (preview && !preview->isNull())
            picture = *preview;
        if (original)
            out = Outgoing{original->data, original->name, 1, {}};
    } else if (!out && !item.sampleImage.isNull()) {
        const QByteArray jpeg = thumbnail::encodeJpeg(item.sampleImage, jpegQuality);
        if (!jpeg.isEmpty())
            out = Outgoing{jpeg, item.label + QStringLiteral(".jpg"), 1, {}};
    }
    if (!out)
        co_return std::nullopt;
    if (!name.isEmpty())
        out->name = name;
    out->aspect = item.aspect();
    out->thumbnail = portalThumbnail(picture, PortalProtocol::thumbnailSide);
    co_return out;
}

QCoro::Task<ItemSender::Result> ItemSender::send(PortalItem item, QImage shown, QString name)
{
    // The client outlives the sender, so it is held by reference past the awaits.
    PortalClient &client = m_client;
    auto preparing = prepare(std::move(item), std::move(shown), m_library, std::move(name));
    std::optional<Outgoing> out = co_await preparing;
    if (!out)
        co_return Result{};
    auto sending = client.send(std::move(out->data), out->name, out->aspect, out->thumbnail);
    // Awaited on its own line: GCC 12 miscompiles an await inside an aggregate's initialiser.
    std::optional<QString> sent = co_await sending;
    co_return Result{true, std::move(sent)};
}

} // namespace portal
