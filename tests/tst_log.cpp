/*
 * Checks plog from the outside: lines are logged, then read back from the log file or from the
 * short in-memory list kept by PortalDebug. The file is deleted before each test, so line counts
 * start from zero, whereas the list is shared and not cleared here, so lines from one test can
 * still be in it during the next. File lines are read straight after the call, but the list is
 * filled by the main thread's event loop and has to be waited for.
 */
#include "Paths.h"
#include "PortalLog.h"
#include "PortalLogFile.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <thread>
#include <vector>

namespace {
QStringList logLines()
{
    return portal::test::portalLogLines();
}
void removeLog()
{
    QFile::remove(portal::test::portalLogPath());
}
} // namespace

class TestLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { removeLog(); }

    void describesItems()
    {
        using portal::log::describe;
        QCOMPARE(describe(3), QStringLiteral("3"));
        QCOMPARE(describe(qint64(-5000000000)), QStringLiteral("-5000000000"));
        QCOMPARE(describe(2.0), QStringLiteral("2.0"));
        QCOMPARE(describe(1.5), QStringLiteral("1.5"));
        QCOMPARE(describe(true), QStringLiteral("true"));
        QCOMPARE(describe(std::optional<QString>()), QStringLiteral("nil"));
    }

    void firstLineCreatesTheFileLaterLinesAppend()
    {
        const QString dir = portal::Paths::documentsDirectory();
        QVERIFY(dir.endsWith(QStringLiteral("/Documents/Tarvok Portal")));
        QVERIFY(dir.startsWith(QDir::homePath())); // the test's own home
        plog("[Portal] galería:", 3, "fotos y videos");
        plog("[Portal] segunda");
        // Read without waiting: a line must be in the file by the time plog returns.
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 2);
        // "<local time> <message>": the message follows the first space-separated time text.
        QVERIFY(lines.at(0).endsWith(QStringLiteral(" [Portal] galería: 3 fotos y videos")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(" [Portal] segunda")));
        QVERIFY(lines.at(0).contains(QRegularExpression(QStringLiteral("^\\S*\\d{1,2}[:.]\\d{2}[:.]\\d{2}"))));
    }

    void keepsTheLastSixOnTheMainThread()
    {
        for (int i = 1; i <= 10; ++i)
            plog("[Portal] línea", i);
        QTRY_COMPARE(PortalDebug::shared().last().size(), 6);
        QStringList expected;
        for (int i = 5; i <= 10; ++i)
            expected << QStringLiteral("[Portal] línea %1").arg(i);
        QCOMPARE(PortalDebug::shared().last(), expected);
    }

    void backgroundLinesReachTheListOnlyThroughTheMainLoop()
    {
        // This test has logged nothing itself yet, so the line waited for comes from earlier in
        // the run.
        QTRY_VERIFY(PortalDebug::shared().last().size() > 0);
        std::thread([] { plog("[Portal] desde otro hilo"); }).join();
        // After join, plog has returned in the other thread, but the main loop has not run since,
        // so the line cannot be listed yet. The retry below runs the loop and lets it in.
        QVERIFY(!PortalDebug::shared().last().contains(QStringLiteral("[Portal] desde otro hilo")));
        QTRY_VERIFY(PortalDebug::shared().last().contains(QStringLiteral("[Portal] desde otro hilo")));
    }

    // Appends from several threads at once: no line lost, none interleaved.
    void concurrentAppendsStayWhole()
    {
        constexpr int threads = 8, perThread = 200;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t] {
                for (int i = 0; i < perThread; ++i)
                    plog("[Portal] hilo", t, "línea", i, QString(40, QLatin1Char('x')));
            });
        for (auto &th : pool)
            th.join();
        const QStringList lines = logLines();
        // Holds exactly, 8 × 200 = 1600, because init removed the file just before.
        QCOMPARE(lines.size(), threads * perThread);
        // The end anchor after the 40 x's rejects a line cut short or with another one run into
        // it.
        const QRegularExpression whole(QStringLiteral(" \\[Portal\\] hilo \\d+ línea \\d+ x{40}$"));
        for (const QString &line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        // Delivers what the threads queued for the main loop while this test is still running.
        QCoreApplication::processEvents();
    }
};

PORTAL_TEST_MAIN(TestLog)
#include "tst_log.moc"
