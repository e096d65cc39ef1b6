// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Big files from the computer, inside the private network namespace, into a real folder-backed
// library: the bytes are written once, where the file is kept, and keeping it is a rename of the
// very file they went into. A transfer cut in the middle leaves no partial file anywhere.
#include "CompanionProcess.h"
#include "LinkE2E.h"
#include "Paths.h"
#include "PhotoStore.h"
#include "Required.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TransferFolder.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>

using namespace portal::test;

namespace {

const QString code = QStringLiteral("604172");
// 104857600 bytes, exactly 100 blocks of the 1 MiB used by writeBigFile, so half of it, where the
// second row cuts, is 52428800.
constexpr qint64 fileSize = 100LL << 20;

// Tells files apart by inode instead of by name: a rename keeps the number, while a copy made
// beside the original gets another. A path that cannot be examined gives 0.
ino_t inode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Writes size bytes of a pattern that differs block by block, and returns their digest.
QByteArray writeBigFile(const QString &path, qint64 size)
{
    QFile file(path);
    // The empty digest is what initTestCase checks for, so a source that could not be opened stops
    // the run before any transfer.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The block may start uninitialized because the loop below fills it completely: 1048576 is a
    // multiple of 8.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 at = 0; at < size; at += block.size()) {
        // Each word depends on its offset in the whole file, at + i, so a block lost, repeated or
        // written in the wrong place changes the digest.
        for (qsizetype i = 0; i < block.size(); i += 8)
            qToLittleEndian<quint64>(quint64(at + i) * 0x9E3779B97F4A7C15ULL, block.data() + i);
        // Trims the last block when size is not a multiple of 1 MiB: for 1.5 MiB the second pass
        // writes 524288 bytes. With fileSize every block is whole.
        const QByteArray part = block.first(qsizetype(std::min<qint64>(block.size(), size - at)));
        file.write(part);
        hash.addData(part);
    }
    return hash.result();
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes straight from the device, so the 100 MiB are not held in memory at once. A failed
    // open or read gives an empty digest, which cannot equal m_digest.
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Every file anywhere a transfer could have left one: the library, the documents and the
// transfer folder.
QStringList partialFilesUnder(const QStringList &roots)
{
    QStringList found;
    for (const QString &root : roots)
        for (const QString &file : filesUnder(root))
            if (QFileInfo(file).fileName().startsWith(PortalInbox::partialPrefix()))
                found.append(QDir(root).filePath(file));
    return found;
}

} // namespace

class TestReceiveRenameE2E : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    // Built with the test object, before initTestCase changes TMPDIR, so the source lies outside
    // m_temp and outside the places searched for leftovers.
    QTemporaryDir m_outbox;
    QString m_source;
    QByteArray m_digest;

