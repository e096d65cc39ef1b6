// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace portal::Paths {

// Looks up per-user folders through QStandardPaths; only the documents lookup adds a subfolder and
// creates it.
QString documentsDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // QDir takes an empty path as the current directory, so going on would create the folder
    // wherever the program was started.
    if (base.isEmpty())
        return {};
    const QString dir = QDir(base).filePath(QStringLiteral("Tarvok Portal"));
    QDir().mkpath(dir);
    return dir;
}

QString temporaryDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString downloadsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

} // namespace portal::Paths
