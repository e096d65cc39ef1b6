// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PhotoStore.h"

#include "PhotoIndex.h"
#include "SafeFiles.h"

#include <QCoro/QCoroFuture>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMimeDatabase>
#include <QPromise>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace portal {

namespace {

const auto authorizationKey = QStringLiteral("authorization");

QString refusal(PhotoStore::Status status)
{
    switch (status) {
    case PhotoStore::Status::notDetermined: return QStringLiteral("acceso a Fotos sin decidir");
    case PhotoStore::Status::restricted: return QStringLiteral("acceso a Fotos restringido");
    case PhotoStore::Status::denied: return QStringLiteral("acceso a Fotos denegado");
    case PhotoStore::Status::authorized:
    case PhotoStore::Status::limited: break;
    }
    return {};
}

PhotoStore::Outcome failure(QString error)
{
    return PhotoStore::Outcome{false, std::move(error)};
}

// The name an item is stored under: the original name without any folder part, or the source
// file's own name when the original cannot stand as a file name.
QString itemName(const PhotoStore::CreationRequest &request)
{
    const QString name = QFileInfo(request.originalFilename).fileName();
    const bool usable = !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")
        && std::none_of(name.begin(), name.end(), [](QChar c) {
               return c.category() == QChar::Other_Control || c == QLatin1Char('\\');
           });
    return usable ? name : QFileInfo(request.filePath).fileName();
}

// Runs work on the pool; a task co_awaits the future to come back to the main thread.
template <typename Work>
auto onPool(QThreadPool &pool, Work work) -> QFuture<std::invoke_result_t<Work &>>
{
    using Result = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

QString defaultIndexFile(const QString &root)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || root.isEmpty())
        return {};
    // One index per library root, so a moved Pictures folder never reuses another tree's entries.
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(root), QCryptographicHash::Sha1).toHex().left(16);
    return QDir(cache).filePath(QStringLiteral("tarvok-portal/photo-index-%1.bin").arg(QString::fromLatin1(key)));
}

// Runs on a worker thread. Only regular files are read: a FIFO would block the reader for good.
PhotoStore::ImageData readImageData(const QString &path)
{
    PhotoStore::ImageData result;
    if (!QFileInfo(path).isFile()) {
        result.info = QStringLiteral("no es un archivo: %1").arg(path);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.info = QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.info = QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    if (data.isEmpty()) {
        result.info = QStringLiteral("%1: archivo vacío").arg(path);
        return result;
    }
    // The type the bytes show, whatever the name says.
    const QMimeType type = QMimeDatabase().mimeTypeForData(data);
    if (type.isValid() && !type.isDefault())
        result.typeIdentifier = type.name();
    result.data = std::move(data);
    return result;
}

// Runs on a worker thread; touches only its arguments.
PhotoStore::Outcome writeItem(const QString &dir, const PhotoStore::CreationRequest &request)
{
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return failure(QStringLiteral("no se pudo crear la carpeta de la fototeca"));
    // Written under a hidden name first and renamed only when whole, so nothing partial is ever
    // seen under an item's name.
    const QDateTime date = request.creationDate.isValid() ? request.creationDate : QDateTime::currentDateTime();
    const files::Copy copy = request.shouldMoveFile ? files::moveInto(request.filePath, dir, itemName(request), date)
                                                    : files::copyInto(request.filePath, dir, itemName(request), date);
    if (copy.name)
        return PhotoStore::Outcome{true, {}};
    if (copy.sourceFailed)
        return failure(QStringLiteral("no se pudo leer %1").arg(copy.error));
    return failure(QStringLiteral("no se pudo escribir en la fototeca: %1").arg(copy.error));
}

} // namespace

QCoro::Task<PhotoStore::Outcome> PhotoStore::performChanges(CreationRequest request)
{
    Status status = authorizationStatus();
    if (status == Status::notDetermined) {
        auto asking = requestAuthorization();
        status = co_await std::move(asking);
    }
    if (status != Status::authorized && status != Status::limited)
        co_return failure(refusal(status));
    // Awaited by name: GCC 12 mishandles temporaries inside a co_await expression.
    auto creating = createItem(std::move(request));
    co_return co_await std::move(creating);
}

