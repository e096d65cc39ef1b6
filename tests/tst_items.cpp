// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalItem.h"
#include "TestMain.h"

#include <QTimeZone>

#include <ctime>

#include <QLocale>
#include <QTest>

#include <cmath>
#include <optional>

// Checks how a PortalItem gets its id, label, picture and aspect, whether it is a drawn sample,
// comes from a photo asset or stands for a document. Small builders make the inputs, and the drawn
// samples are compared with colours computed here from the same palettes. The label tests depend
// on two settings of the whole process: the time zone, set once before any rows are built, and the
// default locale, set by each row and put back to C by cleanup.
Q_DECLARE_METATYPE(PortalItem)
Q_DECLARE_METATYPE(PortalAsset)

namespace {

PortalAsset asset(int width, int height, PortalAsset::MediaType type = PortalAsset::MediaType::image,
                  std::optional<QDateTime> created = std::nullopt)
{
    PortalAsset a;
    a.localIdentifier = QStringLiteral("ABC-123/L0/001");
    a.mediaType = type;
    a.pixelWidth = width;
    a.pixelHeight = height;
    a.creationDate = created;
    return a;
}

PortalItem document(QImage picture)
{
    PortalItem item;
    item.id = QStringLiteral("doc-x.pdf");
    item.label = QStringLiteral("Documento, x.pdf");
    item.fileURL = QUrl::fromLocalFile(QStringLiteral("/tmp/x.pdf"));
    item.sampleImage = std::move(picture);
    return item;
}

// Takes the size in points and makes scale times as many pixels: 300 x 380 at 2 is an image of 600
// x 760 whose device pixel ratio brings it back to 300 x 380 points.
QImage imageOfPoints(double width, double height, double scale)
{
    QImage image(int(width * scale), int(height * scale), QImage::Format_RGB32);
    image.fill(Qt::gray);
    image.setDevicePixelRatio(scale);
    return image;
}

// Plain "over" blending on an opaque ground: white at 0.85 on a channel of 0.2 gives 0.85 + 0.03 =
// 0.88.
QColor mix(const QColor &over, double alpha, const QColor &under)
{
    return QColor::fromRgbF(float(over.redF() * alpha + under.redF() * (1 - alpha)),
                            float(over.greenF() * alpha + under.greenF() * (1 - alpha)),
                            float(over.blueF() * alpha + under.blueF() * (1 - alpha)));
}

// The expected background at height y in points: the palette's top colour at 0, its bottom colour
// at SamplePhotos::side, and a straight blend between them.
QColor gradientAt(int palette, double y)
{
    const auto &[top, bottom] = SamplePhotos::palettes()[std::size_t(palette)];
    return mix(bottom, y / SamplePhotos::side, top);
}

} // namespace

