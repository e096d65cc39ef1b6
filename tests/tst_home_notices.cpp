// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The toast's timing on virtual time: each timer decides only for the text it put up.
#include "HomeNotices.h"

#include "FakePhotoStore.h"
#include "PortalInbox.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QSignalSpy>
#include <QTest>

using portal::HomeNotices;

namespace {
// A step: show a text (or nothing) and then let that many seconds pass.
struct Step {
    QString show;
    double seconds;
};
} // namespace
Q_DECLARE_METATYPE(QList<Step>)

class TestHomeNotices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toast_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("shown"); // after the last step; empty for none
        const QString a = QStringLiteral("uno"), b = QStringLiteral("dos");
        QTest::newRow("shown for 2.5 s") << QList<Step>{{a, 2.49}} << a;
        QTest::newRow("gone after 2.5 s") << QList<Step>{{a, 2.5}} << QString();
        QTest::newRow("a newer text replaces it at once") << QList<Step>{{a, 1}, {b, 0}} << b;
        QTest::newRow("the first timer leaves a newer text") << QList<Step>{{a, 1}, {b, 1.6}} << b;
        QTest::newRow("the newer text's own 2.5 s") << QList<Step>{{a, 1}, {b, 2.5}} << QString();
        // The same text twice: the first timer finds its text and takes it down.
        QTest::newRow("the same text twice: the first timer clears it") << QList<Step>{{a, 2}, {a, 0.5}} << QString();
    }
    void toast()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QString, shown);
        portal::VirtualScheduler clock;
        portal::FakePhotoStore photos;
        PortalInbox inbox(clock, photos);
        HomeNotices notices(inbox, clock);
        for (const Step &step : steps) {
            if (!step.show.isEmpty())
                notices.show(step.show);
            clock.advance(step.seconds);
        }
        QCOMPARE(notices.toast(), shown.isEmpty() ? std::nullopt : std::optional<QString>(shown));
        QCOMPARE(notices.toastValue().isNull(), shown.isEmpty());
        QCOMPARE(notices.received(), std::nullopt);
    }
};

PORTAL_TEST_MAIN(TestHomeNotices)
#include "tst_home_notices.moc"
