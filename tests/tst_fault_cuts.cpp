// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Links cut in the middle of transfers, again and again, at points drawn at random and at the
// places that matter most (inside a frame head), both ways, cut dead or closed cleanly, inside the
// private network namespace. Whatever was cut leaves no file under a final name and no temporary
// file; the link comes back and the next transfer lands intact.
#include "CompanionProcess.h"
#include "LinkE2E.h"
#include "Paths.h"
#include "Required.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TransferFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace portal::test;
using PortalProtocol::Header;
using PortalProtocol::Kind;

namespace {

const QString code = QStringLiteral("482916");
constexpr int randomCuts = 8;
constexpr qsizetype fileSize = 600'000; // three chunks, the last one shorter

// The frames of one transfer of content, as a sender writes them.
QByteArray transferStream(const Header &header, const QByteArray &content, const QByteArray &thumb = {})
{
    QByteArray out = PortalProtocol::frame(Kind::header, *header.encode()) + PortalProtocol::frame(Kind::thumb, thumb);
    for (qsizetype at = 0; at < content.size(); at += PortalProtocol::chunkSize)
        out += PortalProtocol::frame(Kind::chunk, content.mid(at, PortalProtocol::chunkSize));
    return out + PortalProtocol::frame(Kind::end, {});
}

// Byte offsets to cut a transfer's stream at: inside each kind of frame head, then random ones
// anywhere, never at its very end (that transfer would be whole).
QList<qsizetype> cutPoints(const QByteArray &stream, quint32 seed)
{
    QList<qsizetype> heads; // where each frame head begins
    for (qsizetype at = 0; at < stream.size();) {
        heads.append(at);
        at += PortalProtocol::frameHeadSize + qFromBigEndian<quint32>(stream.constData() + at + 1);
    }
    QRandomGenerator random(seed);
    QList<qsizetype> points{0, 3, heads.at(1) + 1, heads.at(2) + 4, heads.at(2) + 5 + 1000, heads.constLast() + 2};
    for (int i = 0; i < randomCuts; ++i)
        points.append(random.bounded(qint64(stream.size() - 1)));
    return points;
}

quint32 seed()
{
    // Fixed so a failure can be repeated; PORTAL_CUT_SEED draws other points.
    bool ok = false;
    const quint32 fromEnvironment = qEnvironmentVariable("PORTAL_CUT_SEED").toUInt(&ok);
    return ok ? fromEnvironment : 20261216u;
}

} // namespace

class TestFaultCuts : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;

private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        QVERIFY(m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QVERIFY(portal::TransferFolder::path().startsWith(m_temp.path()));
        qInfo("cut points drawn with seed %u", seed());
    }
    void cleanup() { settle(); }

    // The computer cuts its own sending: the application sees frames end anywhere.
    void computerToPhone()
    {
        QTemporaryDir inbox;
        QTemporaryDir outbox;
        const QString cutName = QStringLiteral("cortes.pdf");
        const QString nextName = QStringLiteral("siguiente.pdf");
        const QByteArray cutContent = patternBytes(fileSize, 1);
        const QByteArray nextContent = patternBytes(100'000, 2);
        for (const auto &[name, content] : {std::pair{cutName, cutContent}, std::pair{nextName, nextContent}}) {
            QFile file(QDir(outbox.path()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QList<qsizetype> points =
            cutPoints(transferStream(Header{QUuid(), cutName, fileSize, 1.0}, cutContent), seed());
        QStringList cuts;
        for (int i = 0; i < points.size(); ++i)
            cuts.append(QString::number(points.at(i)) + (i % 2 ? QStringLiteral("c") : QString()));

        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--name"), QStringLiteral("Cortes"),
                                    QStringLiteral("--inbox"), inbox.path(), QStringLiteral("--cut-at"), cuts.join(u','),
                                    QStringLiteral("--send"), QDir(outbox.path()).filePath(cutName),
                                    QStringLiteral("--send"), QDir(outbox.path()).filePath(nextName)});
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")), qPrintable(companion.output()));
        QVERIFY(onlyServiceIs(QStringLiteral("Cortes")));

        E2E e2e(code);
        PortalClient &client = e2e.make();
        const bool finished = QTest::qWaitFor([&] {
            if (client.state().kind() == LinkState::Case::failed)
                e2e.clock.advance(PortalClient::retryDelay);
            return companion.output().contains(QStringLiteral("Phone kept ") + nextName);
        }, 120000);
        QVERIFY2(finished, qPrintable(companion.output()));
        e2e.clock.advance(PortalInbox::clearDelay);

        const QString output = companion.output();
        QCOMPARE(output.count(QStringLiteral("--cut-at reached in cortes.pdf")), points.size());
        QCOMPARE(output.count(QStringLiteral(", closed cleanly")), points.size() / 2);
        QCOMPARE(output.count(QStringLiteral("Phone kept ")), 2);
        QCOMPARE(output.count(QStringLiteral("Phone refused")), 0);
        QStringList documents = filesUnder(portal::Paths::documentsDirectory());
        documents.removeAll(QStringLiteral("portal.log"));
        QCOMPARE(documents, (QStringList{cutName, nextName}));
        QVERIFY(readFile(QDir(portal::Paths::documentsDirectory()).filePath(cutName)) == cutContent);
        QVERIFY(readFile(QDir(portal::Paths::documentsDirectory()).filePath(nextName)) == nextContent);
        QCOMPARE(filesUnder(portal::TransferFolder::path()), QStringList());
        QCOMPARE(client.inbox()->current(), std::nullopt);
        qInfo("%lld transfers cut (%lld closed cleanly), the link back each time, then both files whole",
              qlonglong(points.size()), qlonglong(points.size() / 2));
    }

    // The phone's side cuts while sending: the companion sees frames end anywhere.
    void phoneToComputer()
    {
        QTemporaryDir inbox;
        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--no-discovery"), QStringLiteral("--inbox"), inbox.path()});
        const quint16 port = companion.port();
        QVERIFY(port);
        const QByteArray content = patternBytes(fileSize, 3);
        const Header header{QUuid::createUuid(), QStringLiteral("desde el móvil.pdf"), fileSize, 1.0};
        const QByteArray stream = transferStream(header, content);
        const QList<qsizetype> points = cutPoints(stream, seed() + 1);
        for (int i = 0; i < points.size(); ++i) {
            PhoneClient phone(port, code);
            QVERIFY(phone.waitReady());
            bool sent = false;
            phone.connection->send(stream.first(points.at(i)), [&](portal::NetError) { sent = true; });
            QTRY_VERIFY_WITH_TIMEOUT(sent, 15000);
            if (i % 2)
                phone.connection->closeGracefully();
            else
                phone.connection->cancel();
            QTRY_COMPARE_WITH_TIMEOUT(companion.output().count(QStringLiteral("Closing connection: the phone went away")), i + 1, 15000);
        }
        PhoneClient phone(port, code);
        QVERIFY(phone.waitReady());
        phone.send(stream);
        const auto ack = phone.waitAck(header.id);
        QVERIFY2(ack && ack->ok, qPrintable(companion.output()));
        QCOMPARE(QDir(inbox.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{header.name});
        QVERIFY(readFile(QDir(inbox.path()).filePath(header.name)) == content);
        QVERIFY(companion.running());
        qInfo("%lld transfers cut by the phone's side, then one whole", qlonglong(points.size()));
    }
};

PORTAL_TEST_MAIN(TestFaultCuts)
#include "tst_fault_cuts.moc"
