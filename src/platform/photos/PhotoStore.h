// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PortalAsset.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class QFileSystemWatcher;
class QTimer;

namespace portal {

class PhotoIndex;

// The user's photo library as the platform offers it: authorisation, adding new items, listing,
// each item's resources and data, and change notices. Pictures are made from items by the media
// layer's image manager, which reads the files this store names.
// Everything is called on the main thread; tasks resume there.
class PhotoStore : public QObject {
    Q_OBJECT
public:
    // The platform's read-write authorisation states, with the platform's raw values.
    // "restricted" and "denied" are the two flavours of one state: refused.
    enum class Status {
        notDetermined = 0,
        restricted = 1,
        denied = 2,
        authorized = 3,
        limited = 4,
    };

    using MediaType = PortalAsset::MediaType;
    // One listed item.
    using Asset = PortalAsset;

    // The platform's raw values.
    enum class ResourceType { photo = 1, video = 2, fullSizePhoto = 5, fullSizeVideo = 6 };

    // One stored file of an item: the original, or a rendering of its edits.
    struct Resource {
        QString assetLocalIdentifier;
        ResourceType type = ResourceType::photo;
        QString originalFilename;
        int index = 0; // its place in the item's resource list
    };

    // An item's picture data as stored, with the type its content shows (a MIME type name, empty
    // when unknown). Without data, info says why.
    struct ImageData {
        QByteArray data;
        QString typeIdentifier;
        std::optional<QString> info;
    };

    // One creation request: a new item whose content is the file at filePath. With shouldMoveFile
    // the library may take the file itself instead of a copy (it is then gone from filePath);
    // otherwise, and whenever a request fails, the file is left where it is.
    struct CreationRequest {
        ResourceType type = ResourceType::photo;
        QString filePath;
        QDateTime creationDate;
        QString originalFilename;
        bool shouldMoveFile = false;
    };

    struct Outcome {
        bool ok = false;
        QString error; // a short description when ok is false
    };

    using QObject::QObject;

    virtual Status authorizationStatus() const = 0;
    // Asks the user (or the platform) and remembers the answer across launches.
    virtual QCoro::Task<Status> requestAuthorization() = 0;

    // Carries out one creation request. While the status is not determined this first asks for
    // authorisation, as the phone's library does, then proceeds or fails by the answer.
    QCoro::Task<Outcome> performChanges(CreationRequest request);

    // Every picture and video, newest first by creation date. Empty without access.
    QCoro::Task<QList<Asset>> fetchAssets();

    // The item's resources as of the last listing; empty for an item it did not hold.
    virtual QList<Resource> assetResources(const QString &localIdentifier) const = 0;
    // The item's picture bytes exactly as stored.
    virtual QCoro::Task<ImageData> requestImageData(QString localIdentifier) = 0;
    // Writes one resource's bytes to a new file at filePath.
    virtual QCoro::Task<Outcome> writeResourceData(Resource resource, QString filePath) = 0;
    // The local file holding the item's current rendering, for the image manager to decode;
    // empty when there is none.
    virtual QString localFile(const QString &localIdentifier) const = 0;
    // The file that holds a resource exactly as stored, where the library keeps it as a file the
    // application may read in place (a send reads it as it goes out instead of copying it); empty otherwise, and
    // its bytes then come through requestImageData or writeResourceData.
    virtual QString resourceFile(const Resource &resource) const
    {
        Q_UNUSED(resource);
        return {};
    }

    // From now on libraryChanged() follows changes to the library.
    virtual void startObservingChanges() {}

    // A folder where a file meant for the library can be written so that adding it with
    // shouldMoveFile costs a rename rather than a copy; empty when there is none (no access yet,
    // or a library that always copies). Files written there must have hidden names.
    virtual QString stagingDirectory() const { return {}; }

    // The library the application uses: the folder-backed one under the Pictures location.
    static PhotoStore &instance();

Q_SIGNALS:
    // Something in the library changed; listing again shows what.
    void libraryChanged();

protected:
    // Called only with authorized or limited status.
    virtual QCoro::Task<Outcome> createItem(CreationRequest request) = 0;
    virtual QCoro::Task<QList<Asset>> listAssets() = 0;
};

// The desktop library: a folder tree rooted at the user's Pictures location. New items are written
// into its "Tarvok Portal" folder under their original name ("name 2.ext", "name 3.ext"... when
// taken), never replacing a file, with the creation date as modification time. The copy (or, for
// a file that may be moved, the rename) runs on a worker thread and a failure leaves nothing
// behind.
// A desktop answers an authorisation request at once: authorized when the new-items folder exists
// or can be created and is writable, denied otherwise. It never reaches restricted or limited.
// Listing walks the tree on a worker thread, one walk at a time, and keeps what it read of each
// file in an index in the cache folder, so a file is read again only when its size or time
// changed. Every folder of the tree is watched for changes.
class FolderPhotoStore final : public PhotoStore {
    Q_OBJECT
public:
    // An empty root means the Pictures location; an empty settings file means the application's
    // own one in the user's configuration folder; an empty index file means one for this root in
    // the user's cache folder.
    explicit FolderPhotoStore(QString root = {}, QString settingsFile = {}, QString indexFile = {});
    ~FolderPhotoStore() override;

    QString root() const { return m_root; }
    QString newItemsDirectory() const;
    QString indexFile() const { return m_indexFile; }

    Status authorizationStatus() const override;
    QCoro::Task<Status> requestAuthorization() override;

    QList<Resource> assetResources(const QString &localIdentifier) const override;
    QCoro::Task<ImageData> requestImageData(QString localIdentifier) override;
    QCoro::Task<Outcome> writeResourceData(Resource resource, QString filePath) override;
    QString localFile(const QString &localIdentifier) const override;
    QString resourceFile(const Resource &resource) const override;
    void startObservingChanges() override;
    // The new-items folder, once access is granted.
    QString stagingDirectory() const override;

    // How long change notices are gathered into one.
    static constexpr int noticeDelayMs = 250;

protected:
    QCoro::Task<Outcome> createItem(CreationRequest request) override;
    QCoro::Task<QList<Asset>> listAssets() override;

private:
    struct Known {
        QString path;
        MediaType mediaType = MediaType::unknown;
    };

    void remember(Status status);
    void watch();
    void noticeChange();

    QString m_root;
    QString m_settingsFile;
    QString m_indexFile;
    QHash<QString, Known> m_known; // by identifier, from the last listing
    QStringList m_folders;         // of the last listing
    QStringList m_unsettled;       // files of the last listing that may still be being written
    QHash<QString, std::pair<qint64, qint64>> m_stamps; // size and time of those as the walk saw them
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<PhotoIndex> m_index;
    QThreadPool m_walker; // one thread: walks never overlap
    bool m_observing = false;
    // Owned by the application object, so they never outlive the event loop's thread data.
    QPointer<QFileSystemWatcher> m_watcher;
    QPointer<QTimer> m_notice;
};

} // namespace portal
