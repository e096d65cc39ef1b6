// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QStringList>

class QCoreApplication;
class QTextStream;
class QTranslator;

// The application entry: with no command it shows the window and starts the shared link client;
// `pair` stores a code read from standard input and exits.
namespace TarvokPortalApp {

int run(int argc, char **argv);
// The text of --help.
QString usage();

// Puts Qt's own texts (its socket errors among them, which a failed link shows) in Spanish,
// whatever the user's locale: the interface is Spanish only. Returns the installed translator,
// owned by the application, or null when the catalogue cannot be read.
QTranslator *installQtTranslations(QCoreApplication &app);

// Reads one line from the stream, keeps it through the client's code filter and storage.
// Returns the process exit code; never writes the code anywhere but the secure store.
int pair(QTextStream &input, QTextStream &errors);

} // namespace TarvokPortalApp
