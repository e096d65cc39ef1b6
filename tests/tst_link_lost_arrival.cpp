// SPDX-License-Identifier: GPL-3.0-or-later
// A transfer from the Mac when the link it came on goes: it ends there, as a failed arrival with
// no file left behind, and nothing the next connection carries is stitched onto it.
#include "ScriptedConnection.h"
#include "LinkFakes.h"
#include "Paths.h"
#include "TestMain.h"
#include "TransferFolder.h"

#include <QDir>
#include <QTemporaryDir>

using namespace portal::test;
using PortalProtocol::Ack;
using PortalProtocol::Header;
using PortalProtocol::Kind;

namespace {

enum class Loss { macCloses, streamFails, connectionFails, codeChanged };

// Files of transfers under way: anything in the transfer folder and partial files beside the
// documents.
QStringList transferFiles()
{
    return QDir(portal::TransferFolder::path()).entryList(QDir::Files | QDir::Hidden | QDir::System)
        + QDir(portal::Paths::documentsDirectory()).entryList({PortalInbox::partialPrefix() + QLatin1Char('*')},
                                                              QDir::Files | QDir::Hidden | QDir::System);
}

QStringList documents()
{
    return QDir(portal::Paths::documentsDirectory()).entryList({QStringLiteral("*.mp4"), QStringLiteral("*.pdf")}, QDir::Files);
}

QList<Ack> acksIn(const QByteArray &written)
{
    QList<Ack> acks;
    for (const auto &frame : framesIn(written))
        if (frame.first == Kind::ack)
            acks.append(*Ack::decode(frame.second));
    return acks;
}

} // namespace

