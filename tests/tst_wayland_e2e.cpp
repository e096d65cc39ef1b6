// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The phone as a phone: the real tarvok-portal on the headless Wayland compositors phones run
// (sway, phoc and KWin), with nothing but touch and the shell's keyboard, paired with the real
// companion in the private network namespace. On each compositor, started once: the window has no
// title bar of its own, the pill's sheet asks the shell's keyboard to come up (a stand-in of it on
// the test's private session bus records what is asked), the code typed on the compositor's
// virtual keyboard and "Guardar" pair, a tap sends a photo and a hold and throw to the left sends
// another. On its side (780 x 360, what a keyboard leaves of a phone turned over), the sheet
// still shows the code field and the status line. KWin offers no grabs and no virtual keyboard to
// ordinary clients: there the code is typed through its fake input device (kwin-type), and what
// the program asks of the compositor (WAYLAND_DEBUG) shows the window fitted to a small phone's
// screen and the field's content type. What counts is what the companion kept, grabs of the output and those requests;
// a QML warning ends the application (warnings fatal), failing what follows.
//
// Run as: run-in-netns.sh tst_wayland_e2e
#include "CompanionProcess.h"
#include "PrivateSessionBus.h"
#include "Required.h"
#include "StandInKeyboard.h"
#include "StandInServices.h"
#include "TestMain.h"
#include "WaylandSession.h"

#include <QDBusConnection>
#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <functional>
#include <memory>

using namespace portal::test;

