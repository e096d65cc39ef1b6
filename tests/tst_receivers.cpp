// SPDX-License-Identifier: GPL-3.0-or-later
// Both receiving ends, the application's inbox and the companion's session, assemble transfers
// through the one shared assembler: the same table runs against each. And where the application
// keeps a received file by its extension, and that the list of that place then shows it.
#include "DocumentList.h"
#include "PhotoStore.h"
#include "ReceiverRigs.h"
#include "TestMain.h"
#include "TransferFolder.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using PortalProtocol::Ack;
using PortalProtocol::Kind;
using portal::files::io::Synced;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file in the folders, hidden ones too, by name.
QStringList filesIn(const QStringList &folders)
{
    QStringList names;
    for (const QString &folder : folders)
        names += QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    names.removeAll(QStringLiteral("portal.log")); // the application's log, in its documents folder
    return names;
}

// Restores the process's write and sync hooks when it goes.
struct HooksInstalled {
    explicit HooksInstalled(portal::files::io::Hooks hooks) : previous(portal::files::io::setHooks(std::move(hooks))) {}
    ~HooksInstalled() { portal::files::io::setHooks(previous); }
    portal::files::io::Hooks previous;
};

} // namespace

class TestReceivers : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    QString staging() const { return m_temp.filePath(QStringLiteral("staging")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }
    void init()
    {
        for (const QString &folder : {portal::Paths::documentsDirectory(), staging(), portal::TransferFolder::path()}) {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
        }
    }

