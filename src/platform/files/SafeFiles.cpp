// SPDX-License-Identifier: GPL-3.0-or-later
#include "SafeFiles.h"

#include "PlainText.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace portal::files {

namespace {

// Leaves room under the usual 255-byte limit for " 12" and for the 37-character prefix of the
// sibling copy the phone hands to its photo library.
constexpr qsizetype maxNameBytes = 200;
constexpr qsizetype maxKeptExtension = 16;
constexpr qint64 copyBlock = 1 << 20;

// The longest start of text that fits in the given UTF-8 bytes, never splitting a character.
QString leadingWithin(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const qsizetype width = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

qsizetype extensionDot(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1 ? dot : -1;
}

enum class Renamed { done, taken, failed };

// Gives the file at from the name to, unless something (a link pointing nowhere included) holds it.
Renamed renameWithoutReplacing(const QString &from, const QString &to)
{
#ifdef Q_OS_UNIX
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return Renamed::done;
    if (errno != EINVAL && errno != ENOSYS)
        return errno == EEXIST ? Renamed::taken : Renamed::failed;
#endif
    // Without an exclusive rename (older kernels, some file systems) a hard link does the same:
    // it fails on any name already there.
    if (::link(source.constData(), target.constData()) != 0)
        return errno == EEXIST ? Renamed::taken : Renamed::failed;
    ::unlink(source.constData());
    return Renamed::done;
#else
    if (QFile::rename(from, to))
        return Renamed::done;
    return isTaken(to) ? Renamed::taken : Renamed::failed;
#endif
}

// Finding a free name probes the folder; a peer that sends thousands of files under one name
// must not make each keep probe every number the ones before it took. So the search goes from
// the next number this process last found free for that folder and name, gallops past a run of
// taken numbers and halves back, and after a fixed number of probes takes a random number.
namespace numbering {

// Probes per search before a random number is taken. Galloping and halving within it reach past
// a run of about 2^31 taken numbers, far beyond any folder a person keeps.
constexpr int maxProbes = 64;
// Random numbers tried once the probes ran out; each is free unless the folder is hostile.
constexpr int randomTries = 8;
constexpr int randomLow = 100000;
constexpr int randomHigh = 1000000000;
// Numbers are remembered for this many folder and name pairs; past it the memory starts over,
// which costs only the probes the first search after it makes.
constexpr qsizetype rememberedNames = 4096;
// Past this the numbered name would still fit, but the number no longer says anything.
constexpr int highestNumber = 1000000000;

QMutex lock;
std::atomic<quint64> probes{0};

QHash<QString, int> &nextNumbers()
{
    static QHash<QString, int> numbers;
    return numbers;
}

QString keyOf(const QString &folder, const QString &name)
{
    return folder + QChar(u'\0') + name;
}

bool probe(const QString &folder, const QString &candidate)
{
    probes.fetch_add(1, std::memory_order_relaxed);
    return isTaken(pathIn(folder, candidate));
}

// Where a search for numbered forms of name starts: the number after the last one found free,
// unless the one before it is free again (the files were removed), then 2.
int startOf(const QString &folder, const QString &name)
{
    int start = 2;
    {
        const QMutexLocker locked(&lock);
        start = nextNumbers().value(keyOf(folder, name), 2);
    }
    if (start > 2 && !probe(folder, numberedName(name, start - 1)))
        start = 2;
    return start;
}

void remember(const QString &folder, const QString &name, int next)
{
    const QMutexLocker locked(&lock);
    QHash<QString, int> &numbers = nextNumbers();
    if (numbers.size() >= rememberedNames)
        numbers.clear();
    numbers.insert(keyOf(folder, name), next);
}

// A free number at or after from, within the probes left (spent as they go); nothing when they
// ran out. The lowest free one when the taken numbers from `from` on form one run.
std::optional<int> freeNumberFrom(const QString &folder, const QString &name, int from, int &probesLeft)
{
    if (probesLeft <= 0)
        return std::nullopt;
    --probesLeft;
    if (!probe(folder, numberedName(name, from)))
        return from;
    int taken = from;
    qint64 step = 1;
    while (probesLeft > 0) {
        if (taken >= highestNumber)
            return std::nullopt;
        const int candidate = int(std::min<qint64>(qint64(taken) + step, highestNumber));
        --probesLeft;
        if (probe(folder, numberedName(name, candidate))) {
            taken = candidate;
            step *= 2;
            continue;
        }
        // Free at candidate, taken at taken: halving the gap finds the lowest free one.
        int free = candidate;
        while (free - taken > 1 && probesLeft > 0) {
            const int middle = taken + (free - taken) / 2;
            --probesLeft;
            if (probe(folder, numberedName(name, middle)))
                taken = middle;
            else
                free = middle;
        }
        return free;
    }
    return std::nullopt;
}

enum class Claimed { done, taken, failed };

struct Found {
    std::optional<QString> name;
    bool failed = false; // claim failed for a reason other than the name being taken
};

// The first free form of name the search finds, handed to claim; a name claim finds taken
// (someone took it meanwhile) moves the search on.
Found claimFreeName(const QString &folder, const QString &name, const std::function<Claimed(const QString &)> &claim)
{
    if (!probe(folder, name)) {
        switch (claim(name)) {
        case Claimed::done: return {name, false};
        case Claimed::failed: return {std::nullopt, true};
        case Claimed::taken: break;
        }
    }
    int probesLeft = maxProbes;
    int from = startOf(folder, name);
    while (const std::optional<int> number = freeNumberFrom(folder, name, from, probesLeft)) {
        const QString candidate = numberedName(name, *number);
        const Claimed claimed = claim(candidate);
        if (claimed == Claimed::failed)
            return {std::nullopt, true};
        remember(folder, name, *number + 1);
        if (claimed == Claimed::done)
            return {candidate, false};
        from = *number + 1;
    }
    for (int tries = 0; tries < randomTries; ++tries) {
        const QString candidate = numberedName(name, int(QRandomGenerator::global()->bounded(randomLow, randomHigh)));
        if (probe(folder, candidate))
            continue;
        switch (claim(candidate)) {
        case Claimed::done: return {candidate, false};
        case Claimed::failed: return {std::nullopt, true};
        case Claimed::taken: break;
        }
    }
    errno = EEXIST;
    return {std::nullopt, true};
}

} // namespace numbering

struct Kept {
    std::optional<QString> name;
    QString error;
    bool crossDevice = false; // the rename would have to cross file systems
};

// Renames the file at from to a free form of name in folder; rename never replaces, so a name
// taken meanwhile moves on to the next number.
Kept renameIntoFirstFree(const QString &from, const QString &folder, const QString &name)
{
    QString failedTarget;
    int error = 0;
    const numbering::Found found = numbering::claimFreeName(folder, name, [&](const QString &candidate) {
        // QDir::filePath would take a name beginning with ":" as a path of its own: the file
        // landed in the working folder instead (found by fuzzing).
        const QString target = pathIn(folder, candidate);
        switch (renameWithoutReplacing(from, target)) {
        case Renamed::done: return numbering::Claimed::done;
        case Renamed::taken: return numbering::Claimed::taken;
        case Renamed::failed: break;
        }
        error = errno;
        failedTarget = target;
        return numbering::Claimed::failed;
    });
    if (found.name)
        return Kept{found.name, {}, false};
    if (failedTarget.isEmpty()) {
        error = EEXIST;
        failedTarget = pathIn(folder, name);
    }
#ifdef Q_OS_UNIX
    const bool crossDevice = error == EXDEV;
#else
    const bool crossDevice = false;
#endif
    return Kept{std::nullopt, QStringLiteral("%1: %2").arg(failedTarget, qt_error_string(error)), crossDevice};
}

#ifdef Q_OS_UNIX
// The mode a newly created file gets: 0666 less the process's umask, read without changing it.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Read whole: the file reports a size of 0, so Qt's end-of-file test is true from the start.
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(0666 & ~mask);
            }
        }
    }
    return 0644;
}
#endif

} // namespace

