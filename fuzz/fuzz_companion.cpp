// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The companion's side of one connection, fed arbitrary bytes in arbitrary segments (first byte:
// the segmentation) over an in-memory connection. Whatever arrives, nothing crashes or leaks, and
// once the stream ends the session is gone, no temporary file is left in the inbox, and nothing
// was written outside it.
#include "Companion.h"
#include "FuzzSupport.h"
#include "ScriptedConnection.h"

#include <QDir>
#include <QTemporaryDir>

namespace {
// The working folder of the run: nothing a peer sends may land there.
QTemporaryDir *workingFolder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    portal::fuzz::startQt();
    workingFolder = new QTemporaryDir;
    QDir::setCurrent(workingFolder->path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static QTemporaryDir dir;
    const QByteArray stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    CompanionOptions options;
    options.code = QStringLiteral("000000");
    options.inbox = dir.path();
    options.discovery = false;
    options.phonesFile = QString(); // pairings a peer makes stay in memory
    QString said;
    QTextStream out(&said);
    {
        Companion companion(options, out);
        auto *connection = new portal::ScriptedConnection;
        connection->start();
        QPointer<CompanionSession> session = new CompanionSession(connection, companion);
        // The session owns the connection and takes it along when it closes.
        QPointer<portal::ScriptedConnection> alive(connection);
        auto progress = [&] {
            return alive ? std::make_pair(alive->receiveCount(), alive->written().size()) : std::make_pair(-1, qsizetype(-1));
        };
        qsizetype at = 0;
        for (const size_t length : portal::fuzz::segments(data[0], size_t(stream.size()))) {
            if (!alive)
                break;
            connection->feed(stream.mid(at, qsizetype(length)));
            at += qsizetype(length);
            portal::fuzz::settle(progress);
        }
        if (alive) {
            connection->endStream();
            portal::fuzz::settle(progress);
        }
        PORTAL_FUZZ_CHECK(!session);
    }

    QDir inbox(dir.path());
    const QStringList left = inbox.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : left)
        PORTAL_FUZZ_CHECK(!name.startsWith(Companion::partialPrefix()));
    for (const QString &name : left)
        QFile::remove(dir.path() + u'/' + name);
    PORTAL_FUZZ_CHECK(QDir::current().isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    return 0;
}
