// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualScheduler.h"
#include "FakePhotoStore.h"
#include "Paths.h"
#include "PhotoStore.h"
#include "PortalInbox.h"
#include "PortalProtocol.h"
#include "SafeFiles.h"
#include "Scheduler.h"
#include "PortalLogFile.h"
#include "TestImages.h"
#include "TestMain.h"
#include "TransferFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using PortalProtocol::Ack;
using PortalProtocol::Header;
using PortalProtocol::Kind;
using portal::FakePhotoStore;
using portal::PhotoStore;

namespace {

// Feeds a PortalInbox header, thumb, chunk and end frames directly and checks what comes out:
// acks, published state, log lines and files on disk. Tests build a Fixture, whose reply callback
// gathers the acks while a virtual clock and a fake photo store replace real time and the real
// library. A header opens a transfer, chunks fill its partial file, and an end settles it as kept
// or failed. Documents folder, log, TMPDIR, umask and file size limit belong to the whole process,
// so a test that changes one of the last two puts it back.
struct Fixture {
    portal::VirtualScheduler clock; // outlives the inbox
    FakePhotoStore photos;
    PortalInbox inbox{clock, photos};
    QList<Ack> acks;
    // Handed over with every frame and sometimes called long after handle() has returned, as when
    // a photo save is held or a thumbnail is still decoding. It captures this, so the acks land in
    // the Fixture that sent the frames.
    PortalInbox::Reply reply = [this](const Ack &ack) { acks.append(ack); };

    // Pictures go to the library unless a test changes the status afterwards, as the one with a
    // denied library does.
    Fixture() { photos.setStatus(PhotoStore::Status::authorized); }

    void send(Kind kind, const QByteArray &data = {}) { inbox.handle(kind, data, reply); }
    // Returns the header so that a test can match its id against the ack. Pass an id only to
    // repeat one on purpose; the aspect is fixed at 1.5, which the expected Arrival values spell
    // out.
    Header header(const QString &name, qint64 size, QUuid id = QUuid::createUuid())
    {
        const Header h{id, name, size, 1.5};
        send(Kind::header, *h.encode());
        return h;
    }
    // With no current arrival the result is -1.0, which no ratio of received to announced bytes
    // can equal.
    double progress() const { return inbox.current() ? inbox.current()->progress : -1.0; }
};

// A file that cannot be opened gives the same empty array as an empty file, so a match proves the
// file exists just when the expected bytes are not empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString documentPath(const QString &name)
{
    return QDir(portal::Paths::documentsDirectory()).filePath(name);
}

// A rename within one filesystem keeps the inode while a copy gets a new one, which is how a test
// tells the two apart. Failure gives 0, so callers must rule out 0 before comparing, or two
// missing files would look the same.
ino_t inode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Keeps the nine permission bits and drops the file type; a failed stat gives 0.
mode_t mode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Asks for exactly one matching line, so a duplicate fails as surely as a missing one. Several
// rows log the same "falló" line, so this also relies on the lines of earlier rows being gone.
bool logged(const QString &message)
{
    return portal::test::portalLogLinesWith(message).size() == 1;
}

// Writes past the limit fail with EFBIG, as on a full disk.
struct FileSizeLimit {
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        // The default action of SIGXFSZ ends the process. It has to be ignored before the limit is
        // set, so that a write past the limit returns an error instead.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Copies the previous limits so that just the soft one is lowered. The hard limit stays
        // where it was, which lets the destructor raise the soft one again without privileges.
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler. In the other order there would be a moment when
        // an oversized write could kill the process.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
};

} // namespace

class TestInbox : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;

