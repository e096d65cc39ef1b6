#pragma once

#include <QStringList>

class QTextStream;

// The application entry: with no command it shows the window and starts the shared link client;
// `pair` stores a code read from standard input and exits.
namespace TarvokPortalApp {

int run(int argc, char **argv);

// Reads one line from the stream, keeps it through the client's code filter and storage.
// Returns the process exit code; never writes the code anywhere but the secure store.
int pair(QTextStream &input, QTextStream &errors);

} // namespace TarvokPortalApp