namespace {

const QString code = QStringLiteral("424242");
const QSize portrait(390, 844);
// A small phone's screen, smaller than the window's own size.
const QSize smallPhone(360, 720);
const QSize landscape(780, 360);

// The theme's colours the checks look for.
const QColor background(0, 0, 0);
const QColor surface(28, 28, 30);
const QColor success(48, 209, 88);

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The default tolerance covers outputs of 16 bits a pixel (phoc's headless one).
int count(const QImage &shot, const QRect &region, const QColor &colour, int tolerance = 8)
{
    int n = 0;
    for (int y = region.top(); y <= region.bottom() && y < shot.height(); ++y)
        for (int x = region.left(); x <= region.right() && x < shot.width(); ++x)
            n += near(shot.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

// What the application gives the portal when it keeps the phone awake.
const QString awakeReason = QStringLiteral("Transfiriendo un archivo");

} // namespace

class TestWaylandEndToEnd : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    StandInKeyboard m_keyboard;
    // The phone's own services: it stays awake while a file moves, and feels the lift and the
    // arrival.
    std::unique_ptr<StandInInhibitPortal> m_portal;
    std::unique_ptr<StandInFeedback> m_feedback;
    QString m_shots;

    // One compositor's run: the session, the companion, the application.
    struct Run {
        std::unique_ptr<WaylandSession> session;
        std::unique_ptr<CompanionProcess> companion;
        std::unique_ptr<QTemporaryDir> files;
        // Before the process: a run cut short ends the program as it goes, and its last words
        // still land here.
        QString appOutput;
        QProcess app;
        QString name;
        QSize screen = portrait;

        QString diagnostics() const
        {
            // Without the protocol's own lines (WAYLAND_DEBUG), which would bury the program's.
            static const QRegularExpression protocol(QStringLiteral("^\\[ *\\d+\\.\\d+\\] .*\\n"), QRegularExpression::MultilineOption);
            return QStringLiteral("\n--- application\n") + QString(appOutput).remove(protocol) + QStringLiteral("\n--- companion\n") +
                   (companion ? companion->output() : QString()) + QStringLiteral("\n--- compositor\n") +
                   (session ? session->log() : QString());
        }
        bool alive() const { return app.state() == QProcess::Running; }
    };

    QImage grabUntil(Run &run, const QString &name, const std::function<bool(const QImage &)> &check, int timeoutMs = 15000)
    {
        QImage shot;
        (void)QTest::qWaitFor([&] {
            shot = run.session->grab();
            return !shot.isNull() && check(shot);
        }, timeoutMs);
        if (!m_shots.isEmpty() && !shot.isNull())
            shot.save(QDir(m_shots).filePath(run.name + QLatin1Char('-') + name + QStringLiteral(".png")));
        return shot;
    }

    // The compositor, the companion and the application on it, up to the home screen drawn.
    void start(Run &run, WaylandSession::Compositor compositor)
    {
        if (const QString tool = WaylandSession::missingTool(compositor); !tool.isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED(qPrintable(tool + QStringLiteral(" is not installed")));
        run.session = std::make_unique<WaylandSession>(compositor, run.screen);
        const QString why = run.session->start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Headless phoc has no seat until it has an input device, and a window on a seatless
        // compositor never has the focus the touch plugin delivers to: a keyboard that types
        // nothing, kept for the run.
        if (run.session->grabs())
            run.session->startHelper(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("3600000")});

        run.files = std::make_unique<QTemporaryDir>();
        QVERIFY(run.files->isValid());
        QDir(run.files->path()).mkpath(QStringLiteral("inbox"));
        QDir(run.files->path()).mkpath(QStringLiteral("home"));
        run.companion = std::make_unique<CompanionProcess>(QStringList{
            QStringLiteral("--code"), code, QStringLiteral("--name"), QStringLiteral("Estudio ") + run.name,
            QStringLiteral("--inbox"), run.files->filePath(QStringLiteral("inbox"))});
        QVERIFY(run.companion->waitForLine(QStringLiteral("^Advertised as")));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        run.session->addTo(environment);
        // A home of its own per compositor, so each run pairs from no code.
        const QString home = run.files->filePath(QStringLiteral("home"));
        environment.insert(QStringLiteral("HOME"), home);
        for (const auto &[variable, folder] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, {"XDG_DATA_HOME", "/.local/share"},
                                                {"XDG_CACHE_HOME", "/.cache"}, {"XDG_STATE_HOME", "/.local/state"}})
            environment.insert(QString::fromLatin1(variable), home + QString::fromLatin1(folder));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("tuiotouch"));
        // Headless KWin has no input device, so no window ever has the keyboard focus the touch
        // plugin delivers to; this lets it deliver to the one window all the same.
        if (!run.session->grabs()) {
            environment.insert(QStringLiteral("QT_TUIOTOUCH_DELIVER_WITHOUT_FOCUS"), QStringLiteral("1"));
            // What the program asks of the compositor, read back for the field's content type.
            environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        }
        environment.insert(QStringLiteral("TARVOK_PORTAL_FATAL_WARNINGS"), QStringLiteral("1"));
        environment.remove(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"));
        run.app.setProcessEnvironment(environment);
        run.app.setProgram(qEnvironmentVariable("PORTAL_APP"));
        run.app.setProcessChannelMode(QProcess::MergedChannels);
        connect(&run.app, &QProcess::readyRead, this, [&run] { run.appOutput += QString::fromUtf8(run.app.readAll()); });
        run.app.start();
        QVERIFY(run.app.waitForStarted());

        // The home screen: its background low down and the pill's grey capsule at the top right.
        const auto homeShows = [](const QImage &shot) {
            return shot.size() == portrait && near(shot.pixelColor(5, 700), background, 6) &&
                   count(shot, QRect(290, 16, 70, 28), surface) > 70 * 28 / 2;
        };
        if (!run.session->grabs()) {
            // Nothing to grab: the window is up once it has given its surface a geometry.
            QTRY_VERIFY2_WITH_TIMEOUT(run.appOutput.contains(QStringLiteral(".set_window_geometry(")), qPrintable(run.diagnostics()),
                                      30000);
            QTest::qWait(1000);
            return;
        }
        const QImage first = grabUntil(run, QStringLiteral("0-start"), homeShows, 30000);
        QVERIFY2(homeShows(first), qPrintable(run.diagnostics()));
    }

    // No title bar, neither the compositor's nor one Qt draws: the window's own black reaches the
    // top edge across the whole width (the pill starts lower down).
    void hasNoTitleBar(Run &run)
    {
        const QImage shot = run.session->grab();
        QVERIFY(!shot.isNull());
        QCOMPARE(count(shot, QRect(0, 0, portrait.width(), 12), background, 6), portrait.width() * 12);
    }

    // The pill opens the sheet and the shell's keyboard is asked for; the code typed and
    // "Guardar" pair, and the keyboard is put away. Where nothing can be grabbed, the companion's
    // word and the keyboard's requests are all there is to see.
    void pairs(Run &run, TuioTouch &touch)
    {
        const bool grabs = run.session->grabs();
        // The sheet's bar, halfway down the screen.
        const int bar = run.screen.height() / 2 + 28;
        m_keyboard.asked.clear();
        const auto sheetShows = [](const QImage &shot) {
            return count(shot, QRect(0, 700, 390, 130), surface) > 390 * 130 * 9 / 10;
        };
        if (grabs) {
            openSheet(run, touch, QPoint(335, 30), sheetShows);
            QVERIFY2(sheetShows(grabUntil(run, QStringLiteral("1-sheet"), sheetShows)), qPrintable(run.diagnostics()));
        } else {
            touch.tap(QPoint(run.screen.width() - 55, 30));
            QTRY_VERIFY2_WITH_TIMEOUT(m_keyboard.asked.contains(true), qPrintable(run.diagnostics()), 10000);
            // The sheet's rise, before its bar takes a tap.
            QTest::qWait(1000);
        }
        QVERIFY2(run.session->type(code), qPrintable(run.diagnostics()));
        // "Guardar", at the right of the sheet's bar.
        touch.tap(QPoint(run.screen.width() - 45, bar));
        QVERIFY2(run.companion->waitForLine(QStringLiteral("^Phone connected"), nullptr, 30000), qPrintable(run.diagnostics()));
        QVERIFY2(run.companion->waitForLine(QStringLiteral("^Paired with .*: it connects with its own key from now on$"),
                                            nullptr, 30000),
                 qPrintable(run.diagnostics()));
        // Saving takes the focus from the field, and the keyboard goes with it.
        QTRY_COMPARE_WITH_TIMEOUT(m_keyboard.asked.last(), false, 10000);
        const auto connected = [](const QImage &shot) { return count(shot, QRect(0, 560, 390, 120), success, 30) > 40; };
        if (grabs)
            QVERIFY2(connected(grabUntil(run, QStringLiteral("2-connected"), connected)), qPrintable(run.diagnostics()));
        // "Cerrar"; the home screen is back.
        touch.tap(QPoint(40, bar));
        // Gone for good: the panel has slid below the bottom edge.
        const auto home = [](const QImage &shot) {
            return near(shot.pixelColor(5, 700), background, 6) && count(shot, QRect(0, 834, 390, 10), surface) < 100;
        };
        if (grabs)
            QVERIFY2(home(grabUntil(run, QStringLiteral("3-paired"), home)), "the sheet closed");
        else
            QTest::qWait(1000); // the sheet's fall, before the grid takes touches again
        QVERIFY(run.alive());
    }

    // A tap on a cell sends its photo; a hold and a throw to the left sends another. The
    // companion keeps both, whole pictures.
    void sends(Run &run, TuioTouch &touch)
    {
        const auto waitSaved = [&run](int n) {
            static const QRegularExpression saved(QStringLiteral("^Saved (Foto de muestra \\d+\\.jpg) as (.+)$"),
                                                  QRegularExpression::MultilineOption);
            QStringList kept;
            (void)QTest::qWaitFor([&] {
                kept.clear();
                for (auto it = saved.globalMatch(run.companion->output()); it.hasNext();)
                    kept.append(it.next().captured(2));
                return kept.size() >= n;
            }, 20000);
            return kept;
        };
        const int awakeBefore = m_portal->askedFor(awakeReason);
        m_feedback->events.clear();
        touch.tap(QPoint(65, 200));
        QStringList kept = waitSaved(1);
        QVERIFY2(kept.size() == 1, qPrintable(run.diagnostics()));
        // The throw starts once the first send's card has settled.
        QTest::qWait(1500);
        touch.holdAndDrag(QPoint(run.screen.width() - 70, 250), QPoint(110 - run.screen.width(), 0));
        kept = waitSaved(2);
        QVERIFY2(kept.size() == 2, qPrintable(run.diagnostics()));
        for (const QString &name : std::as_const(kept)) {
            const QImage picture(run.files->filePath(QStringLiteral("inbox/") + name));
            QVERIFY2(!picture.isNull(), qPrintable(name));
        }
        // Awake while each photo went, and let go after.
        QVERIFY2(m_portal->askedFor(awakeReason) > awakeBefore, qPrintable(run.diagnostics()));
        QTRY_COMPARE_WITH_TIMEOUT(m_portal->heldFor(awakeReason), 0, 10000);
        // The hold lifted the card with a haptic, and each arrival the computer confirmed gave
        // the success one.
        QTRY_VERIFY_WITH_TIMEOUT(m_feedback->events.count(QStringLiteral("org.tarvok.Portal message-sent-instant -1")) == 2, 10000);
        QVERIFY2(m_feedback->events.contains(QStringLiteral("org.tarvok.Portal button-pressed -1")), qPrintable(m_feedback->events.join(u',')));
        QVERIFY(run.alive());
    }

    // The pill tapped until the sheet asks for the keyboard: the window takes touch only once the
    // compositor has given it the focus, a moment after it is first drawn. A tap that lands while
    // the sheet is up would close it, so one is repeated only while no sheet shows.
    void openSheet(Run &run, TuioTouch &touch, QPoint pill, const std::function<bool(const QImage &)> &sheetShows)
    {
        for (int attempt = 0; attempt < 5 && !m_keyboard.asked.contains(true); ++attempt) {
            if (attempt > 0 && sheetShows(run.session->grab()))
                break;
            touch.tap(pill);
            (void)QTest::qWaitFor([this] { return m_keyboard.asked.contains(true); }, 2000);
        }
        QVERIFY2(m_keyboard.asked.contains(true), qPrintable(run.diagnostics()));
    }

    // Where nothing can be grabbed: the pill's sheet asks for the keyboard, and
    // a number pad with nothing remembered (text-input v2: purpose digits, hint sensitive data
    // alone, so no completion, correction or capitals); "Cerrar" puts the keyboard away.
    void asksForTheKeyboard(Run &run, TuioTouch &touch)
    {
        // A shell that leaves the window its own size (KWin places it as it is) gets one no larger
        // than the screen: the first geometry the program gives its surface.
        static const QRegularExpression geometry(QStringLiteral("xdg_surface@\\d+\\.set_window_geometry\\(0, 0, (\\d+), (\\d+)\\)"));
        const QRegularExpressionMatch first = geometry.match(run.appOutput);
        QVERIFY2(first.hasMatch(), "the window's surface has a geometry");
        QCOMPARE(QSize(first.captured(1).toInt(), first.captured(2).toInt()), run.screen);
        m_keyboard.asked.clear();
        touch.tap(QPoint(run.screen.width() - 55, 30));
        QTRY_VERIFY2_WITH_TIMEOUT(m_keyboard.asked.contains(true), qPrintable(run.diagnostics()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(run.appOutput.contains(QStringLiteral("zwp_text_input_v2@")), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(QRegularExpression(QStringLiteral("zwp_text_input_v2@\\d+\\.set_content_type\\(128, 2\\)"))
                                      .match(run.appOutput)
                                      .hasMatch(),
                                  "the code field asks for digits, sensitive, nothing predicted", 10000);
        touch.tap(QPoint(40, run.screen.height() / 2 + 28));
        QTRY_COMPARE_WITH_TIMEOUT(m_keyboard.asked.last(), false, 10000);
        // The sheet's fall, before the grid takes touches again.
        QTest::qWait(1000);
        QVERIFY(run.alive());
    }

    // On its side with the keyboard up (what the keyboard leaves of a phone turned over), the
    // sheet at its medium height still shows the code field and, under it, the status line.
    void sheetFitsOnItsSide(Run &run, TuioTouch &touch)
    {
        QVERIFY(run.session->turn(landscape));
        touch.setWindow(landscape);
        const auto homeOnItsSide = [](const QImage &shot) {
            return shot.size() == landscape && count(shot, QRect(landscape.width() - 100, 16, 70, 28), surface) > 70 * 28 / 2;
        };
        QVERIFY2(homeOnItsSide(grabUntil(run, QStringLiteral("4-landscape"), homeOnItsSide)), qPrintable(run.diagnostics()));
        m_keyboard.asked.clear();
        openSheet(run, touch, QPoint(landscape.width() - 55, 30), [](const QImage &shot) {
            return count(shot, QRect(0, 300, 780, 60), surface) > 780 * 60 * 9 / 10;
        });
        // "Conectado a Estudio sway" in green, whole, above the bottom edge.
        const auto statusShows = [](const QImage &shot) {
            return shot.size() == landscape && count(shot, QRect(0, 0, landscape.width(), landscape.height() - 4), success, 30) > 40 &&
                   count(shot, QRect(0, landscape.height() - 6, landscape.width(), 6), success, 30) == 0;
        };
        const QImage sheet = grabUntil(run, QStringLiteral("5-landscape-sheet"), statusShows);
        QVERIFY2(statusShows(sheet), qPrintable(run.diagnostics()));
        QVERIFY(run.alive());
    }

    void finish(Run &run)
    {
        QVERIFY2(run.alive(), qPrintable(QStringLiteral("the application ended") + run.diagnostics()));
        WaylandSession::stop(run.app);
        QVERIFY2(!run.appOutput.contains(QStringLiteral("QML warning treated as fatal")), qPrintable(run.appOutput));
    }

    void phoneFlow(WaylandSession::Compositor compositor, const QString &name, QSize screen = portrait)
    {
        Run run;
        run.name = name;
        run.screen = screen;
        start(run, compositor);
        if (QTest::currentTestFailed())
            return;
        TuioTouch touch(run.screen);
        // Each step starts from where the one before left the screen: none runs after a failure.
        QList<std::function<void()>> steps;
        if (run.session->grabs())
            steps << [&] { hasNoTitleBar(run); };
        else
            steps << [&] { asksForTheKeyboard(run, touch); };
        steps << [&] { pairs(run, touch); };
        steps << [&] { sends(run, touch); };
        if (run.session->turns())
            steps << [&] { sheetFitsOnItsSide(run, touch); };
        steps << [&] { finish(run); };
        for (const auto &step : std::as_const(steps)) {
            step();
            if (QTest::currentTestFailed())
                return;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        if (getuid() != 0)
            PORTAL_SKIP_UNLESS_REQUIRED("needs root to run the compositors as another user");
        if (const QString missing = PrivateSessionBus::missingTool(); !missing.isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED(qPrintable(missing + QStringLiteral(" is not installed")));
        const QString why = m_bus.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(m_keyboard.offer(m_bus.address));
        const QDBusConnection services = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("phone-services"));
        m_portal = std::make_unique<StandInInhibitPortal>(services);
        m_feedback = std::make_unique<StandInFeedback>(services);
        QVERIFY(m_portal->publish());
        QVERIFY(m_feedback->publish());
        m_shots = qEnvironmentVariable("PORTAL_E2E_SHOTS");
        if (!m_shots.isEmpty())
            QDir().mkpath(m_shots);
    }

    void onSway() { phoneFlow(WaylandSession::Compositor::sway, QStringLiteral("sway")); }
    void onPhoc() { phoneFlow(WaylandSession::Compositor::phoc, QStringLiteral("phoc")); }
    void onKwin() { phoneFlow(WaylandSession::Compositor::kwin, QStringLiteral("kwin"), smallPhone); }
};

PORTAL_GUI_TEST_MAIN(TestWaylandEndToEnd)
#include "tst_wayland_e2e.moc"
