// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The home screen's grid over a fake photo store and the real documents folder (inside the
// test's home): which list Fotos shows, the tab and its hint, the cell side for the width, the
// cells' frames, and looking an item and its picture up.
#include "DocumentList.h"
#include "FakePhotoStore.h"
#include "HomeGrid.h"
#include "LinkFakes.h"
#include "Paths.h"
#include "PhotoImageManager.h"
#include "PhotoLibrary.h"
#include "PortalResponse.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using portal::FakePhotoStore;
using portal::HomeGrid;
using portal::PhotoStore;

namespace {

const QString photosHint = QStringLiteral("Toca una foto o video, o mantenlo y lánzalo hacia la izquierda");
const QString docsHint = QStringLiteral("Toca un documento, o mantenlo y lánzalo hacia la izquierda");

// Answers every picture request at once with one plain picture.
class AnsweringImages final : public portal::PhotoImageManager {
public:
    using PhotoImageManager::PhotoImageManager;
    void requestImage(const PortalAsset &, QSize target, ContentMode, Options, Handler handler) override
    {
        QImage image(target, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        handler(image);
    }
};

PhotoStore::Asset photo(const QString &id)
{
    PhotoStore::Asset asset;
    asset.localIdentifier = id;
    asset.mediaType = PhotoStore::MediaType::image;
    asset.pixelWidth = 100;
    asset.pixelHeight = 100;
    return asset;
}

// The grid over a library whose store lists the given photos, and the documents folder.
struct Grid {
    FakePhotoStore store;
    AnsweringImages images{store};
    std::unique_ptr<PhotoLibrary> library;
    portal::DocumentList documents;
    std::unique_ptr<HomeGrid> grid;

