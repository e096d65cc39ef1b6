// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// Reading back "portal.log" in the test's own documents folder.
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace portal::test {

inline QString portalLogPath()
{
    return QDir(portal::Paths::documentsDirectory()).filePath(QStringLiteral("portal.log"));
}

// The whole log as it is now; empty while there is none.
inline QString portalLogText()
{
    QFile f(portalLogPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Every line, time stamp included.
inline QStringList portalLogLines()
{
    return portalLogText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Lines whose message (after the time stamp) is exactly this.
inline int portalLogCount(const QString &message)
{
    int count = 0;
    for (const QString &line : portalLogLines())
        count += line.endsWith(QLatin1Char(' ') + message) ? 1 : 0;
    return count;
}

// Lines whose message contains this text.
inline QStringList portalLogLinesWith(const QString &text)
{
    return portalLogLines().filter(QLatin1Char(' ') + text);
}

} // namespace portal::test