QString safeName(const QString &name, NameRules rules)
{
    QString safe = name;
    if (rules.lastComponent)
        safe = safe.mid(std::max(safe.lastIndexOf(QLatin1Char('/')), safe.lastIndexOf(QLatin1Char('\\'))) + 1);
    // Control and invisible formatting characters go like separators. A lone surrogate has no
    // form in a file name: the file would land under another name than the one reported (the
    // fault a fuzzer found); a bidirectional override makes a name read as another.
    safe = portal::text::withHiddenReplaced(safe, QChar(rules.replacement));
    safe.replace(QLatin1Char('/'), QChar(rules.replacement));
    safe.replace(QLatin1Char('\\'), QChar(rules.replacement));
    if (rules.trim)
        safe = safe.trimmed();
    if (rules.visible) {
        if (safe.startsWith(QLatin1Char('.')) && safe != QStringLiteral(".") && safe != QStringLiteral(".."))
            safe.prepend(QChar(rules.replacement));
    }
    if (safe.isEmpty() || safe == QStringLiteral(".") || safe == QStringLiteral(".."))
        return QStringLiteral("archivo");
    if (safe.toUtf8().size() <= maxNameBytes)
        return safe;
    const QString kept = extension(safe);
    QString shortened;
    if (kept.isEmpty() || kept.size() > maxKeptExtension) {
        shortened = leadingWithin(safe, maxNameBytes);
    } else {
        const QString suffix = QLatin1Char('.') + kept;
        shortened = leadingWithin(stem(safe), maxNameBytes - suffix.toUtf8().size()) + suffix;
    }
    // The cut may end on white space, which trimmed names never do (found by fuzzing).
    return rules.trim ? shortened.trimmed() : shortened;
}

