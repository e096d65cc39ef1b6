// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The desktop companion's view-model over the real companion core, with phones on in-memory
// connections and time virtual: the link's states, the phones listed and "Olvidar" with its
// confirmation, the style reaching the phone, sends with their progress and outcome and the phone
// each goes to, the question of which phone when several are connected, the recent arrivals and
// the new code's confirmation; and the window over it and the notifications showing a peer's
// words as plain text.
#include "Companion.h"
#include "CompanionCode.h"
#include "CompanionSessions.h"
#include "CompanionWindow.h"
#include "CompanionWindowModel.h"
#include "PathLabel.h"
#include "PortalProtocol.h"
#include "SessionBus.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using PortalProtocol::Kind;
using portal::companion::ArrivalList;
using portal::companion::CompanionWindowModel;
using portal::companion::PhoneList;
using portal::companion::QueueList;
using portal::companion::SendList;
using portal::test::Frame;
using portal::test::framesIn;
using portal::test::pairedPhone;
using portal::test::sentNames;
using portal::test::settle;
using portal::test::transferFrames;

namespace {

// Keeps the payloads of style frames in the order they were written and passes over the other
// kinds, so a style sent twice shows as two entries. The bytes a phone's connection has written
// pile up from its start: a list read after a choice still begins with what was sent on
// connecting.
QStringList stylesIn(const QByteArray &bytes)
{
    QStringList styles;
    for (const Frame &frame : framesIn(bytes))
        if (frame.kind == Kind::style)
            styles.append(QString::fromUtf8(frame.payload));
    return styles;
}

} // namespace

// Each test drives the model through its calls and the phone through frames fed to a scripted
// connection, then compares what the model's roles give with the exact Spanish text. Changing a
// wording in the window's model therefore means changing it here as well.
class TestCompanionWindowModel : public QObject {
    Q_OBJECT