class TestItems : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every row, so the locale one row sets as default does not leak into
    // the next test.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void sampleIdentity_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::newRow("first") << 0 << QStringLiteral("muestra-0") << QStringLiteral("Foto de muestra 1");
        // The id counts from 0 and the label from 1, so index 11 reads "Foto de muestra 12".
        QTest::newRow("last") << 11 << QStringLiteral("muestra-11") << QStringLiteral("Foto de muestra 12");
    }
    void sampleIdentity()
    {
        QFETCH(int, index);
        QFETCH(QString, id);
        QFETCH(QString, label);
        const PortalItem item = PortalItem::sample(index);
        QCOMPARE(item.id, id);
        QCOMPARE(item.label, label);
        QVERIFY(!item.asset);
        QVERIFY(item.fileURL.isEmpty());
        // 600 pixels at a ratio of 2 make the 300 point frame that the layer probes below are
        // measured in.
        QCOMPARE(item.sampleImage.size(), QSize(600, 600));
        QCOMPARE(item.sampleImage.devicePixelRatio(), 2.0);
    }

    void samplesRepeatAfterSixPalettes()
    {
        const QImage first = PortalItem::sample(0).sampleImage;
        QCOMPARE(PortalItem::sample(6).sampleImage, first);
        QVERIFY(PortalItem::sample(1).sampleImage != first);
        // Negative indexes are accepted as well: -6 is one whole round back from 0 and lands on
        // the same palette.
        QCOMPARE(PortalItem::sample(-6).sampleImage, first);
    }

    // The three layers, probed where each one alone decides the colour (points, 300 x 300 frame).
    void sampleLayers_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QColor>("expected");
        for (int palette : {0, 4}) {
            const QByteArray p = QByteArray::number(palette);
            QTest::newRow("gradient top, palette " + p) << palette << QPointF(10, 1) << gradientAt(palette, 1);
            QTest::newRow("gradient middle, palette " + p)
                << palette << QPointF(280, 150) << gradientAt(palette, 150);
            // The expected colour blends white over the gradient at the probe's own height,
            // because the circle lets 15% of the background through.
            QTest::newRow("circle, palette " + p)
                << palette << QPointF(200, 100) << mix(Qt::white, 0.85, gradientAt(palette, 100));
            QTest::newRow("ellipse, palette " + p)
                << palette << QPointF(110, 280) << mix(Qt::black, 0.35, gradientAt(palette, 280));
            QTest::newRow("ellipse cut at the left edge, palette " + p)
                << palette << QPointF(1, 290) << mix(Qt::black, 0.35, gradientAt(palette, 290));
            // The same x as the ellipse probe but 110 points higher: plain gradient here means the
            // ellipse's upper edge lies between 170 and 280.
            QTest::newRow("above the ellipse, palette " + p)
                << palette << QPointF(110, 170) << gradientAt(palette, 170);
        }
    }
    void sampleLayers()
    {
        QFETCH(int, index);
        QFETCH(QPointF, at);
        QFETCH(QColor, expected);
        const QImage image = PortalItem::sample(index).sampleImage;
        // pixelColor counts pixels while the probes are in points, hence the factor 2: (200, 100)
        // is read at (400, 200).
        const QColor actual = image.pixelColor((at * 2).toPoint());
        // Three steps out of 255 per channel leave room for rounding in the painting and in mix.
        // Alpha gets no such room: the picture must be fully opaque.
        QVERIFY2(std::abs(actual.red() - expected.red()) <= 3 && std::abs(actual.green() - expected.green()) <= 3
                     && std::abs(actual.blue() - expected.blue()) <= 3 && actual.alpha() == 255,
                 qPrintable(QStringLiteral("%1 instead of %2").arg(actual.name(QColor::HexArgb), expected.name())));
    }

    void aspect_data()
    {
        QTest::addColumn<PortalItem>("item");
        QTest::addColumn<double>("aspect");
        QTest::newRow("photo asset") << PortalItem::from(asset(4032, 3024)) << 4032.0 / 3024.0;
        // A height of 0 counts as 1, so the result is 4032 / 1 instead of a division by zero.
        QTest::newRow("asset of height 0") << PortalItem::from(asset(4032, 0)) << 4032.0;
        QTest::newRow("sample") << PortalItem::sample(3) << 1.0;
        QTest::newRow("document picture, in points") << document(imageOfPoints(300, 380, 2)) << 300.0 / 380.0;
        // 5 x 0.5 points are 10 x 1 pixels. The height is raised to one point, which gives 5 / 1;
        // in pixels, or without that floor, it would be 10.
        QTest::newRow("document picture under a point high") << document(imageOfPoints(5, 0.5, 2)) << 5.0;
        QTest::newRow("document without picture") << document(QImage()) << 1.0;
        // Without its file URL the item is no document, and its 300 x 100 picture does not count:
        // the aspect is 1 and not 3.
        PortalItem picture = document(imageOfPoints(300, 100, 1));
        picture.fileURL.clear();
        QTest::newRow("picture without file") << picture << 1.0;
    }
    void aspect()
    {
        QFETCH(PortalItem, item);
        QFETCH(double, aspect);
        QCOMPARE(item.aspect(), aspect);
    }

    void fromAsset_data()
    {
        QTest::addColumn<PortalAsset>("source");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("label");
        using Type = PortalAsset::MediaType;
        const QDateTime when(QDate(2024, 1, 5), QTime(15, 4));
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale spain(QLocale::Spanish, QLocale::Spain);
        QTest::newRow("photo without date") << asset(10, 10) << us << QStringLiteral("Foto, ");
        QTest::newRow("video without date") << asset(10, 10, Type::video) << us << QStringLiteral("Video, ");
        // This optional does hold a value, a null QDateTime, so testing for the presence of a date
        // is not enough.
        QTest::newRow("invalid date counts as none")
            << asset(10, 10, Type::image, QDateTime()) << us << QStringLiteral("Foto, ");
        // The date is spelled out but the time comes from the locale, so the row does not hang on
        // which kind of space stands before PM.
        QTest::newRow("photo, American English")
            << asset(10, 10, Type::image, when) << us
            << QStringLiteral("Foto, Jan 5, 2024, ") + us.toString(when.time(), QLocale::ShortFormat);
        // The month's short name is asked from the locale, as its spelling can vary with the
        // locale data. The order, the "de" and the 24-hour time are fixed.
        QTest::newRow("video, Spanish")
            << asset(10, 10, Type::video, when) << spain
            << QStringLiteral("Video, 5 de ") + spain.monthName(1, QLocale::ShortFormat)
                   + QStringLiteral(" de 2024, 15:04");
        QTest::newRow("audio counts as photo") << asset(10, 10, Type::audio) << us << QStringLiteral("Foto, ");
    }
    // Labels write the clock time themselves and keep the zone's offset between transitions: the
    // text must be what the locale itself writes, in every kind of short time format, across a
    // change to summer time (the test runs in Madrid's zone) and in both directions.
    void initTestCase()
    {
        // A zone with summer time, whatever the machine's.
        qputenv("TZ", "Europe/Madrid");
        // The C library keeps the zone it has read; tzset makes it read TZ again.
        tzset();
        // Stops here if the zone did not take effect, as the summer time rows would prove nothing.
        // Qt Test runs initTestCase before the data functions, so their local times are already
        // Madrid's.
        QVERIFY(QTimeZone::systemTimeZone().hasDaylightTime());
    }

    void clockTimeAsTheLocaleWritesIt_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QDateTime>("when");
        const QList<QLocale> locales{QLocale(QLocale::Spanish, QLocale::Spain), QLocale(QLocale::English, QLocale::UnitedStates),
                                     QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Korean, QLocale::SouthKorea),
                                     QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Finnish, QLocale::Finland),
                                     QLocale::c()};
        // The clocks go from 2:00 to 3:00 on 31 March 2024, so 1:59 and 3:00 are neighbouring
        // minutes with different offsets; on 27 October 2:30 occurs twice. 0:05, 12:00 and 13:07
        // probe the 12-hour clocks, which write 12:05, 12:00 and 1:07. The list jumps back and
        // forth in time, so an offset kept from one row must not be reused outside its period.
        const QList<QDateTime> times{
            QDateTime(QDate(2024, 7, 1), QTime(9, 30)),   QDateTime(QDate(2024, 3, 31), QTime(3, 0)),
            QDateTime(QDate(2024, 3, 31), QTime(1, 59)),  QDateTime(QDate(2024, 1, 5), QTime(23, 59)),
            QDateTime(QDate(2024, 1, 5), QTime(13, 7)),   QDateTime(QDate(2024, 1, 5), QTime(12, 0)),
            QDateTime(QDate(2024, 1, 5), QTime(0, 5)),    QDateTime(QDate(2024, 10, 27), QTime(2, 30)),
            QDateTime(QDate(2030, 7, 1), QTime(18, 45, 7)),
        };
        // Seven locales by nine times make 63 rows. The time is handed over in UTC, so the label
        // has to convert it to local time itself.
        for (const QLocale &locale : locales)
            for (const QDateTime &when : times)
                QTest::addRow("%s %s", qPrintable(locale.name()), qPrintable(when.toString(Qt::ISODate)))
                    << locale << when.toUTC();
    }
    void clockTimeAsTheLocaleWritesIt()
    {
        QFETCH(QLocale, locale);
        QFETCH(QDateTime, when);
        // PortalItem::from takes no locale and writes its label in the default one, so it is set
        // before the call.
        QLocale::setDefault(locale);
        const QString label = PortalItem::from(asset(10, 10, PortalAsset::MediaType::image, when)).label;
        const QDateTime local = when.toLocalTime();
        QVERIFY2(label.endsWith(QStringLiteral(", ") + locale.toString(local.time(), QLocale::ShortFormat)), qPrintable(label));
        // The year is formatted by the locale too, because some, such as Arabic in Egypt, may
        // write it in their own digits.
        QVERIFY2(label.contains(locale.toString(local.date(), QStringLiteral("yyyy"))), qPrintable(label));
    }

    void fromAsset()
    {
        QFETCH(PortalAsset, source);
        QFETCH(QLocale, locale);
        QFETCH(QString, label);
        QLocale::setDefault(locale);
        const PortalItem item = PortalItem::from(source);
        QCOMPARE(item.label, label);
        QCOMPARE(item.id, source.localIdentifier);
        // The item carries the whole asset, not just its id, and has neither picture nor file of
        // its own.
        QCOMPARE(item.asset, std::optional<PortalAsset>(source));
        QVERIFY(item.sampleImage.isNull());
        QVERIFY(item.fileURL.isEmpty());
    }
};

PORTAL_GUI_TEST_MAIN(TestItems)
#include "tst_items.moc"
