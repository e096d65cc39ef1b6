// SPDX-License-Identifier: GPL-3.0-or-later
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

// Every line, time stamp included.
inline QStringList portalLogLines()
{
    QFile f(portalLogPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
