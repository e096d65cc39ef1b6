// SPDX-License-Identifier: GPL-3.0-or-later
#include "SafeFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace files = portal::files;

namespace {

// A file that cannot be opened reads as empty. The contents expected in these tests are all
// non-empty, so a missing or unreadable file still fails the comparison.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // WriteOnly truncates an existing file. The file is closed, and so flushed, when f goes out of
    // scope, before the caller can read it back.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList entries(const QString &folder)
{
    // Hidden is needed to see names that begin with a dot, and System to see dangling links and
    // FIFOs, which QDir otherwise leaves out. Without them a leftover would go unnoticed and the
    // "nothing left behind" checks would pass for the wrong reason. Sorting by name gives the
    // listings a fixed order to compare.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList partials(const QString &folder)
{
    // Matches the marker anywhere in the name, so it depends on the text PartialFile puts in its
    // temporary names. If that text changes, the check for exactly one partial in keep() fails,
    // but the check for none in moves() would pass without testing anything.
    return entries(folder).filter(QStringLiteral(".partial-"));
}

} // namespace

class TestFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A peer-supplied name, made safe by the phone's or the companion's rules, and how it splits
    // and numbers.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("companion");
        QTest::addColumn<QString>("safe");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("second"); // the safe name numbered 2
        const auto row = [](const char *tag, const QString &name, bool companion, const QString &safe,
                            const char *extension, const QString &second) {
            QTest::newRow(tag) << name << companion << safe << QString::fromLatin1(extension) << second;
        };
        const auto s = [](const char *text) { return QString::fromUtf8(text); };
        const bool phone = false, companion = true;

        row("plain", s("informe.pdf"), phone, s("informe.pdf"), "pdf", s("informe 2.pdf"));
        row("no extension", s("LEEME"), phone, s("LEEME"), "", s("LEEME 2"));
        row("two extensions: numbered before the last", s("archive.tar.gz"), phone, s("archive.tar.gz"), "gz",
            s("archive.tar 2.gz"));
        // The fault: a hidden name was kept hidden, and the lists that skip hidden files never showed it.
        row("a leading dot: made visible, then an extension", s(".profile"), phone, s("-.profile"), "profile", s("- 2.profile"));
        // The companion used to number this one "notes 2.".
        row("a trailing dot is no extension", s("notes."), phone, s("notes."), "", s("notes. 2"));
        row("slash", s("viaje/notas.pdf"), phone, s("viaje-notas.pdf"), "pdf", s("viaje-notas 2.pdf"));
        row("parent folders", s("../../fuera.pdf"), phone, s("-..-..-fuera.pdf"), "pdf", s("-..-..-fuera 2.pdf"));
        row("backslash", s("..\\fuera.pdf"), phone, s("-..-fuera.pdf"), "pdf", s("-..-fuera 2.pdf"));
        row("empty", QString(), phone, s("archivo"), "", s("archivo 2"));
        row("dot", s("."), phone, s("archivo"), "", s("archivo 2"));
        row("dot dot", s(".."), phone, s("archivo"), "", s("archivo 2"));
        row("nul", QString::fromUtf8("a\0b.pdf", 7), phone, s("a-b.pdf"), "pdf", s("a-b 2.pdf"));
        row("control characters", s("a\nb\x7f\xc2\x85.pdf"), phone, s("a-b--.pdf"), "pdf", s("a-b-- 2.pdf"));
        row("spaces kept", s(" a.pdf "), phone, s(" a.pdf "), "pdf ", s(" a 2.pdf "));
        row("the partial prefix made visible", s(".tarvok-incoming-x.jpg"), phone, s("-.tarvok-incoming-x.jpg"), "jpg",
            s("-.tarvok-incoming-x 2.jpg"));
        row("too long: the extension is kept", QString(300, QLatin1Char('a')) + s(".pdf"), phone,
            QString(196, QLatin1Char('a')) + s(".pdf"), "pdf", QString(196, QLatin1Char('a')) + s(" 2.pdf"));
        row("too long: two-byte characters are never split", QString(150, QChar(0xe9)) + s(".jpg"), phone,
            QString(98, QChar(0xe9)) + s(".jpg"), "jpg", QString(98, QChar(0xe9)) + s(" 2.jpg"));
        row("too long: surrogate pairs are never split", s("\xf0\x9f\x98\x80").repeated(60), phone,
            s("\xf0\x9f\x98\x80").repeated(50), "", s("\xf0\x9f\x98\x80").repeated(50) + s(" 2"));
        row("too long: a long extension is not kept", QString(190, QLatin1Char('a')) + s(".") + QString(20, QLatin1Char('b')),
            phone, QString(190, QLatin1Char('a')) + s(".") + QString(9, QLatin1Char('b')), "bbbbbbbbb",
            QString(190, QLatin1Char('a')) + s(" 2.") + QString(9, QLatin1Char('b')));

