/*
 * Adds pictures and videos to a library behind an authorisation check, with one store backed by a
 * folder and a fake that holds items in memory. performChanges() reads the status, asks when it is
 * undecided, and passes the request to createItem(). The folder store keeps its answer in an INI
 * file and copies the source on a worker thread through writeItem(), which fills a temporary file
 * and then renames it. The fake can hold creations back until release().
 */
#include "PhotoStore.h"

#include <QCoro/QCoroFuture>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace portal {

namespace {

const auto authorizationKey = QStringLiteral("authorization");

// Gives the reason for a status that blocks adding; performChanges() does not call it for the two
// that permit it.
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

bool taken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink(); // a dangling link still holds the name
}

// The name an item is stored under: the original name without any folder part, or the source
// file's own name when the original cannot stand as a file name.
QString itemName(const PhotoStore::CreationRequest &request)
{
    // The name a/b.jpg becomes b.jpg and is used, while a/.. becomes .. and gives way to the
    // source file's name.
    const QString name = QFileInfo(request.originalFilename).fileName();
    const bool usable = !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")
        && std::none_of(name.begin(), name.end(), [](QChar c) {
               return c.category() == QChar::Other_Control || c == QLatin1Char('\\');
           });
    return usable ? name : QFileInfo(request.filePath).fileName();
}

// Counter 1 leaves the name alone; counter 2 turns photo.jpg into "photo 2.jpg". A name with no
// dot, or with its last dot at the very start or end, gets the number appended, so .hidden becomes
// ".hidden 2".
QString numbered(const QString &name, int counter)
{
    if (counter < 2)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QLatin1Char(' ') + QString::number(counter);
    if (dot <= 0 || dot == name.size() - 1)
        return name + number;
    return name.left(dot) + number + name.mid(dot);
}

// Runs on a worker thread; touches only its arguments.
PhotoStore::Outcome writeItem(const QString &dir, const PhotoStore::CreationRequest &request)
{
    // An empty dir means no library root is known. mkpath() also succeeds when the folder already
    // exists.
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return failure(QStringLiteral("no se pudo crear la carpeta de la fototeca"));
    QFile source(request.filePath);
    if (!source.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("no se pudo leer %1: %2").arg(request.filePath, source.errorString()));

    // Written under a hidden name first and renamed only when whole, so nothing partial is ever
    // seen under an item's name.
    QFile partial(QDir(dir).filePath(QStringLiteral(".partial-")
                                     + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // NewOnly refuses an existing name, so no other file is overwritten.
    if (!partial.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return failure(QStringLiteral("no se pudo escribir en la fototeca: %1").arg(partial.errorString()));

    QString error;
    QByteArray block;
    while (error.isEmpty()) {
        // Blocks of 1 MiB keep memory use independent of the length of a video.
        block = source.read(1 << 20);
        if (block.isEmpty()) {
            // An empty block can mean the end of the file or a failed read; only the error state
            // tells them apart.
            if (source.error() != QFileDevice::NoError)
                error = source.errorString();
            break;
        }
        // A short write counts as a failure. Filling error also ends the loop.
        if (partial.write(block) != block.size())
            error = partial.errorString();
    }
    // The creation date is kept as the file's modification time; a request without a valid date
    // gets the present time.
    const QDateTime date = request.creationDate.isValid() ? request.creationDate : QDateTime::currentDateTime();
    // Flushed first: buffered bytes written at close would move the time again.
    if (error.isEmpty() && (!partial.flush() || !partial.setFileTime(date, QFileDevice::FileModificationTime)))
        error = partial.errorString();
    partial.close();
    // Closing can fail in its own right, so the state is checked again before the file gets its
    // final name.
    if (error.isEmpty() && partial.error() != QFileDevice::NoError)
        error = partial.errorString();
    if (!error.isEmpty()) {
        partial.remove();
        return failure(QStringLiteral("no se pudo escribir en la fototeca: %1").arg(error));
    }

    const QString name = itemName(request);
    // Tries photo.jpg, "photo 2.jpg", "photo 3.jpg" and so on, until a rename succeeds or fails
    // for some reason other than a taken name.
    for (int counter = 1;; ++counter) {
        const QString candidate = QDir(dir).filePath(numbered(name, counter));
        if (taken(candidate))
            continue;
        // rename never replaces an existing file; losing a race to another writer moves on.
        if (partial.rename(candidate))
            return PhotoStore::Outcome{true, {}};
        // The name is still free, so the rename failed for another reason and higher numbers would
        // not help.
        if (!taken(candidate)) {
            // Copied before remove(), which resets the file's error state.
            const QString why = partial.errorString();
            partial.remove();
            return failure(QStringLiteral("no se pudo escribir en la fototeca: %1").arg(why));
        }
    }
}

} // namespace

QCoro::Task<PhotoStore::Outcome> PhotoStore::performChanges(CreationRequest request)
{
    // Only an undecided status leads to a question; a denial is reported without asking again.
    // Limited access is enough to add an item.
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

PhotoStore &PhotoStore::instance()
{
    // Built on the first call, which C++ makes thread-safe, and shared by the whole process.
    static FolderPhotoStore store;
    return store;
}

// Empty arguments select the defaults. If the platform names no Pictures folder, m_root stays
// empty and newItemsDirectory() returns an empty path, which requestAuthorization() answers with
// denied and writeItem() with a failure.
FolderPhotoStore::FolderPhotoStore(QString root, QString settingsFile)
    : m_root(root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) : std::move(root))
    , m_settingsFile(settingsFile.isEmpty()
                         ? QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                               .filePath(QStringLiteral("tarvok-portal/photos.ini"))
                         : std::move(settingsFile))
{
}

QString FolderPhotoStore::newItemsDirectory() const
{
    if (m_root.isEmpty())
        return {};
    return QDir(m_root).filePath(QStringLiteral("Tarvok Portal"));
}

PhotoStore::Status FolderPhotoStore::authorizationStatus() const
{
    // The settings are opened on each call rather than cached, so the stored answer is what
    // counts. A missing, non-numeric or out-of-range value reads as undecided.
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    bool isNumber = false;
    const int raw = settings.value(authorizationKey).toInt(&isNumber);
    if (!isNumber || raw < int(Status::notDetermined) || raw > int(Status::limited))
        return Status::notDetermined;
    return Status(raw);
}

QCoro::Task<PhotoStore::Status> FolderPhotoStore::requestAuthorization()
{
    // No prompt is shown here: the answer is whether a file can really be created in the folder,
    // and it is remembered either way.
    const QString dir = newItemsDirectory();
    bool writable = !dir.isEmpty() && QDir().mkpath(dir);
    if (writable) {
        // Permission bits say too little (root, read-only mounts): try it.
        QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".probe-XXXXXX")));
        // The probe file is deleted when the object goes out of scope at the end of this block.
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
    // Writes the answer out now instead of leaving it to a later flush.
    settings.sync();
}

