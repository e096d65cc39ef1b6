/*
 * Counts QML warnings from inside Qt's message handling. Each message first goes to the handler
 * that was installed before, then isQmlWarning judges it by type, category and text, and a match
 * raises the count and, if asked, ends the process. The count and the exit flag are atomic because
 * Qt runs the handler on whichever thread logs.
 */
#include "QmlWarnings.h"

#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace portal::log {

namespace {
QtMessageHandler previous = nullptr;
std::atomic<int> count{0};
std::atomic<bool> exitOnWarning{false};

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previous)
        previous(type, context, message);
    if (!isQmlWarning(type, context.category, message))
        return;
    ++count;
    if (exitOnWarning) {
        std::fprintf(stderr, "QML warning treated as fatal: %s\n", qPrintable(message));
        std::fflush(stderr);
        // Skips destructors and exit handlers, so stderr is flushed by hand first.
        std::_Exit(3);
    }
}
} // namespace

bool isQmlWarning(QtMsgType type, const char *category, const QString &message)
{
    // Tested before the category, because console.log in QML arrives as a debug message under
    // "qml" and must not count.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    // The engine reports through these categories, or as plain warnings that name the file.
    if (category && (std::strcmp(category, "qml") == 0 || std::strcmp(category, "js") == 0 ||
                     std::strncmp(category, "qt.qml", 6) == 0))
        return true;
    static const QStringList marks{QStringLiteral("qrc:/"), QStringLiteral("TypeError"), QStringLiteral("ReferenceError"),
                                   QStringLiteral("Binding loop"), QStringLiteral("Cannot instantiate")};
    for (const QString &mark : marks)
        if (message.contains(mark))
            return true;
    // A QML file loaded from disk names itself with its line: "file:///…/View.qml:12: …".
    static const QRegularExpression qmlFile(QStringLiteral("\\.qml(:\\d+)*: "));
    return message.contains(qmlFile);
}

void watchQmlWarnings(bool exitOnFirst)
{
    exitOnWarning = exitOnFirst;
    QtMessageHandler before = qInstallMessageHandler(handler);
    // On a second call the handler found is this one; storing it as previous would make it call
    // itself without end.
    if (before != handler)
        previous = before;
}

int qmlWarningCount()
{
    return count;
}

} // namespace portal::log
