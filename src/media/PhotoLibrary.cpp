// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PhotoLibrary.h"

#include "PortalLog.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>

using portal::PhotoStore;

namespace {

// A cell larger than any screen is a caller's mistake; it must not become a huge decode.
constexpr double largestThumbPixels = 4096.0;

qreal screenScale()
{
    // Without a GUI application or a screen the scale is 1, so a size in points is taken as
    // pixels.
    const QScreen *screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace

// A manager passed in is borrowed and must outlive this object; otherwise one is created and owned
// here. m_manager may refer to *m_ownManager, so m_ownManager has to be declared before it in the
// class.
PhotoLibrary::PhotoLibrary(PhotoStore &store, portal::PhotoImageManager *manager, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_ownManager(manager ? nullptr : std::make_unique<portal::PhotoImageManager>(store))
    , m_manager(manager ? *manager : *m_ownManager)
{
    // When access was granted earlier, this also starts the first load.
    update(m_store.authorizationStatus());
    m_store.startObservingChanges();
    connect(&m_store, &PhotoStore::libraryChanged, this, &PhotoLibrary::photoLibraryDidChange);
    // A desktop's "foreground" is one of the application's windows becoming active.
    if (qGuiApp) {
        // The status is read again on activation because the user may have changed it while
        // another application was in front. Passing this as context ends the connection with the
        // object.
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                update(m_store.authorizationStatus());
        });
    }
}

PhotoLibrary::~PhotoLibrary() = default;

PhotoLibrary::Access PhotoLibrary::accessFor(PhotoStore::Status status)
{
    // There is no default label, so the compiler can point out an enumerator that is not handled.
    switch (status) {
    case PhotoStore::Status::notDetermined: return Access::unknown;
    case PhotoStore::Status::restricted:
    case PhotoStore::Status::denied: return Access::denied;
    case PhotoStore::Status::authorized: return Access::allowed;
    case PhotoStore::Status::limited: return Access::limited;
    }
    return Access::unknown; // a value a later platform may add
}

void PhotoLibrary::update(PhotoStore::Status status)
{
    const Access next = accessFor(status);
    // Only the signal depends on a change of access. The reload below runs on each call with
    // access, which is how library changes and window activation refresh the list.
    if (next != m_access) {
        m_access = next;
        Q_EMIT accessChanged();
    }
    // Without access the assets stay as they were until the next reload.
    if (next == Access::allowed || next == Access::limited)
        reload();
}

void PhotoLibrary::photoLibraryDidChange()
{
    update(m_store.authorizationStatus());
}

QCoro::Task<> PhotoLibrary::requestAccess()
{
    // The object may be destroyed during the wait while the coroutine goes on, so the guarded
    // pointer is checked before any member is touched.
    QPointer<PhotoLibrary> self(this);
    auto asking = m_store.requestAuthorization();
    const PhotoStore::Status status = co_await asking;
    if (self)
        update(status);
}

QCoro::Task<> PhotoLibrary::reload()
{
    QPointer<PhotoLibrary> self(this);
    // Reloads can overlap and finish out of order. If 2 is applied before 1 returns, 1 < 2 drops
    // the older list; if 1 returns first, both are applied in turn.
    const quint64 generation = ++m_reloadsStarted;
    auto fetching = m_store.fetchAssets();
    QList<PortalAsset> found = co_await fetching;
    if (!self || generation < m_reloadApplied)
        co_return;
    m_reloadApplied = generation;

    // From here to the signal nothing is awaited, so listeners find m_assets and m_items
    // describing the same fetch.
    m_assets = std::move(found);
    QList<PortalItem> items;
    items.reserve(m_assets.size());
    for (const PortalAsset &asset : std::as_const(m_assets))
        items.append(PortalItem::from(asset));
    m_items.setItems(std::move(items));
    Q_EMIT assetsChanged();
    plog("[Portal] galería:", m_assets.size(), "fotos y videos");
}

void PhotoLibrary::loadThumb(const PortalAsset &asset, double side)
{
    const QString id = asset.localIdentifier;
    // An id stays in m_requested from its first request until it is trimmed, so a cell asking
    // repeatedly starts one decode. The side given by later calls is not looked at.
    if (m_requested.contains(id)) {
        // A cell showing it again keeps it from being trimmed first.
        const auto place = m_recentPlace.constFind(id);
        // There is no place yet while the first picture is still being made. Splicing moves the
        // list node itself, so the iterator stored in m_recentPlace stays valid.
        if (place != m_recentPlace.cend())
            m_recent.splice(m_recent.begin(), m_recent, *place);
        return;
    }
    // Entered before the request goes out, because keepThumb drops pictures whose id is not in the
    // set.
    m_requested.insert(id);

    // A side that is NaN, infinite, zero or negative asks for one pixel. 120 points at scale 2 ask
    // for 240 pixels, and anything above 4096 is held there.
    const double wanted = std::isfinite(side) && side > 0 ? side * screenScale() : 1.0;
    const int pixels = int(std::clamp(std::round(wanted), 1.0, largestThumbPixels));
    portal::PhotoImageManager::Options options;
    options.deliveryMode = portal::PhotoImageManager::DeliveryMode::opportunistic;
    options.resizeMode = portal::PhotoImageManager::ResizeMode::fast;
    options.networkAccessAllowed = true;
    QPointer<PhotoLibrary> self(this);
    m_manager.requestImage(asset, QSize(pixels, pixels), portal::PhotoImageManager::ContentMode::aspectFill, options,
                           [self, id](QImage image) {
                               // An opportunistic request may answer more than once, so this can
                               // run repeatedly for one id. A null answer leaves an earlier
                               // picture in place.
                               if (self && !image.isNull())
                                   self->keepThumb(id, std::move(image));
                           });
}

void PhotoLibrary::keepThumb(const QString &localIdentifier, QImage image)
{
    // A late picture for a thumbnail already trimmed would sit outside the bookkeeping.
    if (!m_requested.contains(localIdentifier))
        return;
    // A better picture may replace an earlier one. The old bytes are taken off first, so
    // m_thumbBytes stays the sum over m_thumbs.
    const auto kept = m_thumbs.find(localIdentifier);
    if (kept != m_thumbs.end())
        m_thumbBytes -= kept->sizeInBytes();
    // Counted before the insert, which moves the image away.
    m_thumbBytes += image.sizeInBytes();
    m_thumbs.insert(localIdentifier, std::move(image));

    const auto place = m_recentPlace.constFind(localIdentifier);
    if (place != m_recentPlace.cend()) {
        m_recent.splice(m_recent.begin(), m_recent, *place);
    } else {
        m_recent.push_front(localIdentifier);
        m_recentPlace.insert(localIdentifier, m_recent.begin());
    }
    Q_EMIT thumbsChanged(localIdentifier);

    trimThumbs();
}

// Drops thumbnails from the back of m_recent, the least recently used end, until the total fits.
// With a budget of 100 and three pictures of 40, the total of 120 loses the oldest and stops at
// 80.
void PhotoLibrary::trimThumbs()
{
    // The newest one stays even when it alone is over the budget.
    while (m_thumbBytes > m_thumbBudget && m_recent.size() > 1) {
        const QString oldest = m_recent.back(); // a copy: forget() erases the list's own
        forget(oldest);
    }
}

void PhotoLibrary::forget(const QString &localIdentifier)
{
    const auto place = m_recentPlace.find(localIdentifier);
    if (place != m_recentPlace.end()) {
        // The list node is erased while the map entry still holds its iterator; the entry goes
        // next.
        m_recent.erase(*place);
        m_recentPlace.erase(place);
    }
    const auto kept = m_thumbs.find(localIdentifier);
    if (kept != m_thumbs.end()) {
        m_thumbBytes -= kept->sizeInBytes();
        m_thumbs.erase(kept);
    }
    // Trimmed, it may be asked for again when its cell comes back.
    m_requested.remove(localIdentifier);
    // Sent once all the records agree, so a listener may call loadThumb for the same id right
    // away.
    Q_EMIT thumbsChanged(localIdentifier);
}

void PhotoLibrary::setThumbBudget(qint64 bytes)
{
    // A negative budget counts as 0, which leaves just the newest thumbnail.
    m_thumbBudget = std::max<qint64>(bytes, 0);
    trimThumbs();
}
