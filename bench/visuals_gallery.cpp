// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Contact sheet of the portal's look: the four arrival styles on both edges at three intensities
// and three frame times, and the card at four tilts about its left edge. Usage: visuals_gallery OUT.png
#include "FrameClock.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

// A statically linked QML plugin has to be imported in code: the import line in the QML handed to
// the engine below is plain text that the linker never sees.
Q_IMPORT_QML_PLUGIN(TarvokPortal_VisualsPlugin)

using namespace portal::visuals;

namespace {

constexpr int screenW = 390, screenH = 844;
constexpr double cellScale = 1.0 / 3.0;
// The casts drop the fraction: 390 / 3 gives 130 and 844 / 3 gives 281, so a cell is 130 by 281
// pixels and a whole-window grab shrinks to about a third.
constexpr int cellW = int(screenW * cellScale), cellH = int(screenH * cellScale);
constexpr int label = 30, gap = 6;

QImage samplePicture()
{
    // The pixels of a new QImage start out uninitialised; the gradient fill covers the whole
    // rectangle before anything is drawn over it.
    QImage image(600, 400, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(1, QColor(250, 170, 90));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(255, 240, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(420, 150), 60, 60);
    p.setBrush(QColor(30, 60, 40));
    p.drawRect(0, 300, 600, 100);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("visuals.png");
    // A fixed seed gives the same sequence on each run. Its address is handed over, so it is
    // declared before the engine and the window and outlives them.
    QRandomGenerator random(3);
    setMoteRandom(&random);
    double now = 0;
    // The lambda reads now by reference, so assigning to now sets the time that the next call
    // sees.
    setFrameClock([&now] { return now; });

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(screenW, screenH);
    window.setColor(Qt::black);
    window.show();

    // Builds one item from a QML snippet and fills the window with it, or prints the QML errors
    // and exits. The visual parent does not own the item; the unique_ptr does, so the item leaves
    // the window when the caller's scope ends and the next grab shows its successor alone.
    auto make = [&](const QByteArray &qml) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport TarvokPortal.Visuals\n" + qml, QUrl());
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(screenW, screenH));
        return std::unique_ptr<QQuickItem>(item);
    };

    const char *styles[] = {"flash", "comet", "vortex", "iris"};
    const double intensities[] = {0.3, 0.6, 1.0};
    // Captions show the distance from the first entry: 0, 1.3 and 4.7.
    const double times[] = {760000000.0, 760000001.3, 760000004.7};
    const int columns = 9, rows = 8 + 1;
    // Nine columns are three intensities by three times; eight rows are four styles by two edges,
    // and the ninth holds the cards. With 6 pixels of gap and 30 of caption the sheet is 9 * 136 +
    // 6 = 1230 wide and 9 * 317 + 46 = 2899 high.
    QImage sheet(columns * (cellW + gap) + gap, rows * (cellH + label + gap) + gap + 40, QImage::Format_RGB32);
    sheet.fill(QColor(60, 60, 66));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(Qt::white);

    auto place = [&](const QImage &shot, int row, int column, const QString &text) {
        // Row 1, column 2 starts at x = 6 + 2 * 136 = 278 and y = 6 + 317 = 323.
        const QRect cell(gap + column * (cellW + gap), gap + row * (cellH + label + gap), cellW, cellH);
        painter.drawImage(cell, shot);
        painter.drawText(QRect(cell.left(), cell.bottom() + 2, cellW, label), Qt::AlignLeft | Qt::TextWordWrap, text);
    };

    int row = 0;
    for (const char *style : styles) {
        for (const bool trailing : {false, true}) {
            // One glow serves the nine shots of its row; between grabs just its intensity and the
            // clock change.
            auto glow = make(QByteArray("PortalStyleGlow { style: '") + style + "'; edge: "
                             + (trailing ? "PortalEdge.Trailing" : "PortalEdge.Leading") + " }");
            int column = 0;
            for (double intensity : intensities) {
                glow->setProperty("intensity", intensity);
                for (double t : times) {
                    now = t;
                    const QImage shot = window.grabWindow();
                    place(shot, row, column++,
                          QStringLiteral("%1 %2\n%3  t+%4")
                              .arg(QLatin1String(style), trailing ? QStringLiteral("trailing") : QStringLiteral("leading"))
                              .arg(intensity)
                              .arg(t - times[0]));
                }
            }
            ++row;
        }
    }

    {
        const double tilts[] = {0, -30, -55, 55};
        int column = 0;
        for (double tilt : tilts) {
            auto scene = make(QByteArray("Rectangle { color: '#1c1c1e'; PortalCard { objectName: 'card'; x: 75; y: 262;"
                                         " width: 240; height: 320; hinge: Qt.point(0, 0.5); tiltDegrees: ")
                              + QByteArray::number(tilt) + " } }");
            // The picture is a QImage made in C++, so it is set once the card exists; the lookup
            // depends on the objectName in the snippet above.
            scene->findChild<QQuickItem *>(QStringLiteral("card"))->setProperty("image", samplePicture());
            place(window.grabWindow(), row, column++, QStringLiteral("card, tilt %1\nleft hinge").arg(tilt));
        }
    }
    painter.end();
    if (!sheet.save(out)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(out));
    return 0;
}
