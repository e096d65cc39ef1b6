// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace portal {

// The first frame of the file's main video stream, at its display shape (sample aspect and
// rotation applied), shrunk to fit bound in pixels and never enlarged. Null when the file has no
// decodable video. Safe on any thread.
QImage readVideoFrame(const QString &path, QSize bound);

} // namespace portal
