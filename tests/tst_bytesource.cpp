// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Reading a file for a send without holding it: mapped or read in pieces, the same bytes either
// way; a file that shrinks while it is open makes reads fail instead of the process; the SIGBUS
// guard catches a fault inside its copy only and passes every other SIGBUS on.
#include "ByteSource.h"
#include "TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csetjmp>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using portal::files::ByteSource;
using portal::files::guardedCopy;

Q_DECLARE_METATYPE(ByteSource::Access)
Q_DECLARE_METATYPE(ByteSource::Kind)

namespace {

const qint64 page = ::sysconf(_SC_PAGESIZE);

QByteArray pattern(qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool shrink(const QString &path, qint64 size)
{
    return ::truncate(QFile::encodeName(path).constData(), off_t(size)) == 0;
}

// A handler that records a SIGBUS and, for a fault, jumps back to where the test stood.
volatile sig_atomic_t recorded = 0;
volatile sig_atomic_t recordedCode = 0;
sigjmp_buf recorderJump;
bool recorderArmed = false;

void recorder(int, siginfo_t *info, void *)
{
    recorded = recorded + 1;
    recordedCode = info->si_code;
    if (recorderArmed)
        siglongjmp(recorderJump, 1);
}

} // namespace

class TestByteSource : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // First, while no guard has been installed yet: the handler that was there before it is
    // then put back cleanly, and the next guarded copy installs ours on top of it again.
    void otherBusErrorsGoToThePreviousHandler()
    {
        struct sigaction before {};
        QCOMPARE(sigaction(SIGBUS, nullptr, &before), 0);
        struct sigaction recording {};
        recording.sa_sigaction = &recorder;
        recording.sa_flags = SA_SIGINFO;
        sigemptyset(&recording.sa_mask);
        QCOMPARE(sigaction(SIGBUS, &recording, nullptr), 0);

        // Our handler goes on top of the recorder with the first guarded copy.
        const char from[4] = {1, 2, 3, 4};
        char to[4] = {};
        QVERIFY(guardedCopy(to, from, sizeof from));
        struct sigaction now {};
        QCOMPARE(sigaction(SIGBUS, nullptr, &now), 0);
        QVERIFY(now.sa_sigaction != &recorder);

        // A SIGBUS sent to the process reaches the recorder.
        recorded = 0;
        QCOMPARE(raise(SIGBUS), 0);
        QCOMPARE(int(recorded), 1);
        QVERIFY(recordedCode <= 0);

        // So does a real fault outside any guarded copy: a read past the end of a truncated file.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, pattern(2 * page)));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        void *mapped = ::mmap(nullptr, size_t(2 * page), PROT_READ, MAP_SHARED, fd, 0);
        QVERIFY(mapped != MAP_FAILED);
        QVERIFY(shrink(path, 0));
        recorded = 0;
        recorderArmed = true;
        if (sigsetjmp(recorderJump, 1) == 0) {
            const volatile char *bytes = static_cast<const char *>(mapped);
            (void)bytes[page];
        }
        recorderArmed = false;
        QCOMPARE(int(recorded), 1);
        QVERIFY(recordedCode > 0);
        ::munmap(mapped, size_t(2 * page));
        ::close(fd);

        QCOMPARE(sigaction(SIGBUS, &before, nullptr), 0);
    }

