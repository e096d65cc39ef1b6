// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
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
// Clears both the current file and the rotated one, so tests that count lines or read the older
// file start from nothing. A missing file only makes QFile::remove return false, which is ignored.
void removeLog()
{
    QFile::remove(portal::test::portalLogPath());
    QFile::remove(QDir(portal::Paths::documentsDirectory()).filePath(portal::log::olderFileName()));
}
} // namespace

// Follows plog to the two places a line lands: the file in the documents directory and the short
// in-memory list that PortalDebug keeps. init() empties the files before each test function and
// each data row, so exact line counts hold. The list in PortalDebug::shared() is not cleared and
// carries lines over from one test to the next.
class TestLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { removeLog(); }

    void describesItems()
    {
        using portal::log::describe;
        QCOMPARE(describe(3), QStringLiteral("3"));
        // Below the 32-bit minimum of -2147483648, so narrowing to int on the way would print
        // another number.
        QCOMPARE(describe(qint64(-5000000000)), QStringLiteral("-5000000000"));
        // A whole double keeps its ".0" and so reads differently from the integer 2.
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
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 2);
        // "<local time> <message>": the message follows the first space-separated time text.
        QVERIFY(lines.at(0).endsWith(QStringLiteral(" [Portal] galería: 3 fotos y videos")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(" [Portal] segunda")));
        // Hours may have one or two digits and the separator may be a colon or a full stop, so
        // 9:05:07 and 21.05.07 both pass.
        QVERIFY(lines.at(0).contains(QRegularExpression(QStringLiteral("^\\S*\\d{1,2}[:.]\\d{2}[:.]\\d{2}"))));
    }

    // Names a peer chose are quoted in lines: each event stays one line, with no escape sequence
    // and nothing invisible in it, and what was there is still readable.
    void peerTextStaysOnItsLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        const auto s = [](const char *text) { return QString::fromUtf8(text); };
        QTest::newRow("plain") << s("Foto 1.jpg") << s("Foto 1.jpg");
        QTest::newRow("a forged line") << s("a.jpg\n10:00:00 [Portal] guardado del Mac: x")
                                       << s("a.jpg\\u{000A}10:00:00 [Portal] guardado del Mac: x");
        // Terminals take ESC ]0; up to BEL as an order to change the window title. Both control
        // characters must be spelled out while the visible text between them stays.
        QTest::newRow("terminal title") << s("\x1b]0;hola\x07.txt") << s("\\u{001B}]0;hola\\u{0007}.txt");
        // U+202E reverses how the text after it is shown: unescaped, this name would look like
        // "facturaexe.pdf".
        QTest::newRow("bidirectional override") << s("factura\u202Efdp.exe") << s("factura\\u{202E}fdp.exe");
        // A lone surrogate has no valid UTF-8 form, so it is appended as a QChar instead of going
        // through fromUtf8.
        QTest::newRow("separator and lone surrogate") << s("a\u2028b") + QChar(0xdc00) << s("a\\u{2028}b\\u{DC00}");
        // U+200D is invisible too, but it binds the two emoji into one picture, so it is the
        // exception that stays.
        QTest::newRow("emoji with joiners kept") << s("\U0001F468\u200D\U0001F469") << s("\U0001F468\u200D\U0001F469");
        // The carriage return comes after 10240 ordinary characters, so this fails if a long name
        // is cut or its tail is left unescaped.
        QTest::newRow("10 KiB") << QString(10240, QLatin1Char('n')) + s("\r") << QString(10240, QLatin1Char('n')) + s("\\u{000D}");
    }
    void peerTextStaysOnItsLine()
    {
        QFETCH(QString, name);
        QFETCH(QString, written);
        plog("[Portal] guardado del Mac:", name);
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.at(0).endsWith(QStringLiteral(" [Portal] guardado del Mac: ") + written));
    }

    // A peer that makes us log without end: past the limit the file becomes the older one, and
    // the two together stay bounded with no line lost or cut where one ends and the next begins.
    void rotatesIntoOneOlderFile()
    {
        const QString older = QDir(portal::Paths::documentsDirectory()).filePath(portal::log::olderFileName());
        const QString filler(4000, QLatin1Char('x'));
        // About three limits' worth of filler cannot fit in two files of one limit each, so the
        // older file has to be replaced along the way.
        const int count = int(3 * portal::log::fileLimit / filler.size());
        for (int i = 0; i < count; ++i)
            plog("[Portal] línea", i, filler);
        QFile current(portal::test::portalLogPath());
        QFile previous(older);
        QVERIFY(current.open(QIODevice::ReadOnly));
        QVERIFY(previous.open(QIODevice::ReadOnly));
        QVERIFY(current.size() <= portal::log::fileLimit);
        QVERIFY(previous.size() <= portal::log::fileLimit);
        // Each line is a little over 4000 bytes. A file that rotates only when the next line would
        // not fit has less than one line free, and two fillers leave room for that.
        QVERIFY(previous.size() > portal::log::fileLimit - 2 * filler.size());
        const QList<QByteArray> before = previous.readAll().split('\n');
        const QList<QByteArray> after = current.readAll().split('\n');
        const QRegularExpression numbered(QStringLiteral(" \\[Portal\\] línea (\\d+) x{4000}$"));
        // Gives -1 for a line that lacks its number or any of its 4000 x's, so a cut line cannot
        // pass for a whole one.
        const auto number = [&](const QByteArray &line) {
            const auto match = numbered.match(QString::fromUtf8(line));
            return match.hasMatch() ? match.captured(1).toInt() : -1;
        };
        // Each file ends with a line feed, so its last piece is empty.
        QCOMPARE(after.size() >= 2 && before.size() >= 2, true);
        QCOMPARE(number(after.at(after.size() - 2)), count - 1);
        QCOMPARE(number(after.first()), number(before.at(before.size() - 2)) + 1);
    }

    void keepsTheLastSixOnTheMainThread()
    {
        for (int i = 1; i <= 10; ++i)
            plog("[Portal] línea", i);
        QTRY_COMPARE(PortalDebug::shared().last().size(), 6);
        QStringList expected;
        // Of ten lines, 1 to 4 have dropped out and 5 to 10 remain, oldest first and without the
        // time that the file puts before them.
        for (int i = 5; i <= 10; ++i)
            expected << QStringLiteral("[Portal] línea %1").arg(i);
        QCOMPARE(PortalDebug::shared().last(), expected);
    }

    void backgroundLinesReachTheListOnlyThroughTheMainLoop()
    {
        // Nothing is logged in this test before this point, so the wait counts on lines logged
        // earlier.
        QTRY_VERIFY(PortalDebug::shared().last().size() > 0);
        std::thread([] { plog("[Portal] desde otro hilo"); }).join();
        // join() has returned, so the line is already logged, but the event loop has not run
        // since. Finding it here would mean that the other thread changed the list itself.
        QVERIFY(!PortalDebug::shared().last().contains(QStringLiteral("[Portal] desde otro hilo")));
        // QTRY_VERIFY runs the event loop while it waits, which is what lets the line in.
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
        // Every thread must have finished before the file is read, and destroying a std::thread
        // that was not joined ends the process.
        for (auto &th : pool)
            th.join();
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), threads * perThread);
        const QRegularExpression whole(QStringLiteral(" \\[Portal\\] hilo \\d+ línea \\d+ x{40}$"));
        for (const QString &line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        // Lines from other threads reach the list through the main loop, so events still queued
        // from this test are handled here and not during a later one.
        QCoreApplication::processEvents();
    }
};

PORTAL_TEST_MAIN(TestLog)
#include "tst_log.moc"
