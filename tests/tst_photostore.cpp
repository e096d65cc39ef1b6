// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FakePhotoStore.h"
#include "PhotoStore.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using portal::FakePhotoStore;
using portal::FolderPhotoStore;
using portal::PhotoStore;
using Status = PhotoStore::Status;

// Runs FakePhotoStore and FolderPhotoStore through the PhotoStore interface and checks when a
// change is let through, what is stored and what a failure leaves behind. Each _data slot fills a
// table, and Qt Test calls the slot of the same name once per row, where QFETCH reads the columns
// by name. The store calls return coroutine tasks, so QCoro::waitFor runs an event loop until the
// result is there. Each row makes its own temporary folder, so rows share no files. This macro
// registers Status as a metatype, which the table columns of that type rely on.
Q_DECLARE_METATYPE(PhotoStore::Status)

namespace {

// A failed check returns from this helper alone: the row is marked failed, but the calling test
// runs on. The destructor of f closes the file, so the data is written out before a caller reads
// it back.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// A file that can't be opened reads as empty, the same as an empty file. The callers compare with
// non-empty text, so a missing file still fails them.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two paths on one file system with the same inode lead to the same file, which is how a rename is
// told from a copy. The result is 0 when stat fails.
ino_t inode(const QString &path)
{
    // The word struct is needed because the function stat has the same name and would hide the
    // type.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Hidden and system entries are listed too, so a leftover partial file with a leading dot would
// show up. A folder that doesn't exist gives an empty list.
QStringList namesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestPhotoStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changesFollowAuthorization_data()
    {
        QTest::addColumn<Status>("status");
        // What the fake replies if the store asks for access; it matters just where the status is
        // still undetermined.
        QTest::addColumn<Status>("answer");
        QTest::addColumn<bool>("created");
        QTest::addColumn<int>("requests");
        QTest::newRow("not determined, then authorized") << Status::notDetermined << Status::authorized << true << 1;
        QTest::newRow("not determined, then limited") << Status::notDetermined << Status::limited << true << 1;
        QTest::newRow("not determined, then denied") << Status::notDetermined << Status::denied << false << 1;
        QTest::newRow("not determined, then restricted") << Status::notDetermined << Status::restricted << false << 1;
        // From here on the answer is the opposite of the status. A store that asked again despite
        // a settled status would flip the outcome as well as raise the request count.
        QTest::newRow("authorized") << Status::authorized << Status::denied << true << 0;
        QTest::newRow("limited") << Status::limited << Status::denied << true << 0;
        QTest::newRow("denied") << Status::denied << Status::authorized << false << 0;
        QTest::newRow("restricted") << Status::restricted << Status::authorized << false << 0;
    }

    void changesFollowAuthorization()
    {
        QFETCH(Status, status);
        QFETCH(Status, answer);
        QFETCH(bool, created);
        QFETCH(int, requests);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("clip.mov"));
        writeFile(source, "movie bytes");
        FakePhotoStore store;
        store.setStatus(status);
        store.setAnswer(answer);
        const QDateTime date(QDate(2024, 2, 3), QTime(4, 5, 6));

        const auto outcome = QCoro::waitFor(store.performChanges(
            {PhotoStore::ResourceType::video, source, date, QStringLiteral("clip.mov")}));

        QCOMPARE(outcome.ok, created);
        // An error text must be present exactly when the change failed, so both comparisons use
        // the same column.
        QCOMPARE(outcome.error.isEmpty(), created);
        QCOMPARE(store.requestCount(), requests);
        // A refused change must leave no item behind, not even one without data.
        QCOMPARE(store.items().size(), created ? 1 : 0);
        if (created) {
            const auto &item = store.items().constFirst();
            QCOMPARE(item.data, QByteArray("movie bytes"));
            QCOMPARE(item.request.type, PhotoStore::ResourceType::video);
            QCOMPARE(item.request.originalFilename, QStringLiteral("clip.mov"));
            QCOMPARE(item.request.creationDate, date);
        }
    }

    void desktopAnswersAtOnceAndRemembers_data()
    {
        QTest::addColumn<bool>("rootIsAFile");
        QTest::addColumn<Status>("answer");
        QTest::newRow("folder can be made") << false << Status::authorized;
        // No folder can be made beneath a plain file, so the request has to end in denied instead
        // of authorized.
        QTest::newRow("root is a plain file") << true << Status::denied;
    }

    void desktopAnswersAtOnceAndRemembers()
    {
        QFETCH(bool, rootIsAFile);
        QFETCH(Status, answer);

        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("Pictures"));
        if (rootIsAFile)
            writeFile(root, "not a folder");
        // The test writes no settings, so the first store starts without a remembered answer.
        const QString settings = dir.filePath(QStringLiteral("config/photos.ini"));

        FolderPhotoStore first(root, settings);
        // Reading the status must not ask by itself; it stays undetermined until
        // requestAuthorization runs.
        QCOMPARE(first.authorizationStatus(), Status::notDetermined);
        QCOMPARE(QCoro::waitFor(first.requestAuthorization()), answer);
        QCOMPARE(first.authorizationStatus(), answer);
        QCOMPARE(QFileInfo(first.newItemsDirectory()).isDir(), !rootIsAFile);

