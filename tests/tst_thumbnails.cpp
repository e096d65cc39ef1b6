// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileThumbnail.h"
#include "PortalItem.h"
#include "PhotoFixtures.h"
#include "PortalThumbnail.h"
#include "TestMain.h"

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>

namespace {

using fixtures::blue;
using fixtures::encode;
using fixtures::halves;
using fixtures::red;

// A short MPEG-4 video of the halves picture; rotation is the clockwise turn its display matrix asks for.
QByteArray video(int width, int height, int rotation = 0)
{
    return fixtures::video(width, height, nullptr, rotation);
}

// A JPEG whose EXIF block asks for the given orientation (6: turn 90 degrees clockwise to show).
QByteArray withOrientation(QByteArray jpeg, quint8 orientation)
{
    // The lengths are given because these literals hold zero bytes, and QByteArray would otherwise
    // stop at the first one. The "II" mark makes the numbers little-endian, so the orientation
    // comes first in its four-byte value field and three zero bytes fill the rest.
    const QByteArray tiff = QByteArray("II*\0\x08\0\0\0", 8) + QByteArray("\x01\0", 2)
        + QByteArray("\x12\x01\x03\0\x01\0\0\0", 8) + char(orientation) + QByteArray(3, '\0')
        + QByteArray(4, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The length field counts its own two bytes but not the marker before it. Here the payload is
    // 6 + 26 = 32 bytes, so the length is 34, written high byte first as 0 and 34.
    const int length = int(payload.size()) + 2;
    const QByteArray segment = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    // After the JFIF segment that the writer puts first.
    const int app0End = 4 + ((quint8(jpeg[4]) << 8) | quint8(jpeg[5]));
    // The first segment's length sits at bytes 4 and 5 and counts itself, so a length of 16 puts
    // the end of that segment at byte 20. The input must therefore be a JPEG with at least one
    // segment after its start marker. The array was passed by value, so the caller's copy keeps
    // its own bytes.
    return jpeg.insert(app0End, segment);
}

// Builds a one-page A4 PDF in memory with the upper half of its paint area red and the rest
// unpainted, which shows as white. The two colours let realPictures() tell that the page was
// rendered and is upright.
QByteArray pdfWithRedTop()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Set before the painter starts, because a later change would not apply to the first page.
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 2), red);
    // Ending the painter finishes the document and writes its closing part to the buffer, so it
    // has to happen before the bytes are returned.
    painter.end();
    return bytes;
}

// Compares channel by channel and leaves alpha out. The tolerance is inclusive and absorbs what
// JPEG, video and scaling do to a flat colour.
bool closeTo(const QColor &actual, const QColor &expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Takes a position from 0 to 1 on each side and works in pixels, not points. Scaling by width - 1
// keeps 1.0 on the last pixel: 0.8 across 800 pixels is 639.2, so column 639.
QColor at(const QImage &image, QPointF relative)
{
    return image.pixelColor(int(relative.x() * (image.width() - 1)), int(relative.y() * (image.height() - 1)));
}

// Bytes that cannot be decoded leave the image null, so callers compare the size before they
// sample colours.
QImage decodeJpeg(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes, "JPEG");
    return image;
}

// The white text on the placeholder, in points.
QRectF inkBounds(const QImage &image)
{
    // Starting past the far edges and at -1 lets the first bright pixel set all four bounds, and a
    // right bound still below zero means that no ink was found.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The card is about 46 on this scale and white text is 255, so 160 keeps the letters
            // and drops the card and the fainter part of the smoothed edges.
            if (qGray(image.pixel(x, y)) > 160) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // The bounds include their last pixel, hence the + 1 below: columns 100 to 199 at scale 2 give
    // a left edge of 50 points and a width of 50.
    const double scale = image.devicePixelRatio();
    return right < 0 ? QRectF() : QRectF(left / scale, top / scale, (right - left + 1) / scale, (bottom - top + 1) / scale);
}

} // namespace

