// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalLog.h"

#include "PlainText.h"

#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QTime>

#include <cmath>
#include <cstdio>

PortalDebug &PortalDebug::shared()
{
    // Created on first use and never destroyed; it belongs to the main thread wherever it was
    // first asked for.
    static PortalDebug *instance = [] {
        auto *debug = new PortalDebug;
        if (auto *app = QCoreApplication::instance())
            debug->moveToThread(app->thread());
        return debug;
    }();
    return *instance;
}

void PortalDebug::append(const QString &message)
{
    m_last.append(message);
    while (m_last.size() > keep)
        m_last.removeFirst();
    Q_EMIT lastChanged();
}

namespace portal::log {

QString describe(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Gives the fewest digits that read back as the same number. A whole value then gains a
    // decimal part, so 3 becomes "3.0", while 0.5 and 1e+20 stay as they are.
    QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

namespace {

// The locale's standard time with seconds, without the time zone.
QString timeText()
{
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return locale.toString(QTime::currentTime(), format.trimmed());
}

void appendToFile(const QString &message)
{
    const QString dir = portal::Paths::documentsDirectory();
    if (dir.isEmpty())
        return;
    const QByteArray line = (timeText() + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
    // Lines from several threads must neither interleave nor be lost.
    static QMutex fileLock;
    QMutexLocker locker(&fileLock);
    const QString path = QDir(dir).filePath(fileName());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Whatever a peer makes us log, the log keeps at most two files' worth: past the limit the
    // file becomes the older one (replacing the one before) and a new file starts.
    if (file.size() > 0 && file.size() + line.size() > fileLimit) {
        file.close();
        const QByteArray older = QFile::encodeName(QDir(dir).filePath(olderFileName()));
        std::rename(QFile::encodeName(path).constData(), older.constData());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
    file.write(line);
}

} // namespace

void write(const QString &raw)
{
    // Names from the other side are quoted in log lines: each stays one line, with nothing
    // hidden in it.
    const QString message = portal::text::escapedForLine(raw);
    const QByteArray out = message.toUtf8() + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);

    if (auto *app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [message] { PortalDebug::shared().append(message); },
                                  Qt::QueuedConnection);
    }
    appendToFile(message);
}

} // namespace portal::log
