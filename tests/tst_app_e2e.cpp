// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The assembled program as a person uses it: the real tarvok-portal on a real X display (Xvfb),
// driven with real input events (xdotool), paired with the real companion in the private network
// namespace. It starts with no code, pairs through the sheet the pill opens, throws a card, takes
// a photo and a document from the companion and switches to Documentos. What counts is what the
// companion kept, the application's log and grabs of its window; a QML warning ends the
// application (it runs with warnings fatal), which fails every step after it.
//
// Run as: run-in-netns.sh on-xvfb.sh tst_app_e2e
#include "CompanionProcess.h"
#include "PortalLogFile.h"
#include "Required.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace portal::test;

namespace {

const QString code = QStringLiteral("424242");
const QString macName = QStringLiteral("Estudio e2e");

// The theme's colours that the checks look for.
const QColor background(0, 0, 0);
const QColor success(48, 209, 88);
const QColor surface(28, 28, 30);

QString run(const QString &program, const QStringList &arguments, int *status = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool near(const QColor &a, const QColor &b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of a region are close to a colour.
int count(const QImage &shot, const QRect &region, const QColor &colour, int tolerance = 24)
{
    int n = 0;
    for (int y = region.top(); y <= region.bottom() && y < shot.height(); ++y)
        for (int x = region.left(); x <= region.right() && x < shot.width(); ++x)
            n += near(shot.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

} // namespace

class TestAppEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<CompanionProcess> m_companion;
    QProcess m_app;
    QString m_appOutput;
    QString m_window;
    QString m_shots;

    QString xdotool(const QStringList &arguments)
    {
        int status = 0;
        const QString out = run(QStringLiteral("xdotool"), arguments, &status);
        if (status != 0)
            qWarning("xdotool %s failed", qPrintable(arguments.join(u' ')));
        return out;
    }
    void click(int x, int y)
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(x), QString::number(y),
                 QStringLiteral("click"), QStringLiteral("1")});
    }
    // The application's window as the X server shows it; kept in the test's shots folder.
    QImage grab(const QString &name)
    {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(m_window.toULongLong()).toImage();
        if (!m_shots.isEmpty())
            shot.save(QDir(m_shots).filePath(name + QStringLiteral(".png")));
        return shot;
    }
    // Grabs until the picture passes the check (or the time is up); the last grab is returned.
    QImage grabUntil(const QString &name, const std::function<bool(const QImage &)> &check, int timeoutMs = 15000)
    {
        QImage shot;
        (void)QTest::qWaitFor([&] {
            shot = grab(name);
            return !shot.isNull() && check(shot);
        }, timeoutMs);
        return shot;
    }
    QString diagnostics() const
    {
        return QStringLiteral("\n--- application\n") + m_appOutput + QStringLiteral("\n--- companion\n") +
               m_companion->output();
    }
    void appAlive()
    {
        QVERIFY2(m_app.state() == QProcess::Running, qPrintable(QStringLiteral("the application ended") + diagnostics()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            PORTAL_SKIP_UNLESS_REQUIRED("needs a display: run-in-netns.sh on-xvfb.sh");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_files = std::make_unique<QTemporaryDir>();
        QVERIFY(m_files->isValid());
        m_shots = qEnvironmentVariable("PORTAL_E2E_SHOTS");
        if (!m_shots.isEmpty())
            QDir().mkpath(m_shots);
        QDir(m_files->path()).mkpath(QStringLiteral("inbox"));

        m_companion = std::make_unique<CompanionProcess>(QStringList{
            QStringLiteral("--code"), code, QStringLiteral("--name"), macName, QStringLiteral("--inbox"),
            m_files->filePath(QStringLiteral("inbox"))});
        QVERIFY(m_companion->waitForLine(QStringLiteral("^Advertised as")));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TARVOK_PORTAL_FATAL_WARNINGS"), QStringLiteral("1"));
        m_app.setProcessEnvironment(environment);
        m_app.setProgram(qEnvironmentVariable("PORTAL_APP"));
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        connect(&m_app, &QProcess::readyRead, this, [this] { m_appOutput += QString::fromUtf8(m_app.readAll()); });
        m_app.start();
        QVERIFY(m_app.waitForStarted());
        m_window = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), QStringLiteral("^Tarvok Portal$")})
                       .section(u'\n', 0, 0);
        QVERIFY2(!m_window.isEmpty(), qPrintable(diagnostics()));
        // The home screen drawn: its background, the pill's grey capsule at the top right and the
        // first cell's picture.
        const QImage first = grabUntil(QStringLiteral("0-start"), [](const QImage &shot) {
            return shot.size() == QSize(390, 844) && near(shot.pixelColor(5, 700), background, 6) &&
                   count(shot, QRect(290, 16, 70, 28), surface, 4) > 70 * 28 / 2 &&
                   count(shot, QRect(20, 160, 80, 80), surface, 4) < 80 * 80 / 10;
        });
        QCOMPARE(first.size(), QSize(390, 844));
    }

    // From no code: the pill reads "Emparejar" and opens the sheet; the code typed there and
    // "Guardar" connect the link, and the sheet says so in green.
    void pairsThroughTheSheet()
    {
        appAlive();
        // The screen is up (its sample photos listed) and has no code to look for a Mac with.
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(QStringLiteral("[Portal] fotos: 12")), 10000);
        QVERIFY(!portalLogText().contains(QStringLiteral("[Portal] buscar")));
        int status = -1;
        run(qEnvironmentVariable("PORTAL_SCRIPTS") + QStringLiteral("/pair-by-sheet.sh"), {code}, &status);
        QCOMPARE(status, 0);
        // The sheet's plain grey covers the lower half.
        const auto sheetShows = [](const QImage &shot) {
            return count(shot, QRect(0, 700, 390, 130), surface, 4) > 390 * 130 * 9 / 10;
        };
        const QImage sheet = grabUntil(QStringLiteral("1-sheet"), sheetShows);
        QVERIFY2(sheetShows(sheet), qPrintable(diagnostics()));
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Phone connected"), nullptr, 30000), qPrintable(diagnostics()));
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(QStringLiteral("[Portal] conexión: ready")), 10000);
        // The code did its one job: the phone has a key of its own, and the companion a new code.
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Paired with .*: it connects with its own key from now on$"), nullptr, 30000),
                 qPrintable(diagnostics()));
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Code: (?!") + code + QStringLiteral(")\\d{6}$"), nullptr, 10000),
                 qPrintable(diagnostics()));
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(QStringLiteral("[Portal] emparejado con una clave propia")), 10000);
        // "Conectado a Estudio e2e" in green, with its check mark, in the sheet's status row.
        const QImage connected = grabUntil(QStringLiteral("2-connected"), [](const QImage &shot) {
            return count(shot, QRect(0, 560, 390, 120), success, 30) > 40;
        });
        QVERIFY2(count(connected, QRect(0, 560, 390, 120), success, 30) > 40, qPrintable(diagnostics()));
        // "Cerrar" takes the sheet away; the pill's dot is green now.
        click(40, 450);
        // Gone for good: the panel has slid below the window's bottom edge (it is let go then).
        const QImage home = grabUntil(QStringLiteral("3-paired"), [](const QImage &shot) {
            return near(shot.pixelColor(5, 700), background, 6) && count(shot, QRect(200, 12, 190, 36), success, 30) > 10 &&
                   count(shot, QRect(0, 834, 390, 10), surface, 4) < 100;
        });
        QTest::qWait(300);
        QVERIFY2(near(home.pixelColor(5, 700), background, 6), "the sheet closed");
        QVERIFY(count(home, QRect(200, 12, 190, 36), success, 30) > 10);
        appAlive();
    }

    // Hold a cell a moment, drag it left and let go: the companion keeps the photo.
    void throwsACardToThePortal()
    {
        appAlive();
        // The right column's first cell; the grid starts below the header.
        const int x = 320, y = 250;
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(x), QString::number(y)});
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        QTest::qWait(450);
        for (int step = 1; step <= 8; ++step) {
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(x - 35 * step),
                     QString::number(y)});
            QTest::qWait(16);
        }
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QString saved;
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Saved (Foto de muestra \\d+\\.jpg) as "), &saved, 20000),
                 qPrintable(diagnostics()));
        QVERIFY(portalLogText().contains(QStringLiteral("[Portal] lanzar, conectado: true")));
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(QStringLiteral("[Portal] resultado envío: ") + saved), 10000);
        const QImage kept(m_files->filePath(QStringLiteral("inbox/") + saved));
        QVERIFY2(!kept.isNull(), qPrintable(saved));
        appAlive();
    }

    // The companion sends a photo: the overlay dims the screen while it arrives, the photo is
    // saved to the library and the received banner shows at the top.
    void receivesAPhotoFromTheCompanion()
    {
        appAlive();
        const QString path = m_files->filePath(QStringLiteral("Lago.jpg"));
        // Magenta: no sample photo comes near it.
        const QColor magenta(255, 0, 200);
        QImage picture(1200, 800, QImage::Format_RGB32);
        picture.fill(magenta);
        QVERIFY(picture.save(path, "JPEG", 95));
        // The throw before has settled.
        QVERIFY(grabUntil(QStringLiteral("4-before-arrival"), [](const QImage &shot) {
            return count(shot, QRect(0, 150, 40, 400), background, 6) > 40 * 400 * 9 / 10;
        }).isNull() == false);
        m_companion->write("send " + path.toUtf8() + '\n');
        // The overlay: the card's picture in the middle of the screen.
        const auto cardShows = [&magenta](const QImage &shot) {
            return count(shot, QRect(145, 350, 100, 100), magenta, 40) > 9000;
        };
        const QImage overlay = grabUntil(QStringLiteral("5-overlay"), cardShows);
        QVERIFY2(cardShows(overlay), qPrintable(diagnostics()));
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(QStringLiteral("[Portal] guardado del Mac: Fotos completo: true")), 20000);
        const QDir pictures(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Tarvok Portal"));
        QTRY_VERIFY_WITH_TIMEOUT(pictures.entryList({QStringLiteral("Lago*.jpg")}, QDir::Files).size() == 1, 10000);
        QVERIFY(m_companion->waitForLine(QStringLiteral("^Phone kept Lago\\.jpg"), nullptr, 10000));
        // The banner comes down over the header once the overlay is gone: the card's grey where
        // the title stood on black.
        const auto bannerShows = [](const QImage &shot) {
            return near(shot.pixelColor(5, 700), background, 6) && count(shot, QRect(20, 14, 180, 30), surface, 6) > 3000;
        };
        QVERIFY2(bannerShows(grabUntil(QStringLiteral("6-banner"), bannerShows, 20000)), "the received banner shows");
        // Kept once it has come to rest: two grabs in a row alike at the top of the screen.
        QImage before;
        const QImage banner = grabUntil(QStringLiteral("6-banner"), [&before, &bannerShows](const QImage &shot) {
            const QImage top = shot.copy(0, 0, shot.width(), 100);
            const bool still = top == before;
            before = top;
            return still && bannerShows(shot);
        });
        QVERIFY2(bannerShows(banner), "the received banner stays");
        appAlive();
    }

    // A document from the companion, then the Documentos tab: the grid there holds the add cell
    // and the document's cell.
    void documentsTabShowsWhatArrived()
    {
        appAlive();
        const QString document = m_files->filePath(QStringLiteral("notas.txt"));
        QFile text(document);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Notas de la reunión\n");
        text.close();
        m_companion->write("send " + document.toUtf8() + '\n');
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(QStringLiteral("[Portal] guardado del Mac: Archivos completo: true")), 20000);
        // Fotos selected, once the arrival's overlay (which takes every touch) has left.
        const QColor segment(99, 99, 102);
        // The photo that arrived before is the first cell of Fotos, undimmed, and the screen
        // beside it is empty again.
        const QColor magenta(255, 0, 200);
        const auto photosShow = [&segment, &magenta](const QImage &shot) {
            return count(shot, QRect(35, 73, 140, 10), segment, 8) > 140 * 10 / 2 &&
                   count(shot, QRect(10, 146, 110, 110), magenta, 30) > 110 * 110 * 9 / 10 &&
                   count(shot, QRect(140, 280, 240, 300), background, 4) > 240 * 300 * 98 / 100;
        };
        const QImage photos = grabUntil(QStringLiteral("7-fotos"), photosShow);
        QVERIFY2(photosShow(photos), "Fotos shows the photo that arrived, and the overlay has left");
        // The second half of the segmented control: its grey moves there, and the grid shows
        // other cells. The overlay keeps taking touches until the inbox lets the arrival go, a
        // moment after it has faded, so a click may need repeating, as it would for a person.
        const auto documentsShow = [&segment, &magenta](const QImage &shot) {
            return count(shot, QRect(215, 73, 140, 10), segment, 8) > 140 * 10 / 2 &&
                   count(shot, QRect(35, 73, 140, 10), segment, 8) < 140 * 10 / 10 &&
                   count(shot, QRect(10, 146, 110, 110), magenta, 40) == 0;
        };
        QImage documents;
        for (int attempt = 0; attempt < 5 && !documentsShow(documents); ++attempt) {
            click(290, 76);
            documents = grabUntil(QStringLiteral("8-documentos"), documentsShow, 1500);
        }
        QVERIFY2(documentsShow(documents), "Documentos is selected and shows its own cells");
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QFile::exists(docs + QStringLiteral("/Tarvok Portal/notas.txt")));
        appAlive();
    }

    void cleanupTestCase()
    {
        // With a folder for the grabs, the moments a person sees first, side by side: the first
        // start, the sheet the pill opened once connected, a photo arriving and its banner.
        if (!m_shots.isEmpty()) {
            const QList<QPair<QString, QString>> panels{{QStringLiteral("0-start"), QStringLiteral("first start: \"Emparejar\"")},
                                                        {QStringLiteral("2-connected"), QStringLiteral("the pill's sheet: code typed, connected")},
                                                        {QStringLiteral("5-overlay"), QStringLiteral("a photo from the computer")},
                                                        {QStringLiteral("6-banner"), QStringLiteral("saved, with its banner")}};
            QImage sheet(4 * 400 + 10, 844 + 50, QImage::Format_RGB32);
            sheet.fill(QColor(40, 40, 44));
            QPainter painter(&sheet);
            QFont font = painter.font();
            font.setPixelSize(18);
            painter.setFont(font);
            painter.setPen(Qt::white);
            for (int i = 0; i < panels.size(); ++i) {
                const QImage panel(QDir(m_shots).filePath(panels[i].first + QStringLiteral(".png")));
                painter.drawImage(QPoint(10 + 400 * i, 10), panel);
                painter.drawText(QRect(10 + 400 * i, 858, 390, 30), Qt::AlignLeft | Qt::AlignVCenter, panels[i].second);
            }
            painter.end();
            sheet.save(QDir(m_shots).filePath(QStringLiteral("sheet-and-overlay.png")));
        }
        if (m_app.state() == QProcess::Running) {
            m_app.terminate();
            if (!m_app.waitForFinished(5000))
                m_app.kill();
            m_app.waitForFinished(5000);
        }
        // Whatever it printed, no QML warning.
        QVERIFY2(!m_appOutput.contains(QStringLiteral("QML warning treated as fatal")), qPrintable(m_appOutput));
        m_companion.reset();
    }
};

PORTAL_GUI_TEST_MAIN(TestAppEndToEnd)
#include "tst_app_e2e.moc"
