// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PhotoStore.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

namespace portal {

// A library for tests. It starts not determined, answers requests with a chosen state, and keeps
// the bytes of every item it creates. While held, creations wait until release(). Its listing,
// resources, data and change notices are whatever the test sets; everything answers at once.
class FakePhotoStore final : public PhotoStore {
    Q_OBJECT
public:
    struct Item {
        CreationRequest request;
        QByteArray data;
    };

    void setStatus(Status status) { m_status = status; }
    // The state a request moves a not-determined library to.
    void setAnswer(Status answer) { m_answer = answer; }
    int requestCount() const { return m_requests; }
    const QList<Item> &items() const { return m_items; }
    void hold() { m_held = true; }
    void release();

    void setAssets(QList<Asset> assets) { m_assets = std::move(assets); }
    int fetchCount() const { return m_fetches; }
    // While held, each listing takes the assets set at its start and waits for releaseListing()
    // with its number (counted from 0), so listings can be made to finish in any order.
    void holdListings() { m_holdListings = true; }
    void releaseListing(int number);
    // Appends a resource with its bytes to the item's list.
    void addResource(const QString &localIdentifier, ResourceType type, const QString &originalFilename,
                     QByteArray data);
    void setImageData(const QString &localIdentifier, ImageData data) { m_imageData.insert(localIdentifier, std::move(data)); }
    // Resource writes fail with this error after writing the partial bytes.
    void failWrites(QString error, QByteArray partial = {});
    // Resource writes report success without writing anything.
    void skipWrites() { m_skipWrites = true; }
    const QStringList &writtenPaths() const { return m_written; }
    void setLocalFile(const QString &localIdentifier, const QString &path) { m_files.insert(localIdentifier, path); }
    void notifyChange() { Q_EMIT libraryChanged(); }
    void setStagingDirectory(QString folder) { m_staging = std::move(folder); }

    Status authorizationStatus() const override { return m_status; }
    QCoro::Task<Status> requestAuthorization() override;
    QList<Resource> assetResources(const QString &localIdentifier) const override;
    QCoro::Task<ImageData> requestImageData(QString localIdentifier) override;
    QCoro::Task<Outcome> writeResourceData(Resource resource, QString filePath) override;
    QString localFile(const QString &localIdentifier) const override { return m_files.value(localIdentifier); }
    QString stagingDirectory() const override { return m_staging; }

protected:
    QCoro::Task<Outcome> createItem(CreationRequest request) override;
    QCoro::Task<QList<Asset>> listAssets() override;

private:
    Status m_status = Status::notDetermined;
    Status m_answer = Status::authorized;
    int m_requests = 0;
    QList<Item> m_items;
    bool m_held = false;
    std::vector<std::coroutine_handle<>> m_waiting;
    QList<Asset> m_assets;
    int m_fetches = 0;
    bool m_holdListings = false;
    std::vector<std::coroutine_handle<>> m_heldListings;
    QHash<QString, QList<std::pair<Resource, QByteArray>>> m_resources;
    QHash<QString, ImageData> m_imageData;
    QHash<QString, QString> m_files;
    QString m_staging;
    std::optional<std::pair<QString, QByteArray>> m_writeFailure;
    bool m_skipWrites = false;
    QStringList m_written;
};

} // namespace portal
