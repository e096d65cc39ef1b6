// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// HEIF and AVIF pictures, made at test time by libheif's encoders: every reader of pictures
// (documents, the transfer thumbnail, the library, the companion) shows them upright and at the
// asked size, from the embedded thumbnail when that is big enough, and the listing reads the
// EXIF date inside them.
#include "FileThumbnail.h"
#include "HeifFixtures.h"
#include "HeifImage.h"
#include "PhotoFixtures.h"
#include "PhotoImageManager.h"
#include "PhotoMetadata.h"
#include "PortalThumbnail.h"
#include "Required.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QtEndian>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>

using fixtures::blue;
using fixtures::red;
using Picture = fixtures::heif::Picture;
using fixtures::heif::picture;
using fixtures::heif::withThumbnail;

Q_DECLARE_METATYPE(Picture)

namespace {

const QColor green(20, 200, 20);
const QColor yellow(230, 230, 20);

// Left half one colour, right half the other.
QImage halves(int width, int height, const QColor &left, const QColor &right)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(right);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line, line + width / 2, left.rgb());
    }
    return image;
}

// The file with every image spatial extent ("ispe") box that says `from` saying `to` instead.
QByteArray announcing(QByteArray bytes, QSize from, QSize to)
{
    const auto be32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    const QByteArray was = be32(quint32(from.width())) + be32(quint32(from.height()));
    for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4)) {
        // The box type, then version and flags, then width and height.
        if (bytes.mid(at + 8, 8) == was)
            bytes.replace(at + 8, 8, be32(quint32(to.width())) + be32(quint32(to.height())));
    }
    return bytes;
}

bool closeTo(const QColor &actual, const QColor &expected)
{
    return std::abs(actual.red() - expected.red()) <= 45 && std::abs(actual.green() - expected.green()) <= 45 &&
           std::abs(actual.blue() - expected.blue()) <= 45;
}

QColor at(const QImage &image, QPointF relative)
{
    return image.pixelColor(int(relative.x() * (image.width() - 1)), int(relative.y() * (image.height() - 1)));
}

bool sizeNear(QSize actual, QSize expected)
{
    return std::abs(actual.width() - expected.width()) <= 1 && std::abs(actual.height() - expected.height()) <= 1;
}

QString describe(const QImage &image, QPointF first, QPointF second)
{
    return QStringLiteral("%1 x %2, %3 and %4")
        .arg(image.width())
        .arg(image.height())
        .arg(at(image, first).name(), at(image, second).name());
}

} // namespace