QCoro::Task<QList<PhotoStore::Asset>> PhotoStore::fetchAssets()
{
    const Status status = authorizationStatus();
    if (status != Status::authorized && status != Status::limited)
        co_return QList<Asset>{};
    auto listing = listAssets();
    co_return co_await listing;
}

PhotoStore &PhotoStore::instance()
{
    static FolderPhotoStore store;
    return store;
}

FolderPhotoStore::FolderPhotoStore(QString root, QString settingsFile, QString indexFile)
    : m_root(root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) : std::move(root))
    , m_settingsFile(settingsFile.isEmpty()
                         ? QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                               .filePath(QStringLiteral("tarvok-portal/photos.ini"))
                         : std::move(settingsFile))
    , m_indexFile(indexFile.isEmpty() ? defaultIndexFile(m_root) : std::move(indexFile))
    , m_index(std::make_shared<PhotoIndex>(m_root, m_indexFile))
{
    m_walker.setMaxThreadCount(1);
}

FolderPhotoStore::~FolderPhotoStore()
{
    // A walk in progress stops at its next file; the pool's destructor waits for it.
    m_stop->store(true);
    delete m_watcher.data();
}

QString FolderPhotoStore::newItemsDirectory() const
{
    if (m_root.isEmpty())
        return {};
    return QDir(m_root).filePath(QStringLiteral("Tarvok Portal"));
}

PhotoStore::Status FolderPhotoStore::authorizationStatus() const
{
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    bool isNumber = false;
    const int raw = settings.value(authorizationKey).toInt(&isNumber);
    if (!isNumber || raw < int(Status::notDetermined) || raw > int(Status::limited))
        return Status::notDetermined;
    return Status(raw);
}

QCoro::Task<PhotoStore::Status> FolderPhotoStore::requestAuthorization()
{
    const QString dir = newItemsDirectory();
    bool writable = !dir.isEmpty() && QDir().mkpath(dir);
    if (writable) {
        // Permission bits say too little (root, read-only mounts): try it.
        QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".probe-XXXXXX")));
        writable = probe.open();
    }
    const Status answer = writable ? Status::authorized : Status::denied;
    remember(answer);
    co_return answer;
}

void FolderPhotoStore::remember(Status status)
{
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.setValue(authorizationKey, int(status));
    settings.sync();
}

QCoro::Task<PhotoStore::Outcome> FolderPhotoStore::createItem(CreationRequest request)
{
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, dir = newItemsDirectory(), request] {
        promise->addResult(writeItem(dir, request));
        promise->finish();
    });
    co_return co_await done;
}

QCoro::Task<QList<PhotoStore::Asset>> FolderPhotoStore::listAssets()
{
    QPointer<FolderPhotoStore> self(this);
    auto walking = onPool(m_walker, [index = m_index, stop = m_stop] { return index->scan(*stop); });
    PhotoIndex::Listing listing = co_await walking;
    if (!self)
        co_return QList<Asset>{};

    QList<Asset> assets;
    assets.reserve(qsizetype(listing.files.size()));
    QHash<QString, Known> known;
    known.reserve(qsizetype(listing.files.size()));
    for (PhotoIndex::File &file : listing.files) {
        known.insert(file.asset.localIdentifier, Known{file.path, file.asset.mediaType});
        assets.append(std::move(file.asset));
    }
    m_known = std::move(known);
    m_folders = std::move(listing.folders);
    m_unsettled = std::move(listing.unsettled);
    m_stamps.clear();
    for (auto it = listing.stamps.cbegin(); it != listing.stamps.cend(); ++it)
        m_stamps.insert(it.key(), {it->size, it->modifiedMs});
    watch();
    co_return assets;
}

QList<PhotoStore::Resource> FolderPhotoStore::assetResources(const QString &localIdentifier) const
{
    const auto found = m_known.constFind(localIdentifier);
    if (found == m_known.cend())
        return {};
    // A file is its own original; a desktop keeps no edited renderings beside it.
    Resource resource;
    resource.assetLocalIdentifier = localIdentifier;
    resource.type = found->mediaType == MediaType::video ? ResourceType::video : ResourceType::photo;
    resource.originalFilename = QFileInfo(found->path).fileName();
    return {resource};
}

