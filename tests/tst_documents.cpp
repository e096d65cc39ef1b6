// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "DocumentList.h"
#include "FileThumbnail.h"
#include "Paths.h"
#include "PortalLog.h"
#include "PortalSave.h"
#include "PortalLogFile.h"
#include "TestImages.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

QString documents()
{
    return portal::Paths::documentsDirectory();
}

QString inDocuments(const QString &name)
{
    return QDir(documents()).filePath(name);
}

// False when the file can't be opened, is written short or can't be flushed. Without a valid
// `modified`, the file keeps the time of this write.
bool writeFile(const QString &path, const QByteArray &content, const QDateTime &modified = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        return false;
    // The flush above has to come first: bytes still buffered would reach the disk when the file
    // closes and replace the time set here with the current one.
    return !modified.isValid() || file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// A missing file and an empty one both give an empty array, so callers compare against content
// that is never empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log sits in the documents folder, which init() wipes, so a count covers the running test
// alone.
int logCount(const QString &start)
{
    return int(portal::test::portalLogLinesWith(start).size());
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList ids(const portal::DocumentList &list)
{
    QStringList out;
    for (const PortalItem &item : list.docs())
        out.append(item.id);
    return out;
}

// Null when no item has that id. The pointer leads into what docs() hands out, so look the item up
// again after each load instead of keeping it.
const PortalItem *find(const portal::DocumentList &list, const QString &id)
{
    for (const PortalItem &item : list.docs()) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

} // namespace

// Runs DocumentList on real files in the documents folder. Its loads and imports are coroutines,
// so each test blocks in QCoro::waitFor until they finish and only then looks at the items,
// signals, log lines and files left behind.
class TestDocuments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Removing the whole folder
    // also drops portal.log, which would otherwise show up as a document in the next listing.
    void init()
    {
        QDir dir(documents());
        QVERIFY(dir.removeRecursively());
        QVERIFY(QDir().mkpath(documents()));
    }

    void listsFilesNewestFirst()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(writeFile(inDocuments(QStringLiteral("viejo.txt")), "a", now.addYears(-4)));
        QVERIFY(writeFile(inDocuments(QStringLiteral("nuevo.png")), fixtures::png(100, 50), now.addDays(-1)));
        QVERIFY(writeFile(inDocuments(QStringLiteral("medio")), "b", now.addYears(-1)));
        QVERIFY(writeFile(inDocuments(QStringLiteral(".oculto")), "c", now.addYears(-2)));
        QVERIFY(QDir(documents()).mkdir(QStringLiteral("carpeta")));
        // A file one level down shows that the listing neither shows folders nor descends into
        // them.
        QVERIFY(writeFile(inDocuments(QStringLiteral("carpeta/dentro.txt")), "d"));
        // A FIFO is neither listed nor opened: reading it would never end.
        QCOMPARE(::mkfifo(QFile::encodeName(inDocuments(QStringLiteral("tubo"))).constData(), 0600), 0);
        // Creates portal.log after the other files are dated in the past, so the log is the newest
        // and must come first.
        plog("[Portal] prueba");

        portal::DocumentList list;
        // Starts false, so the check below also fails if the signal never arrives.
        bool onMainThread = false;
        connect(&list, &portal::DocumentList::docsChanged, this,
                [&] { onMainThread = QThread::currentThread() == qApp->thread(); });
        QSignalSpy changed(&list, &portal::DocumentList::docsChanged);
        QCoro::waitFor(list.loadDocs());

        QCOMPARE(changed.count(), 1);
        QVERIFY(onMainThread);
        QCOMPARE(ids(list), (QStringList{QStringLiteral("doc-portal.log"), QStringLiteral("doc-nuevo.png"),
                                        QStringLiteral("doc-medio"), QStringLiteral("doc-viejo.txt")}));
        // Row 0 is the log, so the picture is at 1 and the file without an extension at 2.
        const PortalItem &picture = list.docs().at(1);
        QCOMPARE(picture.label, QStringLiteral("Documento, nuevo.png"));
        QCOMPARE(picture.fileURL, QUrl::fromLocalFile(inDocuments(QStringLiteral("nuevo.png"))));
        QVERIFY(!picture.asset);
        QCOMPARE(picture.sampleImage.size(), QSize(100, 50));
        // Width over height of the decoded picture: 100 / 50.
        QCOMPARE(picture.aspect(), 2.0);
        const PortalItem &unknown = list.docs().at(2);
        // The single byte "b" is no picture, so the item falls back to the placeholder made from
        // its name. QImage compares pixels, so the same name must draw the same image each time.
        QCOMPARE(unknown.sampleImage, FileThumbnail::placeholder(QStringLiteral("medio")));
        QCOMPARE(unknown.aspect(), 300.0 / 380.0);
        // The four include portal.log itself; the hidden file, the folder and the FIFO aren't
        // counted.
        QCOMPARE(logCount(QStringLiteral("[Portal] documentos: 4")), 1);
        // The grid's model holds the same rows, each a document.
        const portal::PortalItemModel &model = *list.items();
        QCOMPARE(model.rowCount(), 4);
        for (int row = 0; row < 4; ++row) {
            const QModelIndex index = model.index(row);
            QCOMPARE(model.data(index, portal::PortalItemModel::ItemIdRole).toString(), list.docs().at(row).id);
            QCOMPARE(model.data(index, portal::PortalItemModel::KindRole).toString(), QStringLiteral("document"));
        }
    }

    // Holds only while nothing is logged before the listing: an earlier line would create
    // portal.log and make the count 1.
    void emptyFolderGivesEmptyList()
    {
        portal::DocumentList list;
        QCoro::waitFor(list.loadDocs());
        // The log line itself creates the log, which the next listing shows.
        QVERIFY(list.docs().isEmpty());
        QCOMPARE(logCount(QStringLiteral("[Portal] documentos: 0")), 1);
    }

    void receivedFileIsListed()
    {
        QTemporaryDir transfers;
        const QString arrived = transfers.filePath(QStringLiteral("B1E5A8C0-0000-4000-8000-000000000001"));
        QVERIFY(writeFile(arrived, "del Mac"));
        // The file arrives under an identifier and its real name is passed separately; the id and
        // label checked below must come from that name.
        QCOMPARE(QCoro::waitFor(portal::PortalSave::save(QUrl::fromLocalFile(arrived), QStringLiteral("recibido.txt"))),
                 std::optional(portal::PortalSave::Place::documents));
        portal::DocumentList list;
        QCoro::waitFor(list.loadDocs());
        const PortalItem *received = find(list, QStringLiteral("doc-recibido.txt"));
        QVERIFY(received);
        QCOMPARE(received->label, QStringLiteral("Documento, recibido.txt"));
    }

    void picturesReusedWhileFilesStay()
    {
        // Dated a day back so that rewriting a file later surely changes its modification time,
        // however coarse the file system's clock.
        const QDateTime before = QDateTime::currentDateTime().addDays(-1);
        QVERIFY(writeFile(inDocuments(QStringLiteral("uno.png")), fixtures::png(40, 20), before));
        QVERIFY(writeFile(inDocuments(QStringLiteral("dos.png")), fixtures::png(20, 40), before));
        portal::DocumentList list;
        QCoro::waitFor(list.loadDocs());
        // Copies of a QImage share the cache key, while a newly decoded one gets another even with
        // equal pixels. An unchanged key therefore proves the picture was reused, not read again.
        const qint64 one = find(list, QStringLiteral("doc-uno.png"))->sampleImage.cacheKey();
        const qint64 two = find(list, QStringLiteral("doc-dos.png"))->sampleImage.cacheKey();

        QCoro::waitFor(list.loadDocs());
        QCOMPARE(find(list, QStringLiteral("doc-uno.png"))->sampleImage.cacheKey(), one);
        QCOMPARE(find(list, QStringLiteral("doc-dos.png"))->sampleImage.cacheKey(), two);

        // Same name, new content: a new picture.
        QVERIFY(writeFile(inDocuments(QStringLiteral("dos.png")), fixtures::png(30, 30)));
        QVERIFY(QFile::remove(inDocuments(QStringLiteral("uno.png"))));
        QCoro::waitFor(list.loadDocs());
        QVERIFY(!find(list, QStringLiteral("doc-uno.png")));
        const PortalItem *changed = find(list, QStringLiteral("doc-dos.png"));
        QVERIFY(changed->sampleImage.cacheKey() != two);
        QCOMPARE(changed->sampleImage.size(), QSize(30, 30));
    }

    // Each row gives the names already in the folder, the names picked in order, and the name
    // expected for each pick. The number starts at 2 and goes before the last extension:
    // "archive.tar.gz" splits into "archive.tar" and "gz", giving "archive.tar 2.gz".
    void importNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("picked");
        QTest::addColumn<QStringList>("copies");
        const auto s = [](const char *text) { return QString::fromUtf8(text); };
        QTest::newRow("two extensions keep the first in the base")
            << QStringList{} << QStringList{s("archive.tar.gz"), s("archive.tar.gz"), s("archive.tar.gz")}
            << QStringList{s("archive.tar.gz"), s("archive.tar 2.gz"), s("archive.tar 3.gz")};
        QTest::newRow("no extension") << QStringList{} << QStringList{s("LEEME"), s("LEEME")}
                                      << QStringList{s("LEEME"), s("LEEME 2")};
        // Both the plain name and number 2 are taken, so the search must go on to 3.
        QTest::newRow("name already in the folder")
            << QStringList{s("informe.pdf"), s("informe 2.pdf")} << QStringList{s("informe.pdf")}
            << QStringList{s("informe 3.pdf")};
        QTest::newRow("distinct names") << QStringList{} << QStringList{s("a.txt"), s("b.txt")}
                                        << QStringList{s("a.txt"), s("b.txt")};
    }
    void importNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, picked);
        QFETCH(QStringList, copies);
        for (const QString &name : existing)
            QVERIFY(writeFile(inDocuments(name), "ya estaba"));
        QTemporaryDir source;
        QList<QUrl> urls;
        for (int i = 0; i < picked.size(); ++i) {
            // One folder per pick, since equal names can't share one. The index in the content
            // later tells which pick landed under which name.
            const QString folder = source.filePath(QString::number(i));
            QVERIFY(QDir().mkpath(folder));
            const QString path = QDir(folder).filePath(picked.at(i));
            QVERIFY(writeFile(path, "contenido " + QByteArray::number(i)));
            urls.append(QUrl::fromLocalFile(path));
        }
        portal::DocumentList list;
        QSignalSpy toasts(&list, &portal::DocumentList::toast);
        QCoro::waitFor(list.addDocs(urls));

        for (int i = 0; i < copies.size(); ++i)
            QCOMPARE(readFile(inDocuments(copies.at(i))), "contenido " + QByteArray::number(i));
        for (const QString &name : existing)
            QCOMPARE(readFile(inDocuments(name)), QByteArray("ya estaba"));
        // Hidden files are included so that a temporary file left by the copying would break the
        // comparison.
        QStringList names = QDir(documents()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        names.removeAll(QStringLiteral("portal.log"));
        QStringList expected = existing + copies;
        // entryList() returns sorted names and the comparison minds order. A space sorts before a
        // dot, so "informe 2.pdf" and "informe 3.pdf" come ahead of "informe.pdf".
        expected.sort();
        QCOMPARE(names, expected);
        // No loadDocs() call here: addDocs() has to refresh the list itself.
        for (const QString &name : copies)
            QVERIFY(find(list, QStringLiteral("doc-") + name));
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Toca el documento o mantenlo y aviéntalo"));
    }

    void importGoesOnPastFailures()
    {
        QTemporaryDir source;
        const QString good = source.filePath(QStringLiteral("bueno.txt"));
        QVERIFY(writeFile(good, "bien"));
        portal::DocumentList list;
        QSignalSpy toasts(&list, &portal::DocumentList::toast);
        // A missing file and a folder come before the good file, so the copy succeeds only if the
        // import continues after each failure. Each of the two logs one line.
        QCoro::waitFor(list.addDocs({QUrl::fromLocalFile(source.filePath(QStringLiteral("falta.txt"))),
                                     QUrl::fromLocalFile(source.path()), QUrl::fromLocalFile(good)}));
        QCOMPARE(logCount(QStringLiteral("[Portal] no se pudo copiar: ")), 2);
        QCOMPARE(readFile(inDocuments(QStringLiteral("bueno.txt"))), QByteArray("bien"));
        QCOMPARE(QDir(documents()).entryList(QDir::Files | QDir::Hidden).size(), 2); // and portal.log
        // One hint for the whole import, even though two of the three picks failed.
        QCOMPARE(toasts.count(), 1);
    }

    void nothingPickedShowsNoHint()
    {
        portal::DocumentList list;
        QSignalSpy toasts(&list, &portal::DocumentList::toast);
        QSignalSpy changed(&list, &portal::DocumentList::docsChanged);
        // An empty selection still refreshes the list, hence one docsChanged, but shows no hint
        // because nothing was added.
        QCoro::waitFor(list.addDocs({}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(toasts.count(), 0);
    }
};

PORTAL_GUI_TEST_MAIN(TestDocuments)
#include "tst_documents.moc"
