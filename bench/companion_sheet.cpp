// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Not a benchmark: lays the desktop companion's grabs from its end-to-end test out as one contact
// sheet, a row per palette: the window waiting with its code, connected with its arrivals, asking
// which of two connected phones a file is for, the tray icon's menu as the test read it over D-Bus and the last notification as the test's
// notification server received it (their texts, drawn: Xvfb shows neither).
// Usage: companion_sheet OUT.png LABEL=SHOTS-DIR...
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

const int margin = 24;
const int captionHeight = 28;

struct Row {
    QString label;
    QImage waiting;
    QImage connected;
    QImage choosing;
    QStringList notification; // application, summary, body, actions
    QStringList tray;         // the menu's labels, in order
};

void caption(QPainter &painter, int x, int y, const QString &text)
{
    QFont font = painter.font();
    font.setPixelSize(15);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 40));
    painter.drawText(QRect(x, y, 700, captionHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
}

// The notification as a desktop would show it: application, summary, body and its two buttons.
QImage notificationCard(const QStringList &lines)
{
    QImage card(360, 150, QImage::Format_ARGB32_Premultiplied);
    card.fill(Qt::transparent);
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(48, 48, 52));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(card.rect().adjusted(0, 0, -1, -1), 12, 12);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(QColor(190, 190, 195));
    painter.drawText(QRect(16, 10, 330, 18), Qt::AlignLeft, lines.value(0));
    font.setPixelSize(15);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(16, 32, 330, 22), Qt::AlignLeft, lines.value(1));
    font.setBold(false);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRect(16, 58, 330, 20), Qt::AlignLeft, lines.value(2));
    const QStringList actions = lines.value(3).split(u'|');
    for (int i = 1, button = 0; i < actions.size(); i += 2, ++button) {
        const QRect area(16 + button * 168, 100, 160, 34);
        painter.setBrush(QColor(70, 70, 76));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(area, 8, 8);
        painter.setPen(Qt::white);
        painter.drawText(area, Qt::AlignCenter, actions[i]);
    }
    return card;
}

// The tray menu's labels drawn as a plain menu; the four style names as its submenu's items.
QImage trayMenu(const QStringList &labels)
{
    const QStringList styles{QStringLiteral("flash"), QStringLiteral("comet"), QStringLiteral("vortex"), QStringLiteral("iris")};
    const int rowHeight = 24;
    QImage menu(360, 16 + rowHeight * int(labels.size()), QImage::Format_ARGB32_Premultiplied);
    menu.fill(Qt::transparent);
    QPainter painter(&menu);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(250, 250, 250));
    painter.setPen(QColor(200, 200, 205));
    painter.drawRoundedRect(menu.rect().adjusted(0, 0, -1, -1), 8, 8);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    int y = 8;
    for (const QString &label : labels) {
        const bool style = styles.contains(label);
        const bool info = label.startsWith(QStringLiteral("Código")) || label.startsWith(QStringLiteral("Esperando"))
            || label.startsWith(QStringLiteral("Teléfono"));
        painter.setPen(info ? QColor(120, 120, 125) : QColor(30, 30, 30));
        painter.drawText(QRect(style ? 40 : 16, y, 300, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         style ? QStringLiteral("· ") + label : label);
        y += rowHeight;
    }
    return menu;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: companion_sheet OUT.png LABEL=SHOTS-DIR...\n");
        return 2;
    }
    QList<Row> rows;
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const QString dir = argument.section(u'=', 1);
        Row row{argument.section(u'=', 0, 0), QImage(dir + QStringLiteral("/1-waiting.png")),
                QImage(dir + QStringLiteral("/2-connected.png")), QImage(dir + QStringLiteral("/3-choosing.png")), {}, {}};
        QFile text(dir + QStringLiteral("/notification.txt"));
        if (row.waiting.isNull() || row.connected.isNull() || row.choosing.isNull() || !text.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "companion_sheet: %s lacks a grab or the notification\n", qPrintable(dir));
            return 1;
        }
        row.notification = QString::fromUtf8(text.readAll()).split(u'\n');
        QFile tray(dir + QStringLiteral("/tray-menu.txt"));
        if (tray.open(QIODevice::ReadOnly))
            row.tray = QString::fromUtf8(tray.readAll()).split(u'\n', Qt::SkipEmptyParts);
        rows.append(row);
    }
    int width = 0;
    int height = margin;
    for (const Row &row : rows) {
        width = std::max(width, margin * 5 + row.waiting.width() + row.connected.width() + row.choosing.width() + 360);
        height += captionHeight + std::max({row.waiting.height(), row.connected.height(), row.choosing.height()}) + margin;
    }
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(QColor(236, 236, 240));
    QPainter painter(&sheet);
    int y = margin;
    for (const Row &row : rows) {
        int x = margin;
        caption(painter, x, y, row.label + QStringLiteral(": esperando al teléfono"));
        painter.drawImage(x, y + captionHeight, row.waiting);
        x += row.waiting.width() + margin;
        caption(painter, x, y, row.label + QStringLiteral(": conectado, dos llegadas"));
        painter.drawImage(x, y + captionHeight, row.connected);
        x += row.connected.width() + margin;
        caption(painter, x, y, row.label + QStringLiteral(": dos teléfonos, ¿a cuál?"));
        painter.drawImage(x, y + captionHeight, row.choosing);
        x += row.choosing.width() + margin;
        caption(painter, x, y, QStringLiteral("Notificación recibida"));
        painter.drawImage(x, y + captionHeight, notificationCard(row.notification));
        if (!row.tray.isEmpty()) {
            caption(painter, x, y + captionHeight + 170, QStringLiteral("Menú del icono de la bandeja"));
            painter.drawImage(x, y + 2 * captionHeight + 170, trayMenu(row.tray));
        }
        y += captionHeight + std::max({row.waiting.height(), row.connected.height(), row.choosing.height()}) + margin;
    }
    painter.end();
    return sheet.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