QString FolderPhotoStore::stagingDirectory() const
{
    const Status status = authorizationStatus();
    if (status != Status::authorized && status != Status::limited)
        return {};
    const QString dir = newItemsDirectory();
    return !dir.isEmpty() && QDir().mkpath(dir) ? dir : QString();
}

QString FolderPhotoStore::localFile(const QString &localIdentifier) const
{
    return m_known.value(localIdentifier).path;
}

QString FolderPhotoStore::resourceFile(const Resource &resource) const
{
    // An item is one file: its only resource.
    return resource.index == 0 ? localFile(resource.assetLocalIdentifier) : QString();
}

QCoro::Task<PhotoStore::ImageData> FolderPhotoStore::requestImageData(QString localIdentifier)
{
    const QString path = localFile(localIdentifier);
    if (path.isEmpty())
        co_return ImageData{{}, {}, QStringLiteral("no está en la fototeca: %1").arg(localIdentifier)};
    auto reading = onPool(*QThreadPool::globalInstance(), [path] { return readImageData(path); });
    co_return co_await reading;
}

QCoro::Task<PhotoStore::Outcome> FolderPhotoStore::writeResourceData(Resource resource, QString filePath)
{
    const QString path = resourceFile(resource);
    if (path.isEmpty())
        co_return failure(QStringLiteral("no está en la fototeca: %1").arg(resource.assetLocalIdentifier));
    auto copying = onPool(*QThreadPool::globalInstance(), [path, filePath] {
        if (!QFileInfo(path).isFile())
            return failure(QStringLiteral("no es un archivo: %1").arg(path));
        QFile source(path);
        // copy() never replaces an existing file and leaves nothing behind when it fails.
        if (!source.copy(filePath))
            return failure(QStringLiteral("%1: %2").arg(path, source.errorString()));
        return Outcome{true, {}};
    });
    co_return co_await copying;
}

void FolderPhotoStore::startObservingChanges()
{
    if (m_observing)
        return;
    m_observing = true;
    m_watcher = new QFileSystemWatcher(QCoreApplication::instance());
    m_notice = new QTimer(m_watcher);
    m_notice->setSingleShot(true);
    m_notice->setInterval(noticeDelayMs);
    // A burst of changes (a folder copied in) becomes one notice; the timer is not restarted, so
    // a steady stream of changes still gives a notice every interval.
    connect(m_notice, &QTimer::timeout, this, &FolderPhotoStore::libraryChanged);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderPhotoStore::noticeChange);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &FolderPhotoStore::noticeChange);
    watch();
}

void FolderPhotoStore::noticeChange()
{
    if (m_notice && !m_notice->isActive())
        m_notice->start();
}

void FolderPhotoStore::watch()
{
    if (!m_watcher)
        return;
    // Folders tell of files added, removed or renamed, but not of a file's content growing; the
    // files that may still be being written are watched themselves until they settle.
    QStringList wanted = m_folders + m_unsettled;
    if (wanted.isEmpty() && QFileInfo(m_root).isDir())
        wanted.append(m_root);
    const QStringList watched = m_watcher->directories() + m_watcher->files();
    const QSet<QString> wantedSet(wanted.cbegin(), wanted.cend());
    const QSet<QString> watchedSet(watched.cbegin(), watched.cend());
    QStringList gone, added;
    for (const QString &path : watched)
        if (!wantedSet.contains(path))
            gone.append(path);
    for (const QString &path : std::as_const(wanted))
        if (!watchedSet.contains(path))
            added.append(path);
    if (!gone.isEmpty())
        m_watcher->removePaths(gone);
    if (added.isEmpty())
        return;
    m_watcher->addPaths(added);
    // What changed between the walk and its watch being set would otherwise go unnoticed.
    for (const QString &path : std::as_const(added)) {
        const auto seen = m_stamps.constFind(path);
        const PhotoIndex::Stamp now = PhotoIndex::stampOf(path);
        if (seen != m_stamps.cend() && (seen->first != now.size || seen->second != now.modifiedMs)) {
            noticeChange();
            break;
        }
    }
}

} // namespace portal
