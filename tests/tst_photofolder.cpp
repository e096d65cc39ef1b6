// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The folder-backed photo library with real pictures and videos: what the listing reads from them,
// the index that spares a relaunch from reading them again, files it cannot use, change notices,
// and the pictures and originals read for the grid and for sending.
#include "HeifFixtures.h"
#include "Originals.h"
#include "PhotoFixtures.h"
#include "PhotoLibrary.h"
#include "PhotoStore.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using portal::FolderPhotoStore;
using portal::PhotoStore;
using MediaType = PhotoStore::MediaType;

// QFETCH and addColumn carry the media type through QVariant, which needs the type known to Qt's
// meta-type system. The macro has to stand at global scope, ahead of the first use in
// metadata_data().
Q_DECLARE_METATYPE(PhotoStore::MediaType)

namespace {

// An upper limit, not a delay: the QTRY macros return as soon as their condition holds, so a
// passing run does not wait this long.
constexpr int slowMs = 20000; // the sanitizer build decodes slowly

// The real manager, counting its requests and answers so a test can wait until every one came.
class CountingImages final : public portal::PhotoImageManager {
public:
    using portal::PhotoImageManager::PhotoImageManager;

    // The request is counted before it is passed on, so answered cannot overtake asked even if an
    // answer came within the call. The wrapped handler captures this, so the manager must outlive
    // its pending answers.
    void requestImage(const PortalAsset &asset, QSize target, ContentMode contentMode, Options options,
                      Handler handler) override
    {
        ++asked;
        portal::PhotoImageManager::requestImage(asset, target, contentMode, options, [this, handler](QImage image) {
            // A null image counts as an answer too, which lets badFiles() wait for the picture
            // that cannot be decoded.
            ++answered;
            handler(std::move(image));
        });
    }

    // Both counts start at 0 and so are equal before any request; a test compares them only after
    // it has called loadThumb().
    int asked = 0;
    int answered = 0;
};

// A file that cannot be opened gives the same empty array as an empty file, so callers compare the
// result with content known not to be empty, or check first that the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lossy compression and scaling shift colours, so each channel may be off by up to 50: a red of
// 205 against 255 passes, 204 does not. Alpha is not compared.
bool closeTo(const QColor &actual, const QColor &expected)
{
    return std::abs(actual.red() - expected.red()) <= 50 && std::abs(actual.green() - expected.green()) <= 50
        && std::abs(actual.blue() - expected.blue()) <= 50;
}

// Takes a position from 0 to 1 on each axis. Scaling by width - 1 makes 1.0 the last pixel rather
// than one past it: on a 60-pixel side, 0.15 gives 8 and 0.85 gives 50.
QColor at(const QImage &image, QPointF relative)
{
    return image.pixelColor(int(relative.x() * (image.width() - 1)), int(relative.y() * (image.height() - 1)));
}

// Differs from the dates the fixtures carry inside (2020 and later), so an asset dated 2019 can
// only have taken its date from the file itself.
const QDateTime fileTime(QDate(2019, 5, 4), QTime(3, 2, 1));

} // namespace