    void assembling_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("chunks");
        QTest::addColumn<bool>("cut");           // the link goes before the end frame
        QTest::addColumn<int>("writeAtMost");    // bytes one write call takes; 0: all
        QTest::addColumn<int>("transfers");      // sent this many times under the same id
        QTest::addColumn<bool>("kept");
        for (const char *receiver : {"app", "companion"}) {
            const QString prefix = QString::fromLatin1(receiver) == QStringLiteral("app") ? QStringLiteral(".tarvok-incoming-")
                                                                                      : QStringLiteral(".tarvok-companion-");
            const auto row = [receiver](const char *what) -> QTestData & { return QTest::addRow("%s: %s", receiver, what) << QString::fromLatin1(receiver); };
            row("whole") << QStringLiteral("informe.pdf") << qint64(10) << QList<int>{4, 6} << false << 0 << 1 << true;
            // The fault: the application wrote on to the end frame, so one transfer could fill the disk.
            row("more bytes than announced stop at the announced size") << QStringLiteral("informe.pdf") << qint64(10)
                << QList<int>{6, 6, 6} << false << 0 << 1 << false;
            row("short writes are written again") << QStringLiteral("informe.pdf") << qint64(17) << QList<int>{10, 7}
                                                  << false << 3 << 1 << true;
            row("a cut leaves nothing") << QStringLiteral("informe.pdf") << qint64(10) << QList<int>{4} << true << 0 << 1 << false;
            // The fault: the application kept these hidden, so neither list ever showed them.
            row("a name beginning with a dot is kept visible") << QStringLiteral(".oculto.pdf") << qint64(3) << QList<int>{3}
                                                               << false << 0 << 1 << true;
            row("a name beginning with the partial prefix is kept visible") << prefix + QStringLiteral("x.pdf") << qint64(3)
                << QList<int>{3} << false << 0 << 1 << true;
            // The fault: the partial file was named by the peer's id and whatever had that name was removed.
            row("a reused transfer id removes nothing") << QStringLiteral("informe.pdf") << qint64(4) << QList<int>{4}
                                                        << false << 0 << 2 << true;
        }
    }
    void assembling()
    {
        QFETCH(QString, receiver);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QList<int>, chunks);
        QFETCH(bool, cut);
        QFETCH(int, writeAtMost);
        QFETCH(int, transfers);
        QFETCH(bool, kept);

        auto rig = portal::test::makeReceiver(receiver, staging());
        const QString folder = rig->keptFolder();
        QStringList places{folder, staging(), portal::TransferFolder::path()};
        places.removeDuplicates();
        const QUuid id = QUuid::createUuid();
        // Files named as partial files of this id were once named; none may be touched.
        const QString idText = PortalProtocol::uuidText(id);
        const QStringList planted{rig->partialPrefix() + idText, rig->partialPrefix() + idText + QStringLiteral(".pdf"),
                                  QStringLiteral(".partial-") + idText};
        for (const QString &p : planted) {
            QFile file(QDir(folder).filePath(p));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("planted");
        }

        portal::files::io::Hooks hooks;
        int writes = 0;
        if (writeAtMost > 0) {
            hooks.write = [&](int fd, const char *data, qint64 length) {
                ++writes;
                return qint64(::write(fd, data, size_t(std::min<qint64>(length, writeAtMost))));
            };
        }
        const HooksInstalled installed(hooks);

        QByteArray content;
        for (int t = 0; t < transfers; ++t) {
            rig->header(name, size, id);
            content.clear();
            for (const int length : chunks) {
                const QByteArray chunk(length, char('a' + content.size() % 26));
                rig->send(Kind::chunk, chunk);
                content += chunk;
            }
            if (content.size() > size) {
                // Written no further than announced: nothing of it is left on the disk.
                QStringList partials = filesIn(places);
                for (const QString &p : planted)
                    partials.removeOne(p);
                QCOMPARE(partials, QStringList());
            }
            if (cut)
                rig->cut();
            else
                rig->send(Kind::end);
        }

        QStringList expected;
        const QString keptName = portal::files::safeName(name, rig->names());
        QVERIFY2(!keptName.startsWith(QLatin1Char('.')), qPrintable(keptName));
        if (kept) {
            for (int t = 1; t <= transfers; ++t)
                expected.append(portal::files::numberedName(keptName, t));
        }
        QList<Ack> acks;
        if (!cut) {
            for (int t = 0; t < transfers; ++t)
                acks.append(Ack{id, kept, receiver == QStringLiteral("app") ? std::optional<QString>(name)
                                                                            : kept ? std::optional<QString>(expected.at(t)) : std::nullopt});
        }
        QCOMPARE(rig->acks(), acks);
        expected.sort();
        QStringList left = filesIn(places);
        for (const QString &p : planted) {
            QCOMPARE(readFile(QDir(folder).filePath(p)), QByteArray("planted"));
            left.removeOne(p);
        }
        QCOMPARE(left, expected);
        for (const QString &file : expected)
            QCOMPARE(readFile(QDir(folder).filePath(file)), content);
        if (writeAtMost > 0)
            QVERIFY(writes >= int(size / writeAtMost));
    }

    // Every header whose id can be read is answered, so a sender never waits for its time-out,
    // and the link goes on with the next transfer.
    void everyReadableHeaderIsAnswered_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("headerJson"); // %1: the id
        QTest::addColumn<QString>("name");       // what a usable header names
        QTest::addColumn<bool>("ok");
        QString longName;
        for (int i = 0; i < 5000; ++i)
            longName += i % 2 ? QStringLiteral("\U0001F600") : QStringLiteral("ñ");
        longName += QStringLiteral(".pdf");
        for (const char *receiver : {"app", "companion"}) {
            const auto row = [receiver](const char *what) -> QTestData & { return QTest::addRow("%s: %s", receiver, what) << QString::fromLatin1(receiver); };
            // The fault: names past 1024 units made the header unreadable and nothing was answered.
            row("a 5,000-character name is kept shortened") << QString() << longName << true;
            row("size as text") << QStringLiteral("{\"id\":\"%1\",\"name\":\"a.pdf\",\"size\":\"3\",\"aspect\":1}") << QString() << false;
            row("no aspect") << QStringLiteral("{\"id\":\"%1\",\"name\":\"a.pdf\",\"size\":3}") << QString() << false;
            row("name as a number") << QStringLiteral("{\"id\":\"%1\",\"name\":7,\"size\":3,\"aspect\":1}") << QString() << false;
            row("negative size") << QString() << QStringLiteral("a.pdf") << false;
        }
    }
    void everyReadableHeaderIsAnswered()
    {
        QFETCH(QString, receiver);
        QFETCH(QString, headerJson);
        QFETCH(QString, name);
        QFETCH(bool, ok);
        auto rig = portal::test::makeReceiver(receiver, staging());
        const QUuid id = QUuid::createUuid();
        if (headerJson.isEmpty())
            rig->header(name, ok ? 3 : -3, id);
        else
            rig->send(Kind::header, headerJson.arg(PortalProtocol::uuidText(id)).toUtf8());
        rig->send(Kind::chunk, "abc");
        rig->send(Kind::end);
        const QUuid next = rig->header(QStringLiteral("siguiente.pdf"), 2).id;
        rig->send(Kind::chunk, "de");
        rig->send(Kind::end);

        const QList<Ack> acks = rig->acks();
        QCOMPARE(acks.size(), 2);
        QCOMPARE(acks.at(0).id, id);
        QCOMPARE(acks.at(0).ok, ok);
        QCOMPARE(acks.at(1).id, next);
        QVERIFY(acks.at(1).ok);
        QStringList expected{QStringLiteral("siguiente.pdf")};
        if (ok) {
            const QString kept = portal::files::safeName(name, rig->names());
            QVERIFY(QFile::encodeName(kept).size() <= 200);
            QCOMPARE(readFile(QDir(rig->keptFolder()).filePath(kept)), QByteArray("abc"));
            expected.append(kept);
        }
        expected.sort();
        QStringList places{rig->keptFolder(), staging(), portal::TransferFolder::path()};
        places.removeDuplicates();
        QStringList left = filesIn(places);
        left.sort();
        QCOMPARE(left, expected);
    }

    // A file is reported kept only once its bytes and its name are on the disk: both syncs have
    // returned before the acknowledgement leaves.
    void durableBeforeAcknowledged_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::newRow("app") << QStringLiteral("app");
        QTest::newRow("companion") << QStringLiteral("companion");
    }
    void durableBeforeAcknowledged()
    {
        QFETCH(QString, receiver);
        auto rig = portal::test::makeReceiver(receiver, staging());
        struct Event {
            Synced what;
            QString path;
            qsizetype acksBefore;
        };
        QList<Event> events;
        portal::files::io::Hooks hooks;
        hooks.synced = [&](Synced what, const QString &path) { events.append({what, path, rig->acks().size()}); };
        const HooksInstalled installed(hooks);

        rig->header(QStringLiteral("informe.pdf"), 5);
        rig->send(Kind::chunk, "12345");
        QVERIFY(events.isEmpty());
        rig->send(Kind::end);
        QCOMPARE(rig->acks().size(), 1);
        QVERIFY(rig->acks().constFirst().ok);

        const QString folder = QFileInfo(rig->keptFolder()).canonicalFilePath();
        qsizetype data = -1, entry = -1;
        for (qsizetype i = 0; i < events.size(); ++i) {
            if (events.at(i).what == Synced::fileData && data < 0)
                data = i;
            if (events.at(i).what == Synced::folder && QFileInfo(events.at(i).path).canonicalFilePath() == folder)
                entry = i;
        }
        QVERIFY2(data >= 0 && entry > data, qPrintable(QStringLiteral("data %1, folder %2").arg(data).arg(entry)));
        for (const Event &event : std::as_const(events))
            QCOMPARE(event.acksBefore, qsizetype(0));
    }

    // A peer that announced a file, sent part of it and went silent held the partial file and
    // its room for as long as it kept the link open. A minute without a chunk ends it as a
    // failure; a chunk in time keeps it going, and a finished transfer is not ended later.
    void silentTransferEnds_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::newRow("app") << QStringLiteral("app");
        QTest::newRow("companion") << QStringLiteral("companion");
    }
    void silentTransferEnds()
    {
        QFETCH(QString, receiver);
        const bool app = receiver == QStringLiteral("app");
        portal::VirtualScheduler companionClock; // the companion's sessions use the process's scheduler
        portal::Scheduler::setInstance(&companionClock);
        const auto restore = qScopeGuard([] { portal::Scheduler::setInstance(nullptr); });
        auto rig = portal::test::makeReceiver(receiver, staging());
        portal::VirtualScheduler &clock = app ? static_cast<portal::test::AppReceiver &>(*rig).clock : companionClock;
        std::optional<QSignalSpy> failed;
        if (!app)
            failed.emplace(static_cast<portal::test::CompanionReceiver &>(*rig).companion.get(), &Companion::incomingFailed);
        const QStringList places{staging(), portal::Paths::documentsDirectory(), portal::TransferFolder::path()};
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(staging()).constData(), &info), 0);
        const auto held = [device = quint64(info.st_dev)] { return portal::transfer::SpaceReservation::heldOn(device); };

        constexpr qint64 size = 1 << 20;
        const PortalProtocol::Header header = rig->header(QStringLiteral("grande.jpg"), size);
        rig->send(Kind::chunk, QByteArray(1000, 'a'));
        clock.advance(59);
        rig->send(Kind::chunk, QByteArray(1000, 'b'));
        clock.advance(59);
        QCOMPARE(filesIn(places).size(), 1);
        QCOMPARE(held(), size - 2000);
        QCOMPARE(rig->acks().size(), 0);

        clock.advance(2);
        QTRY_COMPARE(rig->acks().size(), 1);
        QCOMPARE(rig->acks().constFirst(),
                 (Ack{header.id, false, app ? std::optional<QString>(header.name) : std::nullopt}));
        QCOMPARE(filesIn(places), QStringList());
        QCOMPARE(held(), qint64(0));
        // Seen failed the way any other failed arrival is.
        if (app)
            QCOMPARE(static_cast<portal::test::AppReceiver &>(*rig).inbox->current()->done, std::optional<bool>(false));
        else
            QCOMPARE(failed->size(), 1);

        // What the peer sends of it later is dropped; the link stays and the next file arrives.
        rig->send(Kind::chunk, QByteArray(1000, 'c'));
        rig->send(Kind::end);
        QCOMPARE(rig->acks().size(), 1);
        rig->header(QStringLiteral("pequeña.pdf"), 3);
        rig->send(Kind::chunk, "abc");
        rig->send(Kind::end);
        QTRY_COMPARE(rig->acks().size(), 2);
        QVERIFY(rig->acks().constLast().ok);
        clock.advance(2 * portal::transfer::IncomingTransfer::stallSeconds);
        QCoreApplication::processEvents();
        QCOMPARE(rig->acks().size(), 2);
        QCOMPARE(filesIn(places), QStringList{QStringLiteral("pequeña.pdf")});
        if (!app)
            QCOMPARE(failed->size(), 1);
    }

    // One table decides where a received file goes and what the library or the documents list
    // shows: whatever is said to be saved in Fotos is listed there.
    void keptWhereListed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("place");
        // The fault: raw pictures went to the library, which never listed them; .ogv the other way.
        QTest::newRow("camera raw") << QStringLiteral("cámara.dng") << QStringLiteral("Fotos");
        QTest::newRow("heic") << QStringLiteral("foto.heic") << QStringLiteral("Fotos");
        QTest::newRow("mp4") << QStringLiteral("video.mp4") << QStringLiteral("Fotos");
        QTest::newRow("ogv") << QStringLiteral("video.ogv") << QStringLiteral("Fotos");
        QTest::newRow("pdf") << QStringLiteral("informe.pdf") << QStringLiteral("Archivos");
        QTest::newRow("no extension") << QStringLiteral("LEEME") << QStringLiteral("Archivos");
    }
    void keptWhereListed()
    {
        QFETCH(QString, name);
        QFETCH(QString, place);
        portal::VirtualScheduler clock;
        portal::FolderPhotoStore library(m_temp.filePath(QStringLiteral("Pictures")), m_temp.filePath(QStringLiteral("photos.ini")),
                                         m_temp.filePath(QStringLiteral("index")));
        QCOMPARE(QCoro::waitFor(library.requestAuthorization()), portal::PhotoStore::Status::authorized);
        QList<Ack> acks;
        {
            PortalInbox inbox(clock, library);
            const auto reply = [&](const Ack &ack) { acks.append(ack); };
            const PortalProtocol::Header header{QUuid::createUuid(), name, 4, 1.0};
            inbox.handle(Kind::header, *header.encode(), reply);
            inbox.handle(Kind::chunk, "1234", reply);
            inbox.handle(Kind::end, {}, reply);
            QTRY_COMPARE(acks.size(), 1);
            QVERIFY(acks.constFirst().ok);
            QCOMPARE(inbox.current()->savedWhereText(), place);
        }
        QStringList listed;
        const QList<portal::PhotoStore::Asset> assets = QCoro::waitFor(library.fetchAssets());
        for (const auto &asset : assets)
            listed.append(QFileInfo(library.localFile(asset.localIdentifier)).fileName());
        portal::DocumentList documents;
        QCoro::waitFor(documents.loadDocs());
        for (const PortalItem &doc : documents.docs())
            listed.append(doc.fileURL.fileName());
        listed.removeAll(QStringLiteral("portal.log"));
        QCOMPARE(listed, QStringList{name});
        QDir(m_temp.filePath(QStringLiteral("Pictures"))).removeRecursively();
        QFile::remove(m_temp.filePath(QStringLiteral("index")));
    }
};

PORTAL_GUI_TEST_MAIN(TestReceivers)
#include "tst_receivers.moc"