    struct Rig {
        // Builds the core first, then the model over it, then the testers over the model's lists.
        // An empty style stands for settings that hold none, in which case a connecting phone is
        // sent no style frame. The three actions capture this, so a Rig has to stay where it was
        // built.
        explicit Rig(const QString &inbox, const QString &style = {})
        {
            CompanionOptions options;
            options.code = QStringLiteral("482916");
            options.inbox = inbox;
            options.discovery = false;
            options.style = style;
            options.phonesFile.clear(); // in memory
            companion = std::make_unique<Companion>(options, out);
            CompanionWindowModel::Actions actions;
            // Paths asked to be opened or shown are recorded instead of acted on, so a test can
            // compare them and no other program starts.
            actions.open = [this](const QString &path) { opened.append(path); };
            actions.showInFolder = [this](const QString &path) { shown.append(path); };
            // The wall clock is the member now, read afresh at each call. It is apart from the
            // scheduler: advancing virtual time fires timers but leaves now alone, so a test about
            // ageing texts has to move both.
            actions.clock = [this] { return now; };
            model = std::make_unique<CompanionWindowModel>(*companion, actions, scheduler);
            // In QtTest mode a tester fails the running test when the model's row signals and its
            // contents disagree, so these check insertions, removals and changes in the background
            // of every test that makes a Rig. The queue's list has none here; rowFollowsItsJob
            // adds its own.
            phonesTester = std::make_unique<QAbstractItemModelTester>(model->phones(), QAbstractItemModelTester::FailureReportingMode::QtTest);
            sendsTester = std::make_unique<QAbstractItemModelTester>(model->sends(), QAbstractItemModelTester::FailureReportingMode::QtTest);
            arrivalsTester = std::make_unique<QAbstractItemModelTester>(model->arrivals(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        }
        // The body runs before any member is destroyed, so the scheduler's instance is cleared
        // while the scheduler, the core and the model still exist, and the next test starts
        // without a pointer to this one's.
        ~Rig() { portal::Scheduler::setInstance(nullptr); }

        // The result is a QPointer because a closed connection may be deleted by the core: tests
        // read isNull() as proof that it went. Without a pairing id the phone is one on the code.
        // With holdWrites, what is sent to it stays under way until drain() is called.
        QPointer<portal::ScriptedConnection> connectPhone(const QString &address, const QString &pairingId = {}, bool holdWrites = false)
        {
            return portal::test::connectPhone(*companion, address, pairingId, holdWrites);
        }
        // A paired phone, kept as the exchange keeps it; its id.
        QString pair(const QString &name, const QDateTime &paired, const QDateTime &seen)
        {
            const portal::companion::PairedPhone phone = pairedPhone(name, paired, seen);
            portal::test::keepPaired(companion->pairedPhones(), phone);
            return phone.id;
        }
        // Reads through the item model's index() and data(), as a view would, and gives one "name
        // | detail" string for each row in list order, so a single comparison covers the order,
        // the number and the text of the rows.
        QStringList phoneRows() const
        {
            QStringList rows;
            const QAbstractItemModel *phones = model->phones();
            for (int row = 0; row < phones->rowCount(); ++row)
                rows.append(phones->index(row, 0).data(PhoneList::nameRole).toString() + QStringLiteral(" | ")
                            + phones->index(row, 0).data(PhoneList::detailRole).toString());
            return rows;
        }

        // Afternoon of 4 January 2027 unless a test moves it; recentArrivals expects its "14:05"
        // from here.
        QDateTime now{QDate(2027, 1, 4), QTime(14, 5)};
        // Declared ahead of the core and the model because members are destroyed in reverse order:
        // whatever they have scheduled can still be withdrawn from a live scheduler.
        portal::VirtualScheduler scheduler;
        // What the core prints. The stream below keeps a pointer to this string, so the string has
        // to be declared first and outlive it.
        QString said;
        QTextStream out{&said};
        QStringList opened;
        QStringList shown;
        // The model refers to the core and the testers refer to the model, so this order of
        // declaration makes the testers go first, then the model, then the core.
        std::unique_ptr<Companion> companion;
        std::unique_ptr<CompanionWindowModel> model;
        std::unique_ptr<QAbstractItemModelTester> phonesTester;
        std::unique_ptr<QAbstractItemModelTester> sendsTester;
        std::unique_ptr<QAbstractItemModelTester> arrivalsTester;
    };

private Q_SLOTS:
    // Follows the link from no phone to one, two, one and none again, comparing the state, the
    // phones' text and the number of change signals on the way.
    void linkStates()
    {
        QTemporaryDir inbox;
        Rig rig(inbox.path());
        QSignalSpy changed(rig.model.get(), &CompanionWindowModel::linkChanged);
        QCOMPARE(rig.model->stateText(), QStringLiteral("Esperando al teléfono…"));
        QVERIFY(!rig.model->connected());
        // The six digits are shown as two groups of three with a thin space (U+2009) between them,
        // not an ordinary space.
        QCOMPARE(rig.model->codeText(), QStringLiteral("482\u2009916"));

        QPointer<portal::ScriptedConnection> phone = rig.connectPhone(QStringLiteral("192.168.1.20"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(rig.model->connected());
        QCOMPARE(rig.model->stateText(), QStringLiteral("Teléfono conectado"));
        QCOMPARE(rig.model->phonesText(), QStringLiteral("Teléfono con el código (192.168.1.20)"));

        // Each phone is named; the first going away leaves the other connected.
        const QString ana = rig.pair(QStringLiteral("Pixel de Ana"), rig.now, rig.now);
        QPointer<portal::ScriptedConnection> second = rig.connectPhone(QStringLiteral("192.168.1.21"), ana);
        QCOMPARE(rig.model->stateText(), QStringLiteral("2 teléfonos conectados"));
        QCOMPARE(rig.model->phonesText(), QStringLiteral("Teléfono con el código (192.168.1.20), Pixel de Ana (192.168.1.21)"));
        // The end of the stream is handled by the event loop, so the model is read after settle().
        // The phone that goes is the older one, which shows that the text drops the right name and
        // not simply the last.
        phone->endStream();
        settle();
        QVERIFY(rig.model->connected());
        QCOMPARE(rig.model->stateText(), QStringLiteral("Teléfono conectado"));
        QCOMPARE(rig.model->phonesText(), QStringLiteral("Pixel de Ana (192.168.1.21)"));
        second->endStream();
        settle();
        QVERIFY(!rig.model->connected());
        QCOMPARE(rig.model->stateText(), QStringLiteral("Esperando al teléfono…"));
        QCOMPARE(rig.model->phonesText(), QString());
        // Two phones connecting and two leaving make the four. Pairing Ana's phone before it
        // connected added none: a kept pairing alone is no change of the link.
        QCOMPARE(changed.count(), 4);
    }

    void lastSeenText_data()
    {
        QTest::addColumn<QDateTime>("seen");
        QTest::addColumn<QString>("text");
        // The same instant is written out again in lastSeenText(); the two must stay equal, as the
        // expected texts are relative to it.
        const QDateTime now(QDate(2027, 1, 4), QTime(14, 5));
        QTest::newRow("under a minute") << now.addSecs(-40) << QStringLiteral("Visto hace un momento");
        // A time 30 seconds ahead gives a negative age. It counts as under a minute, so a small
        // difference between clocks does not show as a time to come.
        QTest::newRow("a clock a little ahead") << now.addSecs(30) << QStringLiteral("Visto hace un momento");
        // Minutes are cut, not rounded: 310 seconds give 5 min, and in the next row 3599 seconds
        // give 59 min, not 60.
        QTest::newRow("minutes") << now.addSecs(-5 * 60 - 10) << QStringLiteral("Visto hace 5 min");
        QTest::newRow("just under an hour") << now.addSecs(-59 * 60 - 59) << QStringLiteral("Visto hace 59 min");
        // From an hour on, the calendar day decides and not the hours gone by: 09:15 is "hoy",
        // while 23:50 on the third is "ayer" although it is just 14 hours and a quarter before
        // now.
        QTest::newRow("earlier today") << QDateTime(QDate(2027, 1, 4), QTime(9, 15)) << QStringLiteral("Visto hoy a las 09:15");
        QTest::newRow("yesterday") << QDateTime(QDate(2027, 1, 3), QTime(23, 50)) << QStringLiteral("Visto ayer a las 23:50");
        QTest::newRow("last year") << QDateTime(QDate(2026, 12, 28), QTime(18, 30)) << QStringLiteral("Visto el 28 dic 2026, 18:30");
    }
    void lastSeenText()
    {
        QFETCH(QDateTime, seen);
        QFETCH(QString, text);
        // Both times are built in local time, so the expected hours hold in whatever time zone the
        // test runs.
        QCOMPARE(PhoneList::seenText(seen, QDateTime(QDate(2027, 1, 4), QTime(14, 5))), text);
        // Kept in universal time, shown in local time.
        QCOMPARE(PhoneList::seenText(seen.toUTC(), QDateTime(QDate(2027, 1, 4), QTime(14, 5))), text);
    }

    // Paired phones with when they paired and were last seen, connected ones as such, phones on
    // the code marked; the text ages on virtual time, a row at a time.
    void listsThePhones()
    {
        // Each row's text comes from the kept pairing, the live connection and the clock together,
        // so the test changes one at a time: phones connect, phones go, and then time passes.
        QTemporaryDir inbox;
        Rig rig(inbox.path());
        // The core keeps when a phone was last seen on the real clock.
        rig.now = QDateTime::currentDateTime();
        QCOMPARE(rig.phoneRows(), QStringList{});
        // The age is taken against rig.now, which stands still until the test moves it. This phone
        // therefore stays at exactly 300 seconds, "hace 5 min", however long the steps below take.
        rig.pair(QStringLiteral("Tableta"), QDateTime(QDate(2026, 11, 20), QTime(20, 10)), rig.now.addSecs(-5 * 60));
        const QString ana = rig.pair(QStringLiteral("Pixel de Ana"), QDateTime(QDate(2027, 1, 2), QTime(9, 30)), rig.now.addDays(-1));
        QPointer<portal::ScriptedConnection> pixel = rig.connectPhone(QStringLiteral("192.168.1.20"), ana);
        QPointer<portal::ScriptedConnection> onCode = rig.connectPhone(QStringLiteral("192.168.1.30"));
        const QStringList connected{QStringLiteral("Tableta | Emparejado el 20 nov 2026, 20:10 · Visto hace 5 min"),
                                    QStringLiteral("Pixel de Ana | Emparejado el 2 ene 2027, 09:30 · Conectado ahora"),
                                    QStringLiteral("Teléfono con el código | Sin clave propia · Conectado ahora desde 192.168.1.30")};
        QCOMPARE(rig.phoneRows(), connected);
        const QAbstractItemModel *phones = rig.model->phones();
        // Forgetting needs a kept key to remove, so the paired row offers it and the row of a
        // phone on the code does not.
        QCOMPARE(phones->index(0, 0).data(PhoneList::forgettableRole).toBool(), true);
        QCOMPARE(phones->index(2, 0).data(PhoneList::forgettableRole).toBool(), false);

        // Ana's phone goes, seen as it went; the phone on the code leaves no row behind.
        QSignalSpy removed(phones, &QAbstractItemModel::rowsRemoved);
        pixel->endStream();
        onCode->endStream();
        settle();
        QCOMPARE(rig.phoneRows(), (QStringList{QStringLiteral("Tableta | Emparejado el 20 nov 2026, 20:10 · Visto hace 5 min"),
                                               QStringLiteral("Pixel de Ana | Emparejado el 2 ene 2027, 09:30 · Visto hace un momento")}));
        QCOMPARE(removed.count(), 1);

        QSignalSpy changed(phones, &QAbstractItemModel::dataChanged);
        // With 90 seconds more, the tablet's 300 become 390, "6 min". Ana's phone was stamped by
        // the real clock moments after rig.now, so its age is a little under 90 seconds and reads
        // "1 min"; it would take half a minute of real running time to bring it below one.
        rig.now = rig.now.addSecs(90);
        // Virtual time has not moved until here, so the whole period is still to run. One second
        // short of it nothing is signalled, although the clock has already moved: the texts change
        // with the timer, not with the clock.
        rig.scheduler.advance(CompanionWindowModel::ageingSeconds - 1);
        QCOMPARE(changed.count(), 0);
        rig.scheduler.advance(1);
        QCOMPARE(rig.phoneRows(), (QStringList{QStringLiteral("Tableta | Emparejado el 20 nov 2026, 20:10 · Visto hace 6 min"),
                                               QStringLiteral("Pixel de Ana | Emparejado el 2 ene 2027, 09:30 · Visto hace 1 min")}));
        // One signal for each of the two paired phones, in a single tick.
        QCOMPARE(changed.count(), 2);
    }

    // The last row waits exactly confirmSeconds, which already counts as unanswered: the question
    // has been withdrawn and the confirmation that follows has nothing to act on.
    void forgetAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<double>("waited");
        QTest::addColumn<bool>("forgets");
        QTest::newRow("confirmed") << QStringLiteral("confirm") << 0.0 << true;
        QTest::newRow("cancelled") << QStringLiteral("cancel") << 0.0 << false;
        QTest::newRow("left unanswered, then confirmed") << QStringLiteral("confirm") << CompanionWindowModel::confirmSeconds << false;
    }
    // One test body serves three endings of the question. Another paired phone and one on the code
    // are there to show that forgetting reaches the phone asked about and no other.
    void forgetAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(double, waited);
        QFETCH(bool, forgets);
        QTemporaryDir inbox;
        Rig rig(inbox.path());
        const QString ana = rig.pair(QStringLiteral("Pixel de Ana"), rig.now, rig.now);
        const QString tablet = rig.pair(QStringLiteral("Tableta"), rig.now, rig.now);
        QPointer<portal::ScriptedConnection> pixel = rig.connectPhone(QStringLiteral("192.168.1.20"), ana);
        QPointer<portal::ScriptedConnection> onCode = rig.connectPhone(QStringLiteral("192.168.1.30"));
        QSignalSpy asking(rig.model.get(), &CompanionWindowModel::forgettingChanged);

        rig.model->requestForget(ana);
        QCOMPARE(rig.model->forgetting(), ana);
        QVERIFY(rig.companion->pairedPhones().find(ana)); // nothing happens before the answer
        rig.scheduler.advance(waited);
        if (answer == QStringLiteral("confirm"))
            rig.model->confirmForget();
        else
            rig.model->cancelForget();
        settle();
        QCOMPARE(rig.model->forgetting(), QString());
        // One signal as the question opens and one as it closes, whether by an answer or by time.
        // A confirmation after the time ran out adds no third.
        QCOMPARE(asking.count(), 2);
        QCOMPARE(!rig.companion->pairedPhones().find(ana), forgets);
        QCOMPARE(pixel.isNull(), forgets);
        QVERIFY(rig.companion->pairedPhones().find(tablet));
        QVERIFY(onCode);
        // Three rows to start with: two paired phones and the one on the code. Forgetting Ana's
        // takes away her pairing and her connection together, so her row does not come back as a
        // phone on the code.
        QCOMPARE(rig.phoneRows().size(), forgets ? 2 : 3);
    }

    // With several phones connected the window asks which; the answer sends there alone, and each
    // row says where it goes. Two sends of one file to two phones keep to their own rows.
    void asksWhichPhone()
    {
        QTemporaryDir inbox;
        QTemporaryDir outbox;
        Rig rig(inbox.path());
        const QString path = outbox.filePath(QStringLiteral("informe.pdf"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Three whole chunks, so that the transfer takes several frames.
            file.write(QByteArray(3 * PortalProtocol::chunkSize, 'r'));
        }
        const QString ana = rig.pair(QStringLiteral("Pixel de Ana"), rig.now, rig.now);
        // Ana's writes are held for the whole test, so what is sent to her stays unfinished while
        // the other phone is served. Several checks below lean on that.
        QPointer<portal::ScriptedConnection> pixel = rig.connectPhone(QStringLiteral("192.168.1.20"), ana, true);
        QPointer<portal::ScriptedConnection> onCode = rig.connectPhone(QStringLiteral("192.168.1.30"));
        // Taken while both are connected, in the order they connected: Ana first. The copy is used
        // again at the end, when her session no longer exists.
        const QList<ConnectedPhone> both = rig.companion->connectedPhones();
        const QAbstractItemModel *sends = rig.model->sends();
        const auto cell = [sends](int row, int role) { return sends->index(row, 0).data(role).toString(); };
        QSignalSpy choosing(rig.model.get(), &CompanionWindowModel::choosingChanged);

        rig.model->sendFiles({path});
        QVERIFY(rig.model->choosing());
        QCOMPARE(rig.model->choiceText(), QStringLiteral("¿A qué teléfono envío «informe.pdf»?"));
        QCOMPARE(rig.model->choices(), both);
        // More files while it asks join the question; what is no file fails at once.
        rig.model->sendFiles({path, outbox.path()});
        QCOMPARE(rig.model->choiceText(), QStringLiteral("¿A qué teléfono envío 2 archivos?"));
        QCOMPARE(sends->rowCount(), 1);
        QCOMPARE(cell(0, SendList::statusRole), QStringLiteral("No se pudo enviar: not a file"));
        settle();
        // While the question is open nothing may leave for either phone, so both lists together
        // are empty.
        QCOMPARE(sentNames(pixel->written()) + sentNames(onCode->written()), QStringList{});

        // Not the newest: the older one, chosen.
        rig.model->sendTo(both[0].session);
        settle();
        QVERIFY(!rig.model->choosing());
        // Opened, reworded as more files joined, and closed. The rewording is signalled through
        // the same signal, so the window can redraw the text of a question already open.
        QCOMPARE(choosing.count(), 3);
        // The two files asked about together are one action: one row.
        QCOMPARE(sends->rowCount(), 2);
        QCOMPARE(cell(1, SendList::nameRole), QStringLiteral("2 archivos"));
        QCOMPARE(cell(1, SendList::phoneRole), QStringLiteral("para Pixel de Ana"));
        QVERIFY(!sends->index(1, 0).data(SendList::finishedRole).toBool());
        QCOMPARE(sentNames(onCode->written()), QStringList{});

        // The same file to the other phone, which takes it while Ana's is still under way.
        rig.model->sendFiles({path});
        rig.model->sendTo(both[1].session);
        settle();
        QCOMPARE(sends->rowCount(), 3);
        QCOMPARE(cell(2, SendList::phoneRole), QStringLiteral("para el teléfono con el código (192.168.1.30)"));
        QCOMPARE(sentNames(onCode->written()), QStringList{QStringLiteral("informe.pdf")});
        // The header is the first frame because this Rig has no style; with one kept, a style
        // frame would have gone out on connecting and come before it.
        const auto header = PortalProtocol::Header::decode(framesIn(onCode->written()).at(0).payload);
        // The acknowledgement carries the id from the header. The file's name would not tell the
        // sends apart, since the same file is also on its way to Ana; her row stays unfinished.
        onCode->feed(PortalProtocol::frame(Kind::ack, PortalProtocol::Ack{header->id, true, QStringLiteral("informe.pdf")}.encode()));
        settle();
        QCOMPARE(cell(2, SendList::statusRole), QStringLiteral("Llegó al teléfono"));
        QVERIFY(!sends->index(1, 0).data(SendList::finishedRole).toBool());

        // Cancelled: nothing goes, and nothing is left asking.
        rig.model->sendFiles({path});
        // The files dropped by cancelling make no row, so the count stays at three. What tells of
        // them is the line the core prints.
        rig.model->cancelChoice();
        settle();
        QVERIFY(!rig.model->choosing());
        QCOMPARE(sends->rowCount(), 3);
        QVERIFY(rig.said.contains(QStringLiteral("Not sending informe.pdf: no phone was chosen")));
        QCOMPARE(sentNames(onCode->written()), QStringList{QStringLiteral("informe.pdf")});

        // The phone chosen went while the question was open: the file fails, and goes nowhere else.
        // What was on its way to Ana waits for her to come back.
        const QString other = outbox.filePath(QStringLiteral("otro.pdf"));
        // A copy under another name, so that if it reached the remaining phone the list of names
        // sent there would show it.
        QVERIFY(QFile::copy(path, other));
        rig.model->sendFiles({other});
        // One phone is left connected now, but the open question does not settle itself by sending
        // there: it still waits for an answer.
        pixel->endStream();
        settle();
        QVERIFY(!sends->index(1, 0).data(SendList::finishedRole).toBool());
        QCOMPARE(cell(1, SendList::statusRole), QStringLiteral("En espera del teléfono"));
        // This session ended a moment ago. It is refused even though Ana's pairing is still kept,
        // unlike her earlier send, which had been accepted and so waits for her.
        rig.model->sendTo(both[0].session);
        settle();
        const int last = sends->rowCount() - 1;
        QCOMPARE(cell(last, SendList::phoneRole), QStringLiteral("para un teléfono que ya no está conectado"));
        QCOMPARE(cell(last, SendList::statusRole), QStringLiteral("No se pudo enviar: the phone is no longer connected"));
        QCOMPARE(sentNames(onCode->written()), QStringList{QStringLiteral("informe.pdf")});
    }

    // onConnect is what the phone has been sent by the time it is connected. afterChoice is all it
    // has been sent in the end, and so begins with the same entries; in the "flash" row it is
    // vortex, then flash.
    void styleReachesThePhone_data()
    {
        QTest::addColumn<QString>("kept");   // the style at start (from the settings)
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("onConnect");
        QTest::addColumn<QStringList>("afterChoice");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a new style is sent") << QString() << QStringLiteral("comet") << QStringList{}
                                             << QStringList{QStringLiteral("comet")} << QStringLiteral("comet");
        QTest::newRow("the kept style goes to each phone") << QStringLiteral("vortex") << QStringLiteral("flash")
                                                           << QStringList{QStringLiteral("vortex")}
                                                           << QStringList{QStringLiteral("vortex"), QStringLiteral("flash")}
                                                           << QStringLiteral("flash");
        QTest::newRow("the same style again sends nothing") << QStringLiteral("iris") << QStringLiteral("iris")
                                                            << QStringList{QStringLiteral("iris")}
                                                            << QStringList{QStringLiteral("iris")} << QStringLiteral("iris");
        // The refused name leaves the shown style at iris, what the model gives when none is kept.
        // That default is for showing alone: the phone is not told of it.
        QTest::newRow("an unknown name is not sent") << QString() << QStringLiteral("sparkle") << QStringList{}
                                                     << QStringList{} << QStringLiteral("iris");
    }
    void styleReachesThePhone()
    {
        QFETCH(QString, kept);
        QFETCH(QString, chosen);
        QFETCH(QStringList, onConnect);
        QFETCH(QStringList, afterChoice);
        QFETCH(QString, shown);
        QTemporaryDir inbox;
        Rig rig(inbox.path(), kept);
        QPointer<portal::ScriptedConnection> phone = rig.connectPhone(QStringLiteral("192.168.1.20"));
        QCOMPARE(stylesIn(phone->written()), onConnect);
        rig.model->setStyle(chosen);
        settle();
        QCOMPARE(stylesIn(phone->written()), afterChoice);
        QCOMPARE(rig.model->style(), shown);
        // A phone connecting afterwards gets the chosen style at once.
        QPointer<portal::ScriptedConnection> later = rig.connectPhone(QStringLiteral("192.168.1.21"));
        // A later phone gets the current style once and not the history: in the "flash" row it is
        // sent flash without vortex. With none kept and the choice refused it gets nothing,
        // although the model shows iris.
        QCOMPARE(stylesIn(later->written()), kept.isEmpty() && afterChoice.isEmpty() ? QStringList{} : QStringList{shown});
    }

    void recentArrivals()
    {
        QTemporaryDir inbox;
        Rig rig(inbox.path());
        QPointer<portal::ScriptedConnection> phone = rig.connectPhone(QStringLiteral("192.168.1.20"));
        // The two photos share a name but have ids of their own, so they are separate transfers
        // and the second is kept as "foto 2.jpg". Settling in between fixes which of them takes
        // the plain name.
        phone->feed(transferFrames(QUuid::createUuid(), QStringLiteral("foto.jpg"), QByteArray(1500, 'a')));
        settle();
        phone->feed(transferFrames(QUuid::createUuid(), QStringLiteral("foto.jpg"), QByteArray(2500000, 'b')));
        settle();
        // A refused transfer is no arrival.
        PortalProtocol::Header tooBig{QUuid::createUuid(), QStringLiteral("enorme.bin"), qint64(1) << 60, 1.0};
        // The header announces 2^60 bytes and the end follows with no data at all. The count of
        // two further down shows that this transfer got no row.
        phone->feed(PortalProtocol::frame(Kind::header, *tooBig.encode()) + PortalProtocol::frame(Kind::end, {}));
        settle();

        const QAbstractItemModel *arrivals = rig.model->arrivals();
        QCOMPARE(arrivals->rowCount(), 2);
        const auto cell = [arrivals](int row, int role) { return arrivals->index(row, 0).data(role).toString(); };
        // Newest first, under the name it was kept as.
        QCOMPARE(cell(0, ArrivalList::nameRole), QStringLiteral("foto 2.jpg"));
        // Sizes are in decimal units with the comma as the decimal mark: 2500000 bytes are 2,5 MB
        // and 1500 bytes are 1,5 kB.
        QCOMPARE(cell(0, ArrivalList::sizeRole), QStringLiteral("2,5 MB"));
        QCOMPARE(cell(0, ArrivalList::timeRole), QStringLiteral("14:05"));
        QCOMPARE(cell(0, ArrivalList::pathRole), inbox.filePath(QStringLiteral("foto 2.jpg")));
        QCOMPARE(cell(1, ArrivalList::nameRole), QStringLiteral("foto.jpg"));
        QCOMPARE(cell(1, ArrivalList::sizeRole), QStringLiteral("1,5 kB"));
        QVERIFY(QFile::exists(cell(1, ArrivalList::pathRole)));

        rig.model->openArrival(1);
        rig.model->showArrivalInFolder(0);
        // Rows are 0 and 1, so 2 is one past the end. It has to be ignored, not read, and the list
        // of opened paths below stays at one.
        rig.model->openArrival(2); // no such row
        QCOMPARE(rig.opened, QStringList{inbox.filePath(QStringLiteral("foto.jpg"))});
        QCOMPARE(rig.shown, QStringList{inbox.filePath(QStringLiteral("foto 2.jpg"))});

        // Fills the list afresh: as many arrivals as it holds push both photos out at the old end.
        // The names run from n0 to n(maxRows - 1), so the "n9.txt" expected at the top ties this
        // test to a limit of ten; a new limit means a new name there.
        for (int i = 0; i < ArrivalList::maxRows; ++i) {
            phone->feed(transferFrames(QUuid::createUuid(), QStringLiteral("n%1.txt").arg(i), "x"));
            settle();
        }
        QCOMPARE(arrivals->rowCount(), ArrivalList::maxRows);
        QCOMPARE(cell(0, ArrivalList::nameRole), QStringLiteral("n9.txt"));
        QCOMPARE(cell(ArrivalList::maxRows - 1, ArrivalList::nameRole), QStringLiteral("n0.txt"));
    }

    // A peer's file and phone names, read back as a person (or a screen reader) gets them from
    // the window: as typed, never as markup ("<b>informe.pdf<!--.exe" once read as a bold
    // "informe.pdf" while "Abrir" opened an .exe) nor with an "&" taken for a shortcut mark.
    void windowShowsPeerWordsAsText()
    {
        // Covers the places where a phone's words reach the window: arrivals, the list of phones
        // and the choices of an open question, together with the name of a file of one's own.
        QTemporaryDir inbox;
        Rig rig(inbox.path());
        const QString phoneName = QStringLiteral("<i>Pixel</i> & <u>Ana</u>");
        const QString id = rig.pair(phoneName, rig.now.addDays(-2), rig.now.addDays(-1));
        QPointer<portal::ScriptedConnection> pixel = rig.connectPhone(QStringLiteral("192.168.1.20"), id);
        QPointer<portal::ScriptedConnection> onCode = rig.connectPhone(QStringLiteral("192.168.1.30"));
        const QStringList names{QStringLiteral("<font size=7 color=red>Tu equipo está en peligro.txt"),
                                QStringLiteral("<b>informe.pdf<!--.exe"), QStringLiteral("Tom &amp; Jerry.jpg")};
        for (const QString &name : names) {
            pixel->feed(transferFrames(QUuid::createUuid(), name, "x"));
            settle();
        }
        // All three transfers have to be kept, or the search for their names in the window would
        // fail for another reason.
        QCOMPARE(rig.model->arrivals()->rowCount(), names.size());
        // Two phones connected: a send asks which, each choice under the phone's name.
        const QString mine = inbox.filePath(QStringLiteral("<big><big>mío.txt"));
        {
            QFile file(mine);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mío");
        }
        // Asked before the window is made, so the window also has to show a question that was
        // already open when it was built.
        rig.model->sendFiles({mine});
        QVERIFY(rig.model->choosing());

        portal::companion::CompanionWindow window(*rig.model);
        window.show();
        settle();
        QStringList shown;
        // Visible labels and buttons are read by their accessible name, the text a screen reader
        // speaks. A name taken for markup or an "&" taken for a shortcut would come back altered.
        for (QWidget *widget : window.findChildren<QWidget *>())
            if (widget->isVisible() && (qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)))
                shown.append(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name));
        const QString all = shown.join(QStringLiteral(" | "));
        // contains() on a list of strings looks for a whole entry, so a name that lost or gained a
        // single character does not pass.
        for (const QString &name : names)
            QVERIFY2(shown.contains(name), qPrintable(name + QStringLiteral(" not among: ") + all));
        QVERIFY2(shown.contains(phoneName), qPrintable(all));
        // On a choice the address follows the name, so two phones of the same name could be told
        // apart.
        QVERIFY2(shown.contains(phoneName + QStringLiteral(" (192.168.1.20)")), qPrintable(all));
        QVERIFY2(shown.contains(QStringLiteral("¿A qué teléfono envío «<big><big>mío.txt»?")), qPrintable(all));
        // With the variable set, a picture of the window is saved there for a person to look at.
        // The result of the test does not depend on it.
        if (const QString shots = qEnvironmentVariable("PORTAL_E2E_SHOTS"); !shots.isEmpty() && QDir().mkpath(shots))
            window.grab().save(QDir(shots).filePath(QStringLiteral("peer-words.png")));
    }

