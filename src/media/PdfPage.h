// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace portal {

// The first page of a PDF rendered to fit bound (in pixels), on white. Null when the file is not
// a readable, unlocked PDF with at least one page. Safe on any thread.
QImage renderFirstPdfPage(const QString &path, QSize bound);

} // namespace portal
