// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop companion's view-model over the real companion core, with phones on in-memory
// connections and time virtual: the link's states, the style reaching the phone, sends with their
// progress and outcome, the recent arrivals and the new code's confirmation.
#include "Companion.h"
#include "CompanionCode.h"
#include "CompanionWindowModel.h"
#include "PortalProtocol.h"
#include "ScriptedConnection.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using PortalProtocol::Kind;
using portal::companion::ArrivalList;
using portal::companion::CompanionWindowModel;
using portal::companion::SendList;

namespace {

struct Frame {
    Kind kind;
    QByteArray payload;
};

// The frames in what the companion wrote to a phone.
QList<Frame> framesIn(const QByteArray &bytes)
{
    QList<Frame> frames;
    qsizetype at = 0;
    while (bytes.size() - at >= PortalProtocol::frameHeadSize) {
        const auto *head = reinterpret_cast<const uchar *>(bytes.constData() + at);
        const quint32 length = quint32(head[1]) << 24 | quint32(head[2]) << 16 | quint32(head[3]) << 8 | quint32(head[4]);
        if (bytes.size() - at - PortalProtocol::frameHeadSize < qsizetype(length))
            break;
        frames.append({Kind(head[0]), bytes.mid(at + PortalProtocol::frameHeadSize, length)});
        at += PortalProtocol::frameHeadSize + length;
    }
    return frames;
}

QStringList stylesIn(const QByteArray &bytes)
{
    QStringList styles;
    for (const Frame &frame : framesIn(bytes))
        if (frame.kind == Kind::style)
            styles.append(QString::fromUtf8(frame.payload));
    return styles;
}

// Lets queued completions and then deferred deletions run, in the order the event loop would
// (a closed session's last completions before the session goes); no timer is waited for.
void settle()
{
    for (int i = 0; i < 10; ++i) {
        // Events posted while handling one wait for the next call: a few rounds before deleting.
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QByteArray transferFrames(const QUuid &id, const QString &name, const QByteArray &content)
{
    const PortalProtocol::Header header{id, name, content.size(), 1.0};
    QByteArray frames = PortalProtocol::frame(Kind::header, *header.encode()) + PortalProtocol::frame(Kind::thumb, {});
    for (qsizetype at = 0; at < content.size(); at += PortalProtocol::chunkSize)
        frames += PortalProtocol::frame(Kind::chunk, content.mid(at, PortalProtocol::chunkSize));
    return frames + PortalProtocol::frame(Kind::end, {});
}

} // namespace

class TestCompanionWindowModel : public QObject {
    Q_OBJECT

    struct Rig {
        explicit Rig(const QString &inbox, const QString &style = {})
        {
            CompanionOptions options;
            options.code = QStringLiteral("482916");
            options.inbox = inbox;
            options.discovery = false;
            options.style = style;
            companion = std::make_unique<Companion>(options, out);
            CompanionWindowModel::Actions actions;
            actions.open = [this](const QString &path) { opened.append(path); };
            actions.showInFolder = [this](const QString &path) { shown.append(path); };
            actions.clock = [] { return QDateTime(QDate(2027, 1, 4), QTime(14, 5)); };
            model = std::make_unique<CompanionWindowModel>(*companion, actions, scheduler);
            sendsTester = std::make_unique<QAbstractItemModelTester>(model->sends(), QAbstractItemModelTester::FailureReportingMode::QtTest);
            arrivalsTester = std::make_unique<QAbstractItemModelTester>(model->arrivals(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        }
        ~Rig() { portal::Scheduler::setInstance(nullptr); }

        QPointer<portal::ScriptedConnection> connectPhone(const QString &address)
        {
            auto *connection = new portal::ScriptedConnection;
            connection->start();
            companion->attach(connection, address);
            settle();
            return connection;
        }

        portal::VirtualScheduler scheduler;
        QString said;
        QTextStream out{&said};
        QStringList opened;
        QStringList shown;
        std::unique_ptr<Companion> companion;
        std::unique_ptr<CompanionWindowModel> model;
        std::unique_ptr<QAbstractItemModelTester> sendsTester;
        std::unique_ptr<QAbstractItemModelTester> arrivalsTester;
    };

private Q_SLOTS:
    void linkStates()
    {
        QTemporaryDir inbox;
        Rig rig(inbox.path());
        QSignalSpy changed(rig.model.get(), &CompanionWindowModel::linkChanged);
        QCOMPARE(rig.model->stateText(), QStringLiteral("Esperando al teléfono…"));
        QVERIFY(!rig.model->connected());
        QCOMPARE(rig.model->codeText(), QStringLiteral("482\u2009916"));

        QPointer<portal::ScriptedConnection> phone = rig.connectPhone(QStringLiteral("192.168.1.20"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(rig.model->connected());
        QCOMPARE(rig.model->stateText(), QStringLiteral("Teléfono conectado"));
        QCOMPARE(rig.model->phoneAddress(), QStringLiteral("192.168.1.20"));

        // The latest phone is the one shown; the first going away leaves it connected.
        QPointer<portal::ScriptedConnection> second = rig.connectPhone(QStringLiteral("192.168.1.21"));
        QCOMPARE(rig.model->phoneAddress(), QStringLiteral("192.168.1.21"));
        phone->endStream();
        settle();
        QVERIFY(rig.model->connected());
        QCOMPARE(rig.model->phoneAddress(), QStringLiteral("192.168.1.21"));
        second->endStream();
        settle();
        QVERIFY(!rig.model->connected());
        QCOMPARE(rig.model->stateText(), QStringLiteral("Esperando al teléfono…"));
        QCOMPARE(changed.count(), 4);
    }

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
        QCOMPARE(stylesIn(later->written()), kept.isEmpty() && afterChoice.isEmpty() ? QStringList{} : QStringList{shown});
    }

    void recentArrivals()
    {
        QTemporaryDir inbox;
        Rig rig(inbox.path());
        QPointer<portal::ScriptedConnection> phone = rig.connectPhone(QStringLiteral("192.168.1.20"));
        phone->feed(transferFrames(QUuid::createUuid(), QStringLiteral("foto.jpg"), QByteArray(1500, 'a')));
        settle();
        phone->feed(transferFrames(QUuid::createUuid(), QStringLiteral("foto.jpg"), QByteArray(2500000, 'b')));
        settle();
        // A refused transfer is no arrival.
        PortalProtocol::Header tooBig{QUuid::createUuid(), QStringLiteral("enorme.bin"), qint64(1) << 60, 1.0};
        phone->feed(PortalProtocol::frame(Kind::header, *tooBig.encode()) + PortalProtocol::frame(Kind::end, {}));
        settle();

        const QAbstractItemModel *arrivals = rig.model->arrivals();
        QCOMPARE(arrivals->rowCount(), 2);
        const auto cell = [arrivals](int row, int role) { return arrivals->index(row, 0).data(role).toString(); };
        // Newest first, under the name it was kept as.
        QCOMPARE(cell(0, ArrivalList::nameRole), QStringLiteral("foto 2.jpg"));
        QCOMPARE(cell(0, ArrivalList::sizeRole), QStringLiteral("2,5 MB"));
        QCOMPARE(cell(0, ArrivalList::timeRole), QStringLiteral("14:05"));
        QCOMPARE(cell(0, ArrivalList::pathRole), inbox.filePath(QStringLiteral("foto 2.jpg")));
        QCOMPARE(cell(1, ArrivalList::nameRole), QStringLiteral("foto.jpg"));
        QCOMPARE(cell(1, ArrivalList::sizeRole), QStringLiteral("1,5 kB"));
        QVERIFY(QFile::exists(cell(1, ArrivalList::pathRole)));

        rig.model->openArrival(1);
        rig.model->showArrivalInFolder(0);
        rig.model->openArrival(2); // no such row
        QCOMPARE(rig.opened, QStringList{inbox.filePath(QStringLiteral("foto.jpg"))});
        QCOMPARE(rig.shown, QStringList{inbox.filePath(QStringLiteral("foto 2.jpg"))});

        for (int i = 0; i < ArrivalList::maxRows; ++i) {
            phone->feed(transferFrames(QUuid::createUuid(), QStringLiteral("n%1.txt").arg(i), "x"));
            settle();
        }
        QCOMPARE(arrivals->rowCount(), ArrivalList::maxRows);
        QCOMPARE(cell(0, ArrivalList::nameRole), QStringLiteral("n9.txt"));
        QCOMPARE(cell(ArrivalList::maxRows - 1, ArrivalList::nameRole), QStringLiteral("n0.txt"));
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
            file.write(QByteArray(24 * PortalProtocol::chunkSize + 10, 'r')); // past the send window
        }
        const QAbstractItemModel *sends = rig.model->sends();
        const auto status = [sends](int row) { return sends->index(row, 0).data(SendList::statusRole).toString(); };

        // Before a phone: waiting; a folder or a missing file fails at once.
        rig.model->sendFiles({path, outbox.path(), outbox.filePath(QStringLiteral("nada.txt"))});
        QCOMPARE(sends->rowCount(), 3);
        QCOMPARE(status(0), QStringLiteral("En espera del teléfono"));
        QCOMPARE(status(1), QStringLiteral("No se pudo enviar: not a file"));
        QCOMPARE(status(2), QStringLiteral("No se pudo enviar: not a file"));
        rig.scheduler.advance(1.0);

        // Held writes: the progress follows what was handed over, a window at a time.
        auto *connection = new portal::ScriptedConnection;
        connection->holdWrites(true);
        connection->start();
        QPointer<portal::ScriptedConnection> phone(connection);
        rig.companion->attach(connection, QStringLiteral("192.168.1.20"));
        settle();
        QCOMPARE(sends->index(0, 0).data(SendList::nameRole).toString(), QStringLiteral("informe.pdf"));
        const double during = sends->index(0, 0).data(SendList::progressRole).toDouble();
        QVERIFY2(during > 0.0 && during < 1.0, qPrintable(QString::number(during)));
        QCOMPARE(status(0), QStringLiteral("Enviando… %1 %").arg(int(during * 100)));
        for (int i = 0; i < 10 && status(0).startsWith(QStringLiteral("Enviando")); ++i) {
            phone->drain();
            settle();
        }
        QCOMPARE(status(0), QStringLiteral("Enviado, esperando la confirmación"));
        QCOMPARE(sends->index(0, 0).data(SendList::progressRole).toDouble(), 1.0);

        // The phone's acknowledgement ends it.
        QUuid sentId;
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
        for (int i = 0; i < 10 && !status(0).startsWith(QStringLiteral("Enviado")); ++i) {
            phone->drain();
            settle();
        }
        QCOMPARE(status(0), QStringLiteral("Enviado, esperando la confirmación"));
        phone->endStream();
        settle();
        QCOMPARE(status(0), QStringLiteral("No se pudo enviar: connection closed"));
    }

    void newCodeAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<double>("waited");
        QTest::addColumn<bool>("changes");
        QTest::newRow("confirmed") << QStringLiteral("confirm") << 0.0 << true;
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

        rig.model->requestNewCode();
        QVERIFY(rig.model->confirmingNewCode());
        rig.scheduler.advance(waited);
        if (answer == QStringLiteral("confirm"))
            rig.model->confirmNewCode();
        else
            rig.model->cancelNewCode();
        settle();
        QVERIFY(!rig.model->confirmingNewCode());
        QCOMPARE(asking.count(), 2);
        QCOMPARE(code.count(), changes ? 1 : 0);
        QCOMPARE(rig.model->code() != before, changes);
        QVERIFY(portal::companion::isCode(rig.model->code()));
        // Phones paired with the old code must pair again.
        QCOMPARE(rig.model->connected(), !changes);
        QCOMPARE(phone.isNull(), changes);
    }
};

PORTAL_TEST_MAIN(TestCompanionWindowModel)
#include "tst_companion_window_model.moc"