    // A mapping whose file was cut short: copying what is left works, copying past the new end
    // fails, again and again, on any thread, and the process goes on.
    void guardedCopyOfATruncatedMapping()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("f"));
        const QByteArray content = pattern(4 * page);
        QVERIFY(writeFile(path, content));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        void *mapped = ::mmap(nullptr, size_t(content.size()), PROT_READ, MAP_SHARED, fd, 0);
        QVERIFY(mapped != MAP_FAILED);
        const char *bytes = static_cast<const char *>(mapped);
        QVERIFY(shrink(path, page + 10)); // the second page still holds the file's end

        QByteArray out(content.size(), 0);
        QVERIFY(guardedCopy(out.data(), bytes, size_t(page + 10)));
        QCOMPARE(out.left(page + 10), content.left(page + 10));
        for (int round = 0; round < 3; ++round) {
            QVERIFY(!guardedCopy(out.data(), bytes, size_t(content.size())));
            QVERIFY(!guardedCopy(out.data(), bytes + 3 * page, size_t(page)));
        }
        bool onAnotherThread = true;
        std::thread([&] { onAnotherThread = guardedCopy(out.data(), bytes + 2 * page, 16); }).join();
        QVERIFY(!onAnotherThread);
        QVERIFY(guardedCopy(out.data(), bytes, 16)); // still good afterwards
        ::munmap(mapped, size_t(content.size()));
        ::close(fd);
    }

    void readsTheFile_data()
    {
        QTest::addColumn<ByteSource::Access>("access");
        QTest::addColumn<ByteSource::Kind>("kind");
        QTest::newRow("mapped") << ByteSource::Access::map << ByteSource::Kind::mapped;
        QTest::newRow("read in pieces") << ByteSource::Access::read << ByteSource::Kind::read;
    }
    void readsTheFile()
    {
        QFETCH(ByteSource::Access, access);
        QFETCH(ByteSource::Kind, kind);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("f"));
        const QByteArray content = pattern(3 * page + 100);
        QVERIFY(writeFile(path, content));
        const std::optional<ByteSource> source = ByteSource::open(path, nullptr, access);
        QVERIFY(source);
        QCOMPARE(source->kind(), kind);
        QCOMPARE(source->size(), qint64(content.size()));
        QCOMPARE(source->path(), path);

        // Ranges inside a page, across pages, to the end, twice over the same pages.
        const QList<std::pair<qint64, qint64>> ranges{{0, 10}, {page - 3, 2 * page}, {3 * page, 100}, {0, content.size()},
                                                      {5, page}};
        for (const auto &range : ranges) {
            QByteArray out(qsizetype(range.second), 0);
            QVERIFY(source->read(range.first, range.second, out.data()));
            QCOMPARE(out, content.mid(range.first, range.second));
        }
        char byte = 0;
        QVERIFY(!source->read(content.size(), 1, &byte));
        QVERIFY(!source->read(-1, 1, &byte));
        QVERIFY(source->read(content.size(), 0, &byte));
        QCOMPARE(*source, ByteSource(content));

        // Copies share the file, which stays readable after it is gone from its folder.
        const ByteSource copy = *source;
        QVERIFY(QFile::remove(path));
        QCOMPARE(copy.readAll(), content);
    }

    // The file shrinks after it was opened: what it still holds reads, the rest fails, for both
    // ways of reading, without a crash.
    void aFileThatShrinks_data() { readsTheFile_data(); }
    void aFileThatShrinks()
    {
        QFETCH(ByteSource::Access, access);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("f"));
        const QByteArray content = pattern(4 * page);
        QVERIFY(writeFile(path, content));
        const std::optional<ByteSource> source = ByteSource::open(path, nullptr, access);
        QVERIFY(source);
        QVERIFY(shrink(path, page + page / 2));

        QByteArray out(content.size(), 0);
        QVERIFY(source->read(0, page + page / 2, out.data()));
        QCOMPARE(out.left(page + page / 2), content.left(page + page / 2));
        QVERIFY(!source->read(page, page, out.data()));
        QVERIFY(!source->read(3 * page, page, out.data()));
        bool complete = true;
        QVERIFY(source->readAll(&complete).isEmpty());
        QVERIFY(!complete);
        QCOMPARE(source->size(), qint64(content.size())); // as announced when opened
    }

    void whatCannotBeASource()
    {
        QTemporaryDir folder;
        const QString empty = folder.filePath(QStringLiteral("empty"));
        QVERIFY(writeFile(empty, {}));
        const std::optional<ByteSource> none = ByteSource::open(empty, nullptr, ByteSource::Access::map);
        QVERIFY(none);
        QCOMPARE(none->size(), qint64(0));
        QCOMPARE(none->kind(), ByteSource::Kind::read); // nothing to map
        bool complete = false;
        QCOMPARE(none->readAll(&complete), QByteArray());
        QVERIFY(complete);

        const QString fifo = folder.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString &path : {fifo, folder.path(), folder.filePath(QStringLiteral("missing"))}) {
            QString error;
            QVERIFY2(!ByteSource::open(path, &error), qPrintable(path));
            QVERIFY2(error.startsWith(path + QStringLiteral(": ")), qPrintable(error));
        }
    }
};

PORTAL_TEST_MAIN(TestByteSource)
#include "tst_bytesource.moc"
