// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FakePhotoStore.h"
#include "FileTypes.h"
#include "Paths.h"
#include "PhotoStore.h"
#include "PortalProtocol.h"
#include "PortalSave.h"
#include "SafeFiles.h"
#include "PortalLogFile.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using portal::FakePhotoStore;
using portal::PhotoStore;
using Status = PhotoStore::Status;

// Checks where a received file ends up: pictures and movies in the photo library, other files, and
// pictures the library refuses, in the documents folder. Each data row gives a name, the number of
// saves and the library's access status; the test runs PortalSave::save on a temporary transfer
// with a fake library, then compares both destinations, the transfer's own folder and the log. The
// documents folder is shared by the tests, so it is deleted before each of them.
Q_DECLARE_METATYPE(PhotoStore::Status)
Q_DECLARE_METATYPE(portal::FileTypes::Kind)

namespace {

// Compared with the log as text, so a change of wording in the program has to be made here too.
const auto refusalLine = QStringLiteral("[Portal] no se pudo guardar en Fotos: acceso a Fotos denegado");

QString documents()
{
    return portal::Paths::documentsDirectory();
}

// What the documents folder holds besides the log.
QStringList documentNames()
{
    // Hidden and system files are listed too, so a stray leftover makes the comparison fail.
    // Sorting by name fixes the order the expected lists must use: a space sorts before a dot, so
    // "informe 2.pdf" comes before "informe.pdf".
    QStringList names = QDir(documents()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    names.removeAll(QStringLiteral("portal.log"));
    return names;
}

int logCount(const QString &message)
{
    return portal::test::portalLogCount(message);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, which differs from the transfer's bytes, so the
    // comparison fails rather than passing unnoticed.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A completed transfer as the inbox leaves it: named by its id, without extension.
struct Transfer {
    // Must stay declared before path, whose initializer calls folder.filePath(); members are
    // initialized in declaration order. The folder and what is in it go when the Transfer is
    // destroyed.
    QTemporaryDir folder;
    QString path = folder.filePath(PortalProtocol::uuidText(QUuid::createUuid()));
    QByteArray data = QByteArrayLiteral("received bytes");

    Transfer()
    {
        // Closed when the constructor returns, so the bytes are on disk before a save reads them.
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    }
    QUrl url() const { return QUrl::fromLocalFile(path); }
};

} // namespace

class TestSave : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each data row as well, so a document saved by one row cannot
        // turn the next row's "informe.pdf" into "informe 2.pdf".
        QDir(documents()).removeRecursively();
    }

