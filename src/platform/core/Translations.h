// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

class QCoreApplication;
class QTranslator;

namespace portal {

// Puts Qt's own texts (dialogs, context menus, socket errors) in Spanish, whatever the user's
// locale: both programs speak Spanish only. The installed translator, owned by the application,
// or null when the catalogue cannot be read.
QTranslator *installSpanishQtTranslations(QCoreApplication &app);

} // namespace portal