QString extension(const QString &name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString stem(const QString &name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

QString numberedName(const QString &name, int number)
{
    if (number < 2)
        return name;
    const qsizetype dot = extensionDot(name);
    const QString suffix = QLatin1Char(' ') + QString::number(number);
    return dot < 0 ? name + suffix : name.left(dot) + suffix + name.mid(dot);
}

bool isTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString pathIn(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString firstFreeName(const QString &folder, const QString &name)
{
    // Nothing is claimed: the name is only looked for.
    const numbering::Found found
        = numbering::claimFreeName(folder, name, [](const QString &) { return numbering::Claimed::done; });
    return found.name.value_or(QString());
}

quint64 nameProbes()
{
    return numbering::probes.load(std::memory_order_relaxed);
}

namespace io {

namespace {
Hooks &hooks()
{
    static Hooks installed;
    return installed;
}
} // namespace

Hooks setHooks(Hooks replacement)
{
    return std::exchange(hooks(), std::move(replacement));
}

bool syncData(int fd, const QString &path)
{
#ifdef Q_OS_UNIX
    if (hooks().sync && ::fdatasync(fd) != 0)
        return false;
#endif
    if (hooks().synced)
        hooks().synced(Synced::fileData, path);
    return true;
}

bool syncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    if (!hooks().sync)
        return true;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    if (!synced)
        return false;
#endif
    if (hooks().synced)
        hooks().synced(Synced::folder, folder);
    return true;
}

} // namespace io

namespace {
// Written data is handed to the disk in runs of this size as it arrives.
constexpr qint64 writeBackRun = 8 << 20;
} // namespace

PartialFile::PartialFile(const QString &folder, std::optional<QFile::Permissions> permissions, const QString &prefix,
                         const QString &extension)
    : m_folder(folder)
    , m_file(pathIn(folder, prefix + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension)))
{
    // NewOnly (O_EXCL): a planted file or link under this name is never opened, and no file is
    // ever removed to make room for this one. Unbuffered: each write is the system's.
    const auto mode = QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered;
    if (!(permissions ? m_file.open(mode, *permissions) : m_file.open(mode)))
        m_error = QStringLiteral("%1: %2").arg(folder, m_file.errorString());
}

PartialFile::~PartialFile()
{
    if (!m_kept)
        discard();
}

void PartialFile::discard()
{
    if (m_kept)
        return;
    if (m_file.isOpen() || m_error.isEmpty())
        m_file.remove();
}

bool PartialFile::write(const char *data, qint64 length)
{
    if (!m_file.isOpen())
        return false;
#ifdef Q_OS_UNIX
    const int fd = m_file.handle();
    const auto &writeCall = io::hooks().write;
    qint64 done = 0;
    // A disk that takes only part of a write says so with a short count and no reason; writing
    // the rest again either goes on or fails with the system's own reason.
    while (done < length) {
        const qint64 count = writeCall ? writeCall(fd, data + done, length - done)
                                       : qint64(::write(fd, data + done, size_t(length - done)));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            m_error = QStringLiteral("%1: %2").arg(m_file.fileName(),
                                                   count < 0 ? qt_error_string(errno) : QStringLiteral("nothing written"));
            return false;
        }
        done += count;
    }
    m_written += length;
#ifdef SYNC_FILE_RANGE_WRITE
    if (io::hooks().writeBack && m_written - m_handedToDisk >= writeBackRun) {
        // Starts writing this run out without waiting for it, so the sync at the end finds little.
        ::sync_file_range(fd, m_handedToDisk, m_written - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
        m_handedToDisk = m_written;
    }
#endif
    return true;
#else
    if (m_file.write(data, length) != length) {
        m_error = QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    return true;
#endif
}

bool PartialFile::setModified(const QDateTime &time)
{
    if (m_file.setFileTime(time, QFileDevice::FileModificationTime))
        return true;
    m_error = QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString());
    return false;
}

bool PartialFile::close()
{
    if (!m_file.isOpen())
        return m_error.isEmpty();
    if (!io::syncData(m_file.handle(), m_file.fileName())) {
        m_error = QStringLiteral("%1: %2").arg(m_file.fileName(), qt_error_string(errno));
        m_file.close();
        return false;
    }
    m_file.close();
    if (m_file.error() != QFileDevice::NoError) {
        m_error = QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    return true;
}

std::optional<QString> PartialFile::keep(const QString &name)
{
    if (!m_file.isOpen()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString());
        return std::nullopt;
    }
#ifdef Q_OS_UNIX
    // On the descriptor, before the file has a name anyone else chose: a link put in its place
    // later never gets this mode.
    if (::fchmod(m_file.handle(), newFileMode()) != 0) {
        m_error = QStringLiteral("%1: %2").arg(m_file.fileName(), qt_error_string(errno));
        m_file.close();
        m_file.remove();
        return std::nullopt;
    }
#endif
    if (!close()) {
        m_file.remove();
        return std::nullopt;
    }
    const Kept kept = renameIntoFirstFree(m_file.fileName(), m_folder, name);
    if (!kept.name) {
        m_error = kept.error;
        m_file.remove();
        return std::nullopt;
    }
    m_kept = true;
    if (!io::syncFolder(m_folder)) {
        // The file has its name; only its surviving a crash is in doubt, which is worth saying.
        m_error = QStringLiteral("%1: %2").arg(m_folder, qt_error_string(errno));
        return std::nullopt;
    }
    return kept.name;
}

Copy copyInto(const QString &source, const QString &folder, const QString &name, const QDateTime &modified)
{
    Copy result;
    // Only regular files: reading a FIFO or a device would block or never end.
    if (!QFileInfo(source).isFile()) {
        result.error = QStringLiteral("%1: no es un archivo").arg(source);
        result.sourceFailed = true;
        return result;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(source, in.errorString());
        result.sourceFailed = true;
        return result;
    }
    PartialFile out(folder);
    if (!out.isOpen()) {
        result.error = out.errorString();
        return result;
    }
    while (true) {
        const QByteArray block = in.read(copyBlock);
        if (block.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                result.error = QStringLiteral("%1: %2").arg(source, in.errorString());
                result.sourceFailed = true;
                return result;
            }
            break;
        }
        if (!out.write(block)) {
            result.error = out.errorString();
            return result;
        }
    }
    if (modified.isValid() && !out.setModified(modified)) {
        result.error = out.errorString();
        return result;
    }
    result.name = out.keep(name);
    if (!result.name)
        result.error = out.errorString();
    return result;
}