        // Invisible formatting makes a name read as another: "factura\u202Efdp.exe" shows as
        // "facturaexe.pdf". Joiners stay, or emoji sequences would fall apart.
        row("bidirectional override", s("factura\u202Efdp.exe"), phone, s("factura-fdp.exe"), "exe", s("factura-fdp 2.exe"));
        row("isolates and marks", s("a\u2066b\u2069c\u200E\u200Fd.txt"), phone, s("a-b-c--d.txt"), "txt", s("a-b-c--d 2.txt"));
        row("line and paragraph separators", s("a\u2028b\u2029.txt"), phone, s("a-b-.txt"), "txt", s("a-b- 2.txt"));
        row("zero-width joiner kept", s("\U0001F468\u200D\U0001F469.jpg"), phone, s("\U0001F468\u200D\U0001F469.jpg"), "jpg",
            s("\U0001F468\u200D\U0001F469 2.jpg"));
        row("companion: bidirectional override", s("factura\u202Efdp.exe"), companion, s("factura_fdp.exe"), "exe", s("factura_fdp 2.exe"));
        row("companion: terminal escape", s("\x1b]0;titulo\x07.txt"), companion, s("_]0;titulo_.txt"), "txt", s("_]0;titulo_ 2.txt"));

        // Found by fuzzing: a lone surrogate was kept, and the file landed under another name than
        // the one reported.
        row("lone surrogate", s("a") + QChar(0xd800) + s(".txt"), phone, s("a-.txt"), "txt", s("a- 2.txt"));
        row("companion: lone low surrogate", QChar(0xdc00) + s("b"), companion, s("_b"), "", s("_b 2"));