    explicit Grid(QList<PhotoStore::Asset> assets = {})
    {
        store.setStatus(PhotoStore::Status::authorized);
        store.setAssets(std::move(assets));
        library = std::make_unique<PhotoLibrary>(store, &images);
        portal::test::settle();
        grid = std::make_unique<HomeGrid>(*library, documents);
    }
    ~Grid()
    {
        grid.reset();
        library.reset();
        portal::test::settle();
    }
    // The store lists these from now on and says its library changed.
    void list(QList<PhotoStore::Asset> assets)
    {
        store.setAssets(std::move(assets));
        store.notifyChange();
        portal::test::settle();
    }
};

QString writeDocument(const QString &name)
{
    const QString path = QDir(portal::Paths::documentsDirectory()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("una nota\n") != 9)
        return {};
    return path;
}

} // namespace

class TestHomeGrid : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QDir folder(portal::Paths::documentsDirectory());
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
            folder.remove(name);
    }

    // Fotos lists the twelve samples while the library has no assets and the library's own list
    // once it has some; the list is announced as changed only when it is swapped.
    void fotosShowTheSamplesUntilTheLibraryHasAssets()
    {
        Grid home;
        HomeGrid &grid = *home.grid;
        QSignalSpy itemsChanged(&grid, &HomeGrid::itemsChanged);
        QCOMPARE(grid.items(), grid.samples());
        QCOMPARE(grid.items()->count(), 12);
        QCOMPARE(grid.items()->items().constFirst().label, QStringLiteral("Foto de muestra 1"));
        QVERIFY(grid.item(QStringLiteral("muestra-0")).has_value());

        home.list({photo(QStringLiteral("A")), photo(QStringLiteral("B"))});
        QTRY_COMPARE(grid.items(), home.library->items());
        QCOMPARE(itemsChanged.count(), 1);
        QCOMPARE(grid.items()->count(), 2);
        QCOMPARE(grid.property("items").value<QAbstractItemModel *>(), home.library->items());
        QVERIFY(!grid.item(QStringLiteral("muestra-0")).has_value()); // no longer shown

        // More assets: the same list grows, nothing is swapped.
        home.list({photo(QStringLiteral("A")), photo(QStringLiteral("B")), photo(QStringLiteral("C"))});
        QTRY_COMPARE(home.library->items()->count(), 3);
        QCOMPARE(itemsChanged.count(), 1);

        home.list({});
        QTRY_COMPARE(grid.items(), grid.samples());
        QCOMPARE(itemsChanged.count(), 2);
    }

    // The tab and its hint, each change announced once.
    void tabAndHint()
    {
        Grid home;
        HomeGrid &grid = *home.grid;
        QSignalSpy changed(&grid, &HomeGrid::showDocsChanged);
        QVERIFY(!grid.showDocs());
        QCOMPARE(grid.hintText(), photosHint);

        QVERIFY(grid.setProperty("showDocs", true)); // as the tabs set it
        QCOMPARE(changed.count(), 1);
        QVERIFY(grid.showDocs());
        QCOMPARE(grid.property("hintText").toString(), docsHint);
        grid.setShowDocs(true);
        QCOMPARE(changed.count(), 1);

        grid.setShowDocs(false);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(grid.hintText(), photosHint);
    }

    // The side of a cell for the screen's width (three columns, at least 40 points); the default
    // width of 390 is no change.
    void cellSideFollowsTheWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("side");
        QTest::newRow("390, the default") << 390.0 << 124.0;
        QTest::newRow("375") << 375.0 << 119.0;
        QTest::newRow("1280") << 1280.0 << 421.0;
        QTest::newRow("100: the minimum") << 100.0 << 40.0;
    }
    void cellSideFollowsTheWidth()
    {
        QFETCH(double, width);
        QFETCH(double, side);
        Grid home;
        HomeGrid &grid = *home.grid;
        QSignalSpy changed(&grid, &HomeGrid::widthChanged);
        QVERIFY(grid.setProperty("width", width)); // as the view binds it
        const int announced = width == 390 ? 0 : 1;
        QCOMPARE(changed.count(), announced);
        QCOMPARE(grid.width(), width);
        QCOMPARE(grid.property("cellSide").toDouble(), side);
        grid.setWidth(width);
        QCOMPARE(changed.count(), announced);
    }

    // A cell's frame is kept as last reported; a throw is measured against the right-most one.
    void framesAsLastReported()
    {
        Grid home;
        HomeGrid &grid = *home.grid;
        QCOMPARE(grid.right(), portal::home::gridRightWhenUnknown);
        for (int column = 0; column < 3; ++column)
            grid.reportFrame(QStringLiteral("muestra-%1").arg(column), QRectF(4 + column * 128, 150, 124, 124));
        QCOMPARE(grid.frames().size(), 3);
        QCOMPARE(grid.frames().value(QStringLiteral("muestra-1")), QRectF(132, 150, 124, 124));
        QCOMPARE(grid.right(), 384.0);

        // Reported again after a move: the new frame replaces the old one.
        QVERIFY(QMetaObject::invokeMethod(&grid, "reportFrame", Q_ARG(QString, QStringLiteral("muestra-2")),
                                          Q_ARG(QRectF, QRectF(250, 40, 124, 124))));
        QCOMPARE(grid.frames().size(), 3);
        QCOMPARE(grid.frames().value(QStringLiteral("muestra-2")), QRectF(250, 40, 124, 124));
        QCOMPARE(grid.right(), 374.0);
    }

    // Looking an id up finds what Fotos or Documentos shows under it, and only that.
    void itemLookup_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("found");
        QTest::newRow("a library photo") << QStringLiteral("A") << true;
        QTest::newRow("a document") << QStringLiteral("doc-nota.txt") << true;
        QTest::newRow("a sample, while the library has photos") << QStringLiteral("muestra-0") << false;
        QTest::newRow("nothing under that id") << QStringLiteral("B") << false;
    }
    void itemLookup()
    {
        QFETCH(QString, id);
        QFETCH(bool, found);
        QVERIFY(!writeDocument(QStringLiteral("nota.txt")).isEmpty());
        Grid home({photo(QStringLiteral("A"))});
        QCoro::waitFor(home.documents.loadDocs());
        QCOMPARE(home.grid->items(), home.library->items());

        const std::optional<PortalItem> item = home.grid->item(id);
        QCOMPARE(item.has_value(), found);
        if (found)
            QCOMPARE(item->id, id);
    }

    // A cell's picture: a sample's or a document's own, a library photo's thumbnail once the
    // library has one.
    void thumbs()
    {
        QVERIFY(!writeDocument(QStringLiteral("nota.txt")).isEmpty());
        Grid home;
        QCoro::waitFor(home.documents.loadDocs());
        HomeGrid &grid = *home.grid;
        const PortalItem sample = *grid.item(QStringLiteral("muestra-3"));
        QCOMPARE(grid.thumb(sample), sample.sampleImage);
        const PortalItem doc = *grid.item(QStringLiteral("doc-nota.txt"));
        QVERIFY(!doc.sampleImage.isNull());
        QCOMPARE(grid.thumb(doc), doc.sampleImage);

        home.list({photo(QStringLiteral("A"))});
        QTRY_VERIFY(grid.item(QStringLiteral("A")).has_value());
        const PortalItem shot = *grid.item(QStringLiteral("A"));
        QVERIFY(grid.thumb(shot).isNull());
        home.library->loadThumb(*shot.asset, 60);
        QTRY_VERIFY(!grid.thumb(shot).isNull());
        QCOMPARE(grid.thumb(shot).pixelColor(0, 0), QColor(Qt::darkCyan));
    }
};

PORTAL_GUI_TEST_MAIN(TestHomeGrid)

#include "tst_home_grid.moc"