class TestHeif : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        return fixtures::writeFile(path, content) ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // deps.sh installs libheif with its encoders; only a machine without them skips.
        const QString missing = fixtures::heif::missingEncoder(heif_compression_HEVC);
        if (!missing.isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED(qPrintable(missing));
    }

    // Each reader, asked for a picture at most `side` pixels on its longer side, gets it upright:
    // `first` and `second` are where the left and right halves of the stored picture (or of the
    // embedded thumbnail, when that was used) must show.
    void readers_data()
    {
        QTest::addColumn<Picture>("heic");
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("shown");    // the whole picture, as the listing reports it
        QTest::addColumn<QSize>("expected"); // the picture read
        QTest::addColumn<QColor>("firstColour");
        QTest::addColumn<QPointF>("first");
        QTest::addColumn<QColor>("secondColour");
        QTest::addColumn<QPointF>("second");
        const QPointF left(0.2, 0.5), right(0.8, 0.5), top(0.5, 0.2), bottom(0.5, 0.8);
        const QImage stored = halves(640, 480, red, blue);
        const QImage small = halves(640, 480, green, yellow);

        QTest::newRow("plain") << picture(stored) << 160 << QSize(640, 480) << QSize(160, 120) << red << left << blue
                               << right;
        QTest::newRow("turned a quarter clockwise") << picture(stored, 6) << 160 << QSize(480, 640) << QSize(120, 160)
                                                    << red << top << blue << bottom;
        QTest::newRow("turned a quarter the other way") << picture(stored, 8) << 160 << QSize(480, 640)
                                                        << QSize(120, 160) << red << bottom << blue << top;
        QTest::newRow("mirrored") << picture(stored, 2) << 160 << QSize(640, 480) << QSize(160, 120) << red << right
                                  << blue << left;
        QTest::newRow("upside down") << picture(stored, 3) << 160 << QSize(640, 480) << QSize(160, 120) << red << right
                                     << blue << left;
        QTest::newRow("embedded thumbnail, big enough")
            << withThumbnail(stored, 1, small, 320, 1) << 160 << QSize(640, 480) << QSize(160, 120) << green << left << yellow
            << right;
        QTest::newRow("embedded thumbnail, too small")
            << withThumbnail(stored, 1, small, 320, 1) << 480 << QSize(640, 480) << QSize(480, 360) << red << left << blue
            << right;
        QTest::newRow("turned, with its thumbnail turned too")
            << withThumbnail(stored, 6, small, 320, 6) << 160 << QSize(480, 640) << QSize(120, 160) << green << top << yellow
            << bottom;
        // A thumbnail stored without the picture's rotation would show on its side: the picture
        // itself is decoded instead.
        QTest::newRow("turned, its thumbnail not")
            << withThumbnail(stored, 6, small, 320, 1) << 160 << QSize(480, 640) << QSize(120, 160) << red << top << blue
            << bottom;
        if (fixtures::heif::missingEncoder(heif_compression_AV1).isEmpty()) {
            Picture avif = picture(stored, 6);
            avif.format = heif_compression_AV1;
            QTest::newRow("AVIF, turned") << avif << 160 << QSize(480, 640) << QSize(120, 160) << red << top << blue
                                          << bottom;
        }
    }
    void readers()
    {
        QFETCH(Picture, heic);
        QFETCH(int, side);
        QFETCH(QSize, shown);
        QFETCH(QSize, expected);
        QFETCH(QColor, firstColour);
        QFETCH(QPointF, first);
        QFETCH(QColor, secondColour);
        QFETCH(QPointF, second);
        const QByteArray bytes = fixtures::heif::encode(heic);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(portal::heif::isHeif(bytes.left(256)));
        // A name of its own for each row: cache entries are told apart by name, time and size.
        const QString path = write(QString::fromUtf8(QTest::currentDataTag()) +
                                       (heic.format == heif_compression_AV1 ? QStringLiteral(".avif") : QStringLiteral(".HEIC")),
                                   bytes);
        QVERIFY(!path.isEmpty());

        // What the listing knows: the size as shown.
        const portal::PhotoMetadata metadata = portal::readPictureMetadata(path);
        QCOMPARE(QSize(metadata.pixelWidth, metadata.pixelHeight), shown);

        const auto check = [&](const char *reader, const QImage &image) {
            const QString got = describe(image, first, second);
            QVERIFY2(sizeNear(image.size(), expected), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(reader), got)));
            QVERIFY2(closeTo(at(image, first), firstColour) && closeTo(at(image, second), secondColour),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(reader), got)));
        };
        // Documents and the transfer thumbnail read through readFitted, from a file and from bytes.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        check("readFitted, file", portal::thumbnail::readFitted(&file, side));
        QImage fromData;
        QVERIFY(fromData.loadFromData(portalThumbnailFromData(bytes, side), "JPEG"));
        check("transfer thumbnail from bytes", fromData);
        // The library: without the listing's size (read directly), and with it (through the
        // shared thumbnail cache, filled by the first call and read by the second).
        PortalAsset asset;
        asset.mediaType = PortalAsset::MediaType::image;
        const auto fit = portal::PhotoImageManager::ContentMode::aspectFit;
        check("library, direct", portal::PhotoImageManager::decode(path, asset, QSize(side, side), fit));
        asset.pixelWidth = shown.width();
        asset.pixelHeight = shown.height();
        check("library, cache filled", portal::PhotoImageManager::decode(path, asset, QSize(side, side), fit));
        check("library, from the cache", portal::PhotoImageManager::decode(path, asset, QSize(side, side), fit));
        // The thumbnail that goes with a file sent: at most 512 pixels, upright.
        const auto [aspect, jpeg] = portal::thumbnail::transferPictureOf(path);
        QVERIFY(std::abs(aspect - double(shown.width()) / shown.height()) < 0.01);
        QImage companion;
        QVERIFY(companion.loadFromData(jpeg, "JPEG"));
        QCOMPARE(companion.size(), portal::thumbnail::fitted(shown, 512));
        if (!heic.thumbnail.isNull()) // whichever picture it chose, it is upright
            firstColour = closeTo(at(companion, first), red) ? red : green;
        QVERIFY2(closeTo(at(companion, first), firstColour), qPrintable(describe(companion, first, second)));
    }

    // A document picture: the whole file at most 800 pixels, upright.
    void documentPicture()
    {
        const QByteArray bytes = fixtures::heif::encode(picture(halves(1200, 900, red, blue), 6));
        const QString path = write(QStringLiteral("documento.heif"), bytes);
        const QImage picture = QCoro::waitFor(FileThumbnail::make(QUrl::fromLocalFile(path)));
        QVERIFY2(sizeNear(picture.size(), QSize(600, 800)), qPrintable(describe(picture, {0.5, 0.2}, {0.5, 0.8})));
        QVERIFY(closeTo(at(picture, {0.5, 0.2}), red) && closeTo(at(picture, {0.5, 0.8}), blue));
    }

    // The creation date comes from the EXIF block inside the file; the block's own orientation
    // is not applied on top of the container's.
    void creationDate_data()
    {
        QTest::addColumn<fixtures::Exif>("exif");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QDateTime>("created");
        const QDateTime taken(QDate(2023, 7, 8), QTime(9, 10, 11));
        const QString stamp = QStringLiteral("2023:07:08 09:10:11");
        QTest::newRow("date") << fixtures::Exif{stamp, {}, 0} << 1 << QSize(64, 48) << taken;
        QTest::newRow("date with its zone, as phones write it")
            << fixtures::Exif{stamp, QStringLiteral("+02:00"), 6} << 6 << QSize(48, 64)
            << QDateTime(taken.date(), taken.time(), QTimeZone(2 * 3600));
        QTest::newRow("no date") << fixtures::Exif{{}, {}, 1} << 1 << QSize(64, 48) << QDateTime();
    }
    void creationDate()
    {
        QFETCH(fixtures::Exif, exif);
        QFETCH(int, orientation);
        QFETCH(QSize, shown);
        QFETCH(QDateTime, created);
        Picture heic = picture(halves(64, 48, red, blue), orientation);
        heic.exif = fixtures::exifBlock(exif);
        const QString path = write(QStringLiteral("IMG_0002.HEIC"), fixtures::heif::encode(heic));
        const portal::PhotoMetadata metadata = portal::readPictureMetadata(path);
        QCOMPARE(QSize(metadata.pixelWidth, metadata.pixelHeight), shown);
        QCOMPARE(metadata.creationDate.has_value(), created.isValid());
        if (created.isValid())
            QCOMPARE(*metadata.creationDate, created);
    }

    // A small file may announce a gigantic picture: it is refused before anything is decoded or
    // sized for it. An embedded thumbnail announced that large is passed over for the picture.
    void announcedTooLarge()
    {
        const QSize stored(320, 240);
        const QByteArray whole = fixtures::heif::encode(
            withThumbnail(halves(320, 240, red, blue), 1, halves(320, 240, green, yellow), 160, 1));
        QVERIFY(!whole.isEmpty());

        QList<QSize> asked;
        const auto fit = [&](QSize shown) {
            asked.append(shown);
            return QSize(64, 48);
        };
        const QByteArray huge = announcing(whole, stored, QSize(20000, 20000));
        QVERIFY(huge != whole);
        QVERIFY(portal::heif::read(huge, fit).isNull());
        QVERIFY2(asked.isEmpty(), "asked for a size to show a 400-megapixel picture at");

        const QByteArray hugeThumbnail = announcing(whole, QSize(160, 120), QSize(4000, 3000));
        QVERIFY(hugeThumbnail != whole);
        const QImage image = portal::heif::read(hugeThumbnail, fit);
        QCOMPARE(image.size(), QSize(64, 48));
        QVERIFY2(closeTo(at(image, {0.2, 0.5}), red), qPrintable(at(image, {0.2, 0.5}).name()));
    }

    // Damaged files give nothing, never a crash.
    void damaged_data()
    {
        QTest::addColumn<int>("keep");
        QTest::newRow("only the file type box") << 32;
        QTest::newRow("cut in the middle") << -2;
    }
    void damaged()
    {
        QFETCH(int, keep);
        const QByteArray whole = fixtures::heif::encode(picture(halves(320, 240, red, blue)));
        const QByteArray bytes = whole.left(keep > 0 ? keep : whole.size() / -keep);
        QVERIFY(portal::heif::isHeif(bytes.left(32)));
        const QString path = write(QStringLiteral("roto.heic"), bytes);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(portal::thumbnail::readFitted(&file, 160).isNull());
        QVERIFY(portalThumbnailFromData(bytes, 160).isEmpty());
        PortalAsset asset;
        asset.pixelWidth = 320;
        asset.pixelHeight = 240;
        QVERIFY(portal::PhotoImageManager::decode(path, asset, QSize(160, 160),
                                                  portal::PhotoImageManager::ContentMode::aspectFill)
                    .isNull());
        QVERIFY(!portal::readPictureMetadata(path).creationDate);
    }
};

PORTAL_GUI_TEST_MAIN(TestHeif)

#include "tst_heif.moc"
