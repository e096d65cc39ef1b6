// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QDateTime>
#include <QString>

// Where incoming transfers are assembled: the application's own folder inside the temporary
// directory, "tarvok-portal-<user id>". The temporary directory is usually shared by every user of
// the machine, so the folder must be a real directory, ours and closed to others; otherwise a
// planted link could turn our writes onto another file.
namespace portal::TransferFolder {

// Creates the folder when missing. Empty when it cannot be made or is not safely ours.
QString path();

// Removes files in the folder last modified before the given time: leftovers of transfers that a
// crash or a quit cut short.
void removeFilesOlderThan(const QDateTime &time);

} // namespace portal::TransferFolder
