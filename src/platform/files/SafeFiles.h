// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <functional>
#include <optional>

// One way to put a file into a folder under a name a peer chose: make the name a plain file name,
// write the content under a hidden name, and give it the first free form of the name only when it
// is whole. Nothing ever replaces a file that is there, links included. Safe on any thread.
namespace portal::files {

// How a peer-supplied name becomes a plain file name.
struct NameRules {
    // Stands in for control characters (NUL included), invisible formatting (bidirectional
    // overrides and the like), and for "/" and "\" unless the name is cut.
    char16_t replacement = u'-';
    // Keeps only what follows the last "/" or "\".
    bool lastComponent = false;
    // Puts the replacement before a leading ".", so the file is never hidden from the person, or
    // the list, looking for it.
    bool visible = false;
    // Trims white space around the name.
    bool trim = false;
};

// The phone keeps a received name as close to what was sent as it can, but never hidden: the
// library and the documents list skip hidden files, so a file kept under one would be lost.
inline constexpr NameRules phoneNames{u'-', false, true, false};
// The companion's inbox is a folder a person browses: a sent path gives its file name.
inline constexpr NameRules companionNames{u'_', true, true, true};

// The name as a file name that stays inside its folder: separators (or the folders before them)
// and control characters go as the rules say; an empty name, "." and ".." become "archivo"; a name longer than 200 UTF-8 bytes
// is shortened, keeping an extension of at most 16 characters, so numbered forms still fit the
// usual 255-byte limit.
QString safeName(const QString &name, NameRules rules = phoneNames);

// The text after the name's last "." and the name without it. A dot that starts or ends the name
// (".profile", "notes.") marks no extension.
QString extension(const QString &name);
QString stem(const QString &name);

// "name N.ext": the number goes before the last extension, or at the end when there is none.
// Numbers below 2 give the name itself.
QString numberedName(const QString &name, int number);

// The path of name inside folder. Unlike QDir::filePath, a name that begins with ":" (Qt's mark
// for a resource path) stays inside the folder.
QString pathIn(const QString &folder, const QString &name);

// Whether something holds the path: a file, a folder, or a link, even one pointing nowhere.
bool isTaken(const QString &path);

// A form of name not taken in the folder: name itself when free, else the lowest free of
// "name 2.ext", "name 3.ext"... above the numbers this process last found taken for that folder and
// name, or a large random number when a bounded search finds none. Empty only when even those
// were taken. Keeping a file goes the same way.
QString firstFreeName(const QString &folder, const QString &name);
// How many names the searches for a free one have looked up in this process (tests check that
// each search stays bounded).
quint64 nameProbes();

// What durable writing goes through, replaceable by tests: the write call (to make it come back
// short), the notice that a sync returned (to see the order of syncs and acknowledgements), and
// whether written data is handed to the disk as it comes (benchmarks compare both).
namespace io {
enum class Synced { fileData, folder };
struct Hooks {
    std::function<qint64(int fd, const char *data, qint64 length)> write; // empty: write(2)
    std::function<void(Synced what, const QString &path)> synced;
    bool writeBack = true;
    bool sync = true; // false only to measure what the syncs cost; nothing is then durable
};
// Installs hooks for the whole process; returns the ones they replace.
Hooks setHooks(Hooks hooks);
// fdatasync, then the notice; false (errno set) when the data could not be made durable.
bool syncData(int fd, const QString &path);
// fsync of the folder, so a rename or creation in it survives a crash; then the notice.
bool syncFolder(const QString &folder);
} // namespace io

// A new file under a hidden name of its own (prefix, a UUID made here, and an extension when one
// is given) in a folder, opened exclusively, kept under its real name only when complete.
// Destroyed without keep(), it removes itself.
class PartialFile {
public:
    static QString defaultPrefix() { return QStringLiteral(".partial-"); }

    // The folder must exist. permissions, when given, are the file's mode while it is written
    // (still subject to the umask); otherwise a new file's default.
    explicit PartialFile(const QString &folder, std::optional<QFile::Permissions> permissions = std::nullopt,
                         const QString &prefix = defaultPrefix(), const QString &extension = {});
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }

    // Appends all of data, writing again what a short write left; false on a failed write. Every
    // few MiB the bytes written so far are handed to the disk, so little is left for the sync.
    bool write(const char *data, qint64 length);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Sets the modification time on the open file.
    bool setModified(const QDateTime &time);
    // Makes the data durable and closes the file, which stays under its hidden name for someone
    // else to move (it is still removed when this goes); false when that failed.
    bool close();

    // Gives the file a new file's usual mode (it may have been written private), makes its data
    // durable, closes it and renames it to a free form of name in its folder (as firstFreeName
    // finds it), then makes the folder entry durable; rename never replaces, so a name taken
    // meanwhile moves on to the next number. The name it got, or nothing when any step failed (the file is then removed;
    // errorString() says why).
    std::optional<QString> keep(const QString &name);
    // Removes the file now.
    void discard();

private:
    QString m_folder;
    QFile m_file;
    QString m_error;
    qint64 m_written = 0;
    qint64 m_handedToDisk = 0;
    bool m_kept = false;
};

// Copies source into folder under the first free form of name, through a PartialFile, giving the
// copy the modification time when one is given. The name the copy got, or the reason it failed.
struct Copy {
    std::optional<QString> name;
    QString error;              // "<path>: <reason>"
    bool sourceFailed = false;  // the source could not be read, as opposed to the copy written
};
Copy copyInto(const QString &source, const QString &folder, const QString &name,
              const QDateTime &modified = {});

// Puts the finished file at source into folder under the first free form of name by renaming it,
// so its bytes are not written a second time; the file gets the modification time when one is
// given and a new file's usual permissions (it may have been written private). Where a rename
// cannot do it (another file system), the file is copied as copyInto does and source is left
// for the caller. moved says which happened.
struct Move : Copy {
    bool moved = false;
};
Move moveInto(const QString &source, const QString &folder, const QString &name, const QDateTime &modified = {});

// Removes the regular files of folder whose names start with prefix and that were last modified
// before time: what a crash or a quit left of files written under that prefix. Links and other
// entries are left alone.
void removeStaleFiles(const QString &folder, const QString &prefix, const QDateTime &time);

} // namespace portal::files
