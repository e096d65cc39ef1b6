// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// A reconnect storm inside the private network namespace: the companion accepts and drops
// hundreds of connections in a row; the application reconnects each time (virtual time moves its
// retries on), and its open descriptors and heap stay flat from the first few drops to the last.
// The figures are printed; the sanitizer build checks descriptors only (its allocator keeps freed
// memory in quarantine, and its leak check covers the rest).
#include "CompanionProcess.h"
#include "LinkE2E.h"
#include "Required.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

using namespace portal::test;

namespace {

const QString code = QStringLiteral("482916");
constexpr int drops = 300;
constexpr int warmUp = 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

} // namespace

class TestFaultStorm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
    }

    void descriptorsAndMemoryStayFlat()
    {
        QTemporaryDir inbox;
        QTemporaryDir outbox;
        const QString file = QDir(outbox.path()).filePath(QStringLiteral("tras la tormenta.pdf"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(patternBytes(50'000, 4));
        }
        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--name"), QStringLiteral("Tormenta"),
                                    QStringLiteral("--inbox"), inbox.path(), QStringLiteral("--drop-first"),
                                    QString::number(drops), QStringLiteral("--send"), file});
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")), qPrintable(companion.output()));
        QVERIFY(onlyServiceIs(QStringLiteral("Tormenta")));

        // Built here rather than through E2E, whose list of every state seen would grow by itself.
        portal::VirtualScheduler clock;
        portal::FakePhotoStore photos;
        MemorySecureStore secrets;
        secrets.values[QStringLiteral("portalCode")] = code;
        QTemporaryDir settings;
        portal::LinkSeams seams = portal::LinkSeams::system();
        seams.scheduler = &clock;
        seams.photos = &photos;
        seams.secrets = &secrets;
        seams.settingsFile = settings.filePath(QStringLiteral("settings.ini"));
        auto owned = std::make_unique<PortalClient>(seams);
        PortalClient &client = *owned;
        int descriptorsBefore = 0;
        qint64 heapBefore = 0;
        int descriptorsAfter = 0;
        qint64 heapAfter = 0;
        const auto dropped = [&] { return int(companion.output().count(QStringLiteral("(--drop-first)"))); };
        const bool through = QTest::qWaitFor([&] {
            if (descriptorsBefore == 0 && dropped() >= warmUp && client.state().kind() == LinkState::Case::failed) {
                settle();
                descriptorsBefore = openDescriptors();
                heapBefore = heapInUse();
            }
            // Compared in the same state: the link down, just after the last drop.
            if (descriptorsAfter == 0 && dropped() == drops && client.state().kind() == LinkState::Case::failed) {
                settle();
                descriptorsAfter = openDescriptors();
                heapAfter = heapInUse();
            }
            if (client.state().kind() == LinkState::Case::failed)
                clock.advance(PortalClient::retryDelay);
            return companion.output().contains(QStringLiteral("Phone kept tras la tormenta.pdf"));
        }, 240000);
        QVERIFY2(through, qPrintable(companion.output().right(2000)));
        QCOMPARE(dropped(), drops);
        qInfo("after %d drops: %d descriptors open (%d after %d), heap in use %lld bytes (%lld after %d)%s", drops,
              descriptorsAfter, descriptorsBefore, warmUp, qlonglong(heapAfter), qlonglong(heapBefore), warmUp,
              sanitized ? " (sanitizer allocator: not compared)" : "");
        QVERIFY(descriptorsBefore > 0 && descriptorsAfter > 0);
        QCOMPARE(descriptorsAfter, descriptorsBefore);
        if (!sanitized) {
            // A leak of 1 KiB per connection would show as some 280 KiB here; what does grow is the
            // companion's output this test keeps, some 200 bytes a drop.
            QVERIFY2(heapAfter - heapBefore < 160 * 1024, qPrintable(QString::number(heapAfter - heapBefore)));
        }
        owned.reset();
        settle();
    }
};

PORTAL_TEST_MAIN(TestFaultStorm)
#include "tst_fault_storm.moc"
