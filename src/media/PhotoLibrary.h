// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Originals.h"
#include "PhotoImageManager.h"
#include "PhotoStore.h"
#include "PortalAsset.h"
#include "PortalItemModel.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <list>
#include <memory>
#include <optional>

// The application's one model of the user's photo library: the access the user granted, the
// pictures and videos newest first, and the grid's thumbnails by item identifier. Lives on the
// main thread; listing and decoding run on the thread pool and their results come back here.
class PhotoLibrary final : public QObject {
    Q_OBJECT
    Q_PROPERTY(Access access READ access NOTIFY accessChanged)
    // The assets as the grid shows them, in the same order.
    Q_PROPERTY(portal::PortalItemModel *items READ items CONSTANT)

public:
    enum class Access { unknown, allowed, limited, denied };
    Q_ENUM(Access)

    // The thumbnails kept at most, in bytes of pixels. Past it the least recently shown go, and
    // may be asked for again when their cell comes back.
    static constexpr qint64 defaultThumbBudget = 96ll * 1024 * 1024;

    // Reads the authorisation and lists the library when allowed, follows the store's change
    // notices and checks the authorisation again whenever the application comes to the front.
    // Without a manager, one over the store is made. The store and manager must outlive it.
    explicit PhotoLibrary(portal::PhotoStore &store = portal::PhotoStore::instance(),
                          portal::PhotoImageManager *manager = nullptr, QObject *parent = nullptr);
    ~PhotoLibrary() override;

    static Access accessFor(portal::PhotoStore::Status status);

    Access access() const { return m_access; }
    const QList<PortalAsset> &assets() const { return m_assets; }
    portal::PortalItemModel *items() { return &m_items; }
    const QHash<QString, QImage> &thumbs() const { return m_thumbs; }

    void setThumbBudget(qint64 bytes);

    // Asks the user for access; the answer is applied like any other status.
    QCoro::Task<> requestAccess();
    // Lists the library again and replaces assets once, with "[Portal] galería:" in the log.
    // When several overlap, an older listing never replaces a newer one.
    QCoro::Task<> reload();
    // Asks once for a square thumbnail of side points (at the screen's scale) for the asset; it
    // arrives later in thumbs. Asking again for an identifier already asked for does nothing.
    void loadThumb(const PortalAsset &asset, double side);

    // Reading items for sending (Originals.cpp). Never fail loudly: absent when unreadable.
    QCoro::Task<std::optional<QImage>> preview(PortalAsset asset);
    QCoro::Task<std::optional<portal::Originals::Original>> original(PortalAsset asset);
    QCoro::Task<std::optional<portal::Originals::Original>> originalVideo(PortalAsset asset);

Q_SIGNALS:
    void accessChanged();
    void assetsChanged();
    void thumbsChanged(const QString &localIdentifier);

private:
    void update(portal::PhotoStore::Status status);
    void photoLibraryDidChange();
    void keepThumb(const QString &localIdentifier, QImage image);
    void trimThumbs();
    void forget(const QString &localIdentifier);

    portal::PhotoStore &m_store;
    std::unique_ptr<portal::PhotoImageManager> m_ownManager;
    portal::PhotoImageManager &m_manager;

    Access m_access = Access::unknown;
    QList<PortalAsset> m_assets;
    portal::PortalItemModel m_items;
    QHash<QString, QImage> m_thumbs;
    QSet<QString> m_requested;

    // Recency of the kept thumbnails, most recent first, for trimming to the budget.
    std::list<QString> m_recent;
    QHash<QString, std::list<QString>::iterator> m_recentPlace;
    qint64 m_thumbBytes = 0;
    qint64 m_thumbBudget = defaultThumbBudget;

    quint64 m_reloadsStarted = 0;
    quint64 m_reloadApplied = 0;
};