// Each _data() slot supplies the rows for the slot of the same name, which runs once per row. The
// source pictures have a known colour on each half, so a size and two sampled points show both
// scaling and orientation. The temporary folder is shared by all the cases, so a file written by
// one stays there for the next.
class TestThumbnails : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes a file into the shared folder, replacing one of the same name, and returns its URL,
    // or an empty URL on failure. Empty content counts as success, since zero bytes written equals
    // its size. The file is closed on return, so its content is complete when a reader opens it.
    QUrl write(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return QUrl::fromLocalFile(file.fileName());
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the other cases, so they can rely on the folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void placeholderDrawing_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qreal>("scale");
        // Another name that must give the same card: "X.TXT" shows that case does not matter,
        // "b.gz" that only the last extension counts, and "otro" that the name itself is not
        // drawn.
        QTest::addColumn<QString>("sameAs");
        QTest::addColumn<bool>("fullSize"); // the word fits at 64 px
        // "ARCHIVO" at 64 px ran past both sides of a square cell.
        QTest::newRow("no extension, scale 2") << QStringLiteral("LEEME") << 2.0 << QStringLiteral("otro") << false;
        QTest::newRow("lower-case extension, scale 1") << QStringLiteral("notas.txt") << 1.0 << QStringLiteral("X.TXT") << true;
        QTest::newRow("two extensions, scale 3") << QStringLiteral("a.tar.gz") << 3.0 << QStringLiteral("b.gz") << true;
        QTest::newRow("a long extension, scale 2") << QStringLiteral("copia.backup") << 2.0 << QStringLiteral("otra.BACKUP") << false;
    }
    void placeholderDrawing()
    {
        QFETCH(QString, fileName);
        QFETCH(qreal, scale);
        QFETCH(QString, sameAs);
        QFETCH(bool, fullSize);
        const QImage image = FileThumbnail::placeholder(fileName, scale);
        // The card is 300 x 380 points, so scale 2 gives 600 x 760 pixels.
        QCOMPARE(image.size(), QSize(qRound(300 * scale), qRound(380 * scale)));
        QCOMPARE(image.devicePixelRatio(), scale);
        // Rounded corners are clear; the card is grey 0.18 away from the text.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1).alpha(), 0);
        // The top edge is already opaque 28 points in, which limits how far the rounded corner may
        // reach.
        QCOMPARE(image.pixelColor(qRound(28 * scale), 0).alpha(), 255);
        // Grey 0.18 is 0.18 x 255 = 45.9, hence 46 with one step allowed for rounding.
        QVERIFY(closeTo(image.pixelColor(qRound(20 * scale), qRound(40 * scale)), QColor(46, 46, 46), 1));
        // Bold 64-point text, smaller where that would not fit the square at the card's middle,
        // centred on the card by its measured size.
        const QRectF ink = inkBounds(image);
        // Only the letters are measured, and capitals are shorter than their nominal 64, so
        // full-size text is expected between 40 and 60. A word that had to shrink may go down to
        // 25.
        QVERIFY2(ink.height() > (fullSize ? 40 : 25) && ink.height() < 60, qPrintable(QString::number(ink.height())));
        QVERIFY2(ink.left() >= FileThumbnail::placeholderMargin && ink.right() <= 300 - FileThumbnail::placeholderMargin,
                 qPrintable(QStringLiteral("ink from %1 to %2").arg(ink.left()).arg(ink.right())));
        // 150 and 190 are half of the card's 300 x 380 points.
        QVERIFY2(std::abs(ink.center().x() - 150) < 3 && std::abs(ink.center().y() - 190) < 5,
                 qPrintable(QStringLiteral("ink centre %1, %2").arg(ink.center().x()).arg(ink.center().y())));
        QCOMPARE(FileThumbnail::placeholder(sameAs, scale), image);
        // Without this, a card that ignored the extension altogether would still pass the
        // comparison above.
        QVERIFY(FileThumbnail::placeholder(QStringLiteral("x.pdf"), scale) != image);
    }

    // Files nothing can be made of get exactly the drawn card, never a crash.
    void placeholderFallback_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        const QByteArray jpeg = encode(halves(64, 48), "jpeg");
        const QByteArray clip = video(64, 48);
        // The opening bytes are those of a JPEG, so the failure comes only when the rest is
        // decoded.
        QTest::newRow("corrupt jpeg") << QStringLiteral("roto.jpg")
                                      << QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(4000, '\x5A');
        QTest::newRow("jpeg cut inside its header") << QStringLiteral("corto.jpg") << jpeg.left(60);
        QTest::newRow("empty pdf") << QStringLiteral("vacio.pdf") << QByteArray();
        QTest::newRow("damaged pdf") << QStringLiteral("danado.pdf") << QByteArray("%PDF-1.7\n1 0 obj\n<< /Type");
        QTest::newRow("truncated video") << QStringLiteral("cortado.mp4") << clip.left(clip.size() / 2);
        // A sender's script that would have the reader open another file (or an address).
        QVERIFY(write(QStringLiteral("real.mp4"), clip).isValid());
        // The script names real.mp4, which was written next to it just above and is a good video.
        // Following the script would therefore yield a frame and fail the comparison; if that file
        // were absent, the row would pass without proving anything.
        QTest::newRow("concatenation script named as a video") << QStringLiteral("lista.mp4")
                                                               << QByteArray("ffconcat version 1.0\nfile real.mp4\n");
        QTest::newRow("text") << QStringLiteral("notas.txt") << QByteArray("hola\n");
        QTest::newRow("no extension") << QStringLiteral("LEEME") << QByteArray("hola\n");
        QTest::newRow("empty file") << QStringLiteral("nada.bin") << QByteArray();
    }
    void placeholderFallback()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QUrl url = write(name, content);
        QVERIFY(url.isValid());
        // make() is a coroutine, and waitFor() blocks here until its image is ready. The whole
        // image is compared, so the fallback must match the card at its default scale too.
        QCOMPARE(QCoro::waitFor(FileThumbnail::make(url)), FileThumbnail::placeholder(name));
    }

    void placeholderForWhatIsNoFile()
    {
        // The folder carries a file's extension, so the name alone would suggest a readable PDF.
        // The expected card is made from "x.pdf" because only the extension affects the drawing.
        QDir(m_dir.path()).mkdir(QStringLiteral("carpeta.pdf"));
        const QUrl folder = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("carpeta.pdf")));
        QCOMPARE(QCoro::waitFor(FileThumbnail::make(folder)), FileThumbnail::placeholder(QStringLiteral("x.pdf")));
        const QUrl missing = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("no-existe.png")));
        QCOMPARE(QCoro::waitFor(FileThumbnail::make(missing)), FileThumbnail::placeholder(QStringLiteral("x.png")));
    }

    // Real pictures: at most 800 x 800 pixels at scale 2, never enlarged, upright.
    void realPictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSize>("pixels");
        // Where red must be found, as a fraction of each side. Together with otherAt it tells a
        // turned picture from an upright one, even when the size is the same.
        QTest::addColumn<QPointF>("redAt");
        QTest::addColumn<QPointF>("otherAt");
        QTest::addColumn<QColor>("other");
        const QPointF left(0.2, 0.5), right(0.8, 0.5), top(0.5, 0.2), bottom(0.5, 0.8);
        // The longer side sets the factor: 800 / 2000 = 0.4, so 1000 becomes 400.
        QTest::newRow("large jpeg") << QStringLiteral("foto.jpg") << encode(halves(2000, 1000), "jpeg")
                                    << QSize(800, 400) << left << right << blue;
        QTest::newRow("small png") << QStringLiteral("dibujo.png") << encode(halves(200, 100), "png")
                                   << QSize(200, 100) << left << right << blue;
        // Stored as 400 x 200 with red on the left; a clockwise quarter turn brings the left side
        // to the top and swaps the sides.
        QTest::newRow("jpeg turned by its EXIF orientation")
            << QStringLiteral("girada.jpg") << withOrientation(encode(halves(400, 200), "jpeg"), 6)
            << QSize(200, 400) << top << bottom << blue;
        // A4 is 210 x 297 mm, so a height of 800 gives a width of 800 x 210 / 297 = 565.7.
        QTest::newRow("pdf first page") << QStringLiteral("hoja.pdf") << pdfWithRedTop()
                                        << QSize(566, 800) << top << bottom << QColor(Qt::white);
        // With no extension to go by, the type has to be found from the content.
        QTest::newRow("pdf without extension") << QStringLiteral("hoja") << pdfWithRedTop()
                                               << QSize(566, 800) << top << bottom << QColor(Qt::white);
        QTest::newRow("video frame") << QStringLiteral("clip.mp4") << video(320, 240)
                                     << QSize(320, 240) << left << right << blue;
        QTest::newRow("video with display rotation")
            << QStringLiteral("vertical.mov") << video(320, 240, 90) << QSize(240, 320) << top << bottom << blue;
        // The other quarter turn: a wrong sign in reading the matrix would swap these two rows.
        QTest::newRow("video turned the other way")
            << QStringLiteral("vertical.mp4") << video(320, 240, 270) << QSize(240, 320) << bottom << top << blue;
        // A half turn keeps the size, so only the swapped colours can reveal it.
        QTest::newRow("video upside down")
            << QStringLiteral("upside.mp4") << video(320, 240, 180) << QSize(320, 240) << right << left << blue;
    }
    void realPictures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QSize, pixels);
        QFETCH(QPointF, redAt);
        QFETCH(QPointF, otherAt);
        QFETCH(QColor, other);
        QVERIFY(!content.isEmpty());
        const QImage picture = QCoro::waitFor(FileThumbnail::make(write(name, content)));
        // Catches a fallback to the card before its colours are sampled.
        QVERIFY(picture.size() != FileThumbnail::placeholder(name).size());
        // One pixel either way is allowed for rounding, as in the PDF's 565.7.
        QVERIFY2(std::abs(picture.width() - pixels.width()) <= 1 && std::abs(picture.height() - pixels.height()) <= 1,
                 qPrintable(QStringLiteral("%1 x %2").arg(picture.width()).arg(picture.height())));
        // At ratio 2, 800 pixels are shown as 400 points.
        QCOMPARE(picture.devicePixelRatio(), 2.0);
        QVERIFY2(closeTo(at(picture, redAt), red, 40), qPrintable(at(picture, redAt).name()));
        QVERIFY2(closeTo(at(picture, otherAt), other, 40), qPrintable(at(picture, otherAt).name()));
    }

    void transferThumbnail_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("maxSide");
        // An invalid size marks the rows for which no bytes at all are expected.
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("4000 x 3000") << halves(4000, 3000) << 512 << QSize(512, 384);
        // The height is the longer side here: 512 / 4000 = 0.128, and 1000 x 0.128 = 128.
        QTest::newRow("portrait") << halves(1000, 4000) << 512 << QSize(128, 512);
        QTest::newRow("300 x 200 stays") << halves(300, 200) << 512 << QSize(300, 200);
        QTest::newRow("exactly the limit") << halves(512, 100) << 512 << QSize(512, 100);
        // 2 x 0.128 = 0.256 would round to a height of 0, so the result has to be held at one
        // pixel.
        QTest::newRow("very thin keeps a pixel") << halves(4000, 2) << 512 << QSize(512, 1);
        QTest::newRow("sample at scale 2, by its pixels") << PortalItem::sample(0).sampleImage << 512 << QSize(512, 512);
        QTest::newRow("null image") << QImage() << 512 << QSize();
        QTest::newRow("zero limit") << halves(300, 200) << 0 << QSize();
    }
    void transferThumbnail()
    {
        QFETCH(QImage, image);
        QFETCH(int, maxSide);
        QFETCH(QSize, pixels);
        const QByteArray bytes = portalThumbnail(image, maxSide);
        if (!pixels.isValid()) {
            QVERIFY(bytes.isEmpty());
            return;
        }
        // The two bytes that open every JPEG.
        QVERIFY(bytes.startsWith("\xFF\xD8"));
        const QImage decoded = decodeJpeg(bytes);
        QCOMPARE(decoded.size(), pixels);
        if (pixels.width() > 8) {
            // Compared with the source at the same relative place, so the sample's row needs no
            // colours known in advance.
            QVERIFY(closeTo(at(decoded, {0.1, 0.5}), at(image, {0.1, 0.5}), 30));
            QVERIFY(closeTo(at(decoded, {0.9, 0.5}), at(image, {0.9, 0.5}), 30));
        }
    }

    // The thumbnail a peer sends with a transfer: JPEG and PNG by their first bytes, nothing
    // else however the installed readers would take it, and never decoded when its header
    // announces a picture larger than the budget.
    void receivedThumbnail_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QSize>("pixels"); // invalid: no picture
        const QByteArray small = encode(halves(320, 240), "jpeg");
        QByteArray huge = small;
        const qsizetype sof = huge.indexOf("\xFF\xC0");
        // If the marker were not found, the index of -1 would make the next line overwrite
        // unrelated bytes, so the data function stops here instead.
        QVERIFY(sof > 0);
        // The marker, a two-byte length and a one-byte precision come first, so height and width
        // start 5 bytes in, two bytes each. Only the header changes: the data stays that of a 320
        // x 240 picture, while a decoder that believed the header would need 900 million pixels.
        huge.replace(sof + 5, 4, QByteArray::fromHex("75307530")); // 30000 x 30000
        QTest::newRow("jpeg, fitted") << encode(halves(2000, 1000), "jpeg") << QSize(1024, 512);
        QTest::newRow("png") << encode(halves(300, 200), "png") << QSize(300, 200);
        QTest::newRow("jpeg announcing 900 megapixels") << huge << QSize();
        QTest::newRow("svg") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                                           "<rect width=\"64\" height=\"64\" fill=\"red\"/></svg>")
                             << QSize();
        QTest::newRow("gif") << QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")
                             << QSize();
        QTest::newRow("bmp") << encode(halves(64, 32), "bmp") << QSize();
        QTest::newRow("empty") << QByteArray() << QSize();
    }
    void receivedThumbnail()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QSize, pixels);
        const QImage image = portal::thumbnail::decodeReceived(frame, 1024);
        // Works in both directions: a refused frame must give a null image, and an accepted one
        // must not.
        QCOMPARE(image.isNull(), !pixels.isValid());
        if (pixels.isValid())
            QCOMPARE(image.size(), pixels);
        if (pixels.isValid())
            QVERIFY(closeTo(at(image, {0.1, 0.5}), red, 40));
    }

    // From encoded bytes or a file, as a photo's original is: orientation applied, never enlarged.
    void transferThumbnailFromEncoded_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QPointF>("redAt");
        QTest::addColumn<QPointF>("blueAt");
        const QPointF left(0.1, 0.5), right(0.9, 0.5), top(0.5, 0.1), bottom(0.5, 0.9);
        QTest::newRow("12-megapixel jpeg") << encode(halves(4000, 3000), "jpeg") << QSize(512, 384) << left << right;
        // The limit applies to either orientation alike: 4000 x 3000 turned is 3000 x 4000, and at
        // 0.128 that is 384 x 512.
        QTest::newRow("jpeg with orientation 6") << withOrientation(encode(halves(4000, 3000), "jpeg"), 6)
                                                 << QSize(384, 512) << top << bottom;
        QTest::newRow("jpeg with orientation 3") << withOrientation(encode(halves(400, 300), "jpeg"), 3)
                                                 << QSize(400, 300) << right << left;
        QTest::newRow("small png stays") << encode(halves(300, 200), "png") << QSize(300, 200) << left << right;
        // The positions are placeholders here, since the test returns before sampling when no
        // picture is expected.
        QTest::newRow("corrupt jpeg") << QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(100, 'x') << QSize() << left << right;
    }
    void transferThumbnailFromEncoded()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QSize, pixels);
        QFETCH(QPointF, redAt);
        QFETCH(QPointF, blueAt);
        // Each row overwrites the same file, and its name has no extension, so the format must
        // come from the content.
        const QUrl url = write(QStringLiteral("original"), encoded);
        const QByteArray fromFile = portalThumbnailFromFile(url.toLocalFile(), 512);
        const QByteArray fromData = portalThumbnailFromData(encoded, 512);
        // Both routes must give identical bytes, so the checks below on the file's result hold for
        // the data's as well.
        QCOMPARE(fromFile, fromData);
        if (!pixels.isValid()) {
            QVERIFY(fromFile.isEmpty());
            return;
        }
        const QImage decoded = decodeJpeg(fromFile);
        QCOMPARE(decoded.size(), pixels);
        QVERIFY2(closeTo(at(decoded, redAt), red, 40), qPrintable(at(decoded, redAt).name()));
        QVERIFY2(closeTo(at(decoded, blueAt), blue, 40), qPrintable(at(decoded, blueAt).name()));
    }
};

// The moc output is included after this because the class with Q_OBJECT is defined in a source
// file, not in a header.
PORTAL_GUI_TEST_MAIN(TestThumbnails)
#include "tst_thumbnails.moc"
