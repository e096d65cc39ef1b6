// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Item lists as views see them: roles, the minimal updates that keep a grid in place, and the
// photo library's list following its assets.
#include "FakePhotoStore.h"
#include "PhotoLibrary.h"
#include "PhotoStore.h"
#include "PortalItemModel.h"
#include "TestMain.h"

#include <QAbstractItemModelTester>
#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

// Checks the item model from the outside, through its roles and the signals it sends, with a
// QAbstractItemModelTester attached to watch that rows and signals agree. One test reads every
// role of a single item, another feeds setItems a chain of lists and counts resets, changes,
// insertions and removals, and the last one reloads a PhotoLibrary from a fake store and compares
// its list with its assets. In the chain each step starts from the rows the step before left
// behind, so its order matters.
Q_DECLARE_METATYPE(PortalItem)

namespace {

PortalAsset asset(const QString &id, PortalAsset::MediaType type, int width, int height, double duration = 0)
{
    PortalAsset made;
    made.localIdentifier = id;
    made.mediaType = type;
    made.pixelWidth = width;
    made.pixelHeight = height;
    made.duration = duration;
    return made;
}

// The id comes from the name alone, so two calls with the same name give equal items. The update
// test relies on this to say which rows stay.
PortalItem document(const QString &name)
{
    PortalItem item;
    item.id = QStringLiteral("doc-") + name;
    item.label = QStringLiteral("Documento, ") + name;
    item.fileURL = QUrl::fromLocalFile(QStringLiteral("/docs/") + name);
    return item;
}

// Reads one role from top to bottom, so a single comparison checks the values, their number and
// their order.
QStringList column(const portal::PortalItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row), role).toString());
    return values;
}

} // namespace

class TestItemModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roles_data()
    {
        QTest::addColumn<PortalItem>("item");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("thumbnail");

        QTest::newRow("sample") << PortalItem::sample(0) << QStringLiteral("sample") << 1.0 << 0.0
                                << QStringLiteral("image://portal/item/muestra-0");
        // A landscape photo: 4032 / 3024 is about 1.33, and a still has a duration of 0.
        QTest::newRow("photo") << PortalItem::from(asset(QStringLiteral("A1"), PortalAsset::MediaType::image, 4032, 3024))
                               << QStringLiteral("photo") << 4032.0 / 3024.0 << 0.0
                               << QStringLiteral("image://portal/item/A1");
        QTest::newRow("video") << PortalItem::from(asset(QStringLiteral("V"), PortalAsset::MediaType::video, 1080, 1920, 75.5))
                               << QStringLiteral("video") << 1080.0 / 1920.0 << 75.5
                               << QStringLiteral("image://portal/item/V");
        // Characters a URL would otherwise read as its query, fragment or an escape.
        QTest::newRow("document with URL characters") << document(QStringLiteral("50% #2?.pdf"))
                                                      << QStringLiteral("document") << 1.0 << 0.0
                                                      << QStringLiteral("image://portal/item/doc-50%25%20%232%3F.pdf");
    }

    void roles()
    {
        QFETCH(PortalItem, item);
        QFETCH(QString, kind);
        QFETCH(double, aspect);
        QFETCH(double, duration);
        QFETCH(QString, thumbnail);

        portal::PortalItemModel model;
        // Attached before the first setItems, so it also watches the model being filled. A broken
        // model rule then fails the test that is running.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems({item});
        // Taken after setItems, since a reset makes earlier indexes invalid.
        const QModelIndex index = model.index(0);
        QCOMPARE(model.data(index, portal::PortalItemModel::ItemIdRole).toString(), item.id);
        QCOMPARE(model.data(index, portal::PortalItemModel::LabelRole).toString(), item.label);
        QCOMPARE(model.data(index, portal::PortalItemModel::KindRole).toString(), kind);
        QCOMPARE(model.data(index, portal::PortalItemModel::AspectRole).toDouble(), aspect);
        QCOMPARE(model.data(index, portal::PortalItemModel::DurationRole).toDouble(), duration);
        // Fully encoded, so the escapes themselves are compared: "50% #2?" must read
        // 50%25%20%232%3F. The default text form would show %20 as a space again.
        QCOMPARE(model.data(index, portal::PortalItemModel::ThumbnailRole).toUrl().toString(QUrl::FullyEncoded), thumbnail);
        QCOMPARE(model.data(index, portal::PortalItemModel::FileUrlRole).toUrl(), item.fileURL);
        // QML delegates reach roles by these names, so a renamed one would break them without any
        // compile error.
        const QHash<int, QByteArray> names = model.roleNames();
        for (const char *role : {"itemId", "label", "kind", "aspect", "duration", "thumbnail", "fileUrl"})
            QVERIFY2(names.values().contains(role), role);
    }

    void updatesKeepRowsWhenTheyCan()
    {
        portal::PortalItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The spies count from here to the end of the test, so each number below is a running
        // total and not the count of one step.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy counts(&model, &portal::PortalItemModel::countChanged);

        const QList<PortalItem> three{document(QStringLiteral("a")), document(QStringLiteral("b")),
                                      document(QStringLiteral("c"))};
        model.setItems(three);
        QCOMPARE(resets.count(), 1);
        // One signal for the step from 0 to 3 rows, not one per row.
        QCOMPARE(counts.count(), 1);

        // The same rows with one picture remade: only that row changes.
        QList<PortalItem> remade = three;
        // The id stays "doc-b" while the content differs, which makes this a changed row and not a
        // removal with an insertion.
        remade[1].sampleImage = QImage(4, 4, QImage::Format_RGB32);
        model.setItems(remade);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(changes.count(), 1);
        // The first argument of dataChanged is the top left index: row 1, where "doc-b" stands.
        QCOMPARE(changes.at(0).at(0).value<QModelIndex>().row(), 1);

        // Identical rows: nothing at all.
        model.setItems(remade);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(resets.count(), 1);

        // A new item at the top is one inserted row; the others keep theirs, and the count moves.
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        model.setItems(QList<PortalItem>{document(QStringLiteral("nuevo"))} + remade);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(counts.count(), 2);
        QCOMPARE(inserts.count(), 1);
        // Arguments 1 and 2 are the first and last row of the insertion, argument 0 being the
        // parent. 0 and 0 mean a single row at the top.
        QCOMPARE(inserts.at(0).at(1).toInt(), 0);
        QCOMPARE(inserts.at(0).at(2).toInt(), 0);
        QCOMPARE(column(model, portal::PortalItemModel::ItemIdRole),
                 (QStringList{QStringLiteral("doc-nuevo"), QStringLiteral("doc-a"), QStringLiteral("doc-b"),
                              QStringLiteral("doc-c")}));
        QVERIFY(model.item(QStringLiteral("doc-b")));
        QVERIFY(!model.item(QStringLiteral("doc-z")));

        // One gone and two new around the rest, at once: removed and inserted, never reset.
        model.setItems({document(QStringLiteral("nuevo")), document(QStringLiteral("x")), document(QStringLiteral("b")),
                        document(QStringLiteral("c")), document(QStringLiteral("y"))});
        QCOMPARE(resets.count(), 1);
        QCOMPARE(removals.count(), 1);
        // "doc-a" stood at row 1, below "doc-nuevo", and goes alone.
        QCOMPARE(removals.at(0).at(1).toInt(), 1);
        QCOMPARE(removals.at(0).at(2).toInt(), 1);
        // A total again: "doc-nuevo" from the step before, then "doc-x" and "doc-y", which need an
        // insertion each because "doc-b" and "doc-c" lie between them.
        QCOMPARE(inserts.count(), 3);
        QCOMPARE(column(model, portal::PortalItemModel::ItemIdRole),
                 (QStringList{QStringLiteral("doc-nuevo"), QStringLiteral("doc-x"), QStringLiteral("doc-b"),
                              QStringLiteral("doc-c"), QStringLiteral("doc-y")}));
        // The lookup by id has to follow the edits too: the added row is found and the removed one
        // is not.
        QCOMPARE(model.item(QStringLiteral("doc-y"))->id, QStringLiteral("doc-y"));
        QVERIFY(!model.item(QStringLiteral("doc-a")));

        // Rows that change places: the view starts over.
        model.setItems({document(QStringLiteral("c")), document(QStringLiteral("b"))});
        // "doc-b" and "doc-c" were both there, but in the other order. Insertions and removals
        // alone cannot express that while both rows stay, hence the second reset.
        QCOMPARE(resets.count(), 2);
        QCOMPARE(column(model, portal::PortalItemModel::ItemIdRole),
                 (QStringList{QStringLiteral("doc-c"), QStringLiteral("doc-b")}));

        model.setItems({});
        QCOMPARE(model.rowCount(), 0);
        // One signal for each setItems that changed the number of rows: 0 to 3, 3 to 4, 4 to 5, 5
        // to 2 and 2 to 0. The step to 5 rows removed one and inserted two, yet counts once.
        QCOMPARE(counts.count(), 5);
    }

    void libraryListFollowsAssets()
    {
        portal::FakePhotoStore store;
        store.setStatus(portal::PhotoStore::Status::authorized);
        portal::PhotoStore::Asset still;
        still.localIdentifier = QStringLiteral("foto");
        still.mediaType = portal::PhotoStore::MediaType::image;
        still.pixelWidth = 300;
        still.pixelHeight = 200;
        still.creationDate = QDateTime(QDate(2024, 5, 2), QTime(10, 0));
        // A copy, so the clip keeps the 300 x 200 size and differs in id, type, duration and a
        // date one day later.
        portal::PhotoStore::Asset clip = still;
        clip.localIdentifier = QStringLiteral("clip");
        clip.mediaType = portal::PhotoStore::MediaType::video;
        clip.duration = 12;
        clip.creationDate = QDateTime(QDate(2024, 5, 3), QTime(10, 0));
        store.setAssets({still, clip});

        PhotoLibrary library(store);
        QAbstractItemModelTester tester(library.items(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Waits until the reload is through, so that the assets and the list are compared in their
        // final state.
        QCoro::waitFor(library.reload());
        QCOMPARE(library.items()->rowCount(), library.assets().size());
        // The expected order is read from the library itself: the test asks that the list matches
        // the assets, whichever of the two comes first.
        QStringList expected;
        for (const PortalAsset &asset : library.assets())
            expected.append(asset.localIdentifier);
        QCOMPARE(column(*library.items(), portal::PortalItemModel::ItemIdRole), expected);
        QCOMPARE(column(*library.items(), portal::PortalItemModel::KindRole).count(QStringLiteral("video")), 1);

        // The clip disappears from the store, and the next reload must drop its row and keep the
        // photo's.
        store.setAssets({still});
        QCoro::waitFor(library.reload());
        QCOMPARE(column(*library.items(), portal::PortalItemModel::ItemIdRole), QStringList{QStringLiteral("foto")});
    }
};

PORTAL_GUI_TEST_MAIN(TestItemModel)
#include "tst_itemmodel.moc"
