// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalItem.h"

#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QTimeZone>

#include <algorithm>
#include <limits>

#include <optional>
#include <vector>

namespace {

// The locale's long date without the weekday and with abbreviated month names: "MMM d, yyyy" for
// American English, "d 'de' MMM 'de' yyyy" for Spanish. QLocale has no medium date format.
QString abbreviatedDateFormat(const QLocale &locale)
{
    // The format is walked in runs of one repeated character. Runs of three or more d are weekday
    // names and go, together with the separators after them; four M become three. So "dddd, MMMM
    // d, yyyy" ends as "MMM d, yyyy".
    const QString longFormat = locale.dateFormat(QLocale::LongFormat);
    QString out;
    bool droppedWeekday = false;
    for (qsizetype i = 0; i < longFormat.size();) {
        const QChar c = longFormat.at(i);
        // Quoted text is literal and copied whole, so the d in 'de' is not taken for a day field.
        // Without a closing quote the rest of the format is copied.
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

// A clock time in one of the locale's short formats ("H:mm", "HH:mm:ss", "h:mm AP" and the like)
// written directly: QLocale parses the format and asks the system locale again for every time,
// which was most of the cost of labelling a library. A format with anything else in it, or a
// locale with other digits, goes through QLocale.
class ClockFormat {
public:
    ClockFormat(const QLocale &locale, const QString &format)
        : m_locale(locale)
        , m_format(format)
        , m_am(locale.amText())
        , m_pm(locale.pmText())
    {
        m_plain = locale.zeroDigit() == QStringLiteral("0");
        for (qsizetype i = 0; m_plain && i < format.size();) {
            const QChar c = format.at(i);
            qsizetype run = 1;
            while (i + run < format.size() && format.at(i + run) == c)
                ++run;
            if ((c == QLatin1Char('H') || c == QLatin1Char('h') || c == QLatin1Char('m') || c == QLatin1Char('s')) && run <= 2) {
                m_parts.push_back({c.toLatin1(), int(run), {}});
            } else if ((c == QLatin1Char('A') || c == QLatin1Char('a')) && run == 1 && i + 1 < format.size()
                       && format.at(i + 1).toLower() == QLatin1Char('p')) {
                m_parts.push_back({c.toLatin1(), 1, {}});
                run = 2;
            } else if (c.isLetter() || c == QLatin1Char('\'')) {
                m_plain = false;
            } else {
                m_parts.push_back({0, 0, format.mid(i, run)});
            }
            i += run;
        }
    }

    QString text(QTime time) const
    {
        if (!m_plain)
            return m_locale.toString(time, m_format);
        const bool twelve = std::any_of(m_parts.begin(), m_parts.end(), [](const Part &p) { return p.field == 'A' || p.field == 'a'; });
        QString out;
        for (const Part &part : m_parts) {
            int value = -1;
            switch (part.field) {
            case 'H': value = time.hour(); break;
            case 'h': value = twelve ? (time.hour() % 12 == 0 ? 12 : time.hour() % 12) : time.hour(); break;
            case 'm': value = time.minute(); break;
            case 's': value = time.second(); break;
            case 'A': out += (time.hour() < 12 ? m_am : m_pm).toUpper(); break;
            case 'a': out += (time.hour() < 12 ? m_am : m_pm).toLower(); break;
            default: out += part.literal; break;
            }
            if (value >= 0) {
                if (part.width == 2 && value < 10)
                    out += QLatin1Char('0');
                out += QString::number(value);
            }
        }
        return out;
    }

private:
    struct Part {
        char field; // 'H', 'h', 'm', 's', 'A', 'a', or 0 for literal text
        int width;
        QString literal;
    };
    QLocale m_locale;
    QString m_format;
    QString m_am;
    QString m_pm;
    bool m_plain = true;
    std::vector<Part> m_parts;
};

QString dateText(const QDateTime &when)
{
    // A library labels thousands of items at once: the formats are worked out once per locale,
    // and local time comes from Qt's copy of the system zone, read once, rather than from the C
    // library, which looks at the zone file again for every conversion. The zone's offset is
    // kept with the span between its transitions around the last item, which its neighbours
    // (a library comes newest first) mostly share, and so do their days.
    struct Formats {
        QLocale locale;
        QString date;
        ClockFormat time;
        QTimeZone zone;
        qint64 spanStart = 1;
        qint64 spanEnd = 0;
        int offsetSeconds = 0;
        QDate lastDay;
        QString lastDayText;
    };
    thread_local std::optional<Formats> formats;
    const QLocale locale;
    if (!formats || formats->locale != locale)
        formats = Formats{locale, abbreviatedDateFormat(locale), ClockFormat(locale, locale.timeFormat(QLocale::ShortFormat)),
                          QTimeZone::systemTimeZone(), 1, 0, 0, {}, {}};
    Formats &f = *formats;
    if (!f.zone.isValid()) {
        const QDateTime local = when.toLocalTime();
        return locale.toString(local.date(), f.date) + QStringLiteral(", ") + f.time.text(local.time());
    }
    const qint64 ms = when.toMSecsSinceEpoch();
    if (ms < f.spanStart || ms >= f.spanEnd) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        f.offsetSeconds = f.zone.offsetFromUtc(at);
        const QTimeZone::OffsetData before = f.zone.previousTransition(at.addMSecs(1));
        const QTimeZone::OffsetData after = f.zone.nextTransition(at);
        f.spanStart = before.atUtc.isValid() ? before.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        f.spanEnd = after.atUtc.isValid() ? after.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    }
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms + qint64(f.offsetSeconds) * 1000, Qt::UTC);
    if (local.date() != f.lastDay) {
        f.lastDay = local.date();
        f.lastDayText = locale.toString(local.date(), f.date) + QStringLiteral(", ");
    }
    return f.lastDayText + f.time.text(local.time());
}

} // namespace