private Q_SLOTS:
    void initTestCase()
    {
        // Transfers are assembled under the temporary directory; keep them out of the shared one.
        QVERIFY(m_temp.isValid());
        // Must be set before the first TransferFolder::path() call; the next line confirms that
        // the folder has followed it.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QVERIFY(portal::TransferFolder::path().startsWith(m_temp.path()));
    }

    // Runs before each test and also before each data row. Rows reuse names such as informe.pdf,
    // and a file kept by an earlier row could otherwise affect the name or the content that a
    // later one checks.
    void init()
    {
        QDir(portal::Paths::documentsDirectory()).removeRecursively();
    }

    // Progress is bytes received over bytes announced and is not capped: 4 of 10 gives 0.4, while
    // 6 + 6 of 10 gives 1.2. With an announced size of 0 it stays at 0.0 instead of dividing by
    // zero.
    void transfers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("chunks");
        QTest::addColumn<QList<double>>("progress"); // after each chunk
        QTest::addColumn<QString>("place");          // empty: not saved

        QTest::newRow("complete document") << QStringLiteral("informe.pdf") << qint64(10) << QList<int>{4, 6}
                                           << QList<double>{0.4, 1.0} << QStringLiteral("Archivos");
        QTest::newRow("complete picture") << QStringLiteral("foto.jpg") << qint64(6) << QList<int>{2, 2, 2}
                                          << QList<double>{2.0 / 6, 4.0 / 6, 1.0} << QStringLiteral("Fotos");
        QTest::newRow("size 0") << QStringLiteral("vacio.txt") << qint64(0) << QList<int>{} << QList<double>{}
                                << QStringLiteral("Archivos");
        QTest::newRow("size 0, bytes sent anyway") << QStringLiteral("vacio.txt") << qint64(0) << QList<int>{3}
                                                   << QList<double>{0.0} << QString();
        QTest::newRow("more bytes than announced") << QStringLiteral("informe.pdf") << qint64(10) << QList<int>{6, 6}
                                                   << QList<double>{0.6, 1.2} << QString();
        QTest::newRow("fewer bytes than announced") << QStringLiteral("informe.pdf") << qint64(10) << QList<int>{4}
                                                    << QList<double>{0.4} << QString();
    }

    void transfers()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QList<int>, chunks);
        QFETCH(QList<double>, progress);
        QFETCH(QString, place);
        const bool saved = !place.isEmpty();

        Fixture f;
        const Header h = f.header(name, size);
        QVERIFY(f.inbox.current());
        QCOMPARE(f.inbox.current()->id, h.id);
        QCOMPARE(f.inbox.current()->name, name);
        QCOMPARE(f.inbox.current()->aspect, 1.5);
        QCOMPARE(f.inbox.current()->progress, 0.0);
        QCOMPARE(f.inbox.current()->done, std::nullopt);
        // Remembered now, because the checks after the end need the path of a file that is gone by
        // then.
        const QString partial = f.inbox.partialFile();
        QVERIFY(QFileInfo::exists(partial));

        QByteArray sent;
        QList<double> seen;
        for (int length : chunks) {
            // The fill letter follows from the bytes sent so far, so a lost or swapped chunk shows
            // in the content: chunks of 4 and 6 give four 'a' and then six 'e'.
            const QByteArray chunk(length, char('a' + sent.size() % 26));
            f.send(Kind::chunk, chunk);
            sent += chunk;
            seen.append(f.progress());
        }
        QCOMPARE(seen, progress);
        if (sent.size() <= size)
            QCOMPARE(readFile(partial), sent); // on disk, not held in memory
        else
            QVERIFY(!QFileInfo::exists(partial)); // written no further than announced
        QVERIFY(f.acks.isEmpty());

        f.send(Kind::end);

        QCOMPARE(f.acks.size(), 1);
        QCOMPARE(f.acks.constFirst(), (Ack{h.id, saved, name}));
        // The end sets progress to 1.0 whatever the outcome, even for the row that stopped at 0.4.
        // Whether the file was kept is told by done.
        QCOMPARE(f.inbox.current()->progress, 1.0);
        QCOMPARE(f.inbox.current()->done, std::optional<bool>(saved));
        QCOMPARE(f.inbox.current()->savedWhereText(), place);
        QCOMPARE(f.inbox.lastSaved().has_value(), saved);
        if (saved) {
            QCOMPARE(f.inbox.lastSaved()->name, name);
            QCOMPARE(f.inbox.lastSaved()->placeText(), place);
            QCOMPARE(f.inbox.lastSaved()->id, h.id);
        }
        QVERIFY(!QFileInfo::exists(partial));
        const QString result = saved ? place : QStringLiteral("falló");
        QVERIFY(logged(QStringLiteral("[Portal] guardado del Mac: %1 completo: %2")
                           .arg(result, saved ? QStringLiteral("true") : QStringLiteral("false"))));
        if (place == QStringLiteral("Archivos"))
            QCOMPARE(readFile(documentPath(name)), sent);
        if (place == QStringLiteral("Fotos"))
            QCOMPARE(f.photos.items().constFirst().data, sent);

        // Brackets the delay after which a finished arrival is cleared: still shown at 2.3 on the
        // virtual clock, gone at 2.5. Clearing must not send a second ack.
        f.clock.advance(2.3);
        QVERIFY(f.inbox.current());
        f.clock.advance(0.2);
        QCOMPARE(f.inbox.current(), std::nullopt);
        QCOMPARE(f.acks.size(), 1);
    }

    void secondHeaderReplacesTheTransfer()
    {
        Fixture f;
        const Header first = f.header(QStringLiteral("a.pdf"), 10);
        const QString firstPartial = f.inbox.partialFile();
        f.send(Kind::thumb, fixtures::png(4, 3));
        QTRY_VERIFY(!f.inbox.current()->image.isNull()); // decoded off the main thread
        f.send(Kind::chunk, QByteArray(4, 'a'));
        f.send(Kind::header, "{not json");
        f.send(Kind::chunk, QByteArray(2, 'a'));
        QCOMPARE(f.inbox.current()->id, first.id); // an unreadable header changes nothing
        // The 4 and 2 bytes on either side of the unreadable header add up to 6 of 10.
        QCOMPARE(f.progress(), 0.6);

        const Header second = f.header(QStringLiteral("b.pdf"), 4);
        // Compares the whole Arrival, so the first transfer's thumbnail has to be gone too. That
        // is why the test waited for it to be decoded before replacing the transfer.
        QCOMPARE(f.inbox.current(),
                 (std::optional<Arrival>(Arrival{second.id, QImage(), 1.5, QStringLiteral("b.pdf"), 0.0, std::nullopt, {}})));
        QVERIFY(!QFileInfo::exists(firstPartial)); // nothing can finish it any more
        QVERIFY(QFileInfo::exists(f.inbox.partialFile()));

        f.send(Kind::chunk, QByteArray(4, 'b'));
        f.send(Kind::end);
        // The replaced transfer gets no ack at all; the list holds just the second one's.
        QCOMPARE(f.acks, (QList<Ack>{Ack{second.id, true, QStringLiteral("b.pdf")}}));
        QCOMPARE(readFile(documentPath(QStringLiteral("b.pdf"))), QByteArray(4, 'b'));
    }

    void newTransferWithinTheClearDelay()
    {
        Fixture f;
        // Keeps the photo save pending, so the older transfer has had its end but has no outcome
        // when the newer header arrives.
        f.photos.hold();
        const Header older = f.header(QStringLiteral("a.jpg"), 3);
        f.send(Kind::chunk, "abc");
        f.send(Kind::end);
        QVERIFY(f.acks.isEmpty()); // still saving

        f.clock.advance(1.0);
        const Header newer = f.header(QStringLiteral("b.pdf"), 5);
        // The older save completes while the newer transfer is current. Its result may reach the
        // ack and lastSaved, but must not mark the newer arrival as done.
        f.photos.release();

        QCOMPARE(f.acks, (QList<Ack>{Ack{older.id, true, QStringLiteral("a.jpg")}}));
        QCOMPARE(f.inbox.lastSaved(), std::optional<SavedFile>(SavedFile{QStringLiteral("a.jpg"), portal::PortalSave::Place::photos, older.id}));
        const Arrival untouched{newer.id, QImage(), 1.5, QStringLiteral("b.pdf"), 0.0, std::nullopt, {}};
        QCOMPARE(f.inbox.current(), std::optional<Arrival>(untouched));
        // Long enough for a clear timer of the older transfer to fire. It must not take away the
        // arrival that replaced it.
        f.clock.advance(2.5);
        QCOMPARE(f.inbox.current(), std::optional<Arrival>(untouched));

        f.send(Kind::chunk, "12345");
        f.send(Kind::end);
        QCOMPARE(f.inbox.current()->done, std::optional<bool>(true));
        QCOMPARE(f.inbox.lastSaved()->id, newer.id);
        f.clock.advance(2.5);
        QCOMPARE(f.inbox.current(), std::nullopt);
    }

    void endsWithoutATransferAreIgnored()
    {
        Fixture f;
        f.send(Kind::end);
        QVERIFY(f.acks.isEmpty());
        const Header h = f.header(QStringLiteral("a.pdf"), 1);
        f.send(Kind::chunk, "x");
        f.send(Kind::end);
        // The transfer is already settled, though still shown as current. Handling this end again
        // would bring a second ack or a second copy, which the "a*" listing would reveal.
        f.send(Kind::end);
        QCOMPARE(f.acks, (QList<Ack>{Ack{h.id, true, QStringLiteral("a.pdf")}}));
        QCOMPARE(QDir(portal::Paths::documentsDirectory()).entryList({QStringLiteral("a*")}), QStringList{QStringLiteral("a.pdf")});
    }

    void thumbnails()
    {
        Fixture f;
        QSignalSpy published(&f.inbox, &PortalInbox::currentChanged);
        f.send(Kind::thumb, fixtures::png(4, 3));
        QCOMPARE(f.inbox.current(), std::nullopt);
        QCOMPARE(published.size(), 0);

        f.header(QStringLiteral("a.jpg"), 1);
        f.send(Kind::thumb, fixtures::png(4, 3));
        // Decoded off the main thread: the picture follows, and an end waits for it.
        f.send(Kind::end);
        // No chunk was sent for the announced byte, so done holds false here; the wait is for an
        // outcome, not for success.
        QTRY_VERIFY(f.inbox.current()->done.has_value());
        QCOMPARE(f.inbox.current()->image.size(), QSize(4, 3));
        // The virtual clock has not moved, so the finished arrival is still current and takes the
        // frame. Data that cannot be decoded replaces the earlier picture with a null image.
        f.send(Kind::thumb, "not an image");
        QTRY_VERIFY(f.inbox.current()->image.isNull());
    }

    // A transfer has one thumbnail: one is decoded at a time and, of those that come meanwhile,
    // only the latest; while frames wait for it the inbox asks its feeder to stop reading.
    void onlyTheLatestThumbnailIsDecoded()
    {
        Fixture f;
        QSignalSpy drained(&f.inbox, &PortalInbox::heldDrained);
        QList<QSize> shown;
        // Progress and done are published with the same picture in place, so a size is recorded
        // just when it differs from the last one. An arrival without a picture yet is skipped.
        connect(&f.inbox, &PortalInbox::currentChanged, this, [&] {
            const QSize size = f.inbox.current() ? f.inbox.current()->image.size() : QSize();
            if (!size.isEmpty() && (shown.isEmpty() || shown.constLast() != size))
                shown.append(size);
        });
        const Header first = f.header(QStringLiteral("a.jpg"), 1);
        // No event runs between these, so the first decode cannot have finished.
        f.send(Kind::thumb, fixtures::png(4, 3));
        // The 4x3 picture is already being decoded, so this one waits and is then displaced by the
        // 6x2 one. The sizes shown are therefore 4x3 and 6x2, without 5x5.
        f.send(Kind::thumb, fixtures::png(5, 5));
        f.send(Kind::thumb, fixtures::png(6, 2));
        f.send(Kind::chunk, "x");
        QVERIFY(!f.inbox.holding()); // chunks do not wait
        f.send(Kind::end);
        QVERIFY(f.inbox.holding());
        // Queued behind the held end, so it cannot replace the first transfer before that one is
        // settled. Once the queue drains, the ack carries the first id while b.pdf is current.
        f.header(QStringLiteral("b.pdf"), 1);
        QTRY_COMPARE(drained.size(), 1);
        QVERIFY(!f.inbox.holding());
        QCOMPARE(shown, (QList<QSize>{QSize(4, 3), QSize(6, 2)}));
        QTRY_COMPARE(f.acks.size(), 1);
        QCOMPARE(f.acks.constFirst().id, first.id);
        QCOMPARE(f.inbox.current()->name, QStringLiteral("b.pdf"));
    }

    // The fault: every bare end of a flood was a line of its own (200,000 ends, 6.6 MB).
    void meaninglessFramesAreSaidOncePerConnection()
    {
        Fixture f;
        const auto count = [](const char *what) { return portal::test::portalLogLinesWith(QString::fromUtf8(what)).size(); };
        // Taken as a baseline, so that matching lines already in the log do not matter and just
        // the increase is checked.
        const qsizetype ends = count("fin sin transferencia"), chunks = count("datos sin transferencia"),
                        thumbs = count("miniatura sin llegada");
        // Each round sends 100 of each stray frame and may add one line per kind, so the counts
        // are the baseline + 1 and then + 2. Without the linkLost() at the end of a round, the
        // second one would add nothing.
        for (int round = 1; round <= 2; ++round) {
            for (int i = 0; i < 100; ++i) {
                f.send(Kind::end);
                f.send(Kind::chunk, "x");
                f.send(Kind::thumb, fixtures::png(2, 2));
            }
            QCOMPARE(count("fin sin transferencia"), ends + round);
            QCOMPARE(count("datos sin transferencia"), chunks + round);
            QCOMPARE(count("miniatura sin llegada"), thumbs + round);
            f.inbox.linkLost(); // said again on the next connection
        }
        QVERIFY(f.acks.isEmpty());
    }

    // The first attempt's 4 bytes must not carry over: counted together with the 6 that follow
    // they would make 10 of 6, and the transfer would fail as an overrun.
    void headerRepeatingAnIdStartsOver()
    {
        Fixture f;
        const QUuid id = QUuid::createUuid();
        f.header(QStringLiteral("a.pdf"), 6, id);
        f.send(Kind::chunk, "1234");
        const QString first = f.inbox.partialFile();
        QCOMPARE(QFileInfo(first).size(), 4);

        // A new file under a new name of its own: the peer's id names nothing on the disk.
        f.header(QStringLiteral("a.pdf"), 6, id);
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(f.inbox.partialFile() != first);
        QCOMPARE(QFileInfo(f.inbox.partialFile()).size(), 0);
        f.send(Kind::chunk, "abcdef");
        QCOMPARE(f.progress(), 1.0);
        f.send(Kind::end);
        QCOMPARE(f.acks, (QList<Ack>{Ack{id, true, QStringLiteral("a.pdf")}}));
        QCOMPARE(readFile(documentPath(QStringLiteral("a.pdf"))), QByteArray("abcdef"));
    }

    // A chunk counts when it was written whole. With room for 4, a chunk of 6 leaves 0.0; chunks
    // of 2, 4 and 2 stop at 2/6, since after the failed 4 the last 2 are dropped as well. The
    // overrun row counts both chunks, (8 + 4) / 8 = 1.5.
    void failingChunkWrite_data()
    {
        QTest::addColumn<int>("room"); // bytes the file may grow to
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("chunks");
        QTest::addColumn<double>("progress");
        QTest::newRow("disk full at the first chunk") << 4 << qint64(6) << QList<int>{6} << 0.0;
        QTest::newRow("later chunks dropped") << 4 << qint64(6) << QList<int>{2, 4, 2} << 2.0 / 6;
        // The count goes past the announced size, and nothing is written past it.
        QTest::newRow("overrun after a write that filled the disk") << 8 << qint64(8) << QList<int>{8, 4} << 1.5;
    }

    void failingChunkWrite()
    {
        QFETCH(int, room);
        QFETCH(qint64, size);
        QFETCH(QList<int>, chunks);
        QFETCH(double, progress);

        Fixture f;
        const Header h = f.header(QStringLiteral("a.pdf"), size);
        const QString partial = f.inbox.partialFile();
        {
            // The limit covers every file the process writes, the log included. It is lifted
            // before the end frame, whose log line is checked below.
            const FileSizeLimit limit{rlim_t(room)};
            for (int length : chunks)
                f.send(Kind::chunk, QByteArray(length, 'x'));
        }
        // Has to be read before the end frame, which sets progress to 1.0 even for a failed
        // transfer.
        QCOMPARE(f.progress(), progress);
        f.send(Kind::end);

        QCOMPARE(f.acks, (QList<Ack>{Ack{h.id, false, QStringLiteral("a.pdf")}}));
        QCOMPARE(f.inbox.current()->done, std::optional<bool>(false));
        QCOMPARE(f.inbox.current()->savedWhereText(), QString());
        QCOMPARE(f.inbox.lastSaved(), std::nullopt);
        QVERIFY(!QFileInfo::exists(documentPath(QStringLiteral("a.pdf"))));
        QVERIFY(!QFileInfo::exists(partial));
        QVERIFY(logged(QStringLiteral("[Portal] guardado del Mac: falló completo: false")));
    }

    void publication()
    {
        Fixture f;
        QSignalSpy current(&f.inbox, &PortalInbox::currentChanged);
        QSignalSpy lastSaved(&f.inbox, &PortalInbox::lastSavedChanged);
        const QUuid id = QUuid::createUuid();

        f.header(QStringLiteral("a.pdf"), 2, id);
        f.header(QStringLiteral("a.pdf"), 2, id); // an equal arrival is not published again
        QCOMPARE(current.size(), 1);
        QCOMPARE(f.inbox.property("current").value<Arrival>().name, QStringLiteral("a.pdf"));
        f.send(Kind::chunk, "1");
        f.send(Kind::chunk, "2");
        QCOMPARE(current.size(), 3);
        // Progress already stood at 1.0 after both bytes, yet the end publishes it once more, so
        // the count rises by three, from 3 to 6.
        f.send(Kind::end); // progress, done and place: one each
        QCOMPARE(current.size(), 6);
        QCOMPARE(lastSaved.size(), 1);
        QCOMPARE(f.inbox.property("lastSaved").value<SavedFile>().placeText(), QStringLiteral("Archivos"));
        f.clock.advance(2.5);
        QCOMPARE(current.size(), 7);
        // An empty optional reads as a null QVariant through the property.
        QVERIFY(f.inbox.property("current").isNull());

        // The same file again: lastSaved is assigned an equal value and still published.
        f.header(QStringLiteral("a.pdf"), 2, id);
        f.send(Kind::chunk, "12");
        f.send(Kind::end);
        // Five more than the 7 before: one for the header, one for the single chunk and three for
        // the end.
        QCOMPARE(current.size(), 12);
        QCOMPARE(lastSaved.size(), 2);
        QCOMPARE(f.inbox.lastSaved()->name, QStringLiteral("a.pdf"));
    }

    // The bytes go where the file will be kept, under a hidden private name, and keeping it is a
    // rename: nothing is written twice and nothing is left behind.
    void keptWhereItArrived_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("libraryStages");
        QTest::addColumn<QString>("place");
        QTest::newRow("picture, into the library's folder") << QStringLiteral("foto.jpg") << true << QStringLiteral("Fotos");
        QTest::newRow("picture, library without a folder yet") << QStringLiteral("foto.jpg") << false << QStringLiteral("Fotos");
        QTest::newRow("document") << QStringLiteral("informe.pdf") << true << QStringLiteral("Archivos");
    }

    void keptWhereItArrived()
    {
        QFETCH(QString, name);
        QFETCH(bool, libraryStages);
        QFETCH(QString, place);
        // Fixes the mask so that the mode of the kept document does not depend on the caller's
        // environment: 0666 without 022 is 0644. The mask is process-wide and is put back right
        // after the end frame.
        const mode_t previousMask = ::umask(022);
        // Declared before the Fixture so that the folder outlives the inbox that stages files in
        // it.
        QTemporaryDir library;
        Fixture f;
        if (libraryStages)
            f.photos.setStagingDirectory(library.path());

        const Header h = f.header(name, 6);
        const QString partial = f.inbox.partialFile();
        // A picture arrives in the library's folder if there is one. Without it the picture
        // arrives in the documents folder, as documents do, even though it still ends up in the
        // library.
        const QString expectedFolder = place == QStringLiteral("Fotos") && libraryStages ? library.path()
                                                                                         : portal::Paths::documentsDirectory();
        QCOMPARE(QFileInfo(partial).absolutePath(), QFileInfo(expectedFolder).absoluteFilePath());
        QVERIFY(QFileInfo(partial).fileName().startsWith(PortalInbox::partialPrefix()));
        QVERIFY(QFileInfo(partial).isHidden());
        QCOMPARE(mode(partial), mode_t(0600));
        // Taken while the bytes are still arriving. Finding the same inode under the final name
        // later proves a rename rather than a copy.
        const ino_t arriving = inode(partial);
        QVERIFY(arriving != 0);

        f.send(Kind::chunk, "abcdef");
        f.send(Kind::end);
        ::umask(previousMask);

        QCOMPARE(f.acks, (QList<Ack>{Ack{h.id, true, name}}));
        QCOMPARE(f.inbox.current()->savedWhereText(), place);
        QVERIFY(!QFileInfo::exists(partial));
        if (place == QStringLiteral("Archivos")) {
            QCOMPARE(inode(documentPath(name)), arriving);
            QCOMPARE(mode(documentPath(name)), mode_t(0644)); // no longer private once kept
            QCOMPARE(readFile(documentPath(name)), QByteArray("abcdef"));
        } else {
            const auto &item = f.photos.items().constLast();
            // The library is asked to take over the partial file itself under the announced name,
            // so the picture is not copied on the inbox's side either.
            QVERIFY(item.request.shouldMoveFile);
            QCOMPARE(item.request.filePath, partial);
            QCOMPARE(item.request.originalFilename, name);
            QCOMPARE(item.data, QByteArray("abcdef"));
        }
        QCOMPARE(QDir(library.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(portal::TransferFolder::path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A library that refuses leaves the file to the documents folder; a failed transfer leaves
    // nothing in either place.
    void refusedOrFailedLeaveNoPartialFile()
    {
        QTemporaryDir library;
        {
            Fixture f;
            f.photos.setStagingDirectory(library.path());
            f.photos.setStatus(PhotoStore::Status::denied);
            const Header h = f.header(QStringLiteral("foto.jpg"), 3);
            f.send(Kind::chunk, "abc");
            f.send(Kind::end);
            // The ack says true because the file was kept, even though the library refused it and
            // the documents folder took it instead.
            QCOMPARE(f.acks, (QList<Ack>{Ack{h.id, true, QStringLiteral("foto.jpg")}}));
            QCOMPARE(readFile(documentPath(QStringLiteral("foto.jpg"))), QByteArray("abc"));
        }
        {
            Fixture f;
            f.photos.setStagingDirectory(library.path());
            const Header h = f.header(QStringLiteral("otra.jpg"), 4);
            f.send(Kind::chunk, "abc");
            f.send(Kind::end);
            QCOMPARE(f.acks, (QList<Ack>{Ack{h.id, false, QStringLiteral("otra.jpg")}}));
            f.header(QStringLiteral("tercera.jpg"), 4);
            f.send(Kind::chunk, "ab");
            // No end will follow with 2 of 4 bytes received, so the lost link itself has to remove
            // the partial file.
            f.inbox.linkLost();
        }
        QCOMPARE(QDir(library.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QStringList documents = QDir(portal::Paths::documentsDirectory()).entryList(QDir::Files | QDir::Hidden);
        // The log is kept in the documents folder too and is not a leftover of a transfer.
        documents.removeAll(QStringLiteral("portal.log"));
        QCOMPARE(documents, QStringList{QStringLiteral("foto.jpg")});
    }

    // Partial files a crash left next to the library's and the documents' files go when an inbox
    // starts, once they are an hour old; other hidden files there are not ours to remove.
    void stalePartialFilesRemovedOnCreation()
    {
        QTemporaryDir library;
        const QDateTime old = QDateTime::currentDateTime().addSecs(-2 * 3600);
        QStringList removed, kept;
        for (const QString &folder : {library.path(), portal::Paths::documentsDirectory()}) {
            const QString id = PortalProtocol::uuidText(QUuid::createUuid());
            // The files to keep each miss one condition for removal: the fresh one has the right
            // prefix but a current time, and .hidden-notes is old enough but has a foreign name.
            removed << QDir(folder).filePath(PortalInbox::partialPrefix() + id + QStringLiteral(".jpg"))
                    << QDir(folder).filePath(portal::files::PartialFile::defaultPrefix() + id); // a copy's
            kept << QDir(folder).filePath(PortalInbox::partialPrefix() + id + QStringLiteral("-fresh.jpg"))
                 << QDir(folder).filePath(QStringLiteral(".hidden-notes"));
        }
        for (const QString &path : removed + kept) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("left over");
            // Flushed before the time is set, since buffered bytes written afterwards would make
            // the file look fresh again.
            QVERIFY(file.flush());
            if (removed.contains(path) || path.endsWith(QStringLiteral(".hidden-notes")))
                QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }

        // Built by hand instead of with a Fixture, because the staging directory must be known
        // before the inbox is constructed: the cleanup is expected to be over when the constructor
        // returns.
        portal::VirtualScheduler clock;
        FakePhotoStore photos;
        photos.setStagingDirectory(library.path());
        PortalInbox inbox{clock, photos};
        for (const QString &path : removed)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : kept)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }

    void staleTransferFilesRemovedOnCreation()
    {
        const QString folder = portal::TransferFolder::path();
        // Opens the folder to others on purpose. The path() call that follows has to close it
        // again, which the permission check then confirms.
        QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(!portal::TransferFolder::path().isEmpty());
        QCOMPARE(QFile::permissions(folder) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());

        // Files in the transfer folder carry a bare id without a prefix, so here age alone
        // separates the two: two hours old against just written.
        const QString stale = QDir(folder).filePath(PortalProtocol::uuidText(QUuid::createUuid()));
        const QString fresh = QDir(folder).filePath(PortalProtocol::uuidText(QUuid::createUuid()));
        for (const QString &path : {stale, fresh}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("left over");
            QVERIFY(file.flush());
            if (path == stale)
                QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-2 * 3600), QFileDevice::FileModificationTime));
        }

        Fixture f;
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(fresh));
        // Removed by hand because init() empties just the documents folder, while
        // keptWhereItArrived() expects to find no files in this one.
        QFile::remove(fresh);
    }
};

PORTAL_TEST_MAIN(TestInbox)
#include "tst_inbox.moc"
