#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <optional>

// One way to put a file into a folder under a name a peer chose: make the name a plain file name,
// write the content under a hidden name, and give it the first free form of the name only when it
// is whole. Nothing ever replaces a file that is there, links included. Safe on any thread.
namespace portal::files {

// How a peer-supplied name becomes a plain file name.
struct NameRules {
    // Stands in for control characters (NUL included), and for "/" and "\" unless the name is cut.
    char16_t replacement = u'-';
    // Keeps only what follows the last "/" or "\".
    bool lastComponent = false;
    // Trims white space around the name and puts the replacement before a leading ".", so the
    // file is never hidden from the person looking for it.
    bool visible = false;
};

// The phone keeps a received name as close to what was sent as it can.
inline constexpr NameRules phoneNames{u'-', false, false};
// The companion's inbox is a folder a person browses: a sent path gives its file name.
inline constexpr NameRules companionNames{u'_', true, true};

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

// The first of name, "name 2.ext", "name 3.ext"... that is not taken in the folder.
QString firstFreeName(const QString &folder, const QString &name);

// A new file under a hidden ".partial-" name in a folder, kept under its real name only when
// complete. Destroyed without keep(), it removes itself.
class PartialFile {
public:
    // The folder must exist. permissions, when given, are the file's mode while it is written
    // (still subject to the umask); otherwise a new file's default.
    explicit PartialFile(const QString &folder, std::optional<QFile::Permissions> permissions = std::nullopt);
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    bool isOpen() const { return m_file.isOpen(); }
    QFile &file() { return m_file; }
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }

    // Closes the file and renames it to the first free form of name in its folder; rename never
    // replaces, so a name taken meanwhile moves on to the next number. The name it got, or nothing
    // when the file could not be closed or renamed (it is then removed; errorString() says why).
    std::optional<QString> keep(const QString &name);
    // Removes the file now.
    void discard();

private:
    QString m_folder;
    QFile m_file;
    QString m_error;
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