        row("companion: plain", s("Foto 1.jpg"), companion, s("Foto 1.jpg"), "jpg", s("Foto 1 2.jpg"));
        row("companion: folders dropped", s("a/b/c.pdf"), companion, s("c.pdf"), "pdf", s("c 2.pdf"));
        row("companion: backslash folders dropped", s("C:\\x\\y.doc"), companion, s("y.doc"), "doc", s("y 2.doc"));
        row("companion: dot dot", s(".."), companion, s("archivo"), "", s("archivo 2"));
        row("companion: trailing slash", s("foo/"), companion, s("archivo"), "", s("archivo 2"));
        row("companion: parent folders", s("../../fuera.pdf"), companion, s("fuera.pdf"), "pdf", s("fuera 2.pdf"));
        row("companion: tab", s("tab\there"), companion, s("tab_here"), "", s("tab_here 2"));
        row("companion: NUL", QString::fromUtf8("a\0b", 3), companion, s("a_b"), "", s("a_b 2"));
        row("companion: hidden", s(".bashrc"), companion, s("_.bashrc"), "bashrc", s("_ 2.bashrc"));
        row("companion: spaces trimmed", s("  a.pdf "), companion, s("a.pdf"), "pdf", s("a 2.pdf"));
        row("companion: only spaces", s("   "), companion, s("archivo"), "", s("archivo 2"));
        // The companion used to keep such a name whole, which no file system takes.
        // Found by fuzzing: the cut ended on a space, so the name was not its own safe form.
        row("companion: too long, cut on a space", QString(199, QLatin1Char('a')) + s(" b c"), companion,
            QString(199, QLatin1Char('a')), "", QString(199, QLatin1Char('a')) + s(" 2"));
        row("companion: too long", QString(300, QLatin1Char('a')) + s(".pdf"), companion,
            QString(196, QLatin1Char('a')) + s(".pdf"), "pdf", QString(196, QLatin1Char('a')) + s(" 2.pdf"));
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, companion);
        QFETCH(QString, safe);
        QFETCH(QString, extension);
        QFETCH(QString, second);
        const QString made = files::safeName(name, companion ? files::companionNames : files::phoneNames);
        QCOMPARE(made, safe);
        QVERIFY(made.toUtf8().size() <= 200);
        QCOMPARE(files::extension(made), extension);
        QCOMPARE(files::stem(made) + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension), made);
        QCOMPARE(files::numberedName(made, 1), made);
        QCOMPARE(files::numberedName(made, 2), second);
    }

    // Keeping a file under a name: what the folder already holds is never replaced, and a link
    // pointing nowhere holds its name too (writing through it would create its target).
    void keep_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("danglingLinks");
        QTest::addColumn<QStringList>("fileLinks");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("kept");
        const auto n = [](std::initializer_list<const char *> list) {
            QStringList out;
            for (const char *name : list)
                out.append(QString::fromUtf8(name));
            return out;
        };
        const auto pdf = QStringLiteral("informe.pdf");
        QTest::newRow("free") << pdf << n({"otro.pdf"}) << n({}) << n({}) << n({}) << pdf;
        QTest::newRow("taken by a file") << pdf << n({"informe.pdf"}) << n({}) << n({}) << n({})
                                         << QStringLiteral("informe 2.pdf");
        QTest::newRow("2 taken too") << pdf << n({"informe.pdf", "informe 2.pdf"}) << n({}) << n({}) << n({})
                                     << QStringLiteral("informe 3.pdf");
        QTest::newRow("a gap is used") << pdf << n({"informe.pdf", "informe 3.pdf"}) << n({}) << n({}) << n({})
                                       << QStringLiteral("informe 2.pdf");
        QTest::newRow("taken by a dangling link") << pdf << n({}) << n({"informe.pdf"}) << n({}) << n({})
                                                  << QStringLiteral("informe 2.pdf");
        // Links to files point at the first entry of the files column, so a row that has such a
        // link must also list at least one file.
        QTest::newRow("taken by a link to a file") << pdf << n({"destino"}) << n({}) << n({"informe.pdf"}) << n({})
                                                   << QStringLiteral("informe 2.pdf");
        QTest::newRow("taken by a folder") << pdf << n({}) << n({}) << n({}) << n({"informe.pdf"})
                                           << QStringLiteral("informe 2.pdf");
        QTest::newRow("no extension") << QStringLiteral("LEEME") << n({"LEEME"}) << n({"LEEME 2"}) << n({}) << n({})
                                      << QStringLiteral("LEEME 3");
        // Found by fuzzing: QDir took a name beginning with ":" for a resource path, so the file
        // was looked up and kept in the working folder instead.
        QTest::newRow("a leading colon, free") << QStringLiteral(":informe.pdf") << n({}) << n({}) << n({}) << n({})
                                               << QStringLiteral(":informe.pdf");
        QTest::newRow("a leading colon, taken") << QStringLiteral(":informe.pdf") << n({":informe.pdf"}) << n({}) << n({})
                                                << n({}) << QStringLiteral(":informe 2.pdf");
    }
    void keep()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        QFETCH(QStringList, danglingLinks);
        QFETCH(QStringList, fileLinks);
        QFETCH(QStringList, folders);
        QFETCH(QString, kept);

        QTemporaryDir dir;
        const QString folder = dir.path();
        // Plain joins: QDir and QTemporaryDir take a name beginning with ":" for a path of its own.
        const auto at = [&](const QString &name) { return folder + QLatin1Char('/') + name; };
        const QString elsewhere = at(QStringLiteral("nowhere")); // never created
        // Each old file holds its own name, so the check at the end also notices contents that
        // were swapped, not just replaced.
        for (const QString &file : files)
            QVERIFY(writeFile(at(file), "old " + file.toUtf8()));
        for (const QString &link : danglingLinks)
            QVERIFY(QFile::link(elsewhere, at(link)));
        for (const QString &link : fileLinks)
            QVERIFY(QFile::link(at(files.constFirst()), at(link)));
        for (const QString &sub : folders)
            QVERIFY(QDir(folder).mkdir(sub));
        const QStringList before = entries(folder);

        // Asked while no partial file exists; keep() below must arrive at the same name by itself.
        // With "informe.pdf" and "informe 3.pdf" present, the plain name is taken and 2 is free,
        // so both answer "informe 2.pdf".
        QCOMPARE(files::firstFreeName(folder, name), kept);
        {
            files::PartialFile partial(folder, QFile::ReadOwner | QFile::WriteOwner);
            QVERIFY2(partial.isOpen(), qPrintable(partial.errorString()));
            QVERIFY(partial.write(QByteArray("new")));
            // Hidden and private while it is written.
            QCOMPARE(partials(folder).size(), 1);
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(partial.path()).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, mode_t(0600));
            // The umask belongs to the whole process, so it is changed just around keep(). A new
            // file's 0666 under 027 gives 0640, which differs from the 0600 of the partial file
            // and so shows that the mode was really changed.
            const mode_t previousMask = ::umask(027);
            QCOMPARE(partial.keep(name), std::optional<QString>(kept));
            ::umask(previousMask);
        }

        // Kept with a new file's mode by the umask, set on the file itself before it had its name.
        struct stat keptInfo {};
        // lstat looks at the kept name itself, so a link standing there would not pass for the
        // file.
        QCOMPARE(::lstat(QFile::encodeName(at(kept)).constData(), &keptInfo), 0);
        QCOMPARE(keptInfo.st_mode & 0777, mode_t(0640));
        QCOMPARE(readFile(at(kept)), QByteArray("new"));
        // The folder must hold what it held before plus one name. As the listing includes hidden
        // entries, this also proves that the partial file is gone.
        QStringList expected = before + QStringList{kept};
        expected.sort();
        QCOMPARE(entries(folder), expected);
        for (const QString &file : files)
            QCOMPARE(readFile(at(file)), "old " + file.toUtf8());
        for (const QString &link : danglingLinks)
            QCOMPARE(QFileInfo(at(link)).symLinkTarget(), elsewhere);
        // exists() follows links, and the dangling ones point here: a write through one of them
        // would have created this file.
        QVERIFY(!QFileInfo::exists(elsewhere));
    }

    // The fault: each keep of an equal name probed every number the ones before it took, so
    // 6,000 files named "a.txt" cost seconds of CPU and kept getting slower. The names stay as
    // before; each keep looks up a few names however many came before.
    void equalNamesStayCheap()
    {
        files::io::Hooks unsynced;
        unsynced.sync = false; // thousands of syncs would only make the test slow
        const files::io::Hooks previous = files::io::setHooks(unsynced);
        const auto restore = qScopeGuard([&] { files::io::setHooks(previous); });

        QTemporaryDir dir;
        const QString folder = dir.path();
        constexpr int count = 3000;
        quint64 mostProbes = 0;
        QStringList kept;
        for (int i = 0; i < count; ++i) {
            files::PartialFile partial(folder);
            const quint64 before = files::nameProbes();
            const std::optional<QString> name = partial.keep(QStringLiteral("a.txt"));
            mostProbes = std::max(mostProbes, files::nameProbes() - before);
            QVERIFY2(name, qPrintable(partial.errorString()));
            kept.append(*name);
        }
        QStringList expected;
        for (int i = 1; i <= count; ++i)
            expected.append(files::numberedName(QStringLiteral("a.txt"), i));
        QCOMPARE(kept, expected); // every one distinct, in the usual order
        QVERIFY2(mostProbes <= 4, qPrintable(QString::number(mostProbes)));
        QCOMPARE(entries(folder).size(), count);

        // A run this process never numbered (as after a restart) is passed over in a few probes.
        QTemporaryDir other;
        for (int i = 1; i <= 1000; ++i)
            QVERIFY(writeFile(other.filePath(files::numberedName(QStringLiteral("b.txt"), i)), {}));
        const quint64 before = files::nameProbes();
        QCOMPARE(files::firstFreeName(other.path(), QStringLiteral("b.txt")), QStringLiteral("b 1001.txt"));
        QVERIFY2(files::nameProbes() - before <= 24, qPrintable(QString::number(files::nameProbes() - before)));

        // Emptied, the folder numbers from 2 again rather than from where it was.
        QVERIFY(QDir(folder).removeRecursively() && QDir().mkpath(folder));
        QVERIFY(writeFile(files::pathIn(folder, QStringLiteral("a.txt")), {}));
        QCOMPARE(files::firstFreeName(folder, QStringLiteral("a.txt")), QStringLiteral("a 2.txt"));
    }

    // Nothing is left behind when the file cannot be kept or is dropped.
    void leavesNothing_data()
    {
        QTest::addColumn<QString>("name"); // empty: dropped without keeping
        QTest::addColumn<bool>("discard");
        // 300 bytes is over the 255 that common file systems allow for one name. The bytes are
        // written without trouble, and the failure comes only when the file is to get its name.
        QTest::newRow("name the file system refuses") << QString(300, QLatin1Char('n')) << false;
        QTest::newRow("destroyed without keeping") << QString() << false;
        QTest::newRow("discarded") << QString() << true;
    }
    void leavesNothing()
    {
        QFETCH(QString, name);
        QFETCH(bool, discard);
        QTemporaryDir dir;
        {
            files::PartialFile partial(dir.path());
            QVERIFY(partial.isOpen());
            QVERIFY(partial.write(QByteArray(1000, 'x')));
            if (discard)
                partial.discard();
            if (!name.isEmpty()) {
                QCOMPARE(partial.keep(name), std::nullopt);
                QVERIFY(!partial.errorString().isEmpty());
            }
        }
        // Checked after the inner scope, because in the row that neither keeps nor discards it is
        // the destructor that removes the file.
        QCOMPARE(entries(dir.path()), QStringList{});
    }

    void copies_data()
    {
        QTest::addColumn<QString>("source"); // "file", "missing", "folder" or "fifo"
        QTest::addColumn<bool>("copied");
        QTest::newRow("regular file") << QStringLiteral("file") << true;
        QTest::newRow("missing source") << QStringLiteral("missing") << false;
        QTest::newRow("a folder") << QStringLiteral("folder") << false;
        // Opening a FIFO for reading would wait for a writer forever.
        QTest::newRow("a FIFO") << QStringLiteral("fifo") << false;
    }
    void copies()
    {
        // The word is both the kind of source and its file name. For "missing" no branch below
        // matches, so nothing is created at that path.
        QFETCH(QString, source);
        QFETCH(bool, copied);
        QTemporaryDir dir;
        const QString from = dir.filePath(source);
        const QByteArray content(3 << 20, 'c'); // more than one block
        if (source == QStringLiteral("file"))
            QVERIFY(writeFile(from, content));
        else if (source == QStringLiteral("folder"))
            QVERIFY(QDir().mkdir(from));
        else if (source == QStringLiteral("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(from).constData(), 0600), 0);
        const QString folder = dir.filePath(QStringLiteral("into"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("a.bin")), "old"));
        const QDateTime modified(QDate(2021, 6, 7), QTime(8, 9, 10));

        const files::Copy copy = files::copyInto(from, folder, QStringLiteral("a.bin"), modified);

        QCOMPARE(copy.name.has_value(), copied);
        // Each failing row has a bad source and a good target folder, so a failure here must be
        // blamed on the source.
        QCOMPARE(copy.sourceFailed, !copied);
        QCOMPARE(copy.error.isEmpty(), copied);
        QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("a.bin"))), QByteArray("old"));
        if (copied) {
            QCOMPARE(*copy.name, QStringLiteral("a 2.bin"));
            const QString kept = QDir(folder).filePath(*copy.name);
            QCOMPARE(readFile(kept), content);
            // The time is in whole seconds, so it compares equal even where the file system stores
            // no fractions.
            QCOMPARE(QFileInfo(kept).lastModified(), modified);
        }
        QCOMPARE(entries(folder), copied ? (QStringList{QStringLiteral("a 2.bin"), QStringLiteral("a.bin")})
                                         : QStringList{QStringLiteral("a.bin")});
    }

    // A finished file handed over by a rename when it can be, and copied across file systems (a
    // tmpfs, when the machine has one apart from the temporary folder), the source then left to
    // its owner.
    void moves_data()
    {
        QTest::addColumn<bool>("otherFileSystem");
        QTest::newRow("same file system") << false;
        QTest::newRow("another file system") << true;
    }
    void moves()
    {
        QFETCH(bool, otherFileSystem);
        QTemporaryDir dir;
        std::unique_ptr<QTemporaryDir> elsewhere;
        if (otherFileSystem) {
            elsewhere = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tarvok-files-XXXXXX"));
            struct stat here {}, there {};
            // The copy path runs only if the two folders are on different devices. With equal
            // st_dev a rename would work and the row would test the wrong path, so it is skipped.
            if (!elsewhere->isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0
                || ::stat(QFile::encodeName(elsewhere->path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
                QSKIP("no second file system next to the temporary folder");
        }
        const QString from = (otherFileSystem ? elsewhere->path() : dir.path()) + QStringLiteral("/.incoming");
        const QByteArray content(3 << 20, 'm');
        QVERIFY(writeFile(from, content));
        // Starts at 0600 because a rename keeps the file's mode: the 0640 expected below can only
        // come from moveInto() setting it.
        QVERIFY(QFile::setPermissions(from, QFile::ReadOwner | QFile::WriteOwner));
        struct stat source {};
        // Taken before the move, as the path is gone after a rename. The same inode afterwards
        // shows that the file was renamed and not copied.
        QCOMPARE(::stat(QFile::encodeName(from).constData(), &source), 0);
        const QString folder = dir.filePath(QStringLiteral("into"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("a.bin")), "old"));
        const QDateTime modified(QDate(2021, 6, 7), QTime(8, 9, 10));

        const mode_t previousMask = ::umask(027);
        const files::Move move = files::moveInto(from, folder, QStringLiteral("a.bin"), modified);
        ::umask(previousMask);

        QVERIFY2(move.name, qPrintable(move.error));
        QCOMPARE(*move.name, QStringLiteral("a 2.bin"));
        QCOMPARE(move.moved, !otherFileSystem);
        // After a copy the source is still there, and removing it is up to the caller, who learns
        // this from moved being false.
        QCOMPARE(QFileInfo::exists(from), otherFileSystem);
        const QString kept = QDir(folder).filePath(*move.name);
        struct stat result {};
        QCOMPARE(::stat(QFile::encodeName(kept).constData(), &result), 0);
        QCOMPARE(result.st_ino == source.st_ino, !otherFileSystem);
        QCOMPARE(result.st_mode & 0777, mode_t(0640)); // a new file's mode under this umask
        QCOMPARE(readFile(kept), content);
        QCOMPARE(QFileInfo(kept).lastModified(), modified);
        QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("a.bin"))), QByteArray("old"));
        QCOMPARE(partials(folder), QStringList());
    }
};

PORTAL_TEST_MAIN(TestFiles)
#include "tst_files.moc"
