// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "SecureStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portal {

// ---- SecretFiles ------------------------------------------------------------------------------

namespace {

constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

SecretFiles::SecretFiles(QString directory) : m_directory(std::move(directory)) {}

QString SecretFiles::defaultDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("tarvok-portal"));
}

QString SecretFiles::pathFor(const QString &key) const
{
    return QDir(m_directory).filePath(key + QStringLiteral(".secret"));
}

std::optional<QString> SecretFiles::read(const QString &key) const
{
    const QByteArray path = QFile::encodeName(pathFor(key));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    QByteArray bytes;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_size < 65536;
    if (ok && (info.st_mode & 0777) != ownerOnly)
        ::fchmod(fd, ownerOnly); // someone widened it; a secret stays the owner's alone
    while (ok) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

bool SecretFiles::write(const QString &key, const QString &value)
{
    if (!QDir().mkpath(m_directory))
        return false;
    const QByteArray target = QFile::encodeName(pathFor(key));
    QByteArray temporary = target + ".XXXXXX";
    // mkstemp creates the file with mode 0600 whatever the umask.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, ownerOnly) == 0 && writeAll(fd, value.toUtf8()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

bool SecretFiles::remove(const QString &key)
{
    const QByteArray path = QFile::encodeName(pathFor(key));
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

// ---- KeychainStore ----------------------------------------------------------------------------

namespace {

struct JobResult {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text;
};

// Runs one keychain job and resumes the awaiting task from the event loop once it has finished.
// The job deletes itself after its finished signal, so everything needed is copied out inside
// it. The result lives outside the awaiter: the compiler may run the awaiter as a copy.
struct JobDone {
    QKeychain::Job *job;
    std::shared_ptr<JobResult> result = std::make_shared<JobResult>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(job, &QKeychain::Job::finished, job, [result = result, handle](QKeychain::Job *finished) {
            result->error = finished->error();
            result->errorText = finished->errorString();
            if (auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                result->text = reading->textData();
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); },
                                      Qt::QueuedConnection);
        });
        job->start();
    }
    JobResult await_resume() const { return *result; }
};

} // namespace

KeychainStore::KeychainStore(QString service, QString fallbackDirectory)
    : m_service(std::move(service)), m_files(std::move(fallbackDirectory))
{
}

void KeychainStore::fellBack(const QString &reason)
{
    if (m_noticed)
        return;
    m_noticed = true;
    if (m_notice)
        m_notice(reason);
}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    JobDone done{job};
    const JobResult result = co_await done;
    if (result.error == QKeychain::NoError)
        co_return result.text;
    if (result.error != QKeychain::EntryNotFound)
        fellBack(result.errorText);
    // Also when the service answered "none": a value saved while it was away is still ours.
    co_return m_files.read(key);
}

QCoro::Task<bool> KeychainStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    JobDone done{job};
    const JobResult result = co_await done;
    if (result.error == QKeychain::NoError) {
        // The service holds it now; an older copy in the file must not outlive it.
        m_files.remove(key);
        co_return true;
    }
    fellBack(result.errorText);
    co_return m_files.write(key, value);
}

} // namespace portal
