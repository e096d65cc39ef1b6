#include "PortalItem.h"

#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QTimeZone>

#include <algorithm>

#include <optional>

namespace {

// The locale's long date without the weekday and with abbreviated month names: "MMM d, yyyy" for
// American English, "d 'de' MMM 'de' yyyy" for Spanish. QLocale has no medium date format.
QString abbreviatedDateFormat(const QLocale &locale)
{
    const QString longFormat = locale.dateFormat(QLocale::LongFormat);
    QString out;
    bool droppedWeekday = false;
    for (qsizetype i = 0; i < longFormat.size();) {
        const QChar c = longFormat.at(i);
        if (c == QLatin1Char('\'')) {
            const qsizetype end = longFormat.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype stop = end < 0 ? longFormat.size() : end + 1;
            out += longFormat.mid(i, stop - i);
            i = stop;
            droppedWeekday = false;
            continue;
        }
        qsizetype run = 1;
        while (i + run < longFormat.size() && longFormat.at(i + run) == c)
            ++run;
        if (c == QLatin1Char('d') && run >= 3) {
            droppedWeekday = true;
        } else if (droppedWeekday && (c == QLatin1Char(',') || c == QLatin1Char(' '))) {
            // the separator that followed the weekday
        } else {
            droppedWeekday = false;
            out += (c == QLatin1Char('M') && run >= 4) ? QStringLiteral("MMM") : longFormat.mid(i, run);
        }
        i += run;
    }
    // A weekday at the end leaves its leading separator behind.
    while (!out.isEmpty() && (out.back() == QLatin1Char(' ') || out.back() == QLatin1Char(',')))
        out.chop(1);
    return out;
}

QString dateText(const QDateTime &when)
{
    // A library labels thousands of items at once: the formats are worked out once per locale,
    // and local time comes from Qt's copy of the system zone, read once, rather than from the C
    // library, which looks at the zone file again for every conversion.
    struct Formats {
        QLocale locale;
        QString date;
        QString time;
        QTimeZone zone;
        QDate lastDay;
        QString lastDayText;
    };
    thread_local std::optional<Formats> formats;
    const QLocale locale;
    if (!formats || formats->locale != locale)
        formats = Formats{locale, abbreviatedDateFormat(locale), locale.timeFormat(QLocale::ShortFormat),
                          QTimeZone::systemTimeZone(), {}, {}};
    const QDateTime local = formats->zone.isValid() ? when.toTimeZone(formats->zone) : when.toLocalTime();
    // A library comes newest first, so neighbours mostly share their day.
    if (local.date() != formats->lastDay) {
        formats->lastDay = local.date();
        formats->lastDayText = locale.toString(local.date(), formats->date) + QStringLiteral(", ");
    }
    return formats->lastDayText + locale.toString(local.time(), formats->time);
}

} // namespace

double PortalItem::aspect() const
{
    if (asset)
        return double(asset->pixelWidth) / double(std::max(asset->pixelHeight, 1));
    if (fileURL.isEmpty())
        return 1.0;
    if (!sampleImage.isNull()) {
        const QSizeF points = sampleImage.deviceIndependentSize();
        return points.width() / (points.height() <= 1.0 ? 1.0 : points.height());
    }
    return 1.0;
}

PortalItem PortalItem::from(const PortalAsset &asset)
{
    PortalItem item;
    item.id = asset.localIdentifier;
    item.asset = asset;
    item.label = asset.mediaType == PortalAsset::MediaType::video ? QStringLiteral("Video, ")
                                                                  : QStringLiteral("Foto, ");
    if (asset.creationDate && asset.creationDate->isValid())
        item.label += dateText(*asset.creationDate);
    return item;
}

PortalItem PortalItem::sample(int index)
{
    PortalItem item;
    item.id = QStringLiteral("muestra-") + QString::number(index);
    item.sampleImage = SamplePhotos::render(index);
    item.label = QStringLiteral("Foto de muestra ") + QString::number(qint64(index) + 1);
    return item;
}

namespace SamplePhotos {

const std::array<Palette, 6> &palettes()
{
    static const std::array<Palette, 6> list{{
        {QColor::fromRgbF(1.0f, 0.62f, 0.35f), QColor::fromRgbF(0.95f, 0.35f, 0.55f)},
        {QColor::fromRgbF(0.25f, 0.55f, 0.95f), QColor::fromRgbF(0.1f, 0.2f, 0.45f)},
        {QColor::fromRgbF(0.35f, 0.85f, 0.65f), QColor::fromRgbF(0.1f, 0.35f, 0.4f)},
        {QColor::fromRgbF(0.95f, 0.85f, 0.45f), QColor::fromRgbF(0.85f, 0.45f, 0.2f)},
        {QColor::fromRgbF(0.7f, 0.5f, 0.95f), QColor::fromRgbF(0.25f, 0.15f, 0.45f)},
        {QColor::fromRgbF(0.9f, 0.9f, 0.95f), QColor::fromRgbF(0.45f, 0.5f, 0.6f)},
    }};
    return list;
}

void paint(QPainter &painter, int index)
{
    const auto &all = palettes();
    const int count = int(all.size());
    // Negative indices wrap too, instead of reading before the table.
    const Palette &palette = all[std::size_t(((index % count) + count) % count)];
    const QRectF frame(0, 0, side, side);
    const QPointF centre = frame.center();

    painter.save();
    painter.setClipRect(frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
    gradient.setColorAt(0.0, palette.first);
    gradient.setColorAt(1.0, palette.second);
    painter.fillRect(frame, gradient);

    painter.setBrush(QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.85f));
    painter.drawEllipse(centre + QPointF(50, -50), 30.0, 30.0);

    painter.setBrush(QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.35f));
    painter.drawEllipse(centre + QPointF(-40, 130), 210.0, 100.0);
    painter.restore();
}

QImage render(int index)
{
    QImage image(int(side * scale), int(side * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, index);
    painter.end();
    return image;
}

} // namespace SamplePhotos