// Each case writes files below root(), opens a store on them with openStore(), and asks the store
// directly or through a PhotoLibrary. The library uses the store and image manager by reference,
// so it is declared after them and destroyed before them.
class TestPhotoFolder : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    // Lies inside m_work and is declared after it, so it is destroyed first. init() replaces it
    // for each case.
    std::unique_ptr<QTemporaryDir> m_dir;

    // The temporary directory the code under test sees, so what it leaves there shows.
    QString temporary() const { return m_work.filePath(QStringLiteral("tmp")); }

    // One level below m_dir, so the settings file and the index sit beside the scanned tree and
    // not in it.
    QString root() const { return m_dir->filePath(QStringLiteral("Pictures")); }
    // Nothing here creates the cache folder; when index() finds this file, the store has made the
    // folder as well.
    QString indexFile() const { return m_dir->filePath(QStringLiteral("cache/index.bin")); }
    QString inRoot(const QString &name) const { return QDir(root()).filePath(name); }

    // A store over this test's folder, as a relaunch would make it, with access granted.
    std::unique_ptr<FolderPhotoStore> openStore()
    {
        // All three paths stay the same within a case, so a second call finds the settings and
        // index the first store left.
        auto store = std::make_unique<FolderPhotoStore>(root(), m_dir->filePath(QStringLiteral("photos.ini")), indexFile());
        // A refusal is reported as a null pointer because QVERIFY returns without a value and
        // cannot be used in a function that returns one. Callers check the pointer with QVERIFY
        // instead.
        if (QCoro::waitFor(store->requestAuthorization()) != PhotoStore::Status::authorized)
            return nullptr;
        return store;
    }

    // Runs an event loop until the listing is finished, so the tests can use the result in the
    // next statement.
    QList<PhotoStore::Asset> list(PhotoStore &store) { return QCoro::waitFor(store.fetchAssets()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(QDir().mkpath(temporary()));
        // QDir::tempPath() follows TMPDIR on Unix, so this has to be set before any store or
        // library is made. The folders of the cases get explicit paths under m_work and so do not
        // show up in temporary(), which originals() expects to find empty.
        qputenv("TMPDIR", QFile::encodeName(temporary()));
        // Expected sizes below are in pixels of a scale-1 screen, as the offscreen platform has.
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
    }

    // Qt Test calls this before each test function and again for each data row, so no row sees the
    // files, settings or index of another.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>(m_work.filePath(QStringLiteral("case-XXXXXX")));
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(root()));
    }

    // Sizes are those of the picture as shown: a quarter turn swaps 64x48 to 48x64. Dates are
    // compared as moments in time, so 10:20:30 at -05:00 equals 15:20:30 UTC whatever zone the
    // store reports it in.
    void metadata_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<MediaType>("type");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QDateTime>("created");
        QTest::addColumn<double>("duration");
        // Built without a zone, so it is local time, which is how an EXIF date with no offset is
        // expected to be read.
        const QDateTime taken(QDate(2021, 6, 1), QTime(10, 20, 30));
        const QString stamp = QStringLiteral("2021:06:01 10:20:30");
        QTest::newRow("EXIF date") << QStringLiteral("a.jpg") << fixtures::jpeg(64, 48, {stamp, {}, 0})
                                   << MediaType::image << QSize(64, 48) << taken << 0.0;
        QTest::newRow("EXIF date with its zone")
            << QStringLiteral("a.jpg") << fixtures::jpeg(64, 48, {stamp, QStringLiteral("-05:00"), 0}) << MediaType::image
            << QSize(64, 48) << QDateTime(taken.date(), taken.time(), QTimeZone(-5 * 3600)) << 0.0;
        QTest::newRow("quarter-turn orientation") << QStringLiteral("IMG_0001.JPG") << fixtures::jpeg(64, 48, {stamp, {}, 6})
                                                  << MediaType::image << QSize(48, 64) << taken << 0.0;
        QTest::newRow("no EXIF: the file's time") << QStringLiteral("b.png") << fixtures::encode(fixtures::halves(30, 20), "png")
                                                  << MediaType::image << QSize(30, 20) << fileTime << 0.0;
        // A date is present but is no valid date, so it must count as missing and give way to the
        // file's time.
        QTest::newRow("camera clock never set")
            << QStringLiteral("c.jpg") << fixtures::jpeg(64, 48, {QStringLiteral("0000:00:00 00:00:00"), {}, 0})
            << MediaType::image << QSize(64, 48) << fileTime << 0.0;
        QTest::newRow("video with creation time")
            << QStringLiteral("clip.mp4") << fixtures::video(64, 48, "2020-02-03T04:05:06.000000Z") << MediaType::video
            << QSize(64, 48) << QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6), QTimeZone::utc()) << 1.0;
        QTest::newRow("video without: the file's time") << QStringLiteral("clip.MOV") << fixtures::video(64, 48)
                                                        << MediaType::video << QSize(64, 48) << fileTime << 1.0;
        QTest::newRow("turned video") << QStringLiteral("clip.m4v") << fixtures::video(64, 48, nullptr, 90)
                                      << MediaType::video << QSize(48, 64) << fileTime << 1.0;
        QTest::newRow("video turned the other way") << QStringLiteral("clip.mp4") << fixtures::video(64, 48, nullptr, 270)
                                                    << MediaType::video << QSize(48, 64) << fileTime << 1.0;
        // A half turn leaves width and height as they are; swapping them for any rotation at all
        // would fail here while passing the 90 and 270 rows.
        QTest::newRow("video upside down") << QStringLiteral("clip.mov") << fixtures::video(64, 48, nullptr, 180)
                                           << MediaType::video << QSize(64, 48) << fileTime << 1.0;
        // A phone's own picture: the date from the EXIF block inside the container, the size with
        // the container's rotation.
        fixtures::heif::Picture heic = fixtures::heif::picture(fixtures::halves(64, 48), 6);
        // The EXIF block repeats the orientation the container already has. Applying both would
        // turn the picture twice and give 64x48 again; the expected 48x64 allows for one turn.
        heic.exif = fixtures::exifBlock({stamp, QStringLiteral("+02:00"), 6});
        QTest::newRow("HEIC turned, with EXIF date") << QStringLiteral("IMG_0002.HEIC") << fixtures::heif::encode(heic)
                                                     << MediaType::image << QSize(48, 64)
                                                     << QDateTime(taken.date(), taken.time(), QTimeZone(2 * 3600)) << 0.0;
    }
    void metadata()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(MediaType, type);
        QFETCH(QSize, size);
        QFETCH(QDateTime, created);
        QFETCH(double, duration);
        // An empty array means the fixture could not be made. Stopping here keeps that apart from
        // a fault in the listing, which leaves out an empty video.
        QVERIFY(!content.isEmpty());
        QVERIFY(fixtures::writeFile(inRoot(name), content, fileTime));
        const auto store = openStore();
        QVERIFY(store);
        const QList<PhotoStore::Asset> assets = list(*store);
        QCOMPARE(assets.size(), 1);
        const PhotoStore::Asset &asset = assets.constFirst();
        QCOMPARE(asset.mediaType, type);
        QCOMPARE(QSize(asset.pixelWidth, asset.pixelHeight), size);
        // Must come before the next comparison, which dereferences the date.
        QVERIFY(asset.creationDate);
        QCOMPARE(*asset.creationDate, created);
        // A container's length need not come out at exactly one second, so 0.96 is accepted for
        // 1.0 and 0.94 is not.
        QVERIFY2(std::abs(asset.duration - duration) < 0.05, qPrintable(QString::number(asset.duration)));
        const QList<PhotoStore::Resource> resources = store->assetResources(asset.localIdentifier);
        QCOMPARE(resources.size(), 1);
        QCOMPARE(resources.constFirst().originalFilename, name);
        QCOMPARE(resources.constFirst().type,
                 type == MediaType::video ? PhotoStore::ResourceType::video : PhotoStore::ResourceType::photo);
    }

    // Newest first over the whole tree; what is hidden, linked or no picture is left out; a
    // relaunch gives the same identifiers.
    void listing()
    {
        // The three dates are a year apart and each file lies in a different folder, so the
        // expected order has to come from the dates across folders, not from walking one folder
        // after another.
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("nueva.jpg")),
                                    fixtures::jpeg(32, 24, {QStringLiteral("2023:01:01 12:00:00"), {}, 0})));
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("viaje/media.jpg")),
                                    fixtures::jpeg(32, 24, {QStringLiteral("2022:01:01 12:00:00"), {}, 0})));
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("Tarvok Portal/vieja.mp4")),
                                    fixtures::video(32, 24, "2021-01-01T12:00:00Z")));
        // A perfectly good picture, so the hidden files that carry it can be left out only for
        // their name or place, not for their content.
        const QByteArray other = fixtures::jpeg(32, 24);
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral(".oculta.jpg")), other));
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("Tarvok Portal/.partial-1234")), other));
        // The file's own name is not hidden, only its folder's: the scan must not go into hidden
        // folders.
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral(".cache/x.jpg")), other));
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("notas.txt")), "hola"));
        // Following either link would list a picture twice: nueva.jpg through the file link, and
        // viaje/media.jpg through the folder link.
        QVERIFY(QFile::link(inRoot(QStringLiteral("nueva.jpg")), inRoot(QStringLiteral("enlace.jpg"))));
        QVERIFY(QFile::link(inRoot(QStringLiteral("viaje")), inRoot(QStringLiteral("atajo"))));

        const auto store = openStore();
        QVERIFY(store);
        const QList<PhotoStore::Asset> assets = list(*store);
        QStringList names;
        for (const auto &asset : assets)
            names.append(QFileInfo(store->localFile(asset.localIdentifier)).fileName());
        // Also establishes that there are exactly three assets, which the indexing in the next
        // check relies on.
        QCOMPARE(names, (QStringList{QStringLiteral("nueva.jpg"), QStringLiteral("media.jpg"), QStringLiteral("vieja.mp4")}));
        QCOMPARE(QSet<QString>({assets[0].localIdentifier, assets[1].localIdentifier, assets[2].localIdentifier}).size(), 3);

        // The first store is still alive, and its list is compared whole: identifiers, order and
        // details must all come out the same.
        const auto relaunched = openStore();
        QCOMPARE(list(*relaunched), assets);
    }

    // A relaunch takes what it knows of a file from the index while the file's size and time stay;
    // a changed time, or an index it cannot use, has the file read again.
    void index_data()
    {
        QTest::addColumn<QString>("change");
        // The year the second store should report: 2020 if it took the date from the index, 2021
        // if it read the rewritten file.
        QTest::addColumn<int>("year");
        QTest::newRow("nothing changed") << QString() << 2020;
        QTest::newRow("the file's time changed") << QStringLiteral("touch") << 2021;
        QTest::newRow("index damaged") << QStringLiteral("damage") << 2021;
        QTest::newRow("index cut short in its last entry") << QStringLiteral("cut") << 2021;
        QTest::newRow("index removed") << QStringLiteral("remove") << 2021;
    }
    void index()
    {
        QFETCH(QString, change);
        QFETCH(int, year);
        const QString path = inRoot(QStringLiteral("a.jpg"));
        const QByteArray before = fixtures::jpeg(64, 48, {QStringLiteral("2020:01:01 00:00:00"), {}, 0});
        QVERIFY(fixtures::writeFile(path, before, fileTime));
        {
            // The block destroys the first store before the file is rewritten, so what the second
            // one knows can reach it only through the disk.
            const auto store = openStore();
            const auto assets = list(*store);
            QCOMPARE(assets.size(), 1);
            QCOMPARE(assets.constFirst().creationDate->date().year(), 2020);
        }
        // Without an index the file would be read again in any case, and the rows that expect 2021
        // would pass without testing anything.
        QVERIFY(QFileInfo::exists(indexFile()));

        // Same size and time, another date inside: only reading the file again can tell.
        const QByteArray after = fixtures::jpeg(64, 48, {QStringLiteral("2021:01:01 00:00:00"), {}, 0});
        // A different size would by itself make the index entry stale, and the unchanged row would
        // then see 2021 instead of 2020.
        QCOMPARE(after.size(), before.size());
        // One second later is the whole difference in the touch row; the other rows put the
        // original time back.
        QVERIFY(fixtures::writeFile(path, after, change == QStringLiteral("touch") ? fileTime.addSecs(1) : fileTime));
        if (change == QStringLiteral("damage"))
            QVERIFY(fixtures::writeFile(indexFile(), QByteArray(readAll(indexFile()).size() / 2, '\x7F')));
        if (change == QStringLiteral("remove"))
            QVERIFY(QFile::remove(indexFile()));
        // Dropping three bytes leaves the beginning of the index intact, so the damage shows only
        // on reaching the end of the last entry. With one picture in the folder, that is its
        // entry.
        if (change == QStringLiteral("cut"))
            QVERIFY(fixtures::writeFile(indexFile(), readAll(indexFile()).chopped(3)));

        const auto store = openStore();
        const auto assets = list(*store);
        QCOMPARE(assets.size(), 1);
        QCOMPARE(assets.constFirst().creationDate->date().year(), year);
    }

    // Files the library cannot use never stop the listing; a damaged picture is listed (its bytes
    // can still be sent) but its thumbnail never arrives; the others are skipped.
    void badFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("listed");
        QTest::newRow("corrupt picture") << QStringLiteral("roto.jpg") << QStringLiteral("corrupt") << true;
        QTest::newRow("zero-byte video") << QStringLiteral("vacio.mov") << QStringLiteral("empty") << false;
        QTest::newRow("unreadable picture") << QStringLiteral("privada.jpg") << QStringLiteral("unreadable") << false;
        QTest::newRow("FIFO named as a video") << QStringLiteral("tuberia.mp4") << QStringLiteral("fifo") << false;
        QTest::newRow("dangling link") << QStringLiteral("perdida.jpg") << QStringLiteral("link") << false;
    }
    void badFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, listed);
        const QString path = inRoot(name);
        // Opens the way a JPEG does but has filler where the picture should be. The same 4004
        // bytes are expected back from original() at the end.
        const QByteArray corrupt = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(4000, 'Z');
        if (kind == QStringLiteral("corrupt")) {
            QVERIFY(fixtures::writeFile(path, corrupt));
        } else if (kind == QStringLiteral("empty")) {
            QVERIFY(fixtures::writeFile(path, QByteArray()));
        } else if (kind == QStringLiteral("unreadable")) {
            if (::geteuid() == 0)
                QSKIP("root reads every file whatever its mode");
            QVERIFY(fixtures::writeFile(path, fixtures::jpeg(32, 24)));
            // Takes away all permissions. Deleting a file depends on its folder's permissions, so
            // the temporary directory can still be cleaned up.
            QVERIFY(QFile::setPermissions(path, {}));
        } else if (kind == QStringLiteral("fifo")) {
            // Opening a FIFO for reading normally blocks until something opens it for writing,
            // which nothing here does. The store has to tell it from a regular file without
            // waiting on it.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QVERIFY(QFile::link(inRoot(QStringLiteral("no-existe.jpg")), path));
        }
        // A good picture beside the bad file shows that the listing carried on: one asset when the
        // bad file is skipped, two when it is listed.
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("buena.jpg")), fixtures::jpeg(64, 48)));

        const auto store = openStore();
        CountingImages images(*store);
        PhotoLibrary library(*store, &images);
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), listed ? 2 : 1, slowMs);
        QString badId;
        for (const PortalAsset &asset : library.assets()) {
            library.loadThumb(asset, 40);
            if (store->localFile(asset.localIdentifier) == path)
                badId = asset.localIdentifier;
        }
        QCOMPARE(badId.isEmpty(), !listed);
        // Checking earlier could take a thumbnail that is merely late for one that never comes.
        // Once each request has its answer, the single thumbnail must be the good picture's.
        QTRY_COMPARE_WITH_TIMEOUT(images.answered, images.asked, slowMs);
        QCOMPARE(library.thumbs().size(), 1);
        QVERIFY(!library.thumbs().contains(badId));
        if (listed) {
            PortalAsset bad;
            for (const PortalAsset &asset : library.assets())
                if (asset.localIdentifier == badId)
                    bad = asset;
            // Sending needs the stored bytes and not a decoded picture, so the damaged file must
            // still be handed over unchanged.
            const auto original = QCoro::waitFor(library.original(bad));
            QVERIFY(original);
            QCOMPARE(original->data.readAll(), corrupt);
        }
    }

    void thumbnails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QPointF>("redAt");
        QTest::addColumn<QPointF>("blueAt");
        // The test picture is red in one half and blue in the other. Sampling at 0.15 and 0.85
        // stays clear of the border between them, where compression and scaling mix the colours.
        const QPointF left(0.15, 0.5), right(0.85, 0.5), top(0.5, 0.15), bottom(0.5, 0.85);
        // 400x200 scaled to a height of 60 is 120x60, with the colours meeting at column 60. The
        // square has to be cut from the middle: the leftmost 60 columns would be red at both
        // points.
        QTest::newRow("wide picture cut to the square") << QStringLiteral("a.jpg") << fixtures::jpeg(400, 200)
                                                        << QSize(60, 60) << left << right;
        QTest::newRow("turned by its orientation") << QStringLiteral("b.jpg") << fixtures::jpeg(400, 200, {{}, {}, 6})
                                                   << QSize(60, 60) << top << bottom;
        // The 60-pixel cell is larger than the picture, so the square takes the shorter side, 30,
        // and nothing is scaled up.
        QTest::newRow("smaller than the cell, never enlarged") << QStringLiteral("c.jpg") << fixtures::jpeg(40, 30)
                                                               << QSize(30, 30) << left << right;
        QTest::newRow("video") << QStringLiteral("d.mp4") << fixtures::video(320, 240) << QSize(60, 60) << left << right;
        QTest::newRow("turned video") << QStringLiteral("e.mp4") << fixtures::video(320, 240, nullptr, 90)
                                      << QSize(60, 60) << top << bottom;
        // Both quarter turns give the same size, so only the colours reveal the direction: red is
        // on top after 90 and at the bottom after 270.
        QTest::newRow("video turned the other way") << QStringLiteral("f.mp4") << fixtures::video(320, 240, nullptr, 270)
                                                    << QSize(60, 60) << bottom << top;
        QTest::newRow("turned HEIC") << QStringLiteral("g.heic") << fixtures::heif::encode(fixtures::heif::picture(fixtures::halves(400, 200), 6))
                                     << QSize(60, 60) << top << bottom;
    }
    void thumbnails()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QSize, pixels);
        QFETCH(QPointF, redAt);
        QFETCH(QPointF, blueAt);
        QVERIFY(fixtures::writeFile(inRoot(name), content));
        const auto store = openStore();
        PhotoLibrary library(*store);
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), 1, slowMs);
        const QString id = library.assets().constFirst().localIdentifier;
        library.loadThumb(library.assets().constFirst(), 60);
        QTRY_VERIFY_WITH_TIMEOUT(library.thumbs().contains(id), slowMs);
        const QImage thumb = library.thumbs().value(id);
        QCOMPARE(thumb.size(), pixels);
        QVERIFY2(closeTo(at(thumb, redAt), fixtures::red), qPrintable(at(thumb, redAt).name()));
        QVERIFY2(closeTo(at(thumb, blueAt), fixtures::blue), qPrintable(at(thumb, blueAt).name()));
    }

    // A thumbnail decoded after its library is gone reaches nobody.
    void thumbnailOutlivingItsLibrary()
    {
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("a.jpg")), fixtures::jpeg(400, 200)));
        const auto store = openStore();
        CountingImages images(*store);
        auto library = std::make_unique<PhotoLibrary>(*store, &images);
        QTRY_COMPARE_WITH_TIMEOUT(library->assets().size(), 1, slowMs);
        library->loadThumb(library->assets().constFirst(), 60);
        // No event loop runs between the request and this line, so an answer delivered through the
        // event loop finds the library already gone. The store and the manager stay alive to
        // produce it.
        library.reset();
        // Waiting for the answer is the test itself: the library's handler runs at that point and
        // must not touch the destroyed object.
        QTRY_COMPARE_WITH_TIMEOUT(images.answered, 1, slowMs);
    }

    void preview_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSize>("pixels");
        // Both sides shrink by the same factor, 0.4 here. The turned row below is 500x1000 as
        // shown and shrinks by 0.8 to 400x800; unlike a thumbnail, nothing is cut off.
        QTest::newRow("large picture") << QStringLiteral("a.jpg") << fixtures::jpeg(2000, 1000) << QSize(800, 400);
        QTest::newRow("turned picture") << QStringLiteral("b.jpg") << fixtures::jpeg(1000, 500, {{}, {}, 6}) << QSize(400, 800);
        QTest::newRow("small video, never enlarged") << QStringLiteral("c.mp4") << fixtures::video(320, 240) << QSize(320, 240);
        QTest::newRow("corrupt picture") << QStringLiteral("d.jpg") << QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(500, 'Z')
                                         << QSize();
    }
    void preview()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QSize, pixels);
        QVERIFY(fixtures::writeFile(inRoot(name), content));
        const auto store = openStore();
        PhotoLibrary library(*store);
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), 1, slowMs);
        const std::optional<QImage> picture = QCoro::waitFor(library.preview(library.assets().constFirst()));
        // A default QSize is invalid, which is how the corrupt row says that no preview should
        // come.
        QCOMPARE(picture.has_value(), pixels.isValid());
        if (picture)
            QCOMPARE(picture->size(), pixels);
    }

    // The bytes go exactly as stored; a picture's name takes the extension of what its bytes are.
    void originals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sentAs");
        QTest::newRow("camera JPEG") << QStringLiteral("IMG_0001.JPG") << fixtures::jpeg(64, 48, {QStringLiteral("2021:06:01 10:20:30"), {}, 6})
                                     << QStringLiteral("IMG_0001.jpg");
        // Only the last extension is replaced, to match the PNG content; the earlier dots belong
        // to the name and stay.
        QTest::newRow("PNG named as a JPEG") << QStringLiteral("captura.de.pantalla.jpg")
                                             << fixtures::encode(fixtures::halves(30, 20), "png")
                                             << QStringLiteral("captura.de.pantalla.png");
        QTest::newRow("video keeps its name") << QStringLiteral("clip.MOV") << fixtures::video(64, 48) << QStringLiteral("clip.MOV");
        // Sent as stored, never decoded and made again.
        QTest::newRow("HEIC") << QStringLiteral("IMG_0003.HEIC") << fixtures::heif::encode(fixtures::heif::picture(fixtures::halves(64, 48), 6))
                              << QStringLiteral("IMG_0003.heic");
    }
    void originals()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, sentAs);
        QVERIFY(fixtures::writeFile(inRoot(name), content));
        const auto store = openStore();
        PhotoLibrary library(*store);
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), 1, slowMs);
        const auto original = QCoro::waitFor(library.original(library.assets().constFirst()));
        QVERIFY(original);
        QCOMPARE(original->data.readAll(), content);
        // Read where it is stored as it is sent, not read into memory or copied.
        QCOMPARE(original->data.kind(), portal::files::ByteSource::Kind::read);
        QCOMPARE(original->data.path(), inRoot(name));
        QCOMPARE(original->name, sentAs);
        QCOMPARE(readAll(inRoot(name)), content);
        // The original is still held at this point, so a temporary copy that lived only as long as
        // it does would still be found. Hidden entries are included.
        QCOMPARE(QDir(temporary()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Files added, filled in or removed reach the model through the store's change notices.
    void changeNotices()
    {
        const auto store = openStore();
        PhotoLibrary library(*store);
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), 0, slowMs);
        QSignalSpy listed(&library, &PhotoLibrary::assetsChanged);

        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("uno.jpg")), fixtures::jpeg(32, 24)));
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), 1, slowMs);
        // The folder viaje does not exist yet, so the store has to notice the folder and also find
        // the picture inside it.
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("viaje/dos.jpg")), fixtures::jpeg(32, 24)));
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), 2, slowMs);
        // The new folder is watched from then on.
        QVERIFY(fixtures::writeFile(inRoot(QStringLiteral("viaje/tres.jpg")), fixtures::jpeg(32, 24)));
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), 3, slowMs);

        // A file created empty and written afterwards, as a copy does: the folder tells only of
        // its creation.
        const int before = int(listed.count());
        QFile growing(inRoot(QStringLiteral("viaje/cuatro.jpg")));
        QVERIFY(growing.open(QIODevice::WriteOnly));
        // Waits until a listing has followed the creation of the empty file. Writing sooner could
        // let the first notice find the complete picture, and the later change would go untested.
        QTRY_VERIFY_WITH_TIMEOUT(listed.count() > before, slowMs);
        // The empty file was seen and left out, so the fourth asset below can come only from a
        // notice about its content.
        QCOMPARE(library.assets().size(), 3);
        const QByteArray content = fixtures::jpeg(32, 24);
        QCOMPARE(growing.write(content), content.size());
        // Closing flushes what QFile still buffers; until then the picture on disk may be
        // incomplete.
        growing.close();
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), 4, slowMs);

        QVERIFY(QFile::remove(inRoot(QStringLiteral("uno.jpg"))));
        QTRY_COMPARE_WITH_TIMEOUT(library.assets().size(), 3, slowMs);
    }
};

// The GUI variant is needed because initTestCase() asks for the primary screen, which exists only
// with a QGuiApplication.
PORTAL_GUI_TEST_MAIN(TestPhotoFolder)
#include "tst_photofolder.moc"
