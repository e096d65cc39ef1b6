// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>

// What a send reads its bytes from without holding a whole file in memory: a file read piece by
// piece as it goes out, or mapped read-only, or bytes already in memory.
namespace portal::files {

// Copies length bytes out of a file mapping. When a page of the range is no longer backed by the
// file (it was truncated after it was mapped, and the kernel answers the read with SIGBUS), the
// copy stops and returns false instead of taking the process down; `to` then holds part of the
// range. A SIGBUS anywhere else goes on to whatever handled it before. Safe on any thread.
bool guardedCopy(void *to, const void *from, std::size_t length);

// A value: copies share one descriptor (and mapping), closed with the last copy, so a send that
// is still going keeps its file readable whoever else let go of it. Reading never crashes on a file
// that shrinks or goes away meanwhile: a range the file no longer holds is a failed read. Its
// size is the file's when it was opened; bytes the file gains later are not part of it.
// Reads are safe on any thread.
class ByteSource {
public:
    // How a file is read: with pread straight into the caller's buffer (the default), or copied
    // out of a read-only mapping. Both are one copy of each byte; sends read, because filling a
    // mapping's page tables cost more than the copy itself on the machines we measured
    // (bench_send prints both), and a read cannot fault.
    enum class Access { read, map };
    enum class Kind { memory, mapped, read };

    ByteSource() = default;
    // Bytes already in memory (samples, encoded pictures, tests): shared, not copied.
    ByteSource(QByteArray bytes); // NOLINT(google-explicit-constructor): bytes are a source as they are

    // The regular file at path, read as it is asked for; with access map, mapped instead unless it
    // cannot be (it is empty, or its file system refuses). Nothing for a file that cannot be
    // opened or is not a regular file (a send announces its size before its bytes, and only a
    // regular file has one); error then says why.
    static std::optional<ByteSource> open(const QString &path, QString *error = nullptr, Access access = Access::read);

    qint64 size() const;
    bool isEmpty() const { return size() == 0; }
    Kind kind() const;
    // The path it was opened from; empty for bytes in memory.
    QString path() const;

    // Copies length bytes starting at offset into `to`, which holds at least length bytes. False
    // when the range lies outside the source or the file no longer holds it; `to` may then hold
    // part of it. The pages of a mapping a read went through are handed back to the system (they
    // stay in its page cache), so reading a large file from start to end keeps no more of it
    // resident in this process than one read's worth.
    bool read(qint64 offset, qint64 length, char *to) const;
    // Everything, for small sources and tests. Empty with *complete false when it cannot be read.
    QByteArray readAll(bool *complete = nullptr) const;

    // The same bytes: reads both, so meant for small sources and tests.
    friend bool operator==(const ByteSource &a, const ByteSource &b);

private:
    class File;
    explicit ByteSource(std::shared_ptr<const File> file);

    QByteArray m_bytes;
    std::shared_ptr<const File> m_file;
};

} // namespace portal::files
