// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PhotoIndex.h"

#include "FileTypes.h"
#include "PhotoMetadata.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTimeZone>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portal {

namespace {

// Whether this process may read a file, from its mode bits, as the system decides for a process
// without capabilities beyond root's; asked once per walk rather than once per file.
class Readable {
public:
    Readable()
        : m_user(::geteuid())
    {
        const int count = ::getgroups(0, nullptr);
        m_groups.resize(std::size_t(std::max(count, 0)));
        if (count > 0 && ::getgroups(count, m_groups.data()) != count)
            m_groups.clear();
        m_groups.push_back(::getegid());
    }
    bool operator()(const struct stat &st) const
    {
        if (m_user == 0)
            return true;
        if (st.st_uid == m_user)
            return st.st_mode & S_IRUSR;
        if (std::find(m_groups.begin(), m_groups.end(), st.st_gid) != m_groups.end())
            return st.st_mode & S_IRGRP;
        return st.st_mode & S_IROTH;
    }

private:
    uid_t m_user;
    std::vector<gid_t> m_groups;
};

constexpr quint32 indexMagic = 0x54504958; // "TPIX"
// 2: HEIF pictures carry the size and date read through libheif; older indexes listed them
// without, so they are read again.
constexpr quint32 indexVersion = 2;

// Identifiers are name-based UUIDs of the file's place in the tree: the same on every launch
// without having to be stored anywhere.
const QUuid identifierNamespace(QStringLiteral("b79e35fe-7e1f-4256-ba2b-3793c059d5ee"));

} // namespace

PhotoIndex::PhotoIndex(QString root, QString indexFile)
    : m_root(std::move(root))
    , m_indexFile(std::move(indexFile))
{
}

PortalAsset::MediaType PhotoIndex::typeForName(const QString &fileName)
{
    switch (FileTypes::kindForName(fileName)) {
    case FileTypes::Kind::image: return PortalAsset::MediaType::image;
    case FileTypes::Kind::movie: return PortalAsset::MediaType::video;
    case FileTypes::Kind::other: break;
    }
    return PortalAsset::MediaType::unknown;
}

PhotoIndex::Stamp PhotoIndex::stampOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return stampOf(st);
}

PhotoIndex::Stamp PhotoIndex::stampOf(const struct stat &st)
{
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}

QString PhotoIndex::identifierFor(const QString &relativePath)
{
    return QUuid::createUuidV5(identifierNamespace, relativePath).toString(QUuid::WithoutBraces).toUpper();
}

PhotoIndex::Entry PhotoIndex::read(const QString &path, PortalAsset::MediaType type, qint64 size, qint64 modifiedMs)
{
    const PhotoMetadata metadata = type == PortalAsset::MediaType::video ? readVideoMetadata(path)
                                                                        : readPictureMetadata(path);
    Entry entry;
    entry.size = size;
    entry.modifiedMs = modifiedMs;
    entry.mediaType = type;
    entry.pixelWidth = metadata.pixelWidth;
    entry.pixelHeight = metadata.pixelHeight;
    entry.duration = metadata.duration;
    // Without a date in the content, the file's own time stands in.
    const QDateTime when = metadata.creationDate && metadata.creationDate->isValid()
        ? *metadata.creationDate
        : QDateTime::fromMSecsSinceEpoch(modifiedMs, QTimeZone::systemTimeZone());
    if (when.isValid()) {
        entry.hasDate = true;
        entry.dateMs = when.toMSecsSinceEpoch();
        entry.offsetSeconds = when.offsetFromUtc();
    }
    return entry;
}

PortalAsset PhotoIndex::assetOf(const Entry &entry)
{
    PortalAsset asset;
    asset.localIdentifier = entry.identifier;
    asset.mediaType = entry.mediaType;
    asset.pixelWidth = entry.pixelWidth;
    asset.pixelHeight = entry.pixelHeight;
    asset.duration = entry.duration;
    // A fixed offset rather than local time: cheap to build (no zone object for each of thousands
    // of items), and shown in the user's zone anyway.
    if (entry.hasDate)
        asset.creationDate = QDateTime::fromMSecsSinceEpoch(entry.dateMs, Qt::OffsetFromUTC, entry.offsetSeconds);
    return asset;
}

