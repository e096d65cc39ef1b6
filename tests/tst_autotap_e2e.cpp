// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The application itself, paired with the real companion in the private network namespace:
// with "--autotap" the first grid item is thrown about a second after the link comes up and the
// companion keeps it under the item's label plus ".jpg"; without the argument nothing is thrown.
#include "AppProcess.h"
#include "CompanionProcess.h"
#include "Required.h"
#include "TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

using namespace portal::test;

class TestAutotap : public QObject {
    Q_OBJECT
    QTemporaryDir m_screen;
private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        QVERIFY(!qEnvironmentVariableIsEmpty("PORTAL_APP"));
        // The application fits its window to a smaller screen, and the off-screen platform's own
        // is 800 points tall: a phone's screen for it, which the program started here inherits.
        QFile screen(m_screen.filePath(QStringLiteral("screen.json")));
        QVERIFY(screen.open(QIODevice::WriteOnly));
        screen.write(R"({"screens": [{"name": "phone", "x": 0, "y": 0, "width": 390, "height": 844,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screen.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screen.fileName()));
    }

    void throwsTheFirstItemAfterConnecting_data()
    {
        QTest::addColumn<bool>("autotap");
        QTest::newRow("--autotap") << true;
        QTest::newRow("no argument") << false;
    }
    void throwsTheFirstItemAfterConnecting()
    {
        QFETCH(bool, autotap);
        const QString name = QStringLiteral("Tap %1 %2").arg(QCoreApplication::applicationPid()).arg(autotap);
        QTemporaryDir inbox, shots;
        CompanionProcess companion({QStringLiteral("--code"), QStringLiteral("262626"), QStringLiteral("--name"), name,
                                    QStringLiteral("--inbox"), inbox.path()});
        QVERIFY(companion.waitForLine(QStringLiteral("^Advertised as")));
        QVERIFY(pairApp(QStringLiteral("262626")));

        QStringList arguments{QStringLiteral("--screenshots"), shots.path()};
        if (autotap)
            arguments.prepend(QStringLiteral("--autotap"));
        AppProcess app(arguments);
        QVERIFY2(companion.waitForLine(QStringLiteral("^Phone connected"), nullptr, 30000), qPrintable(app.output));
        QElapsedTimer sinceConnected;
        sinceConnected.start();
        if (!autotap) {
            // Well past the second after which the throw would have come.
            QTest::qWait(3000);
            QVERIFY(!companion.output().contains(QStringLiteral("Receiving")));
            QVERIFY(!app.output.contains(QStringLiteral("[Portal] lanzar")));
            return;
        }
        QString saved;
        QVERIFY2(companion.waitForLine(QStringLiteral("^Saved Foto de muestra 1\\.jpg as (.*)$"), &saved, 20000),
                 qPrintable(companion.output() + app.output));
        // Not at once: the throw waits its second (the bound only says it did not come first).
        QVERIFY(sinceConnected.elapsed() >= 900);
        QCOMPARE(QImage(inbox.filePath(saved)).size(), QSize(600, 600));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shots.filePath(QStringLiteral("3-despues.png"))), 10000);
        for (const char *shot : {"1-antes.png", "2-lanzando.png", "3-despues.png"}) {
            const QImage picture(shots.filePath(QString::fromLatin1(shot)));
            QCOMPARE(picture.size(), QSize(390, 844));
        }
    }
};

PORTAL_GUI_TEST_MAIN(TestAutotap)
#include "tst_autotap_e2e.moc"
