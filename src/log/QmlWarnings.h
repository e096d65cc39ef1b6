#pragma once

#include <QString>
#include <QtGlobal>

namespace portal::log {

// Whether a message from Qt is a QML engine warning: a binding that failed, a type that could not
// be made, a script error. Such a warning means part of the screen does not work, so tests (and
// the application when asked to) treat it as a failure.
bool isQmlWarning(QtMsgType type, const char *category, const QString &message);

// Installs a message handler on top of the current one that passes every message on and counts
// the QML warnings among them. With `exitOnFirst` the process ends with status 3 at the first,
// after printing it (the application's test runs); otherwise the caller reads the count at its end.
void watchQmlWarnings(bool exitOnFirst);
int qmlWarningCount();

} // namespace portal::log
