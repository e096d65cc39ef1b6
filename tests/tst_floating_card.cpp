// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The lifted card's values on a clock the test sets: where each move ends, that it stops
// moving there, and that a value is announced only when it changes.
#include "FloatingCard.h"

#include "PortalResponse.h"
#include "PortalTheme.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTest>

using portal::FloatingCard;

namespace {
// The rectangle the card is lifted from. Right after lift() the card's frame() has to equal it.
const QRectF cell(4, 150, 124, 124);
enum class Move { lift, follow, settle, fly };
} // namespace
// QTest::addColumn and QFETCH carry values as QVariant, which needs the enum's metatype. The macro
// specialises a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Move)

class TestFloatingCard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moves_data()
    {
        QTest::addColumn<Move>("move");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<bool>("animates"); // takes time to get there
        QTest::newRow("lift: grows in its cell") << Move::lift << QPointF() << 0.0 << portal::home::liftScale << 1.0 << true;
        // The leaning is worked out from -70, the same horizontal translation moves() passes to
        // follow(). The two numbers have to change together.
        QTest::newRow("follow: with the finger at once, leaning")
            << Move::follow << QPointF(-70, 30) << portal::home::followTilt(-70) << portal::home::liftScale << 1.0 << false;
        QTest::newRow("settle: springs back, upright") << Move::settle << QPointF() << 0.0 << 1.0 << 1.0 << true;
        QTest::newRow("fly: into the portal, fading")
            << Move::fly << QPointF(-200, 40) << portal::home::launchTilt << portal::home::launchScale << 0.0 << true;
    }
    void moves()
    {
        QFETCH(Move, move);
        QFETCH(QPointF, offset);
        QFETCH(double, tilt);
        QFETCH(double, scale);
        QFETCH(double, opacity);
        QFETCH(bool, animates);

        FloatingCard card;
        QSignalSpy lifted(&card, &FloatingCard::liftedChanged);
        PortalItem item = PortalItem::sample(0);
        double now = 10;
        card.lift({item, item.sampleImage, cell}, now);
        QCOMPARE(lifted.count(), 1);
        QCOMPARE(card.itemId(), item.id);
        QCOMPARE(card.frame(), cell);
        // Settle and fly start from a card already dragged to (-70, 30) and leaning, so their end
        // values can't pass merely because the card was still at rest.
        if (move != Move::lift) {
            now += 2; // the lift is over
            card.follow(QSizeF(-70, 30), now);
            card.update(now);
        }
        if (move == Move::settle)
            card.settle(now);
        if (move == Move::fly)
            card.fly(offset, now);

        // Asked at the instant the move starts, with no time passed: an animated move already
        // counts as moving, while follow does not. Two seconds later every row must be at rest, so
        // in the settle row the clock goes 10, 12, 14.
        QCOMPARE(card.moving(now), animates);
        now += 2;
        QVERIFY(!card.moving(now));
        card.update(now);
        QCOMPARE(card.offset(), offset);
        QCOMPARE(card.tilt(), tilt);
        QCOMPARE(card.scale(), scale);
        QCOMPARE(card.opacity(), opacity);

        // At rest nothing is announced again.
        QSignalSpy offsets(&card, &FloatingCard::offsetChanged);
        // Both spies are made after the last update(), so they miss the move's own announcements
        // and would catch a repeat of unchanged values.
        QSignalSpy scales(&card, &FloatingCard::scaleChanged);
        card.update(now + 1);
        QCOMPARE(offsets.count(), 0);
        QCOMPARE(scales.count(), 0);
        // Still the one signal from lift(): following, settling and flying don't count as lifting
        // or dropping. The second comes from drop(), which also clears the item's id.
        QCOMPARE(lifted.count(), 1);
        card.drop();
        QCOMPARE(lifted.count(), 2);
        QCOMPARE(card.itemId(), QString());
    }
};

PORTAL_GUI_TEST_MAIN(TestFloatingCard)
#include "tst_floating_card.moc"
