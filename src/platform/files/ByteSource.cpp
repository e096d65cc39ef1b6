// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "ByteSource.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portal::files {

namespace {

// ---- The SIGBUS guard -------------------------------------------------------------------------
//
// A page of a mapping that lies beyond the end of its (since truncated) file cannot be read: the
// kernel raises SIGBUS at the reading instruction. Our handler looks at the thread that faulted:
// only when it is inside guardedCopy and the address is in the range being copied does it jump
// back to the copy, which then reports failure. Everything else is passed on unchanged.

struct Guard {
    const char *begin;
    const char *end;
    sigjmp_buf jump;
};

// The copy this thread is inside, if any. Plain thread-local storage of a pointer: reading it in
// a signal handler of the same thread is safe.
thread_local Guard *activeGuard = nullptr;

// What handled SIGBUS before us. Older entries are kept, never freed, because a handler running
// on another thread may still be reading one while a newer one is installed.
std::atomic<const struct sigaction *> previousAction{nullptr};
std::mutex installing;

void passOn(int signal, siginfo_t *info, void *context)
{
    const struct sigaction *previous = previousAction.load();
    if (previous && (previous->sa_flags & SA_SIGINFO)) {
        if (previous->sa_sigaction) {
            previous->sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
        previous->sa_handler(signal);
        return;
    }
    // Ignored, and sent by someone rather than raised by a fault: nothing to do.
    if (previous && !(previous->sa_flags & SA_SIGINFO) && previous->sa_handler == SIG_IGN && info->si_code <= 0)
        return;
    // The default: the process ends of it as it would have without us. The signal is blocked
    // while this handler runs, so it arrives as soon as the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    raise(SIGBUS);
}

void onBusError(int signal, siginfo_t *info, void *context)
{
    Guard *guard = activeGuard;
    const char *address = static_cast<const char *>(info->si_addr);
    // si_code above 0: raised by the kernel for a fault, not sent with kill().
    if (guard && info->si_code > 0 && address >= guard->begin && address < guard->end) {
        activeGuard = nullptr;
        siglongjmp(guard->jump, 1);
    }
    passOn(signal, info, context);
}

bool isOurs(const struct sigaction &action)
{
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &onBusError;
}

// Installs the handler, or installs it again on top of one set since (a test framework's crash
// handler, a sanitizer's), which then gets every SIGBUS that is not ours. One system call when
// nothing changed.
void ensureHandler()
{
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) == 0 && isOurs(current))
        return;
    const std::lock_guard lock(installing);
    if (sigaction(SIGBUS, nullptr, &current) != 0 || isOurs(current))
        return;
    static auto *kept = new std::deque<struct sigaction>; // never freed, see previousAction
    kept->push_back(current);
    previousAction.store(&kept->back());
    struct sigaction ours {};
    ours.sa_sigaction = &onBusError;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGBUS, &ours, nullptr);
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

} // namespace

bool guardedCopy(void *to, const void *from, std::size_t length)
{
    if (length == 0)
        return true;
    ensureHandler();
    Guard guard{static_cast<const char *>(from), static_cast<const char *>(from) + length, {}};
    // The signal mask is saved and restored, since the jump leaves the handler with SIGBUS blocked.
    if (sigsetjmp(guard.jump, 1) != 0) {
        activeGuard = nullptr;
        return false;
    }
    activeGuard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    activeGuard = nullptr;
    return true;
}

// ---- The file behind a source -----------------------------------------------------------------