double PortalItem::aspect() const
{
    // A height of 0 counts as 1 to avoid dividing by zero: 4000 x 3000 gives 1.333, and an asset
    // with no sizes filled in gives 0.
    if (asset)
        return double(asset->pixelWidth) / double(std::max(asset->pixelHeight, 1));
    // With neither an asset nor a URL the item is a sample, whose picture is square.
    if (fileURL.isEmpty())
        return 1.0;
    if (!sampleImage.isNull()) {
        // The size is in points, already divided by the picture's pixel ratio. Heights up to 1
        // count as 1.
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
    // Widened before adding 1, so the largest int does not overflow; index 0 is labelled 1.
    item.label = QStringLiteral("Foto de muestra ") + QString::number(qint64(index) + 1);
    return item;
}

namespace SamplePhotos {

const std::array<Palette, 6> &palettes()
{
    // Built on first use, which C++ makes thread-safe, so it does not depend on the initialisation
    // order of globals.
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
    // A signed count keeps the remainder signed: index -1 gives -1, and adding 6 gives 5, the last
    // palette; index 7 gives 1.
    const int count = int(all.size());
    // Negative indices wrap too, instead of reading before the table.
    const Palette &palette = all[std::size_t(((index % count) + count) % count)];
    const QRectF frame(0, 0, side, side);
    const QPointF centre = frame.center();

    // Paired with restore() below, so the caller's clip, pen, brush and hints come back unchanged.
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
    // Centred at (110, 280), it spans -100 to 320 across and 180 to 380 down, so the clip is what
    // keeps it inside the frame.
    painter.drawEllipse(centre + QPointF(-40, 130), 210.0, 100.0);
    painter.restore();
}

QImage render(int index)
{
    QImage image(int(side * scale), int(side * scale), QImage::Format_ARGB32_Premultiplied);
    // The image is 600 x 600 pixels; with a ratio of 2 the painter still works in 300-point
    // coordinates, as paint() expects.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, index);
    painter.end();
    return image;
}

} // namespace SamplePhotos