private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        QVERIFY(m_temp.isValid());
        // Has to come before the test makes its own temporary folders: from here on they are
        // created under m_temp and go with it.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        m_source = QDir(m_outbox.path()).filePath(QStringLiteral("viaje.mp4"));
        m_digest = writeBigFile(m_source, fileSize);
        QVERIFY(!m_digest.isEmpty());
    }
    void cleanup() { settle(); }

    void keptByRenamingWhatArrived_data()
    {
        QTest::addColumn<QString>("cutAt"); // empty: not cut
        QTest::newRow("whole") << QString();
        QTest::newRow("cut in the middle, then whole") << QString::number(fileSize / 2);
    }

    void keptByRenamingWhatArrived()
    {
        QFETCH(QString, cutAt);
        QTemporaryDir root;
        portal::FolderPhotoStore library(root.filePath(QStringLiteral("Pictures")), root.filePath(QStringLiteral("photos.ini")),
                                         root.filePath(QStringLiteral("index")));
        QCOMPARE(QCoro::waitFor(library.requestAuthorization()), portal::PhotoStore::Status::authorized);
        // The library's root covers the pictures, the settings and the index, so a partial file
        // left beside the library is found as well as one inside it.
        const QStringList places{root.path(), portal::Paths::documentsDirectory(), portal::TransferFolder::path()};

        QStringList arguments{QStringLiteral("--code"), code, QStringLiteral("--name"), QStringLiteral("Renombre"),
                              QStringLiteral("--send"), m_source};
        if (!cutAt.isEmpty())
            arguments << QStringLiteral("--cut-at") << cutAt;
        CompanionProcess companion(arguments);
        // The client is made only after the companion has advertised itself and is the one service
        // seen, so the code cannot be tried against another computer.
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")), qPrintable(companion.output()));
        QVERIFY(onlyServiceIs(QStringLiteral("Renombre")));

        E2E e2e(code);
        e2e.library = &library;
        PortalClient &client = e2e.make();
        // The file each arrival writes into, seen as its first bytes land.
        QList<std::pair<QString, ino_t>> partials;
        QStringList leftAfterFailure;
        int failures = 0;
        // The signal can come many times for one arrival, so a path is recorded only when it
        // differs from the last one. The inode has to be read here, while the partial name still
        // exists; after the rename there is nothing left under it.
        QObject::connect(client.inbox(), &PortalInbox::currentChanged, [&] {
            const QString partial = client.inbox()->partialFile();
            if (!partial.isEmpty() && (partials.isEmpty() || partials.constLast().first != partial))
                partials.append({partial, inode(partial)});
            const auto &current = client.inbox()->current();
            // Compared with an engaged false, so an arrival whose result is still unset is not
            // counted as a failure.
            if (current && current->done == std::optional<bool>(false)) {
                ++failures;
                // Searched inside the handler, at the moment of failure: a look at the end of the
                // test could not tell a prompt removal from a late one.
                leftAfterFailure += partialFilesUnder(places);
            }
        });
        // The condition is polled while the event loop runs, for at most four minutes. After the
        // cut the client's state is failed, and moving the virtual clock by retryDelay makes the
        // retry due without really waiting for it.
        const bool kept = QTest::qWaitFor([&] {
            if (client.state().kind() == LinkState::Case::failed)
                e2e.clock.advance(PortalClient::retryDelay);
            return companion.output().contains(QStringLiteral("Phone kept viaje.mp4"));
        }, 240000);
        QVERIFY2(kept, qPrintable(companion.output()));

        const QString item = QDir(library.newItemsDirectory()).filePath(QStringLiteral("viaje.mp4"));
        // One partial file for the whole transfer; two when cut, since the second arrival starts a
        // file of its own.
        QCOMPARE(partials.size(), cutAt.isEmpty() ? 1 : 2);
        // The partial file has to sit in the very folder where the item is kept, so that keeping
        // it needs no copy between folders.
        for (const auto &[partial, node] : partials)
            QVERIFY2(QFileInfo(partial).absolutePath() == QFileInfo(library.newItemsDirectory()).absoluteFilePath(),
                     qPrintable(partial));
        QCOMPARE(inode(item), partials.constLast().second); // the file the bytes went into, renamed
        QCOMPARE(QFileInfo(item).size(), fileSize);
        QCOMPARE(digestOf(item), m_digest);
        // The plain name also shows that the failed arrival did not occupy it: the second one was
        // not numbered.
        QCOMPARE(filesUnder(library.newItemsDirectory()), QStringList{QStringLiteral("viaje.mp4")});
        QCOMPARE(partialFilesUnder(places), QStringList());
        if (!cutAt.isEmpty()) {
            QVERIFY2(companion.output().contains(QStringLiteral("--cut-at reached in viaje.mp4")), qPrintable(companion.output()));
            QVERIFY(failures > 0);
            QCOMPARE(leftAfterFailure, QStringList()); // gone as soon as the arrival failed
        }
        QCOMPARE(filesUnder(portal::TransferFolder::path()), QStringList());
    }
};

PORTAL_TEST_MAIN(TestReceiveRenameE2E)
#include "tst_receive_rename_e2e.moc"