class ByteSource::File {
public:
    File(int descriptor, qint64 size, const char *mapping, QString path)
        : descriptor(descriptor), size(size), mapping(mapping), path(std::move(path))
    {
    }
    ~File()
    {
        if (mapping)
            ::munmap(const_cast<char *>(mapping), size_t(size));
        ::close(descriptor);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    bool read(qint64 offset, qint64 length, char *to) const;

    const int descriptor;
    const qint64 size;
    const char *const mapping; // null when read with pread
    const QString path;

private:
    bool copyMapped(qint64 offset, qint64 length, char *to) const;
    bool readPieces(qint64 offset, qint64 length, char *to) const;
};

bool ByteSource::File::read(qint64 offset, qint64 length, char *to) const
{
    return mapping ? copyMapped(offset, length, to) : readPieces(offset, length, to);
}

bool ByteSource::File::copyMapped(qint64 offset, qint64 length, char *to) const
{
    // Checked first, so a file that shrank usually fails here; the guard catches one that shrinks
    // between this check and the copy.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || status.st_size < offset + length)
        return false;
    if (!guardedCopy(to, mapping + offset, size_t(length)))
        return false;
    // The whole pages just read go back. A page the read ends inside stays, since the next read
    // starts there, unless it is the file's last.
    static const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 first = (offset + page - 1) / page * page;
    const qint64 last = offset + length == size ? (size + page - 1) / page * page : (offset + length) / page * page;
    if (last > first)
        ::madvise(const_cast<char *>(mapping) + first, size_t(last - first), MADV_DONTNEED);
    return true;
}

bool ByteSource::File::readPieces(qint64 offset, qint64 length, char *to) const
{
    while (length > 0) {
        const ssize_t got = ::pread(descriptor, to, size_t(length), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) // an error, or the file ends before the range does
            return false;
        to += got;
        offset += got;
        length -= got;
    }
    return true;
}

// ---- ByteSource -------------------------------------------------------------------------------

ByteSource::ByteSource(QByteArray bytes) : m_bytes(std::move(bytes)) {}

ByteSource::ByteSource(std::shared_ptr<const File> file) : m_file(std::move(file)) {}

std::optional<ByteSource> ByteSource::open(const QString &path, QString *error, Access access)
{
    const auto fail = [error, &path](const QString &why) -> std::optional<ByteSource> {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return std::nullopt;
    };
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so a FIFO under the name cannot hold the caller at open().
    const int descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return fail(systemError(errno));
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int number = errno;
        ::close(descriptor);
        return fail(systemError(number));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return fail(QStringLiteral("no es un archivo normal"));
    }
    const qint64 size = status.st_size;
    const char *mapping = nullptr;
    if (access == Access::map && size > 0) {
        void *mapped = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, descriptor, 0);
        if (mapped != MAP_FAILED) {
            mapping = static_cast<const char *>(mapped);
            // Sent from start to end once: read ahead generously.
            ::madvise(mapped, size_t(size), MADV_SEQUENTIAL);
        }
        // Otherwise (a file system without mappings, no address space left) it is read instead.
    }
    return ByteSource(std::make_shared<const File>(descriptor, size, mapping, path));
}

qint64 ByteSource::size() const
{
    return m_file ? m_file->size : m_bytes.size();
}

ByteSource::Kind ByteSource::kind() const
{
    if (!m_file)
        return Kind::memory;
    return m_file->mapping ? Kind::mapped : Kind::read;
}

QString ByteSource::path() const
{
    return m_file ? m_file->path : QString();
}

bool ByteSource::read(qint64 offset, qint64 length, char *to) const
{
    if (offset < 0 || length < 0 || offset > size() || length > size() - offset)
        return false;
    if (length == 0)
        return true;
    if (!m_file) {
        std::memcpy(to, m_bytes.constData() + offset, size_t(length));
        return true;
    }
    return m_file->read(offset, length, to);
}

QByteArray ByteSource::readAll(bool *complete) const
{
    if (complete)
        *complete = true;
    if (!m_file)
        return m_bytes;
    QByteArray all(qsizetype(size()), Qt::Uninitialized);
    if (!read(0, size(), all.data())) {
        if (complete)
            *complete = false;
        return {};
    }
    return all;
}

bool operator==(const ByteSource &a, const ByteSource &b)
{
    if (a.size() != b.size())
        return false;
    bool completeA = false;
    bool completeB = false;
    const QByteArray bytesA = a.readAll(&completeA);
    const QByteArray bytesB = b.readAll(&completeB);
    return completeA == completeB && bytesA == bytesB;
}

} // namespace portal::files
