// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// A large file of a repeating, non-constant byte pattern for benchmarks, written a MiB at a time
// (never held whole in memory).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>

namespace portal::test {

inline bool writePatternFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 at = 0; at < size; at += block.size()) {
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((at / block.size() * 31 + i * 7) & 0xff);
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - at)) <= 0)
            return false;
    }
    return file.flush();
}

} // namespace portal::test
