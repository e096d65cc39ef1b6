// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Transfers from the companion cut in the middle, again and again, inside the private network
// namespace: the companion closes the connection after one chunk of each file and sends the rest
// of it, with no header, on the next connection, as a peer that loses track of a dropped link
// would. The client reconnects each time (virtual time moves its retries on). Only the one file
// that arrives whole may be kept, and no temporary file may be left.
#include "Required.h"
#include "VirtualScheduler.h"
#include "CompanionProcess.h"
#include "LinkE2E.h"
#include "PhotoStore.h"
#include "PortalLogFile.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TransferFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

using namespace portal::test;

namespace {

const QString code = QStringLiteral("482916");
constexpr int cuts = 10;

} // namespace

class TestLinkCutE2E : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;

private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        QVERIFY(m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QVERIFY(portal::TransferFolder::path().startsWith(m_temp.path()));
    }

    void onlyTheWholeTransferIsKept()
    {
        QTemporaryDir inbox;
        QTemporaryDir outbox;
        QStringList arguments{QStringLiteral("--code"), code, QStringLiteral("--name"), QStringLiteral("Estudio"),
                              QStringLiteral("--inbox"), inbox.path(), QStringLiteral("--cut-after-chunks"), QStringLiteral("1")};
        // Two and a half chunks each, pictures and documents; the last file is one chunk and goes whole.
        for (int i = 1; i <= cuts + 1; ++i) {
            const bool last = i == cuts + 1;
            const QString name = last ? QStringLiteral("final.pdf")
                                      : QStringLiteral("corte-%1.%2").arg(i).arg(i % 2 ? QStringLiteral("jpg") : QStringLiteral("pdf"));
            QFile file(QDir(outbox.path()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(patternBytes(last ? 100'000 : 5 * PortalProtocol::chunkSize / 2, i));
            file.close();
            arguments << QStringLiteral("--send") << file.fileName();
        }
        CompanionProcess companion(arguments);
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")), qPrintable(companion.output()));
        QVERIFY(onlyServiceIs(QStringLiteral("Estudio")));

        // A real photo library in the test's Pictures folder, so saved pictures can be seen there.
        portal::FolderPhotoStore photos;
        portal::VirtualScheduler clock;
        MemorySecureStore secrets;
        secrets.values[QStringLiteral("portalCode")] = code;
        QTemporaryDir settings;
        portal::LinkSeams seams = portal::LinkSeams::system();
        seams.scheduler = &clock;
        seams.photos = &photos;
        seams.secrets = &secrets;
        seams.settingsFile = settings.filePath(QStringLiteral("settings.ini"));
        auto client = std::make_unique<PortalClient>(seams);

        const bool finished = QTest::qWaitFor([&] {
            if (client->state().kind() == LinkState::Case::failed)
                clock.advance(PortalClient::retryDelay);
            return companion.output().contains(QStringLiteral("Phone kept final.pdf"));
        }, 180000);
        QVERIFY2(finished, qPrintable(companion.output()));
        clock.advance(PortalInbox::clearDelay);
        QCOMPARE(client->inbox()->current(), std::nullopt);

        const QString output = companion.output();
        QCOMPARE(output.count(QStringLiteral("--cut-after-chunks reached")), cuts);
        QCOMPARE(output.count(QStringLiteral("Sent the rest of")), cuts);
        QCOMPARE(output.count(QStringLiteral("Phone kept")), 1); // no acknowledgement for a stitched file
        QCOMPARE(output.count(QStringLiteral("Phone refused")), 0);
        QCOMPARE(portalLogLinesWith(QStringLiteral("[Portal] se perdió la conexión durante la llegada: corte-")).size(), cuts);

        QCOMPARE(filesUnder(photos.root()), QStringList());
        QStringList documents = filesUnder(portal::Paths::documentsDirectory());
        documents.removeAll(QStringLiteral("portal.log"));
        QCOMPARE(documents, QStringList{QStringLiteral("final.pdf")});
        QFile kept(QDir(portal::Paths::documentsDirectory()).filePath(QStringLiteral("final.pdf")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll() == patternBytes(100'000, cuts + 1));
        QCOMPARE(filesUnder(portal::TransferFolder::path()), QStringList());
        QCOMPARE(client->inbox()->lastSaved()->name, QStringLiteral("final.pdf"));

        client.reset();
        settle();
    }
};

PORTAL_TEST_MAIN(TestLinkCutE2E)
#include "tst_link_cut_e2e.moc"
