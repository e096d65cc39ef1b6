// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// The real tarvok-portal as a child process for end-to-end tests (PORTAL_APP names it), and its
// "pair" command, which stores a code as a person would before the first start.
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace portal::test {

struct AppProcess {
    QProcess process;
    QString output; // standard output and error, as they came

    explicit AppProcess(const QStringList &arguments)
    {
        process.setProgram(qEnvironmentVariable("PORTAL_APP"));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { output += QString::fromUtf8(process.readAll()); });
        process.start();
    }
    ~AppProcess()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
};

inline bool pairApp(const QString &code)
{
    QProcess pairing;
    pairing.start(qEnvironmentVariable("PORTAL_APP"), {QStringLiteral("pair")});
    pairing.write(code.toUtf8() + '\n');
    pairing.closeWriteChannel();
    return pairing.waitForFinished(20000) && pairing.exitCode() == 0;
}

} // namespace portal::test