Move moveInto(const QString &source, const QString &folder, const QString &name, const QDateTime &modified)
{
    Move result;
    const QFileInfo info(source);
    if (!info.isFile() || info.isSymLink()) {
        result.error = QStringLiteral("%1: no es un archivo").arg(source);
        result.sourceFailed = true;
        return result;
    }
    {
        // Opened for writing, so the time is set on the file itself whatever its name does.
        QFile file(source);
        if (!file.open(QIODevice::ReadWrite)
            || (modified.isValid() && !file.setFileTime(modified, QFileDevice::FileModificationTime))) {
            result.error = QStringLiteral("%1: %2").arg(source, file.errorString());
            result.sourceFailed = true;
            return result;
        }
#ifdef Q_OS_UNIX
        if (::fchmod(file.handle(), newFileMode()) != 0) {
            result.error = QStringLiteral("%1: %2").arg(source, qt_error_string(errno));
            result.sourceFailed = true;
            return result;
        }
#endif
        // Its bytes are on the disk before it has the name that says it is kept.
        if (!io::syncData(file.handle(), source)) {
            result.error = QStringLiteral("%1: %2").arg(source, qt_error_string(errno));
            return result;
        }
    }
    const Kept kept = renameIntoFirstFree(source, folder, name);
    if (kept.name) {
        if (!io::syncFolder(folder)) {
            result.error = QStringLiteral("%1: %2").arg(folder, qt_error_string(errno));
            return result;
        }
        result.name = kept.name;
        result.moved = true;
        return result;
    }
    if (!kept.crossDevice) {
        result.error = kept.error;
        return result;
    }
    const Copy copy = copyInto(source, folder, name, modified);
    result.name = copy.name;
    result.error = copy.error;
    result.sourceFailed = copy.sourceFailed;
    return result;
}

void removeStaleFiles(const QString &folder, const QString &prefix, const QDateTime &time)
{
    if (folder.isEmpty() || prefix.isEmpty())
        return;
    const auto entries = QDir(folder).entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !entry.fileName().startsWith(prefix))
            continue;
        const QDateTime modified = entry.lastModified();
        if (modified.isValid() && modified < time)
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace portal::files
