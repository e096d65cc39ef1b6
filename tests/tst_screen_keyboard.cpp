// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The shell's keyboard asked for over the session bus: only a keyboard that owns the name is
// asked for, in the order asked, and only a keyboard this program raised is put away.
#include "PrivateSessionBus.h"
#include "Required.h"
#include "ScreenKeyboard.h"
#include "StandInKeyboard.h"
#include "TestMain.h"

using namespace portal;
using namespace portal::test;

class TestScreenKeyboard : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;

    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(m_bus.address, name); }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = PrivateSessionBus::missingTool(); !missing.isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED(qPrintable(missing + QStringLiteral(" is not installed")));
        const QString why = m_bus.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // What the keyboard is asked, for a sequence of calls, with a keyboard on the bus.
    void asksTheKeyboardThere_data()
    {
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QList<bool>>("asked");
        QTest::newRow("focus, then the sheet closes") << QStringLiteral("show hide") << QList<bool>{true, false};
        QTest::newRow("asked twice while the field keeps focus") << QStringLiteral("show show") << QList<bool>{true, true};
        // Someone else's keyboard stays up: a close before any focus asks nothing (the show after
        // it marks where its call would have come).
        QTest::newRow("closed before ever asking") << QStringLiteral("hide show") << QList<bool>{true};
        QTest::newRow("put away once, not twice") << QStringLiteral("show hide hide show") << QList<bool>{true, false, true};
    }
    void asksTheKeyboardThere()
    {
        QFETCH(QString, calls);
        QFETCH(QList<bool>, asked);
        StandInKeyboard standIn;
        QVERIFY(standIn.offer(m_bus.address));
        ScreenKeyboard keyboard(connect(QString::fromLatin1(QTest::currentDataTag())));
        for (const QString &call : calls.split(u' '))
            call == QStringLiteral("show") ? keyboard.show() : keyboard.hide();
        QTRY_COMPARE(standIn.asked, asked);
        QCOMPARE(keyboard.raised(), !asked.isEmpty() && asked.last());
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in keyboard"));
    }
};

PORTAL_TEST_MAIN(TestScreenKeyboard)
#include "tst_screen_keyboard.moc"
