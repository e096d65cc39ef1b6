// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// What an item becomes when it is sent, whoever sends it: the throw and the test switches share
// this, so a sample is the same JPEG under the same rules either way.
#include "ItemSender.h"

#include "PhotoLibrary.h"
#include "PortalItem.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

using portal::ItemSender;
using portal::Outgoing;

// Runs one item per table row through ItemSender::prepare and checks the Outgoing that comes back,
// or that none does. The flags of a row build the item: a sample, a document with its file on
// disk, or a document whose file is missing. The rows cover the order of choice: the file's own
// bytes first, then the item's picture as a JPEG, then nothing. The files live in a temporary
// folder that must outlast the reading of the result's data.
class TestItemSender : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prepare_data()
    {
        QTest::addColumn<bool>("withFile");     // a document whose file exists
        QTest::addColumn<bool>("fileGone");     // a document whose file went away
        QTest::addColumn<bool>("withPicture");  // the item has a picture of its own
        QTest::addColumn<QString>("rename");
        QTest::addColumn<QString>("name");      // empty: nothing is sent
        QTest::addColumn<bool>("isJpeg");

        QTest::newRow("sample: its picture as JPEG under its label") << false << false << true << QString()
                                                                      << QStringLiteral("Foto de muestra 1.jpg") << true;
        QTest::newRow("sample under a given name (the test send)") << false << false << true
                                                                    << QStringLiteral("Prueba Tarvok.jpg")
                                                                    << QStringLiteral("Prueba Tarvok.jpg") << true;
        QTest::newRow("document: its file's bytes and name") << true << false << true << QString()
                                                              << QStringLiteral("nota.txt") << false;
        // The name changes with the content: the label "nota" plus ".jpg", since the bytes are no
        // longer those of nota.txt.
        QTest::newRow("document whose file went: its picture") << false << true << true << QString()
                                                                << QStringLiteral("nota.jpg") << true;
        QTest::newRow("document whose file went, no picture: nothing") << false << true << false << QString()
                                                                        << QString() << false;
    }
    void prepare()
    {
        QFETCH(bool, withFile);
        QFETCH(bool, fileGone);
        QFETCH(bool, withPicture);
        QFETCH(QString, rename);
        QFETCH(QString, name);
        QFETCH(bool, isJpeg);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray text = "hola, Mac\n";
        PortalItem item;
        // Both kinds of document get the same path. With fileGone nothing is written there, so the
        // URL names a missing file in a folder that exists.
        if (withFile || fileGone) {
            const QString path = QDir(folder.path()).filePath(QStringLiteral("nota.txt"));
            if (withFile) {
                // The inner block closes the file, which flushes the text to disk before prepare
                // reads it.
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                QCOMPARE(file.write(text), text.size());
            }
            item.id = QStringLiteral("doc-nota.txt");
            item.label = QStringLiteral("nota");
            item.fileURL = QUrl::fromLocalFile(path);
            if (withPicture) {
                item.sampleImage = QImage(200, 100, QImage::Format_RGB32);
                item.sampleImage.fill(Qt::darkCyan);
            }
        } else {
            item = PortalItem::sample(0);
        }

        // The library pointer is null: no item here comes from a photo asset. waitFor runs the
        // event loop until the coroutine has its result.
        const std::optional<Outgoing> out =
            QCoro::waitFor(ItemSender::prepare(item, item.sampleImage, QPointer<PhotoLibrary>(), rename));
        if (name.isEmpty()) {
            // The row without file or picture ends here, so the checks below can count on
            // sampleImage being set.
            QVERIFY(!out.has_value());
            return;
        }
        QVERIFY(out.has_value());
        QCOMPARE(out->name, name);
        QCOMPARE(out->aspect, item.aspect());
        const QByteArray bytes = out->data.readAll();
        if (isJpeg) {
            const QImage sent = QImage::fromData(bytes, "JPEG");
            // Sizes are compared in pixels: a sample goes out as 600 x 600, not as the 300 x 300
            // points it is shown at.
            QCOMPARE(sent.size(), item.sampleImage.size());
        } else {
            QCOMPARE(bytes, text);
        }
        // The transfer picture is the card's picture, at most 512 on its long side.
        const QImage picture = QImage::fromData(out->thumbnail, "JPEG");
        QVERIFY(!picture.isNull());
        QVERIFY(std::max(picture.width(), picture.height()) <= 512);
        // Scaling must keep the orientation: 200 x 100 stays wider than high, and for the square
        // sample both sides are false.
        QCOMPARE(picture.width() > picture.height(), item.sampleImage.width() > item.sampleImage.height());
    }
};

PORTAL_GUI_TEST_MAIN(TestItemSender)
#include "tst_item_sender.moc"
