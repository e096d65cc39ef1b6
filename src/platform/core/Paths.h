// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QString>

namespace portal {

// Per-user locations, all from QStandardPaths so HOME and XDG_* redirect them.
namespace Paths {
// The application's documents folder: "Tarvok Portal" inside the user's Documents location.
// Created on demand; returns an empty string when no Documents location can be determined.
QString documentsDirectory();
QString temporaryDirectory();
QString downloadsDirectory();
} // namespace Paths

} // namespace portal
