// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The photo library model and the rules of reading originals, over a fake store and an image
// manager that holds its requests until the test answers them.
#include "FakePhotoStore.h"
#include "Originals.h"
#include "Paths.h"
#include "PhotoLibrary.h"
#include "PortalItem.h"
#include "PortalLogFile.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using portal::FakePhotoStore;
using portal::PhotoStore;
using Status = PhotoStore::Status;
using Access = PhotoLibrary::Access;
using Type = PhotoStore::ResourceType;

// Drives PhotoLibrary and Originals through a fake store whose status, assets, resources and write
// failures each test sets by hand. Before every test and data row, init() builds a new store and a
// new HeldImages, and make() then puts a library over both. Image requests pile up in HeldImages
// until the test calls their handlers, so a test decides when, how often and in what order answers
// arrive. Coroutine results are waited for with QCoro::waitFor, and failures are checked by
// counting log lines before and after. Types used as data columns are declared as metatypes so
// that QTest can store and fetch them.
Q_DECLARE_METATYPE(PhotoStore::Status)
Q_DECLARE_METATYPE(PhotoStore::ResourceType)

namespace {

// Answers nothing by itself: requestImage() returns at once with the request stored. A test may
// then call one handler several times, call handlers out of order, or clear the list to drop them
// unanswered.
class HeldImages final : public portal::PhotoImageManager {
public:
    struct Request {
        PortalAsset asset;
        QSize target;
        ContentMode contentMode;
        Options options;
        Handler handler;
    };

    explicit HeldImages(portal::PhotoStore &store) : portal::PhotoImageManager(store) {}

    void requestImage(const PortalAsset &asset, QSize target, ContentMode contentMode, Options options,
                      Handler handler) override
    {
        // The handler is moved into the list, so this entry keeps it alive. Appending may also
        // reallocate the list, so a reference to an earlier request must not be used after another
        // one arrives.
        requests.append({asset, target, contentMode, options, std::move(handler)});
    }

    QList<Request> requests;
};

// Makes an asset as the store would list it. The creation date is fixed so that runs do not depend
// on the clock, and the defaults let a test name only the identifier when size and duration do not
// matter.
PhotoStore::Asset storeAsset(const QString &id, PhotoStore::MediaType type = PhotoStore::MediaType::image,
                             int width = 100, int height = 100, double duration = 0)
{
    PhotoStore::Asset asset;
    asset.localIdentifier = id;
    asset.mediaType = type;
    asset.pixelWidth = width;
    asset.pixelHeight = height;
    asset.creationDate = QDateTime(QDate(2024, 3, 1), QTime(9, 30));
    asset.duration = duration;
    return asset;
}

// Makes the library's own kind of asset directly. Tests of thumbnails, previews and originals can
// then ask for an identifier without the store having to list it first.
PortalAsset portalAsset(const QString &id, PortalAsset::MediaType type = PortalAsset::MediaType::image)
{
    PortalAsset asset;
    asset.localIdentifier = id;
    asset.mediaType = type;
    asset.pixelWidth = 100;
    asset.pixelHeight = 100;
    return asset;
}

// The format takes four bytes a pixel, so a side of 60 gives 60 x 60 x 4 = 14400 bytes. The budget
// test relies on pictures of the same side having the same size in bytes.
QImage filled(int side, QColor colour)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Counts one complete message. Data rows can expect the same text as earlier rows, so callers take
// the count before acting and expect it to grow by one, not to equal one.
int logCount(const QString &message)
{
    return portal::test::portalLogCount(message);
}

// Looks for a prefix instead of a complete message, which lets a test show that no line of that
// kind was added, whatever reason it would have ended with.
int logLinesStarting(const QString &start)
{
    return int(portal::test::portalLogLinesWith(start).size());
}

// One resource of a video asset in a data row, handed to the fake store's addResource() field by
// field. The order of a row's list is the order in which the store gets them.
struct VideoResource {
    Type type;
    QString name;
    QByteArray data;
};

} // namespace

