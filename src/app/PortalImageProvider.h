// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QHash>
#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QReadWriteLock>
#include <QSize>
#include <QString>

#include <functional>

class PhotoLibrary;

namespace portal {

class PortalItemModel;

// Pictures made in C++ for QML, by stable address: "image://portal/item/<item id>" is a grid
// item's picture (the address is made by PortalItemModel::thumbnailUrl, nowhere else). Requests come from QML's loader threads; every lookup runs on the main thread, where the
// models live, and answers once.
class PortalImageProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char *name = "portal";

    // Answers through done exactly once, on the main thread; a null image means "no picture".
    using Done = std::function<void(QImage)>;
    using Lookup = std::function<void(const QString &id, QSize requestedSize, Done done)>;

    // Sets how one kind of address ("item") is answered.
    void setLookup(const QString &kind, Lookup lookup);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The grid's lookup: items from the photo library (thumbnails made on demand) or from any of
    // the item lists (their own pictures). Each object must outlive the provider; any may be null.
    static Lookup items(PhotoLibrary *library, QList<portal::PortalItemModel *> lists);

private:
    QReadWriteLock m_lock;
    QHash<QString, Lookup> m_lookups;
};

} // namespace portal