namespace {

// Reads what QDataStream (Qt 6.4, big-endian) wrote, straight from the bytes: the stream reads
// field by field through its device, which made loading the index a good part of a relaunch.
class IndexReader {
public:
    explicit IndexReader(QByteArrayView bytes)
        : m_at(bytes.data())
        , m_end(bytes.data() + bytes.size())
    {
    }
    bool ok() const { return m_ok; }

    template <typename T>
    T number()
    {
        static_assert(std::is_integral_v<T>);
        if (!take(sizeof(T)))
            return T{};
        return qFromBigEndian<T>(m_at - sizeof(T));
    }
    bool boolean() { return number<qint8>() != 0; }
    double real()
    {
        const quint64 bits = number<quint64>();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    QString string()
    {
        const quint32 bytes = number<quint32>();
        if (bytes == 0xffffffffu)
            return {};
        if (bytes % 2 != 0 || !take(bytes)) {
            m_ok = false;
            return {};
        }
        QString text(qsizetype(bytes / 2), Qt::Uninitialized);
        qFromBigEndian<char16_t>(m_at - bytes, qsizetype(bytes / 2), text.data());
        return text;
    }

private:
    bool take(std::size_t count)
    {
        if (!m_ok || std::size_t(m_end - m_at) < count) {
            m_ok = false;
            return false;
        }
        m_at += count;
        return true;
    }

    const char *m_at;
    const char *m_end;
    bool m_ok = true;
};

} // namespace

void PhotoIndex::load()
{
    m_loaded = true;
    QFile file(m_indexFile);
    if (m_indexFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    IndexReader in(bytes);
    const quint32 magic = in.number<quint32>();
    const quint32 version = in.number<quint32>();
    const QString root = in.string();
    const quint32 count = in.number<quint32>();
    // Another root's index (or another format) is no use: every file is read afresh.
    if (!in.ok() || magic != indexMagic || version != indexVersion || root != m_root)
        return;
    QHash<QString, Entry> entries;
    entries.reserve(qsizetype(std::min<quint32>(count, 1u << 20)));
    for (quint32 i = 0; i < count && in.ok(); ++i) {
        QString relative = in.string();
        Entry entry;
        entry.identifier = in.string();
        entry.size = in.number<qint64>();
        entry.modifiedMs = in.number<qint64>();
        entry.mediaType = PortalAsset::MediaType(in.number<qint8>());
        entry.pixelWidth = in.number<qint32>();
        entry.pixelHeight = in.number<qint32>();
        entry.hasDate = in.boolean();
        entry.dateMs = in.number<qint64>();
        entry.offsetSeconds = in.number<qint32>();
        entry.duration = in.real();
        entries.insert(std::move(relative), std::move(entry));
    }
    // A damaged index is dropped whole rather than trusted in part.
    if (in.ok())
        m_entries = std::move(entries);
}

void PhotoIndex::save() const
{
    if (m_indexFile.isEmpty() || !QDir().mkpath(QFileInfo(m_indexFile).absolutePath()))
        return;
    // Written aside and renamed: a launch never finds half an index.
    QSaveFile file(m_indexFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_4);
    out << indexMagic << indexVersion << m_root << quint32(m_entries.size());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const Entry &entry = it.value();
        out << it.key() << entry.identifier << entry.size << entry.modifiedMs << qint8(entry.mediaType)
            << entry.pixelWidth << entry.pixelHeight << entry.hasDate << entry.dateMs << entry.offsetSeconds
            << entry.duration;
    }
    if (out.status() == QDataStream::Ok)
        file.commit(); // a failed write only costs the next launch a full read
}

PhotoIndex::Listing PhotoIndex::scan(const std::atomic<bool> &stop)
{
    if (!m_loaded)
        load();
    Listing listing;
    if (m_root.isEmpty() || !QFileInfo(m_root).isDir())
        return listing;

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const Readable readable;
    // What the walk found, in order; made into the index only when the index must change.
    std::vector<std::pair<QString, Entry>> seen;
    seen.reserve(std::size_t(m_entries.size()));
    std::vector<std::pair<qint64, QString>> unsettled;
    QHash<QString, Stamp> unsettledStamps;
    bool changed = false;
    // Each folder by its path and its path relative to the root. One stat a file, taken through
    // the folder's descriptor without following links, as the plainest walk does: Qt's file
    // information would stat each file twice more and ask the system about every one's access.
    struct Folder {
        QString path;
        QString relative;
    };
    std::vector<Folder> pending{{m_root, QString()}};
    while (!pending.empty() && !stop.load(std::memory_order_relaxed)) {
        const Folder folder = std::move(pending.back());
        pending.pop_back();
        listing.folders.append(folder.path);
        const QString prefix = folder.path.endsWith(QLatin1Char('/')) ? folder.path : folder.path + QLatin1Char('/');
        const QString relativePrefix = folder.relative.isEmpty() ? QString() : folder.relative + QLatin1Char('/');
        DIR *dir = ::opendir(QFile::encodeName(folder.path).constData());
        if (!dir) {
            listing.stamps.insert(folder.path, stampOf(folder.path));
            continue;
        }
        const int fd = ::dirfd(dir);
        // Taken before the entries are read: a change after this moment shows as a new time.
        struct stat st {};
        listing.stamps.insert(folder.path, ::fstat(fd, &st) == 0 ? stampOf(st) : Stamp{});
        while (const dirent *item = ::readdir(dir)) {
            // Hidden entries are left out: half-written items (".partial-...") and the like, and
            // "." and "..".
            if (item->d_name[0] == '.')
                continue;
            // Links are not followed: a link could lead out of the library or round in a loop.
            if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
                continue;
            const QString name = QFile::decodeName(item->d_name);
            if (S_ISDIR(st.st_mode)) {
                pending.push_back({prefix + name, relativePrefix + name});
                continue;
            }
            // Only regular files: opening a FIFO or a device would block or never end.
            if (!S_ISREG(st.st_mode))
                continue;
            const PortalAsset::MediaType type = typeForName(name);
            if (type == PortalAsset::MediaType::unknown)
                continue;
            const auto [size, modifiedMs] = stampOf(st);
            const QString path = prefix + name;
            const bool settling = now - modifiedMs < settlingMs;
            // An empty file shows nothing and sends nothing; it may be a copy just begun.
            if (size == 0) {
                unsettled.emplace_back(modifiedMs, path);
                unsettledStamps.insert(path, {size, modifiedMs});
                continue;
            }
            // What cannot be read cannot be shown or sent either.
            if (!readable(st))
                continue;
            if (settling) {
                unsettled.emplace_back(modifiedMs, path);
                unsettledStamps.insert(path, {size, modifiedMs});
            }

            const QString relative = relativePrefix + name;
            Entry entry;
            const auto known = m_entries.constFind(relative);
            if (known != m_entries.cend() && known->size == size && known->modifiedMs == modifiedMs
                && known->mediaType == type) {
                entry = *known;
            } else {
                entry = read(path, type, size, modifiedMs);
                entry.identifier = identifierFor(relative);
                changed = true;
            }
            listing.files.push_back({path, assetOf(entry)});
            seen.emplace_back(relative, std::move(entry));
        }
        ::closedir(dir);
    }
    const auto kept = unsettled.begin() + std::min<std::ptrdiff_t>(maxUnsettled, std::ssize(unsettled));
    std::partial_sort(unsettled.begin(), kept, unsettled.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto it = unsettled.begin(); it != kept; ++it) {
        listing.unsettled.append(it->second);
        listing.stamps.insert(it->second, unsettledStamps.value(it->second));
    }

    if (stop.load(std::memory_order_relaxed))
        return listing;
    // Every entry found as the index had it, and as many as it holds: nothing to write. A file
    // seen twice (it cannot be: paths are unique) would only cost a rewrite.
    if (changed || qsizetype(seen.size()) != m_entries.size()) {
        QHash<QString, Entry> entries;
        entries.reserve(qsizetype(seen.size()));
        for (auto &[relative, entry] : seen)
            entries.insert(std::move(relative), std::move(entry));
        m_entries = std::move(entries);
        save();
    }

    // Newest first; without a date last; the identifier settles ties so the order is stable.
    std::vector<std::pair<qint64, std::size_t>> order;
    order.reserve(listing.files.size());
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
        const auto &date = listing.files[i].asset.creationDate;
        order.emplace_back(date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), i);
    }
    std::sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        return listing.files[a.second].asset.localIdentifier < listing.files[b.second].asset.localIdentifier;
    });
    std::vector<File> sorted;
    sorted.reserve(listing.files.size());
    for (const auto &[date, i] : order)
        sorted.push_back(std::move(listing.files[i]));
    listing.files = std::move(sorted);
    return listing;
}

} // namespace portal