        // Shares just the two paths with the first store, which is still alive here, so the
        // remembered answer can't depend on that store's destructor.
        const FolderPhotoStore relaunched(root, settings);
        QCOMPARE(relaunched.authorizationStatus(), answer);
    }

    void newItemsNeverOverwrite_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("stored");
        // Every case copied, and moved as a received file is.
        for (const bool move : {false, true}) {
            // Starts a row with the move column filled in; the caller streams the other three in
            // column order. The return type is spelled out because the lambda would otherwise
            // return by value, and QTestData can't be copied.
            const auto row = [move](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s", move ? "moved" : "copied", name) << move;
            };
            row("free name") << QStringLiteral("IMG_1.JPG") << QStringList{} << QStringLiteral("IMG_1.JPG");
            // The number goes before the extension and starts at 2, so the first clash on
            // IMG_1.JPG gives "IMG_1 2.JPG".
            row("name taken") << QStringLiteral("IMG_1.JPG") << QStringList{QStringLiteral("IMG_1.JPG")}
                              << QStringLiteral("IMG_1 2.JPG");
            row("name taken twice") << QStringLiteral("IMG_1.JPG")
                                    << QStringList{QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_1 2.JPG")}
                                    << QStringLiteral("IMG_1 3.JPG");
            row("no extension, taken") << QStringLiteral("clip") << QStringList{QStringLiteral("clip")}
                                       << QStringLiteral("clip 2");
            // Just the last path component counts, so a name with ../ in it can't place the item
            // outside the folder.
            row("folder part dropped") << QStringLiteral("../../x.png") << QStringList{} << QStringLiteral("x.png");
            // ".." leaves no usable file name, so the name of the source file is taken instead.
            row("unusable original") << QStringLiteral("..") << QStringList{} << QStringLiteral("source.heic");
        }
    }

    void newItemsNeverOverwrite()
    {
        QFETCH(bool, move);
        QFETCH(QString, original);
        QFETCH(QStringList, existing);
        QFETCH(QString, stored);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.heic"));
        writeFile(source, "new picture");
        QVERIFY(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner)); // written private
        // Read before the change, because after a move the source path no longer exists.
        const ino_t sourceInode = inode(source);
        FolderPhotoStore store(dir.filePath(QStringLiteral("Pictures")), dir.filePath(QStringLiteral("photos.ini")));
        const QString items = store.newItemsDirectory();
        // The store hasn't been asked for anything yet, so the test makes the folder itself to put
        // the clashing files in place.
        QVERIFY(QDir().mkpath(items));
        for (const QString &name : existing)
            writeFile(QDir(items).filePath(name), "old " + name.toUtf8());
        // A date well in the past can't be mistaken for the time of the copy when the modification
        // time is compared below.
        const QDateTime date(QDate(2021, 6, 7), QTime(8, 9, 10));

        // Never asked before: the change asks first.
        const mode_t previousMask = ::umask(022);
        const auto outcome = QCoro::waitFor(store.performChanges(
            {PhotoStore::ResourceType::photo, source, date, original, move}));
        ::umask(previousMask);

        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(store.authorizationStatus(), Status::authorized);
        QStringList expected = existing + QStringList{stored};
        // namesIn returns sorted names, and the stored name need not come last: "IMG_1 2.JPG"
        // sorts before "IMG_1.JPG" because a space is lower than a dot.
        expected.sort();
        QCOMPARE(namesIn(items), expected);
        for (const QString &name : existing)
            QCOMPARE(readFile(QDir(items).filePath(name)), "old " + name.toUtf8());
        const QString item = QDir(items).filePath(stored);
        QCOMPARE(readFile(item), QByteArray("new picture"));
        QCOMPARE(QFileInfo(item).lastModified(), date);
        QCOMPARE(QFileInfo::exists(source), !move);
        if (move) {
            QCOMPARE(inode(item), sourceInode); // renamed, not written again
            // The source was readable by its owner alone and a rename keeps the mode, so the store
            // must widen it. A new file under mask 022 would get 0666 less 022, which is 0644 and
            // readable by others.
            QVERIFY(QFileInfo(item).permissions() & QFile::ReadOther);
        }
    }

    void failureLeavesNoFile_data()
    {
        QTest::addColumn<bool>("sourceExists");
        // The refused name is 300 letters plus ".jpg", 304 bytes, above the 255 that common file
        // systems allow for one name.
        QTest::addColumn<QString>("original");
        QTest::addColumn<bool>("move");
        for (const bool move : {false, true}) {
            const char *how = move ? "moved" : "copied";
            QTest::addRow("%s, source missing", how) << false << QStringLiteral("a.jpg") << move;
            // The copy is whole before the name is refused, so a partial file did exist.
            QTest::addRow("%s, name refused by the file system", how)
                << true << QString(300, QLatin1Char('n')) + QStringLiteral(".jpg") << move;
        }
    }

    void failureLeavesNoFile()
    {
        QFETCH(bool, sourceExists);
        QFETCH(QString, original);
        QFETCH(bool, move);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        // 3 << 20 is 3 MiB, so there is a sizeable file to clean up when the name is refused.
        if (sourceExists)
            writeFile(source, QByteArray(3 << 20, 'x'));
        FolderPhotoStore store(dir.filePath(QStringLiteral("Pictures")), dir.filePath(QStringLiteral("photos.ini")));

        const auto outcome = QCoro::waitFor(store.performChanges(
            {PhotoStore::ResourceType::photo, source, QDateTime::currentDateTime(), original, move}));

        QVERIFY(!outcome.ok);
        QVERIFY(!outcome.error.isEmpty());
        // Holds whether the folder was made and left empty or not made at all, as both list as
        // empty.
        QCOMPARE(namesIn(store.newItemsDirectory()), QStringList{});
        // A failed request leaves the file to its owner, moved or not.
        QCOMPARE(QFileInfo::exists(source), sourceExists);
    }
};

// The moc include has to come after the class, since the generated code needs its full definition.
PORTAL_TEST_MAIN(TestPhotoStore)
#include "tst_photostore.moc"
