// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop companion's tray icon against the panel it sits on: the drawing Qt paints stands out
// from the palette's window colour, changes when the palette does, and a StatusNotifier host gets
// the themed symbolic icon by name, to recolour it itself.
#include "DesktopCompanion.h"
#include "TestMain.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

using namespace portal::companion;

namespace {

QPalette windowColoured(const QColor &window)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

// The mean lightness of the drawn pixels, and how many there are (none: the SVG did not load).
struct Drawn {
    int lightness = -1;
    int pixels = 0;
    QImage alpha;
};

Drawn drawn(const QIcon &icon)
{
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    Drawn result;
    result.alpha = image.convertToFormat(QImage::Format_Alpha8);
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 128)
                continue;
            sum += pixel.lightness();
            ++result.pixels;
        }
    }
    if (result.pixels > 0)
        result.lightness = int(sum / result.pixels);
    return result;
}

} // namespace

class TestCompanionTray : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void drawingForPalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("lightDrawing");
        // A dark grey icon on a dark panel could hardly be seen: the fault this guards.
        QTest::newRow("Adwaita dark") << QColor(0x24, 0x24, 0x24) << true;
        QTest::newRow("Breeze dark") << QColor(0x20, 0x23, 0x26) << true;
        QTest::newRow("black") << QColor(Qt::black) << true;
        QTest::newRow("Adwaita light") << QColor(0xfa, 0xfa, 0xfa) << false;
        QTest::newRow("Breeze light") << QColor(0xef, 0xf0, 0xf1) << false;
        QTest::newRow("dim grey") << QColor(0x5e, 0x5e, 0x5e) << true;
        QTest::newRow("silver") << QColor(0xc0, 0xc0, 0xc0) << false;
    }
    void drawingForPalette()
    {
        QFETCH(QColor, window);
        QFETCH(bool, lightDrawing);
        const Drawn icon = drawn(trayIcon(windowColoured(window), false));
        QVERIFY2(icon.pixels > 40, "the tray icon drew nothing");
        const int contrast = std::abs(icon.lightness - window.lightness());
        QVERIFY2(contrast > 100, qPrintable(QStringLiteral("icon lightness %1 on window lightness %2").arg(icon.lightness).arg(window.lightness())));
        QCOMPARE(icon.lightness > 128, lightDrawing);
    }

    void bothDrawingsOneShape()
    {
        const Drawn light = drawn(trayIcon(windowColoured(Qt::black), false));
        const Drawn dark = drawn(trayIcon(windowColoured(Qt::white), false));
        QVERIFY(light.pixels > 40);
        QCOMPARE(light.alpha, dark.alpha);
    }

    void followsPaletteChange()
    {
        const QPalette before = QApplication::palette();
        QApplication::setPalette(windowColoured(QColor(0xfa, 0xfa, 0xfa)));
        QSystemTrayIcon tray;
        followPalette(tray, false);
        QVERIFY(drawn(tray.icon()).lightness < 128);

        QApplication::setPalette(windowColoured(QColor(0x24, 0x24, 0x24)));
        QVERIFY(drawn(tray.icon()).lightness > 128);
        QApplication::setPalette(windowColoured(QColor(0xfa, 0xfa, 0xfa)));
        QVERIFY(drawn(tray.icon()).lightness < 128);
        QApplication::setPalette(before);
    }

    void hostGetsThemedName()
    {
        // The icon the package installs, in a theme of the test's own.
        QTemporaryDir icons;
        QVERIFY(QDir().mkpath(icons.filePath(QStringLiteral("hicolor/symbolic/apps"))));
        QFile index(icons.filePath(QStringLiteral("hicolor/index.theme")));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps\n\n"
                    "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        index.close();
        QVERIFY(QFile::copy(QStringLiteral(":/companion/org.tarvok.Companion-symbolic.svg"),
                            icons.filePath(QStringLiteral("hicolor/symbolic/apps/org.tarvok.Companion-symbolic.svg"))));
        const QStringList paths = QIcon::themeSearchPaths();
        const QString theme = QIcon::themeName();
        QIcon::setThemeSearchPaths({icons.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));

        const QPalette dark = windowColoured(Qt::black);
        QCOMPARE(trayIcon(dark, true).name(), QStringLiteral("org.tarvok.Companion-symbolic"));
        // Where Qt draws it, the themed file's dark grey would be lost on a dark panel.
        QCOMPARE(trayIcon(dark, false).name(), QString());
        QVERIFY(drawn(trayIcon(dark, false)).lightness > 128);

        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(theme);
    }
};

int main(int argc, char **argv)
{
    portal::test::isolateHome();
    QApplication app(argc, argv);
    TestCompanionTray tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_companion_tray.moc"
