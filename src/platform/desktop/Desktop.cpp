// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/resource.h>

namespace portal {

namespace {
// Connects the program to its desktop: opening URLs through a replaceable opener, reading GNOME's
// animation setting from a child process, and lowering the priority of software drawing threads.
UrlOpener *g_opener = nullptr;
}

UrlOpener &UrlOpener::instance()
{
    if (g_opener)
        return *g_opener;
    static DesktopUrlOpener desktop;
    return desktop;
}

void UrlOpener::setInstance(UrlOpener *opener)
{
    g_opener = opener;
}

bool DesktopUrlOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

namespace desktop {

std::optional<bool> parseGsettingsBool(const QString &output)
{
    const QString value = output.trimmed();
    if (value == QLatin1String("true"))
        return true;
    if (value == QLatin1String("false"))
        return false;
    // Any other text is no answer, which callers can tell apart from a plain false.
    return std::nullopt;
}

std::optional<bool> reduceMotionSetting(int timeoutMs)
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("enable-animations")});
    // Read once at start-up, before the window exists; a desktop that does not answer quickly is
    // taken as saying nothing.
    if (!process.waitForFinished(timeoutMs)) {
        // The child is killed and given up to 100 ms to end, so a stuck gsettings costs little
        // beyond the timeout.
        process.kill();
        process.waitForFinished(100);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    const std::optional<bool> animations = parseGsettingsBool(QString::fromUtf8(process.readAllStandardOutput()));
    if (!animations)
        return std::nullopt;
    // The key says whether animations are on, so the answer is inverted: "false" there means
    // reduced motion is wanted.
    return !*animations;
}

void yieldDrawingThreads()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Each entry is the id of a thread that exists now; threads started after this call keep their
    // priority.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        // On Linux, setpriority with a thread id changes that thread alone, so the rest of the
        // process is unaffected.
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("llvmpipe"))
            ::setpriority(PRIO_PROCESS, id_t(task.toInt()), 10);
    }
}

} // namespace desktop

} // namespace portal