    // The window takes the height its content needs: the new code's question once squeezed the
    // settings below it, and once gone left a gap where it had been.
    void windowFitsItsContent()
    {
        QTemporaryDir inbox;
        Rig rig(inbox.path());
        portal::companion::CompanionWindow window(*rig.model);
        auto *settings = new QWidget;
        auto *field = new QLineEdit(settings);
        (new QVBoxLayout(settings))->addWidget(field);
        window.addSettings(settings);
        window.show();
        settle();
        // Measured once the window has been laid out; the last line asks for this very height
        // back, so it has to be the settled one.
        const int before = window.height();
        rig.model->requestNewCode();
        settle();
        // Found by its object name, so renaming the widget in the window breaks this line:
        // findChild() would give a null pointer.
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("confirmNewCode"))->isVisible());
        QVERIFY2(window.height() > before, qPrintable(QString::number(window.height())));
        // A layout short of room takes it from the widgets, so the field's height is compared with
        // its hint: the window has to grow, and not just fit the question in.
        QCOMPARE(field->height(), field->sizeHint().height());
        rig.model->cancelNewCode();
        settle();
        QCOMPARE(window.height(), before);
    }

    // A long folder path is cut in the middle, so its own name at the end stays in sight, and
    // again as the room changes; the whole path is in the tooltip.
    void pathKeepsTheFolderName()
    {
        const QString path = QStringLiteral("/home/ana/Documentos/Proyectos del año/Tarvok con la familia/Recibidos del teléfono");
        QWidget holder;
        // The holder is its parent and deletes it, so the bare pointer needs no delete.
        auto *label = new portal::companion::PathLabel(path, &holder);
        holder.show();
        // Two widths too narrow for the path, one after the other, so that the second text has to
        // be cut anew from the whole path and not from what the first had left.
        for (const int width : {140, 260}) {
            label->resize(width, label->sizeHint().height());
            settle();
            // Begins with the slash, ends with the folder's last word and has the ellipsis
            // (U+2026): the cut fell between the two ends.
            QVERIFY2(label->text().contains(QChar(0x2026)) && label->text().endsWith(QStringLiteral("teléfono")) && label->text().startsWith(u'/'),
                     qPrintable(label->text()));
            QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= width);
        }
        // The hint has to come from the whole path even while a shortened one is shown; taken from
        // the shown text, it would keep the label cut for good.
        label->resize(label->sizeHint());
        settle();
        QCOMPARE(label->text(), path);
        QCOMPARE(label->toolTip(), path);
    }

    // What a notification server gets for a peer's name: markup escaped where it reads markup,
    // and nothing that breaks the line or reorders what is read, either way.
    void notificationBody_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("plain");
        QTest::newRow("plain") << QStringLiteral("foto 2.jpg (1,5 kB)") << QStringLiteral("foto 2.jpg (1,5 kB)") << QStringLiteral("foto 2.jpg (1,5 kB)");
        // "<" and ">" become entities in the markup form, so the server's own reading brings the
        // typed characters back. The plain form is left alone, as entities would be seen there.
        QTest::newRow("tags") << QStringLiteral("<b>informe.pdf<!--.exe") << QStringLiteral("&lt;b&gt;informe.pdf&lt;!--.exe")
                              << QStringLiteral("<b>informe.pdf<!--.exe");
        // The "&" is escaped even where it already begins an entity: "&amp;" turns into
        // "&amp;amp;" and is read back as it was typed. Quotes stay as they are in both forms.
        QTest::newRow("an entity stays as typed") << QStringLiteral("Tom &amp; \"Jerry\" 'y'") << QStringLiteral("Tom &amp;amp; \"Jerry\" 'y'")
                                                  << QStringLiteral("Tom &amp; \"Jerry\" 'y'");
        // The right-to-left override (U+202E) and the line break are each replaced by U+FFFD in
        // both forms. Replacing them, where dropping them would join the words, leaves a mark that
        // something was there.
        QTest::newRow("a line break and a bidirectional override")
            << QStringLiteral("factura\u202Efdp.exe\nRecibido: todo bien") << QStringLiteral("factura\uFFFDfdp.exe\uFFFDRecibido: todo bien")
            << QStringLiteral("factura\uFFFDfdp.exe\uFFFDRecibido: todo bien");
    }
    void notificationBody()
    {
        QFETCH(QString, text);
        QFETCH(QString, markup);
        QFETCH(QString, plain);
        QCOMPARE(portal::Notifications::body(text, true), markup);
        QCOMPARE(portal::Notifications::body(text, false), plain);
    }

    void sendsShowProgressAndOutcome()
    {
        QTemporaryDir inbox;
        QTemporaryDir outbox;
        Rig rig(inbox.path());
        const QString path = outbox.filePath(QStringLiteral("informe.pdf"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The ten bytes over make the last chunk a short one.
            file.write(QByteArray(24 * PortalProtocol::chunkSize + 10, 'r')); // past the send window
        }
        const QAbstractItemModel *sends = rig.model->sends();
        const auto status = [sends](int row) { return sends->index(row, 0).data(SendList::statusRole).toString(); };

        // Before a phone: waiting; a folder or a missing file fails at once.
        rig.model->sendFiles({path, outbox.path(), outbox.filePath(QStringLiteral("nada.txt"))});
        // With no phone connected there is nothing to choose, so no question opens. The good file
        // waits in row 0, and each path that is no file gets a failed row of its own.
        QCOMPARE(sends->rowCount(), 3);
        QCOMPARE(status(0), QStringLiteral("En espera del teléfono"));
        QCOMPARE(sends->index(0, 0).data(SendList::phoneRole).toString(), QStringLiteral("para el primer teléfono que se conecte"));
        QCOMPARE(status(1), QStringLiteral("No se pudo enviar: not a file"));
        QCOMPARE(status(2), QStringLiteral("No se pudo enviar: not a file"));
        // Puts a second between the failures, which ended at virtual time 0, and the send that
        // will end at 1. The checks on when rows leave depend on this gap.
        rig.scheduler.advance(1.0);

        // Held writes: the progress follows what was handed over, a window at a time.
        auto *connection = new portal::ScriptedConnection;
        // The writes are held before the phone is attached, since the file waiting for the first
        // phone starts as soon as there is one.
        connection->holdWrites(true);
        connection->start();
        QPointer<portal::ScriptedConnection> phone(connection);
        rig.companion->attach(connection, QStringLiteral("192.168.1.20"));
        settle();
        QCOMPARE(sends->index(0, 0).data(SendList::nameRole).toString(), QStringLiteral("informe.pdf"));
        QCOMPARE(sends->index(0, 0).data(SendList::phoneRole).toString(), QStringLiteral("para el teléfono con el código (192.168.1.20)"));
        const double during = sends->index(0, 0).data(SendList::progressRole).toDouble();
        // Strictly between the ends: some of the file has been handed over, and the send window
        // keeps the rest back until the phone's side drains.
        QVERIFY2(during > 0.0 && during < 1.0, qPrintable(QString::number(during)));
        // The percentage is cut to a whole number, so a send just short of its end does not read
        // 100 %.
        QCOMPARE(status(0), QStringLiteral("Enviando… %1 %").arg(int(during * 100)));
        // Each drain lets another window's worth go. The limit of ten makes a stalled send fail at
        // the next comparison instead of looping without end.
        for (int i = 0; i < 10 && status(0).startsWith(QStringLiteral("Enviando")); ++i) {
            phone->drain();
            settle();
        }
        QCOMPARE(status(0), QStringLiteral("Enviado, esperando la confirmación"));
        // Progress counts what was handed to the connection, not what arrived: it is full while
        // the row is still unfinished.
        QCOMPARE(sends->index(0, 0).data(SendList::progressRole).toDouble(), 1.0);

        // The phone's acknowledgement ends it.
        QUuid sentId;
        // The id is made by the sender, so the test takes it from the header the phone was sent
        // and gives it back in the acknowledgement.
        for (const Frame &frame : framesIn(phone->written()))
            if (frame.kind == Kind::header)
                sentId = PortalProtocol::Header::decode(frame.payload)->id;
        QVERIFY(!sentId.isNull());
        phone->feed(PortalProtocol::frame(Kind::ack, PortalProtocol::Ack{sentId, true, QStringLiteral("informe.pdf")}.encode()));
        settle();
        QCOMPARE(status(0), QStringLiteral("Llegó al teléfono"));
        QVERIFY(sends->index(0, 0).data(SendList::finishedRole).toBool());

        // Finished rows leave after a while, each on its own time.
        rig.scheduler.advance(CompanionWindowModel::finishedSendSeconds - 0.1);
        QCOMPARE(sends->rowCount(), 1); // the failures, reported first, have gone
        rig.scheduler.advance(0.2);
        QCOMPARE(sends->rowCount(), 0);

        // A send the phone never acknowledges fails when the link goes.
        rig.model->sendFiles({path});
        // Goes on until "Enviado", and not just while "Enviando", so it also passes through
        // whatever the row says before its first bytes go.
        for (int i = 0; i < 10 && !status(0).startsWith(QStringLiteral("Enviado")); ++i) {
            phone->drain();
            settle();
        }
        QCOMPARE(status(0), QStringLiteral("Enviado, esperando la confirmación"));
        // This phone is on the code, so its send ends with the connection. A paired phone's send
        // waits for its return instead, as rowFollowsItsJob shows.
        phone->endStream();
        settle();
        QCOMPARE(status(0), QStringLiteral("No se pudo enviar: connection closed"));
    }

    // One action's files are one row that follows its job through a dropped link, and the queue
    // can be emptied file by file or at once; one end is told per action.
    void rowFollowsItsJob()
    {
        QTemporaryDir inbox;
        QTemporaryDir outbox;
        Rig rig(inbox.path());
        QStringList paths;
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}) {
            paths.append(outbox.filePath(name));
            QFile file(paths.constLast());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Small enough for all three files to be handed over at once, so from here on the test
            // is about acknowledgements and not about the send window.
            file.write(QByteArray(1000, 'q'));
        }
        const QAbstractItemModel *sends = rig.model->sends();
        const QAbstractItemModel *queue = rig.model->queue();
        QAbstractItemModelTester queueTester(rig.model->queue(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto status = [sends] { return sends->index(0, 0).data(SendList::statusRole).toString(); };
        const auto queued = [queue] {
            QStringList names;
            for (int row = 0; row < queue->rowCount(); ++row)
                names.append(queue->index(row, 0).data(QueueList::nameRole).toString());
            return names;
        };
        // Answers as the phone would: looks through everything written to that connection for the
        // header of that name and acknowledges its id. It has to be given the connection the file
        // went out on; after the drop, that is the new one.
        const auto ack = [](portal::ScriptedConnection *phone, const QString &name) {
            for (const Frame &frame : framesIn(phone->written()))
                if (frame.kind == Kind::header)
                    if (const auto header = PortalProtocol::Header::decode(frame.payload); header && header->name == name)
                        phone->feed(PortalProtocol::frame(Kind::ack, PortalProtocol::Ack{header->id, true, name}.encode()));
            settle();
        };
        QSignalSpy ended(rig.model.get(), &CompanionWindowModel::sendEnded);
        // Compared at the end with the whole run of the test, so it is set up before the first
        // phone connects.
        QSignalSpy busy(rig.companion.get(), &Companion::busyChanged);
        const QString ana = rig.pair(QStringLiteral("Pixel de Ana"), rig.now, rig.now);
        QPointer<portal::ScriptedConnection> first = rig.connectPhone(QStringLiteral("192.168.1.20"), ana);

        rig.model->sendFiles(paths);
        settle();
        QCOMPARE(sends->rowCount(), 1);
        QCOMPARE(sends->index(0, 0).data(SendList::nameRole).toString(), QStringLiteral("3 archivos"));
        // All three are listed although they have already been handed over: a file leaves the
        // queue with the phone's answer, not when it is written.
        QCOMPARE(queued(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
        QVERIFY(rig.companion->busy());
        ack(first, QStringLiteral("a.txt"));
        QCOMPARE(queued(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
        QCOMPARE(sends->index(0, 0).data(SendList::progressRole).toDouble(), 1.0); // all three handed over
        QCOMPARE(status(), QStringLiteral("Enviado, esperando la confirmación"));

        // The link drops: the same row waits, and goes on with the phone's next connection.
        first->endStream();
        settle();
        QCOMPARE(sends->rowCount(), 1);
        QCOMPARE(status(), QStringLiteral("En espera del teléfono"));
        // Files are still waiting, but with no link nothing is being sent: busy is about sending,
        // not about a queue that holds something.
        QVERIFY(!rig.companion->busy());
        // The same pairing id is what makes this the same phone; the address would not be enough.
        QPointer<portal::ScriptedConnection> again = rig.connectPhone(QStringLiteral("192.168.1.20"), ana);
        settle();
        QCOMPARE(sends->rowCount(), 1);
        QCOMPARE(status(), QStringLiteral("Reanudando 1 de 3"));
        // a.txt had its answer before the drop and is not sent again. The other two had been
        // written in full, but without an answer they go out once more from the queue.
        QCOMPARE(sentNames(again->written()), (QStringList{QStringLiteral("b.txt"), QStringLiteral("c.txt")}));

        // "Quitar" on one: it ends as not sent, and the job ends with the phone's answer for the other.
        rig.model->removeQueued(queue->index(1, 0).data(QueueList::idRole).toULongLong());
        QCOMPARE(queued(), QStringList{QStringLiteral("b.txt")});
        // One file of the action is still open, so its end is not told yet; it comes with the
        // answer for b.txt.
        QCOMPARE(ended.count(), 0);
        ack(again, QStringLiteral("b.txt"));
        QCOMPARE(queued(), QStringList{});
        QCOMPARE(status(), QStringLiteral("2 de 3 archivos enviados al teléfono; 1 no se pudieron enviar"));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).toString(), QStringLiteral("3 archivos"));
        // A single file not sent makes the whole action count as failed, even with the other two
        // delivered.
        QCOMPARE(ended.at(0).at(1).toBool(), false);
        QVERIFY(!rig.companion->busy());
        QCOMPARE(busy.count(), 4); // on, off with the drop, on again, off at the end

        // "Vaciar" with nobody to send to: one end for the action.
        again->endStream();
        settle();
        rig.model->sendFiles(paths.mid(0, 2));
        QCOMPARE(queued(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        // Read back without settling: the queue is empty and the end has been told by the time the
        // call returns.
        rig.model->clearQueue();
        QCOMPARE(queued(), QStringList{});
        QCOMPARE(ended.count(), 2);
        QCOMPARE(ended.at(1).at(2).toString(), QStringLiteral("0 de 2 archivos enviados al teléfono; 2 no se pudieron enviar"));
    }

    // Files an earlier run left have their rows and their place in the queue from the start, and
    // say so when they go on.
    void restartShowsResumption()
    {
        QTemporaryDir inbox;
        QTemporaryDir outbox;
        const QString queueFile = outbox.filePath(QStringLiteral("queue"));
        const QString path = outbox.filePath(QStringLiteral("informe.pdf"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1000, 'q'));
        }
        {
            // Plays the earlier run: one job of two files, started, the first of them delivered.
            // The same path twice still makes two files, each with its own id. The block ends
            // before the core below reads the file that was saved.
            portal::companion::SendQueue before(queueFile);
            const quint64 job = before.add({path, path});
            before.markStarted(job);
            before.finish(before.files().at(0).id, true);
            QCOMPARE(before.save(), QString());
        }
        {
            CompanionOptions options;
            options.code = QStringLiteral("482916");
            options.inbox = inbox.path();
            options.discovery = false;
            options.phonesFile.clear();
            options.queueFile = queueFile;
            QString said;
            QTextStream out(&said);
            // The order matters here as it does in the Rig: the model goes first, then the core,
            // and the scheduler after them.
            portal::VirtualScheduler scheduler;
            Companion companion(options, out);
            CompanionWindowModel model(companion, {}, scheduler);
            // One row for the job, whose first file was already done, and one file in the queue:
            // the delivered one does not come back.
            QCOMPARE(model.sends()->rowCount(), 1);
            QCOMPARE(model.sends()->index(0, 0).data(SendList::statusRole).toString(), QStringLiteral("En espera del teléfono"));
            QCOMPARE(model.queue()->rowCount(), 1);
            // With the writes held the send cannot finish, so it is still under way when the block
            // ends and the core is destroyed.
            QPointer<portal::ScriptedConnection> phone = portal::test::connectPhone(companion, QStringLiteral("192.168.1.20"), {}, true);
            settle();
            QCOMPARE(model.sends()->rowCount(), 1);
            // The job was marked as started before it was saved; that is how the row can speak of
            // resuming on this run's first connection.
            QCOMPARE(model.sends()->index(0, 0).data(SendList::statusRole).toString(), QStringLiteral("Reanudando 1 de 2"));
        }
        // The send still on its way when the companion went is told so: nothing stays waiting.
        settle();
        // Done by hand, as there is no Rig whose destructor would do it. The scheduler was
        // destroyed with the block, so the next test must not find it.
        portal::Scheduler::setInstance(nullptr);
    }

    void newCodeAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<double>("waited");
        QTest::addColumn<bool>("changes");
        QTest::newRow("confirmed") << QStringLiteral("confirm") << 0.0 << true;
        // The limit from both sides: 0.1 seconds before confirmSeconds the answer still counts,
        // and at confirmSeconds itself, in the last row, it no longer does.
        QTest::newRow("confirmed just in time") << QStringLiteral("confirm") << CompanionWindowModel::confirmSeconds - 0.1 << true;
        QTest::newRow("cancelled") << QStringLiteral("cancel") << 0.0 << false;
        QTest::newRow("left unanswered, then confirmed") << QStringLiteral("confirm") << CompanionWindowModel::confirmSeconds << false;
    }
    void newCodeAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(double, waited);
        QFETCH(bool, changes);
        QTemporaryDir inbox;
        Rig rig(inbox.path());
        QPointer<portal::ScriptedConnection> phone = rig.connectPhone(QStringLiteral("192.168.1.20"));
        QSignalSpy asking(rig.model.get(), &CompanionWindowModel::confirmingNewCodeChanged);
        QSignalSpy code(rig.model.get(), &CompanionWindowModel::codeChanged);
        const QString before = rig.model->code();

        // Asking alone leaves the code and the phone as they are; the comparisons with the code
        // from before and with the connection show what the answer did.
        rig.model->requestNewCode();
        QVERIFY(rig.model->confirmingNewCode());
        rig.scheduler.advance(waited);
        if (answer == QStringLiteral("confirm"))
            rig.model->confirmNewCode();
        else
            rig.model->cancelNewCode();
        settle();
        QVERIFY(!rig.model->confirmingNewCode());
        // One signal for opening and one for closing. When the time has run out, the late
        // confirmation finds no question, makes no new code and signals nothing.
        QCOMPARE(asking.count(), 2);
        QCOMPARE(code.count(), changes ? 1 : 0);
        QCOMPARE(rig.model->code() != before, changes);
        // Holds in every row: a new code has to be as well formed as the one it replaces.
        QVERIFY(portal::companion::isCode(rig.model->code()));
        // Phones paired with the old code must pair again.
        QCOMPARE(rig.model->connected(), !changes);
        // With a new code the phone that came in on the old one is disconnected; otherwise its
        // connection is left untouched.
        QCOMPARE(phone.isNull(), changes);
    }
};

// A QApplication, for the window's widgets (offscreen under CTest).
int main(int argc, char **argv)
{
    // Comes before the QApplication, so that it is in place by the time Qt starts up and long
    // before a test makes a core.
    portal::test::isolateHome();
    QApplication app(argc, argv);
    TestCompanionWindowModel tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_companion_window_model.moc"
