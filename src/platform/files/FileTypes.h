// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QString>

// Sorting received files by their extension, standing in for the platform's type registry.
namespace portal::FileTypes {

enum class Kind { image, movie, other };

// Case-insensitive. An extension of a type that is both image and movie counts as movie; an
// unknown or empty one is other.
Kind kindForExtension(const QString &extension);
// By the extension of a file name (files::extension: none for ".profile" or "notes.").
Kind kindForName(const QString &fileName);

} // namespace portal::FileTypes