class TestLinkLostArrival : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QVERIFY(portal::TransferFolder::path().startsWith(m_temp.path()));
    }
    void init()
    {
        for (const QString &folder : {portal::TransferFolder::path(), portal::Paths::documentsDirectory()})
            for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
                QFile::remove(QDir(folder).filePath(name));
    }
    void cleanup() { settle(); }

    void arrivalEndsWithTheLink_data()
    {
        QTest::addColumn<Loss>("loss");
        QTest::newRow("the Mac closes the stream") << Loss::macCloses;
        QTest::newRow("the stream fails") << Loss::streamFails;
        QTest::newRow("the connection fails") << Loss::connectionFails;
        QTest::newRow("a new code stops the link") << Loss::codeChanged;
    }

    // The fault: the next connection's header-less chunks and end were appended to the cut
    // transfer, which was then saved and acknowledged as complete.
    void arrivalEndsWithTheLink()
    {
        QFETCH(Loss, loss);
        LinkRig rig;
        rig.photos.setStatus(portal::PhotoStore::Status::authorized);
        PortalClient &client = rig.connected();
        PortalInbox &inbox = *client.inbox();
        LogLines log;
        const QString lostLine = QStringLiteral("[Portal] se perdió la conexión durante la llegada: corte.mp4");
        const Header header{QUuid::createUuid(), QStringLiteral("corte.mp4"), 8, 1.5};
        rig.fromMac(Kind::header, *header.encode());
        rig.fromMac(Kind::thumb, {});
        rig.fromMac(Kind::chunk, "1234");
        // Named here, never after the peer's id.
        QCOMPARE(transferFiles().size(), 1);
        QVERIFY(transferFiles().constFirst().startsWith(PortalInbox::partialPrefix()));
        QVERIFY(transferFiles().constFirst().endsWith(QStringLiteral(".mp4")));
        QVERIFY(!transferFiles().constFirst().contains(PortalProtocol::uuidText(header.id), Qt::CaseInsensitive));
        QCOMPARE(inbox.current()->progress, 0.5);
        // What the first connection carried by the time it is cancelled; it is deleted afterwards.
        portal::ScriptedConnection *first = rig.connection();
        QByteArray firstWritten;
        bool firstCancelled = false;
        QObject::connect(first, &portal::Connection::stateChanged, first, [&, first](portal::Connection::State state) {
            if (state != portal::Connection::State::Cancelled)
                return;
            firstCancelled = true;
            firstWritten = first->written();
        });

        switch (loss) {
        case Loss::macCloses: first->endStream(); break;
        case Loss::streamFails: first->endStream(QStringLiteral("Connection reset by peer")); break;
        case Loss::connectionFails: first->setState(portal::Connection::State::Failed, {portal::LinkError::Reason::ConnectionLost, QStringLiteral("Network is down")}); break;
        case Loss::codeChanged: client.setCode(QStringLiteral("654321")); break;
        }
        settle();

        QCOMPARE(inbox.current(), (std::optional<Arrival>(Arrival{header.id, QImage(), 1.5, header.name, 1.0, false, {}})));
        QCOMPARE(transferFiles(), QStringList());
        QCOMPARE(log.lines.count(lostLine), 1);
        QVERIFY(firstCancelled);
        QVERIFY(acksIn(firstWritten).isEmpty());
        rig.clock.advance(2.3);
        QVERIFY(inbox.current());
        rig.clock.advance(0.1);
        QCOMPARE(inbox.current(), std::nullopt);

        // The link comes back and the Mac carries on where it was cut, without a header.
        rig.clock.advance(PortalClient::retryDelay);
        rig.connectTo();
        QCOMPARE(rig.connections.size(), 2);
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Estudio")));
        rig.fromMac(Kind::chunk, "5678");
        rig.fromMac(Kind::end, {});
        rig.clock.advance(5.0);
        settle();

        QCOMPARE(inbox.current(), std::nullopt);
        QCOMPARE(inbox.lastSaved(), std::nullopt);
        QVERIFY(rig.photos.items().isEmpty());
        QCOMPARE(documents(), QStringList());
        QCOMPARE(transferFiles(), QStringList());
        QVERIFY(acksIn(rig.connection()->written()).isEmpty());
        QCOMPARE(log.lines.count(lostLine), 1);

        // And the next whole transfer on the new link is received as usual.
        const Header next{QUuid::createUuid(), QStringLiteral("entero.pdf"), 3, 1.0};
        rig.fromMac(Kind::header, *next.encode());
        rig.fromMac(Kind::thumb, {});
        rig.fromMac(Kind::chunk, "abc");
        rig.fromMac(Kind::end, {});
        QTRY_COMPARE(acksIn(rig.connection()->written()), (QList<Ack>{Ack{next.id, true, next.name}}));
        QCOMPARE(documents(), QStringList{QStringLiteral("entero.pdf")});
    }

    // Frames the old reader had already taken in must not start a transfer after the link went.
    void framesReadAfterTheDropAreIgnored()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        const Header header{QUuid::createUuid(), QStringLiteral("tarde.pdf"), 2, 1.0};
        rig.connection()->feed(PortalProtocol::frame(Kind::header, *header.encode())
                               + PortalProtocol::frame(Kind::chunk, "ab") + PortalProtocol::frame(Kind::end, {}));
        rig.connection()->setState(portal::Connection::State::Failed, {portal::LinkError::Reason::ConnectionLost, QStringLiteral("Network is down")});
        settle();
        QCOMPARE(client.inbox()->current(), std::nullopt);
        QCOMPARE(transferFiles(), QStringList());
        QCOMPARE(documents(), QStringList());
    }

    // A transfer that ended on the old link is saved, but its acknowledgement is not sent on a
    // newer connection, which never announced it.
    void acknowledgementStaysWithItsConnection()
    {
        LinkRig rig;
        rig.photos.setStatus(portal::PhotoStore::Status::authorized);
        PortalClient &client = rig.connected();
        LogLines log;
        rig.photos.hold();
        const Header header{QUuid::createUuid(), QStringLiteral("foto.jpg"), 3, 1.0};
        rig.fromMac(Kind::header, *header.encode());
        rig.fromMac(Kind::thumb, {});
        rig.fromMac(Kind::chunk, "abc");
        rig.fromMac(Kind::end, {}); // saving, held
        rig.connection()->endStream();
        settle();
        rig.clock.advance(PortalClient::retryDelay);
        rig.connectTo();
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Estudio")));

        rig.photos.release();
        // The thumbnail is decoded on another thread, which a loaded machine may take a while to run.
        QTRY_VERIFY(client.inbox()->lastSaved().has_value());
        QCOMPARE(client.inbox()->lastSaved()->id, header.id);
        QCOMPARE(client.inbox()->current()->done, std::optional<bool>(true));
        QVERIFY(acksIn(rig.connection()->written()).isEmpty());
        QVERIFY(log.lines.filter(QStringLiteral("[Portal] se perdió la conexión durante la llegada")).isEmpty());
    }
};

PORTAL_TEST_MAIN(TestLinkLostArrival)
#include "tst_link_lost_arrival.moc"
