// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FakePhotoStore.h"

#include <QFile>

namespace portal {

namespace {

PhotoStore::Outcome failure(QString error)
{
    return PhotoStore::Outcome{false, std::move(error)};
}

} // namespace

// Every call is counted, but only one made while the status is still not determined takes the
// chosen answer; later calls return the status as it stands.
QCoro::Task<PhotoStore::Status> FakePhotoStore::requestAuthorization()
{
    ++m_requests;
    if (m_status == Status::notDetermined)
        m_status = m_answer;
    co_return m_status;
}

void FakePhotoStore::release()
{
    m_held = false;
    // The list is emptied before the loop because a resumed creation runs inside resume() and may
    // lead to hold() and another creation, whose push_back would otherwise change the vector being
    // walked.
    const auto waiting = std::exchange(m_waiting, {});
    for (auto handle : waiting)
        handle.resume();
}

// The file is opened only after the gate, so a held creation needs it to exist until release().
// The request is taken by value so that it outlives that wait.
QCoro::Task<PhotoStore::Outcome> FakePhotoStore::createItem(CreationRequest request)
{
    struct Gate {
        FakePhotoStore &store;
        bool await_ready() const noexcept { return !store.m_held; }
        void await_suspend(std::coroutine_handle<> handle) { store.m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Gate gate{*this};
    co_await gate;
    QFile file(request.filePath);
    if (!file.open(QIODevice::ReadOnly))
        co_return failure(QStringLiteral("no se pudo leer %1: %2").arg(request.filePath, file.errorString()));
    m_items.append(Item{request, file.readAll()});
    // A library allowed to move the file takes it.
    if (request.shouldMoveFile)
        file.remove();
    co_return Outcome{true, {}};
}

void FakePhotoStore::addResource(const QString &localIdentifier, ResourceType type, const QString &originalFilename,
                                 QByteArray data)
{
    auto &list = m_resources[localIdentifier];
    Resource resource;
    resource.assetLocalIdentifier = localIdentifier;
    resource.type = type;
    resource.originalFilename = originalFilename;
    // The index is the list's size before appending, so the first resource gets 0 and the second
    // 1; writeResourceData() finds the bytes by it.
    resource.index = int(list.size());
    list.append({resource, std::move(data)});
}

void FakePhotoStore::failWrites(QString error, QByteArray partial)
{
    // Nothing clears this, so it applies to all later writes that get as far as opening their
    // file.
    m_writeFailure = std::make_pair(std::move(error), std::move(partial));
}

QCoro::Task<QList<PhotoStore::Asset>> FakePhotoStore::listAssets()
{
    ++m_fetches;
    const QList<Asset> assets = m_assets;
    if (m_holdListings) {
        // Only listings that wait here take a number: after one listing made before
        // holdListings(), the next is number 0 although fetchCount() is then 2.
        struct Held {
            FakePhotoStore &store;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) { store.m_heldListings.push_back(handle); }
            void await_resume() const noexcept {}
        };
        Held held{*this};
        co_await held;
    }
    co_return assets;
}

void FakePhotoStore::releaseListing(int number)
{
    if (number < 0 || std::size_t(number) >= m_heldListings.size() || !m_heldListings[std::size_t(number)])
        return;
    // The emptied slot stays, so other numbers keep their meaning and a second release of this one
    // returns above. Taking the handle out first also matters because the resumed code may start a
    // listing that grows the vector.
    std::exchange(m_heldListings[std::size_t(number)], {}).resume();
}

QList<PhotoStore::Resource> FakePhotoStore::assetResources(const QString &localIdentifier) const
{
    QList<Resource> list;
    for (const auto &entry : m_resources.value(localIdentifier))
        list.append(entry.first);
    return list;
}

QCoro::Task<PhotoStore::ImageData> FakePhotoStore::requestImageData(QString localIdentifier)
{
    // An unknown identifier yields empty data, not an error.
    co_return m_imageData.value(localIdentifier, ImageData{{}, {}, std::nullopt});
}

QCoro::Task<PhotoStore::Outcome> FakePhotoStore::writeResourceData(Resource resource, QString filePath)
{
    // Recorded before any check, so failed and skipped writes are listed too.
    m_written.append(filePath);
    const auto list = m_resources.value(resource.assetLocalIdentifier);
    if (resource.index < 0 || resource.index >= list.size())
        co_return failure(QStringLiteral("no existe el recurso"));
    // An unknown resource has already failed by here, and skipping wins over a failure set with
    // failWrites().
    if (m_skipWrites)
        co_return Outcome{true, {}};
    QFile file(filePath);
    // NewOnly makes the open fail if the path already exists, so existing files are not
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        co_return failure(file.errorString());
    if (m_writeFailure) {
        // The partial file is left on disk for the caller to deal with.
        file.write(m_writeFailure->second);
        co_return failure(m_writeFailure->first);
    }
    const QByteArray &data = list.at(resource.index).second;
    if (file.write(data) != data.size())
        co_return failure(file.errorString());
    co_return Outcome{true, {}};
}

} // namespace portal