// These have to stand outside the anonymous namespace, because the macro specialises a Qt
// template, and after VideoResource, which the first one names.
Q_DECLARE_METATYPE(QList<VideoResource>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<portal::Originals::Original>)

class TestPhotoLibrary : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePhotoStore> m_fake;
    // Declared after m_fake so that it is destroyed before the store it was built over.
    std::unique_ptr<HeldImages> m_images;
    QTemporaryDir m_temp;

    // Looks up the current store on each call, since init() replaces the object behind m_fake.
    FakePhotoStore &store() { return *m_fake; }
    // The library gets the image manager as a plain pointer while m_images keeps ownership. Each
    // test holds its library in a local variable, so it is gone before the next init() replaces
    // the store and the manager.
    std::unique_ptr<PhotoLibrary> make() { return std::make_unique<PhotoLibrary>(*m_fake, m_images.get()); }

    // Hidden and system entries are included so that dot files and broken links count as leftovers
    // too. Without the "." and ".." entries, a clean directory gives an empty list.
    QStringList temporaryLeftovers() const
    {
        return QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        // Video reads go to the temporary directory; a private one shows exactly what they leave.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        // Proves that Qt picked up the variable; otherwise the leftover checks would look at a
        // directory nobody writes to. QDir::tempPath() returns a canonical path, so the expected
        // side is made canonical as well, in case the directory is reached through a link.
        QCOMPARE(QDir::tempPath(), QDir(m_temp.path()).canonicalPath());
    }

    void init()
    {
        // The manager goes first because it was built with a reference to the old store, which the
        // next assignment destroys. The new manager then gets the new store.
        m_images.reset();
        m_fake = std::make_unique<FakePhotoStore>();
        m_images = std::make_unique<HeldImages>(*m_fake);
    }

    void accessTable_data()
    {
        // The column is a plain int so that rows can hold numbers with no named status. Both 5 and
        // -1 must come out as unknown, never as some form of access.
        QTest::addColumn<int>("raw");
        QTest::addColumn<Access>("access");
        QTest::newRow("not determined") << 0 << Access::unknown;
        QTest::newRow("restricted") << 1 << Access::denied;
        QTest::newRow("denied") << 2 << Access::denied;
        QTest::newRow("authorized") << 3 << Access::allowed;
        QTest::newRow("limited") << 4 << Access::limited;
        QTest::newRow("a value from a later platform") << 5 << Access::unknown;
        QTest::newRow("negative") << -1 << Access::unknown;
    }
    void accessTable()
    {
        QFETCH(int, raw);
        QFETCH(Access, access);
        QCOMPARE(PhotoLibrary::accessFor(Status(raw)), access);
    }

    // Creation reads the status and lists only with access.
    void creation_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<Access>("access");
        QTest::addColumn<int>("listed");
        QTest::newRow("never asked") << Status::notDetermined << Access::unknown << 0;
        QTest::newRow("restricted") << Status::restricted << Access::denied << 0;
        QTest::newRow("authorized") << Status::authorized << Access::allowed << 2;
        QTest::newRow("limited") << Status::limited << Access::limited << 2;
    }
    void creation()
    {
        QFETCH(Status, status);
        QFETCH(Access, access);
        QFETCH(int, listed);
        store().setStatus(status);
        store().setAssets({storeAsset(QStringLiteral("A")), storeAsset(QStringLiteral("B"))});
        const auto library = make();
        QCOMPARE(library->access(), access);
        QCOMPARE(library->assets().size(), listed);
        // Both assets are in the store in every row, so an empty list alone would not show that
        // the library refrained from asking. The fetch count does: one listing with access, none
        // without.
        QCOMPARE(store().fetchCount(), listed > 0 ? 1 : 0);
    }

    // A change notice with an unchanged status notifies nobody, but still lists again when
    // access allows it.
    void sameStatusStillReloads_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("fetches");
        QTest::newRow("authorized") << Status::authorized << 1;
        QTest::newRow("limited") << Status::limited << 1;
        QTest::newRow("denied") << Status::denied << 0;
        QTest::newRow("never asked") << Status::notDetermined << 0;
    }
    void sameStatusStillReloads()
    {
        QFETCH(Status, status);
        QFETCH(int, fetches);
        store().setStatus(status);
        const auto library = make();
        QSignalSpy accessSpy(library.get(), &PhotoLibrary::accessChanged);
        QSignalSpy assetsSpy(library.get(), &PhotoLibrary::assetsChanged);
        // Taken after make(), because creation with access has already listed once. Only the
        // fetches caused by the notice are compared.
        const int before = store().fetchCount();
        store().notifyChange();
        QCOMPARE(accessSpy.count(), 0);
        QCOMPARE(store().fetchCount() - before, fetches);
        // The store's assets do not change between the two listings, yet assetsChanged is expected
        // once per listing: the signal reports a finished reload, not a difference in content.
        QCOMPARE(assetsSpy.count(), fetches);
    }

    // Losing access is announced at once, but the two assets already listed stay until someone
    // calls reload(), which then empties the list because access is denied.
    void deniedKeepsAssetsUntilReload()
    {
        store().setStatus(Status::authorized);
        store().setAssets({storeAsset(QStringLiteral("A")), storeAsset(QStringLiteral("B"))});
        const auto library = make();
        QSignalSpy accessSpy(library.get(), &PhotoLibrary::accessChanged);
        store().setStatus(Status::denied);
        store().notifyChange();
        QCOMPARE(library->access(), Access::denied);
        QCOMPARE(accessSpy.count(), 1);
        QCOMPARE(library->assets().size(), 2);
        QCoro::waitFor(library->reload());
        QVERIFY(library->assets().isEmpty());
    }

    // Listings that finish out of order: the older one, coming last, is dropped.
    void olderListingNeverWins()
    {
        store().setStatus(Status::authorized);
        // Has to come before make(), so that the listing started by creation is held as number 0
        // and is still open when the second one begins.
        store().holdListings();
        store().setAssets({storeAsset(QStringLiteral("A"))});
        const auto library = make(); // listing 0
        store().setAssets({storeAsset(QStringLiteral("A")), storeAsset(QStringLiteral("B"))});
        // A QCoro task runs up to its first suspension when called, so listing 1 already exists
        // here and can be released before anyone waits for the task.
        auto reloading = library->reload(); // listing 1
        store().releaseListing(1);
        QCoro::waitFor(std::move(reloading));
        QCOMPARE(library->assets().size(), 2);
        // Attached only after listing 1 has been applied, so it counts nothing but what the late
        // listing 0 causes. That must be no signal at all, besides the list staying at two.
        QSignalSpy assetsSpy(library.get(), &PhotoLibrary::assetsChanged);
        store().releaseListing(0);
        QCOMPARE(library->assets().size(), 2);
        QCOMPARE(assetsSpy.count(), 0);
    }

    // The status changes without notifyChange(), so only the application state can make the
    // library look again. Going inactive must not do it; becoming active must both update the
    // access and list the asset.
    void foregroundChecksAgain()
    {
        const auto library = make();
        QCOMPARE(library->access(), Access::unknown);
        store().setStatus(Status::authorized);
        store().setAssets({storeAsset(QStringLiteral("A"))});
        // The signal is emitted by hand, which gives the test exact control over the state changes
        // without a real window gaining or losing focus.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(library->access(), Access::unknown);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(library->access(), Access::allowed);
        QCOMPARE(library->assets().size(), 1);
    }

    void requestAccess_data()
    {
        QTest::addColumn<Status>("answer");
        QTest::addColumn<Access>("access");
        QTest::addColumn<int>("listed");
        QTest::newRow("allowed") << Status::authorized << Access::allowed << 1;
        QTest::newRow("refused") << Status::denied << Access::denied << 0;
    }
    void requestAccess()
    {
        QFETCH(Status, answer);
        QFETCH(Access, access);
        QFETCH(int, listed);
        store().setAnswer(answer);
        store().setAssets({storeAsset(QStringLiteral("A"))});
        const auto library = make();
        // Waiting ends only when the whole request is done, so the checks below can expect the new
        // access and, if it was allowed, the listing that follows from it.
        QCoro::waitFor(library->requestAccess());
        QCOMPARE(store().requestCount(), 1);
        QCOMPARE(library->access(), access);
        QCOMPARE(library->assets().size(), listed);
    }

    // An allowed but empty library is listed (and logged) like any other.
    void galleryLogLine_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("empty but allowed") << 0;
        QTest::newRow("three items") << 3;
    }
    void galleryLogLine()
    {
        QFETCH(int, count);
        QList<PhotoStore::Asset> assets;
        for (int i = 0; i < count; ++i)
            assets.append(storeAsset(QString::number(i)));
        store().setStatus(Status::authorized);
        store().setAssets(assets);
        // The count is part of the text, so a row matches only its own line: three assets give
        // "[Portal] galería: 3 fotos y videos". Zero has to give a line as well, which shows that
        // an empty result is not taken for a lack of access.
        const QString line = QStringLiteral("[Portal] galería: %1 fotos y videos").arg(count);
        const int before = logCount(line);
        const auto library = make();
        QCOMPARE(library->access(), Access::allowed);
        QCOMPARE(library->assets().size(), count);
        QCOMPARE(logCount(line), before + 1);
    }

    // Follows an asset from the store's listing through the library into a PortalItem.
    void itemsFromTheLibrary_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("isVideo");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<QString>("labelStart");
        QTest::newRow("4032 x 3024 photo") << 4032 << 3024 << false << 0.0 << 4032.0 / 3024.0 << QStringLiteral("Foto, ");
        // A height of 0 must not divide by zero. The expected aspect is 4032, the same as if the
        // height were 1.
        QTest::newRow("height 0") << 4032 << 0 << false << 0.0 << 4032.0 << QStringLiteral("Foto, ");
        QTest::newRow("video") << 1920 << 1080 << true << 12.5 << 1920.0 / 1080.0 << QStringLiteral("Video, ");
    }
    void itemsFromTheLibrary()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, isVideo);
        QFETCH(double, duration);
        QFETCH(double, aspect);
        QFETCH(QString, labelStart);
        store().setStatus(Status::authorized);
        store().setAssets({storeAsset(QStringLiteral("X"), isVideo ? PhotoStore::MediaType::video : PhotoStore::MediaType::image,
                                      width, height, duration)});
        const auto library = make();
        QCOMPARE(library->assets().size(), 1);
        const PortalItem item = PortalItem::from(library->assets().constFirst());
        QCOMPARE(item.id, QStringLiteral("X"));
        QCOMPARE(item.aspect(), aspect);
        // The label must go on after the comma, so a bare "Foto, " fails. The rest is left open
        // and is printed if the check fails.
        QVERIFY2(item.label.startsWith(labelStart) && item.label.size() > labelStart.size(), qPrintable(item.label));
        QCOMPARE(item.asset->duration, duration);
    }

    // The second loadThumb() comes while the first request is still open, and a later one after it
    // was answered; neither may send another request. A different identifier does get its own.
    void thumbnailAskedOnce()
    {
        const auto library = make();
        const PortalAsset a = portalAsset(QStringLiteral("A"));
        library->loadThumb(a, 60);
        library->loadThumb(a, 60);
        QCOMPARE(m_images->requests.size(), 1);
        const auto &request = m_images->requests.constFirst();
        // The side is given in logical units while the request is in device pixels: 60 on a screen
        // with ratio 2 asks for 120 x 120.
        const int pixels = qRound(60 * QGuiApplication::primaryScreen()->devicePixelRatio());
        QCOMPARE(request.target, QSize(pixels, pixels));
        QCOMPARE(request.contentMode, portal::PhotoImageManager::ContentMode::aspectFill);
        QCOMPARE(request.options.deliveryMode, portal::PhotoImageManager::DeliveryMode::opportunistic);
        QCOMPARE(request.options.resizeMode, portal::PhotoImageManager::ResizeMode::fast);
        QVERIFY(request.options.networkAccessAllowed);

        // A quick picture first, then the better one in its place; an empty answer changes nothing.
        request.handler(filled(20, Qt::gray));
        QCOMPARE(library->thumbs().value(QStringLiteral("A")).size(), QSize(20, 20));
        request.handler(filled(pixels, Qt::white));
        QCOMPARE(library->thumbs().value(QStringLiteral("A")).size(), QSize(pixels, pixels));
        request.handler(QImage());
        QCOMPARE(library->thumbs().value(QStringLiteral("A")).size(), QSize(pixels, pixels));
        library->loadThumb(a, 60);
        QCOMPARE(m_images->requests.size(), 1);

        // This append may move the stored requests, so the reference taken above is not used from
        // here on.
        library->loadThumb(portalAsset(QStringLiteral("B")), 60);
        QCOMPARE(m_images->requests.size(), 2);
    }

    // The handler outlives the library that made it. Calling it then must do no harm and must not
    // fill the second library, which keeps its own record of what it asked for and so requests "A"
    // again.
    void thumbnailAfterTheLibraryIsGone()
    {
        auto first = make();
        first->loadThumb(portalAsset(QStringLiteral("A")), 60);
        first.reset();
        const auto second = make();
        m_images->requests.constFirst().handler(filled(60, Qt::white));
        QVERIFY(second->thumbs().isEmpty());
        second->loadThumb(portalAsset(QStringLiteral("A")), 60);
        QCOMPARE(m_images->requests.size(), 2);
    }

    // Kept thumbnails stay within their budget; one trimmed is asked for again when shown again.
    void thumbnailBudget()
    {
        const auto library = make();
        const QImage picture = filled(60, Qt::white);
        // Room for exactly two pictures: 2 x 14400 = 28800 bytes. A third would bring the total to
        // 43200, so one has to go.
        library->setThumbBudget(2 * picture.sizeInBytes());
        const QStringList ids{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        for (const QString &id : ids)
            library->loadThumb(portalAsset(id), 60);
        m_images->requests[0].handler(picture);
        m_images->requests[1].handler(picture);
        library->loadThumb(portalAsset(QStringLiteral("A")), 60); // shown again: now the most recent
        // "A" was touched after "B" arrived, so "B" is now the least recently shown and is the one
        // trimmed. Trimming by arrival would have dropped "A" instead.
        m_images->requests[2].handler(picture);
        QCOMPARE(library->thumbs().size(), 2);
        QVERIFY(library->thumbs().contains(QStringLiteral("A")));
        QVERIFY(!library->thumbs().contains(QStringLiteral("B")));
        QCOMPARE(m_images->requests.size(), 3);
        library->loadThumb(portalAsset(QStringLiteral("B")), 60);
        QCOMPARE(m_images->requests.size(), 4);
        // The old request answering late does not slip past the budget.
        m_images->requests[1].handler(picture);
        // "B" now gets two answers, one from its first request and one from its second. Whatever
        // the order, the total has to stay at two pictures.
        m_images->requests[3].handler(picture);
        QCOMPARE(library->thumbs().size(), 2);
    }

    void preview_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QImage>("picture");
        QTest::newRow("a picture") << true << filled(80, Qt::white);
        QTest::newRow("nothing could be made") << true << QImage();
        QTest::newRow("the request was dropped") << false << QImage();
    }
    void preview()
    {
        QFETCH(bool, answered);
        QFETCH(QImage, picture);
        const auto library = make();
        // The task starts running on the call, so its request is already in the list before
        // anything waits for it.
        auto task = library->preview(portalAsset(QStringLiteral("A")));
        QCOMPARE(m_images->requests.size(), 1);
        const auto &request = m_images->requests.constFirst();
        QCOMPARE(request.target, QSize(800, 800));
        QCOMPARE(request.contentMode, portal::PhotoImageManager::ContentMode::aspectFit);
        QCOMPARE(request.options.deliveryMode, portal::PhotoImageManager::DeliveryMode::highQualityFormat);
        QVERIFY(request.options.networkAccessAllowed);
        if (answered)
            request.handler(picture);
        // In the dropped row, destroying the handler is what lets the task finish; if it stayed in
        // the list, the wait below would never end. The reference to the request is invalid from
        // here on.
        m_images->requests.clear(); // the manager lets go of the handler, answered or not
        const std::optional<QImage> result = QCoro::waitFor(std::move(task));
        // An empty picture and a dropped request look the same to the caller: both give no value,
        // so a result that is present always holds an image.
        QCOMPARE(result.has_value(), !picture.isNull());
        if (result)
            QCOMPARE(*result, picture);
    }

    // The name a photo goes under: the first resource's, its extension replaced by the delivered
    // type's preferred one.
    void photoName_data()
    {
        QTest::addColumn<QStringList>("resources");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("same type") << QStringList{QStringLiteral("captura.png")} << QStringLiteral("image/png")
                                   << QStringLiteral("captura.png");
        QTest::newRow("data of another type") << QStringList{QStringLiteral("IMG_0001.HEIC")}
                                              << QStringLiteral("image/png") << QStringLiteral("IMG_0001.png");
        // Only the part after the last dot is replaced, so "playa.2024.v2" survives whole.
        QTest::newRow("several dots") << QStringList{QStringLiteral("playa.2024.v2.heic")} << QStringLiteral("image/png")
                                      << QStringLiteral("playa.2024.v2.png");
        QTest::newRow("no resources") << QStringList{} << QStringLiteral("image/png") << QStringLiteral("Foto.png");
        QTest::newRow("no resources, GIF data") << QStringList{} << QStringLiteral("image/gif") << QStringLiteral("Foto.gif");
        QTest::newRow("HEIC name, JPEG data") << QStringList{QStringLiteral("IMG_0003.HEIC")} << QStringLiteral("image/jpeg")
                                              << QStringLiteral("IMG_0003.jpg");
        QTest::newRow("name without extension") << QStringList{QStringLiteral("captura")} << QStringLiteral("image/png")
                                                << QStringLiteral("captura.png");
        QTest::newRow("first resource names it")
            << QStringList{QStringLiteral("IMG_0002.GIF"), QStringLiteral("FullSizeRender.gif")}
            << QStringLiteral("image/gif") << QStringLiteral("IMG_0002.gif");
        // With no type, or one without a known extension, the resource's name is kept as it is,
        // even its upper-case ending.
        QTest::newRow("no type delivered") << QStringList{QStringLiteral("IMG_0001.HEIC")} << QString()
                                           << QStringLiteral("IMG_0001.HEIC");
        QTest::newRow("a type nobody knows") << QStringList{QStringLiteral("IMG_0001.HEIC")}
                                             << QStringLiteral("application/x-tarvok-nada") << QStringLiteral("IMG_0001.HEIC");
        QTest::newRow("no resources, no type") << QStringList{} << QString() << QStringLiteral("Foto.jpg");
    }
    void photoName()
    {
        QFETCH(QStringList, resources);
        QFETCH(QString, type);
        QFETCH(QString, name);
        const QString id = QStringLiteral("P");
        for (const QString &resource : resources)
            store().addResource(id, Type::photo, resource, "unused");
        // The length is given as 17, one byte for the escape and sixteen characters after it.
        // Every row delivers these same bytes, including the GIF and JPEG ones, so the extension
        // can only come from the delivered type. The resources hold "unused", so reading them
        // instead would fail the data check.
        const QByteArray bytes("\x89PNG stored bytes", 17);
        store().setImageData(id, {bytes, type, std::nullopt});
        const auto library = make();
        const auto original = QCoro::waitFor(library->original(portalAsset(id)));
        QVERIFY(original);
        QCOMPARE(original->data.readAll(), bytes);
        QCOMPARE(original->name, name);
    }

    // A photo answered without bytes gives no original and exactly one log line. The store's
    // reason ends that line, or "nil" when it gave none. The type is set in both rows, so it alone
    // does not make a result.
    void photoWithoutData_data()
    {
        QTest::addColumn<std::optional<QString>>("info");
        QTest::addColumn<QString>("line");
        QTest::newRow("with a reason") << std::optional<QString>(QStringLiteral("sin permiso"))
                                       << QStringLiteral("[Portal] no se pudo leer la foto: sin permiso");
        QTest::newRow("without one") << std::optional<QString>() << QStringLiteral("[Portal] no se pudo leer la foto: nil");
    }
    void photoWithoutData()
    {
        QFETCH(std::optional<QString>, info);
        QFETCH(QString, line);
        store().setImageData(QStringLiteral("P"), {QByteArray(), QStringLiteral("image/jpeg"), info});
        const int before = logCount(line);
        const auto library = make();
        QVERIFY(!QCoro::waitFor(library->original(portalAsset(QStringLiteral("P")))));
        QCOMPARE(logCount(line), before + 1);
    }

    // Which resource of a video is copied, under which name, and what the copy leaves behind.
    void video_data()
    {
        QTest::addColumn<QList<VideoResource>>("resources");
        QTest::addColumn<QString>("failure"); // "write: <error>", "nothing written" or empty
        QTest::addColumn<bool>("throughOriginal");
        // When both resources exist, the edited rendering supplies the bytes and the camera
        // original supplies the name, in whichever order they are listed. A rendering alone goes
        // under its own name. The photo resource never names a video.
        QTest::addColumn<std::optional<portal::Originals::Original>>("expected");
        QTest::addColumn<QString>("line");
        const VideoResource original{Type::video, QStringLiteral("IMG_0005.MOV"), "original bytes"};
        const VideoResource rendering{Type::fullSizeVideo, QStringLiteral("FullSizeRender.mov"), "edited bytes"};
        const VideoResource photo{Type::photo, QStringLiteral("IMG_0005.JPG"), "still"};
        using Result = std::optional<portal::Originals::Original>;
        QTest::newRow("rendering and original") << QList<VideoResource>{original, rendering} << QString() << false
                                                << Result({QByteArray("edited bytes"), QStringLiteral("IMG_0005.MOV")}) << QString();
        QTest::newRow("rendering listed first") << QList<VideoResource>{rendering, original} << QString() << false
                                                << Result({QByteArray("edited bytes"), QStringLiteral("IMG_0005.MOV")}) << QString();
        QTest::newRow("only a rendering") << QList<VideoResource>{rendering} << QString() << false
                                          << Result({QByteArray("edited bytes"), QStringLiteral("FullSizeRender.mov")}) << QString();
        QTest::newRow("only the original, through original()")
            << QList<VideoResource>{photo, original} << QString() << true
            << Result({QByteArray("original bytes"), QStringLiteral("IMG_0005.MOV")}) << QString();
        QTest::newRow("no video resource") << QList<VideoResource>{photo} << QString() << true << Result() << QString();
        QTest::newRow("no resources") << QList<VideoResource>{} << QString() << false << Result() << QString();
        QTest::newRow("write fails") << QList<VideoResource>{original} << QStringLiteral("write: disco lleno") << false
                                     << Result() << QStringLiteral("[Portal] no se pudo leer el video: disco lleno");
        // The write reports no error here but leaves no file. The result is empty, and no "no se
        // pudo leer el video" line is expected, unlike the row where the write itself fails.
        QTest::newRow("written file missing") << QList<VideoResource>{original} << QStringLiteral("nothing written")
                                              << false << Result() << QString();
    }
    void video()
    {
        QFETCH(QList<VideoResource>, resources);
        QFETCH(QString, failure);
        QFETCH(bool, throughOriginal);
        QFETCH(std::optional<portal::Originals::Original>, expected);
        QFETCH(QString, line);
        const QString id = QStringLiteral("V");
        for (const VideoResource &resource : resources)
            store().addResource(id, resource.type, resource.name, resource.data);
        // Dropping the seven characters of "write: " turns "write: disco lleno" into "disco
        // lleno", the text that the expected log line ends with.
        if (failure.startsWith(QStringLiteral("write: ")))
            store().failWrites(failure.mid(7), "half a vid");
        else if (!failure.isEmpty())
            store().skipWrites();
        const int before = logLinesStarting(QStringLiteral("[Portal] no se pudo leer el video:"));
        // Read before the video is, so that the one line the failure adds can be told from equal
        // lines already in the log. The 0 for rows without a line is never compared.
        const int expectedLines = line.isEmpty() ? 0 : logCount(line) + 1;

        const auto library = make();
        const PortalAsset asset = portalAsset(id, PortalAsset::MediaType::video);
        const auto result = QCoro::waitFor(throughOriginal ? library->original(asset) : library->originalVideo(asset));

        QCOMPARE(result, expected);
        if (line.isEmpty())
            QCOMPARE(logLinesStarting(QStringLiteral("[Portal] no se pudo leer el video:")), before);
        else
            QCOMPARE(logCount(line), expectedLines);
        // Worked out from the input instead of the result, because a failing row must still have
        // tried one copy. With both video resources present there is also just one, so the
        // original is not copied beside the rendering.
        const bool copied = std::any_of(resources.cbegin(), resources.cend(), [](const VideoResource &r) {
            return r.type == Type::video || r.type == Type::fullSizeVideo;
        });
        QCOMPARE(store().writtenPaths().size(), copied ? 1 : 0);
        if (copied) {
            // Upper-case hexadecimal in groups of 8, 4, 4, 4 and 12, a dash, then the resource's
            // name. The repeated middle group takes capture 1, which is why the name is capture 2.
            static const QRegularExpression uuidName(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}-(.+)$"));
            const QRegularExpressionMatch match = uuidName.match(QFileInfo(store().writtenPaths().constFirst()).fileName());
            QVERIFY2(match.hasMatch(), qPrintable(store().writtenPaths().constFirst()));
            // The failing rows all copy the camera original.
            QCOMPARE(match.captured(2), expected ? expected->name : QStringLiteral("IMG_0005.MOV"));
        }
        // Runs after failures as well as successes, and while the result is still held, so the
        // read must remove its copy itself instead of leaving that to the caller. The directory
        // serves the whole run, so a leftover would fail later rows too.
        QCOMPARE(temporaryLeftovers(), QStringList());
    }

    // The resource's name becomes part of a path, so it must not lead out of the temporary
    // directory: "../../etc/clip.mov" keeps only "clip.mov". Names with nothing usable left, and
    // one of 300 characters, are replaced by "video" instead of being shortened.
    void temporaryName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kept");
        QTest::newRow("plain") << QStringLiteral("IMG_0005.MOV") << QStringLiteral("IMG_0005.MOV");
        QTest::newRow("a path") << QStringLiteral("../../etc/clip.mov") << QStringLiteral("clip.mov");
        QTest::newRow("dots only") << QStringLiteral("..") << QStringLiteral("video");
        QTest::newRow("empty") << QString() << QStringLiteral("video");
        QTest::newRow("too long") << QString(300, QLatin1Char('a')) << QStringLiteral("video");
    }
    void temporaryName()
    {
        QFETCH(QString, name);
        QFETCH(QString, kept);
        const QUuid id = QUuid::createUuid();
        // The identifier is written without braces and in upper case, the form that the pattern in
        // video() expects, followed by a dash and the kept name.
        QCOMPARE(portal::Originals::temporaryName(id, name), id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') + kept);
    }
};

// The tests use qGuiApp and the primary screen, so they need a GUI application around them. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
PORTAL_GUI_TEST_MAIN(TestPhotoLibrary)
#include "tst_photolibrary.moc"
