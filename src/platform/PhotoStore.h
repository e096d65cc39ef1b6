#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <vector>

namespace portal {

// The user's photo library as far as the application writes to it: authorisation and adding new
// items. Reading it (listing, thumbnails, originals, change notices) comes later.
// Everything is called on the main thread; tasks resume there.
class PhotoStore {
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

    enum class ResourceType { photo = 1, video = 2 };

    // One creation request: a new item whose content is a copy of the file at filePath.
    struct CreationRequest {
        ResourceType type = ResourceType::photo;
        QString filePath;
        QDateTime creationDate;
        QString originalFilename;
    };

    struct Outcome {
        bool ok = false;
        QString error; // a short description when ok is false
    };

    virtual ~PhotoStore() = default;

    virtual Status authorizationStatus() const = 0;
    // Asks the user (or the platform) and remembers the answer across launches.
    virtual QCoro::Task<Status> requestAuthorization() = 0;

    // Carries out one creation request. While the status is not determined this first asks for
    // authorisation, as the phone's library does, then proceeds or fails by the answer.
    QCoro::Task<Outcome> performChanges(CreationRequest request);

    // The library the application uses: the folder-backed one under the Pictures location.
    static PhotoStore &instance();

protected:
    // Called only with authorized or limited status.
    virtual QCoro::Task<Outcome> createItem(CreationRequest request) = 0;
};

// The desktop library: a folder tree rooted at the user's Pictures location. New items are written
// into its "Tarvok Portal" folder under their original name ("name 2.ext", "name 3.ext"... when
// taken), never replacing a file, with the creation date as modification time. The copy runs on a
// worker thread and a failure leaves nothing behind.
// A desktop answers an authorisation request at once: authorized when the new-items folder exists
// or can be created and is writable, denied otherwise. It never reaches restricted or limited.
class FolderPhotoStore final : public PhotoStore {
public:
    // An empty root means the Pictures location; an empty settings file means the application's
    // own one in the user's configuration folder.
    explicit FolderPhotoStore(QString root = {}, QString settingsFile = {});

    QString root() const { return m_root; }
    QString newItemsDirectory() const;

    Status authorizationStatus() const override;
    QCoro::Task<Status> requestAuthorization() override;

protected:
    QCoro::Task<Outcome> createItem(CreationRequest request) override;

private:
    void remember(Status status);

    QString m_root;
    QString m_settingsFile;
};

// A library for tests. It starts not determined, answers requests with a chosen state, and keeps
// the bytes of every item it creates. While held, creations wait until release().
class FakePhotoStore final : public PhotoStore {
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

    Status authorizationStatus() const override { return m_status; }
    QCoro::Task<Status> requestAuthorization() override;

protected:
    QCoro::Task<Outcome> createItem(CreationRequest request) override;

private:
    Status m_status = Status::notDetermined;
    Status m_answer = Status::authorized;
    int m_requests = 0;
    QList<Item> m_items;
    bool m_held = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

} // namespace portal