QCoro::Task<PhotoStore::Outcome> FolderPhotoStore::createItem(CreationRequest request)
{
    // Shared because the pool stores the task as a copyable function, while QPromise can only be
    // moved.
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> done = promise->future();
    promise->start();
    // The folder is worked out here, on the calling thread, and the request is copied, so the
    // worker does not touch the store.
    QThreadPool::globalInstance()->start([promise, dir = newItemsDirectory(), request] {
        promise->addResult(writeItem(dir, request));
        promise->finish();
    });
    co_return co_await done;
}

QCoro::Task<PhotoStore::Status> FakePhotoStore::requestAuthorization()
{
    // Counts each call, even when the status is already decided; m_answer is applied only to an
    // undecided one.
    ++m_requests;
    if (m_status == Status::notDetermined)
        m_status = m_answer;
    co_return m_status;
}

void FakePhotoStore::release()
{
    // The flag is cleared and the list emptied before anything resumes. A resumed coroutine may
    // call createItem() again, which then passes the gate or joins the new list, and the one being
    // walked stays unchanged.
    m_held = false;
    const auto waiting = std::exchange(m_waiting, {});
    for (auto handle : waiting)
        handle.resume();
}

QCoro::Task<PhotoStore::Outcome> FakePhotoStore::createItem(CreationRequest request)
{
    // Suspends only while m_held is set; the handle then waits in m_waiting for release().
    struct Gate {
        FakePhotoStore &store;
        bool await_ready() const noexcept { return !store.m_held; }
        void await_suspend(std::coroutine_handle<> handle) { store.m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Gate gate{*this};
    co_await gate;
    // Read after the gate, so a held creation stores the file as it is on release and fails if it
    // has gone by then.
    QFile file(request.filePath);
    if (!file.open(QIODevice::ReadOnly))
        co_return failure(QStringLiteral("no se pudo leer %1: %2").arg(request.filePath, file.errorString()));
    m_items.append(Item{request, file.readAll()});
    co_return Outcome{true, {}};
}

} // namespace portal