    void sortsExtensions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<portal::FileTypes::Kind>("kind");
        const auto image = portal::FileTypes::Kind::image;
        const auto movie = portal::FileTypes::Kind::movie;
        const auto other = portal::FileTypes::Kind::other;
        // Upper and lower case are mixed because case must not matter, and "a.txt.jpg" shows that
        // the last extension decides.
        for (const char *name : {"a.jpg", "a.JPEG", "a.HEIC", "a.heif", "a.png", "a.gif", "a.tiff", "a.tif",
                                 "a.bmp", "a.webp", "a.dng", "a.CR2", "a.nef", "a.arw", "a.txt.jpg"})
            QTest::newRow(name) << QString::fromLatin1(name) << image;
        for (const char *name : {"a.mov", "a.MP4", "a.m4v", "a.3gp", "a.avi", "a.mkv"})
            QTest::newRow(name) << QString::fromLatin1(name) << movie;
        // Near misses: ".jpg" is a name without an extension, "a." has an empty one, and "a.jpgx"
        // shows that the whole extension must match, not just its start.
        for (const char *name : {"a.pdf", "a", "a.jpg.txt", ".jpg", "a.", "a.jpgx"})
            QTest::newRow(name) << QString::fromLatin1(name) << other;
    }

    void sortsExtensions()
    {
        QFETCH(QString, name);
        QFETCH(portal::FileTypes::Kind, kind);
        QCOMPARE(portal::FileTypes::kindForExtension(portal::files::extension(name)), kind);
    }

    void destinations_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("times");
        QTest::addColumn<Status>("access");
        QTest::addColumn<QStringList>("inDocuments");
        QTest::addColumn<QStringList>("inLibrary");
        QTest::addColumn<PhotoStore::ResourceType>("type");

        const auto granted = Status::authorized;
        const auto photo = PhotoStore::ResourceType::photo;
        const auto video = PhotoStore::ResourceType::video;
        auto names = [](std::initializer_list<const char *> list) {
            QStringList out;
            for (const char *n : list)
                out.append(QString::fromUtf8(n));
            return out;
        };
        // The default type only fills the column for rows that expect nothing in the library;
        // there the loop that compares it has no items to visit.
        auto row = [&](const char *tag, const QString &name, int times, Status access, QStringList docs,
                       QStringList library, PhotoStore::ResourceType type = PhotoStore::ResourceType::photo) {
            QTest::newRow(tag) << name << times << access << docs << library << type;
        };

        row("jpeg picture", QStringLiteral("IMG_0001.JPG"), 1, granted, {}, names({"IMG_0001.JPG"}), photo);
        row("heic picture", QStringLiteral("foto.heic"), 1, granted, {}, names({"foto.heic"}), photo);
        row("picture, limited access", QStringLiteral("foto.png"), 1, Status::limited, {}, names({"foto.png"}), photo);
        row("quicktime movie", QStringLiteral("clip.mov"), 1, granted, {}, names({"clip.mov"}), video);
        row("mpeg-4 movie", QStringLiteral("clip.MP4"), 1, granted, {}, names({"clip.MP4"}), video);
        row("pdf document", QStringLiteral("informe.pdf"), 1, granted, names({"informe.pdf"}), {});
        row("no extension", QStringLiteral("LEEME"), 1, granted, names({"LEEME"}), {});
        row("picture, access denied", QStringLiteral("foto.jpg"), 1, Status::denied, names({"foto.jpg"}), {});
        // The first save keeps the name and later ones get a number before the extension: " 2",
        // then " 3".
        row("same document three times", QStringLiteral("informe.pdf"), 3, granted,
            names({"informe 2.pdf", "informe 3.pdf", "informe.pdf"}), {});
        row("no extension, twice", QStringLiteral("LEEME"), 2, granted, names({"LEEME", "LEEME 2"}), {});
        // The slash becomes a dash before the name is checked for duplicates, so the number goes
        // on the cleaned name.
        row("slash, twice", QStringLiteral("viaje/notas.pdf"), 2, granted,
            names({"viaje-notas 2.pdf", "viaje-notas.pdf"}), {});
        // Each slash becomes a dash, giving "..-..-fuera.pdf", and a further dash goes in front of
        // the leading dot. The file stays inside the documents folder and is not hidden.
        row("parent folders", QStringLiteral("../../fuera.pdf"), 1, granted, names({"-..-..-fuera.pdf"}), {});
        row("backslash", QStringLiteral("..\\fuera.pdf"), 1, granted, names({"-..-fuera.pdf"}), {});
        // An empty name, "." and ".." cannot name a file, so they become "archivo", which is
        // numbered like any other name.
        row("empty", QString(), 1, granted, names({"archivo"}), {});
        row("dot", QStringLiteral("."), 1, granted, names({"archivo"}), {});
        row("dot dot, twice", QStringLiteral(".."), 2, granted, names({"archivo", "archivo 2"}), {});
        // The length is given because fromUtf8 would otherwise stop at the NUL and leave just "a".
        row("nul", QString::fromUtf8("a\0b.pdf", 7), 1, granted, names({"a-b.pdf"}), {});
        // Newline, DEL and U+0085 (two bytes in UTF-8) are one character each, hence one dash for
        // the first and two for the others.
        row("control characters", QString::fromUtf8("a\nb\x7f\xc2\x85.pdf"), 1, granted, names({"a-b--.pdf"}), {});
        // 304 characters are cut to 200 by shortening the stem to 196, so ".pdf" survives.
        row("too long", QString(300, QLatin1Char('a')) + QStringLiteral(".pdf"), 1, granted,
            {QString(196, QLatin1Char('a')) + QStringLiteral(".pdf")}, {});
        row("unsafe picture name", QStringLiteral("../fuera.jpg"), 1, granted, {}, names({"-..-fuera.jpg"}), photo);
        row("unsafe picture name, denied", QStringLiteral("../fuera.jpg"), 1, Status::denied,
            names({"-..-fuera.jpg"}), {});
    }

    void destinations()
    {
        QFETCH(QString, name);
        QFETCH(int, times);
        QFETCH(Status, access);
        QFETCH(QStringList, inDocuments);
        QFETCH(QStringList, inLibrary);
        QFETCH(PhotoStore::ResourceType, type);

        Transfer transfer;
        FakePhotoStore photos;
        photos.setStatus(access);
        // The expected place follows from the row: an empty library list means documents, which
        // also covers the denied pictures.
        const auto place = inLibrary.isEmpty() ? portal::PortalSave::Place::documents : portal::PortalSave::Place::photos;

        // Saving the same transfer again works only because save() leaves the source file where it
        // was.
        for (int i = 0; i < times; ++i)
            QCOMPARE(QCoro::waitFor(portal::PortalSave::save(transfer.url(), name, photos)), std::optional(place));

        QCOMPARE(documentNames(), inDocuments);
        for (const QString &doc : inDocuments)
            QCOMPARE(readFile(QDir(documents()).filePath(doc)), transfer.data);

        QStringList library;
        for (const auto &item : photos.items()) {
            library.append(item.request.originalFilename);
            QCOMPARE(item.data, transfer.data);
            QCOMPARE(item.request.type, type);
            // The sibling copy sat next to the transfer, under the same safe name.
            const QFileInfo sibling(item.request.filePath);
            QCOMPARE(sibling.absolutePath(), QFileInfo(transfer.path).absolutePath());
            // A sibling's name is an uppercase UUID, a dash and the safe name. The safe name is
            // escaped, since its dot would otherwise match any character.
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}-")
                                        + QRegularExpression::escape(item.request.originalFilename) + QLatin1Char('$'))
                         .match(sibling.fileName())
                         .hasMatch(),
                     qPrintable(sibling.fileName()));
        }
        QCOMPARE(library, inLibrary);

        // The transfer itself is left for the caller; every sibling copy is gone.
        QCOMPARE(QDir(transfer.folder.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(transfer.path).fileName()});
        const bool refused = access == Status::denied;
        // One line for each refused save, and none in the other rows, limited access included.
        QCOMPARE(logCount(refusalLine), refused ? times : 0);
    }

    void missingFileIsNotSaved_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("document") << QStringLiteral("informe.pdf");
        QTest::newRow("picture") << QStringLiteral("foto.jpg");
    }

    void missingFileIsNotSaved()
    {
        QFETCH(QString, name);
        QTemporaryDir folder;
        FakePhotoStore photos;
        photos.setStatus(Status::authorized);
        // The folder exists but nothing was written at this path, so the missing file is the only
        // reason for the save to fail.
        const QUrl gone = QUrl::fromLocalFile(folder.filePath(PortalProtocol::uuidText(QUuid::createUuid())));

        QCOMPARE(QCoro::waitFor(portal::PortalSave::save(gone, name, photos)), std::nullopt);
        QCOMPARE(documentNames(), QStringList{});
        QVERIFY(photos.items().isEmpty());
        // No half-made sibling copy may stay behind after the failure.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
};

PORTAL_TEST_MAIN(TestSave)
#include "tst_save.moc"
