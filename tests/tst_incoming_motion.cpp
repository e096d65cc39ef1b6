// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The incoming overlay's logic on virtual time: its status line and card size tables, the
// entrance that restarts for every new arrival, the exit 1.6 s after the end, and the haptic
// on every change of `done`.
#include "CountingHaptics.h"
#include "FakePhotoStore.h"
#include "IncomingMotion.h"
#include "PortalInbox.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using PortalProtocol::Header;
using PortalProtocol::Kind;
using portal::IncomingMotion;

namespace {

struct Fixture {
    portal::VirtualScheduler clock; // outlives everything below
    portal::FakePhotoStore photos;
    PortalInbox inbox{clock, photos};
    IncomingMotion motion;
    portal::test::CountingHaptics haptics;

    Fixture()
    {
        portal::Scheduler::setInstance(&clock);
        photos.setStatus(portal::PhotoStore::Status::authorized);
        motion.setInbox(&inbox);
    }
    ~Fixture() { portal::Scheduler::setInstance(nullptr); }

    void send(Kind kind, const QByteArray &data = {})
    {
        inbox.handle(kind, data, [](const PortalProtocol::Ack &) {});
    }
    void header(const QString &name, qint64 size)
    {
        send(Kind::header, *Header{QUuid::createUuid(), name, size, 1.0}.encode());
    }
    void advance(double seconds)
    {
        clock.advance(seconds);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        motion.tick();
    }
    // Runs until the save has ended the arrival (saving finishes on the thread pool).
    void waitForDone()
    {
        QTRY_VERIFY(inbox.current() && inbox.current()->done.has_value());
        motion.tick();
    }
};

} // namespace

class TestIncomingMotion : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void status_data()
    {
        QTest::addColumn<QVariant>("done");
        QTest::addColumn<int>("savedWhere"); // a PortalSave::Place, or -1 while not kept
        QTest::addColumn<QString>("text");
        const int photos = int(portal::PortalSave::Place::photos), documents = int(portal::PortalSave::Place::documents);
        QTest::newRow("arriving") << QVariant() << -1 << QStringLiteral("Llegando del Mac: playa.jpg");
        QTest::newRow("saved in Fotos") << QVariant(true) << photos << QStringLiteral("Guardado en Fotos");
        QTest::newRow("saved in Archivos") << QVariant(true) << documents << QStringLiteral("Guardado en Archivos › Tarvok Portal");
        QTest::newRow("not saved") << QVariant(false) << -1 << QStringLiteral("No se pudo guardar playa.jpg");
    }
    void status()
    {
        QFETCH(QVariant, done);
        QFETCH(int, savedWhere);
        QFETCH(QString, text);
        Arrival arrival;
        arrival.name = QStringLiteral("playa.jpg");
        if (done.isValid())
            arrival.done = done.toBool();
        if (savedWhere >= 0)
            arrival.savedWhere = portal::PortalSave::Place(savedWhere);
        QCOMPARE(IncomingMotion::status(arrival), text);
    }

    void cardSize_data()
    {
        QTest::addColumn<double>("aspect");
        QTest::addColumn<double>("height");
        QTest::addColumn<QSizeF>("card");
        const double w = 0.62 * 390;
        QTest::newRow("very tall: floored at 0.3, capped at half the height") << 0.1 << 844.0 << QSizeF(w, 422);
        QTest::newRow("very tall on a tall screen: floored at 0.3") << 0.1 << 2000.0 << QSizeF(w, w / 0.3);
        QTest::newRow("square") << 1.0 << 844.0 << QSizeF(w, w);
        QTest::newRow("panorama") << 4.0 << 844.0 << QSizeF(w, w / 4);
    }
    void cardSize()
    {
        QFETCH(double, aspect);
        QFETCH(double, height);
        QFETCH(QSizeF, card);
        const QSizeF size = IncomingMotion::cardSize(390, height, aspect);
        QCOMPARE(size.width(), card.width());
        QVERIFY(qFuzzyCompare(size.height(), card.height()));
    }

    // From the header to the end: the card springs in, holds, leaves between 1.6 and 1.95 s after
    // the end, and the overlay goes when the inbox clears the arrival at 2.4 s.
    void lifetime()
    {
        Fixture f;
        QVERIFY(!f.motion.present());
        f.header(QStringLiteral("playa.jpg"), 4);
        QVERIFY(f.motion.present());
        QVERIFY(f.motion.entered());
        QCOMPARE(f.motion.enter(), 0.0); // starts one screen to the left, turned −55°
        QVERIFY(f.motion.animating());
        QCOMPARE(f.motion.glowIntensity(), 1.0);
        f.advance(0.25);
        QVERIFY(f.motion.enter() > 0.5);
        f.advance(2.0);
        QCOMPARE(f.motion.enter(), 1.0);
        QVERIFY(!f.motion.animating());

        f.send(Kind::thumb);
        f.send(Kind::chunk, "abcd");
        f.send(Kind::end);
        f.waitForDone();
        QCOMPARE(f.haptics.successes, 1);
        QCOMPARE(f.motion.status(), QStringLiteral("Guardado en Fotos"));
        QCOMPARE(f.motion.glowIntensity(), 0.4);
        QVERIFY(f.motion.leaving());
        f.advance(1.59);
        QCOMPARE(f.motion.leave(), 0.0);
        f.advance(0.2);
        QVERIFY(f.motion.leave() > 0 && f.motion.leave() < 1);
        f.advance(0.17);
        QCOMPARE(f.motion.leave(), 1.0);
        QCOMPARE(f.motion.glowIntensity(), 0.0);
        QVERIFY(f.motion.present());
        f.advance(0.45);
        QVERIFY(!f.motion.present());
        QCOMPARE(f.haptics.successes, 1);
    }

    // A transfer that starts while the last one leaves replaces it with a new entrance at once,
    // the new overlay fading in over 0.2 s with an ease-out; the first arrival shows at once.
    void newArrivalRestartsTheEntrance()
    {
        Fixture f;
        f.header(QStringLiteral("uno.jpg"), 0);
        QCOMPARE(f.motion.appear(), 1.0);
        f.send(Kind::end);
        f.waitForDone();
        f.advance(1.8); // leaving
        QVERIFY(f.motion.leave() > 0);
        f.header(QStringLiteral("dos.jpg"), 10);
        QCOMPARE(f.motion.status(), QStringLiteral("Llegando del Mac: dos.jpg"));
        QVERIFY(!f.motion.leaving());
        QCOMPARE(f.motion.leave(), 0.0);
        QCOMPARE(f.motion.enter(), 0.0);
        QCOMPARE(f.haptics.successes, 2); // done went from true back to unset
        QCOMPARE(f.motion.appear(), 0.0);
        QVERIFY(f.motion.animating());
        f.advance(0.05);
        // cubic-bezier(0, 0, 0.58, 1) a quarter of the way: well past a linear fade's 0.25.
        QVERIFY2(f.motion.appear() > 0.35 && f.motion.appear() < 0.6, qPrintable(QString::number(f.motion.appear())));
        f.advance(0.15);
        QCOMPARE(f.motion.appear(), 1.0);
        f.advance(0.8);
        QVERIFY(f.motion.present()); // the first arrival's clearing does not take the second
        QVERIFY(f.motion.enter() > 0.9);
    }
};

PORTAL_GUI_TEST_MAIN(TestIncomingMotion)
#include "tst_incoming_motion.moc"
