// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Full disks on both sides, with real processes in the private network namespace: the folders of
// the receiving side sit on a small tmpfs mounted in a private mount namespace of this process
// (the companion it starts inherits it), so the host's mounts are never touched. A transfer that
// does not fit is answered "ok" false and leaves nothing behind; the next small one lands. Skipped,
// with the reason, where the namespace or the mount cannot be made.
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
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace portal::test;
using PortalProtocol::Header;

namespace {

const QString code = QStringLiteral("482916");
constexpr int diskBytes = 256 * 1024;
constexpr qsizetype bigSize = 1'000'000;
constexpr qsizetype smallSize = 20'000;

} // namespace

class TestFaultFullDisk : public QObject {
    Q_OBJECT

    QTemporaryDir m_disk;
    QTemporaryDir m_outbox; // off the small disk
    bool m_mounted = false;

private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        QVERIFY(m_disk.isValid() && m_outbox.isValid());
        if (::geteuid() != 0)
            PORTAL_SKIP_UNLESS_REQUIRED("needs root to mount a tmpfs");
        // As root the disk can be made, so a failure here is the test's own fault, never a skip.
        const auto failed = portal::test::mountSmallDisk(m_disk.path(), diskBytes);
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        m_mounted = true;
        // The application's transfers, documents and log, and the companion's inbox, all on it.
        for (const char *folder : {"tmp", "home", "inbox"})
            QVERIFY(QDir(m_disk.path()).mkdir(QString::fromLatin1(folder)));
        qputenv("TMPDIR", QFile::encodeName(m_disk.filePath(QStringLiteral("tmp"))));
        qputenv("HOME", QFile::encodeName(m_disk.filePath(QStringLiteral("home"))));
        QVERIFY(portal::TransferFolder::path().startsWith(m_disk.path()));
        QVERIFY(portal::Paths::documentsDirectory().startsWith(m_disk.path()));
        for (const auto &[name, size] : {std::pair{QStringLiteral("grande.pdf"), bigSize}, std::pair{QStringLiteral("pequeño.pdf"), smallSize}}) {
            QFile file(m_outbox.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(patternBytes(size, int(size % 97)));
        }
    }
    void cleanupTestCase()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_disk.path()).constData(), MNT_DETACH);
    }
    void cleanup() { settle(); }

    void companionReceives()
    {
        const QString inbox = m_disk.filePath(QStringLiteral("inbox"));
        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--no-discovery"), QStringLiteral("--inbox"), inbox});
        PhoneClient phone(companion.port(), code);
        QVERIFY(phone.waitReady());
        const Header big{QUuid::createUuid(), QStringLiteral("grande.pdf"), bigSize, 1.0};
        phone.sendTransfer(big, readFile(m_outbox.filePath(big.name)));
        const auto refused = phone.waitAck(big.id);
        QVERIFY2(refused && !refused->ok, qPrintable(companion.output()));
        // Refused at its header: the announced size never fitted, so nothing was written.
        QVERIFY2(companion.output().contains(QStringLiteral("Refused grande.pdf: %1 bytes announced").arg(bigSize)),
                 qPrintable(companion.output()));
        QCOMPARE(filesUnder(inbox), QStringList());

        const Header small{QUuid::createUuid(), QStringLiteral("pequeño.pdf"), smallSize, 1.0};
        phone.sendTransfer(small, readFile(m_outbox.filePath(small.name)));
        const auto kept = phone.waitAck(small.id);
        QVERIFY2(kept && kept->ok, qPrintable(companion.output()));
        QCOMPARE(filesUnder(inbox), QStringList{small.name});
        QVERIFY(readFile(QDir(inbox).filePath(small.name)) == readFile(m_outbox.filePath(small.name)));
        QVERIFY(QFile::remove(QDir(inbox).filePath(small.name)));
    }

    void applicationReceives()
    {
        const QString inbox = m_outbox.filePath(QStringLiteral("inbox")); // the companion's, off the small disk
        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--name"), QStringLiteral("Lleno"),
                                    QStringLiteral("--inbox"), inbox, QStringLiteral("--send"), m_outbox.filePath(QStringLiteral("grande.pdf")),
                                    QStringLiteral("--send"), m_outbox.filePath(QStringLiteral("pequeño.pdf"))});
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")), qPrintable(companion.output()));
        QVERIFY(onlyServiceIs(QStringLiteral("Lleno")));

        E2E e2e(code);
        e2e.make();
        QVERIFY(e2e.reach(LinkState::connected(QStringLiteral("Lleno"))));
        QVERIFY2(companion.waitForLine(QStringLiteral("^Phone kept pequeño.pdf")), qPrintable(companion.output()));
        QVERIFY(companion.output().contains(QStringLiteral("Phone refused grande.pdf")));
        e2e.clock.advance(PortalInbox::clearDelay);

        QStringList documents = filesUnder(portal::Paths::documentsDirectory());
        documents.removeAll(QStringLiteral("portal.log"));
        QCOMPARE(documents, QStringList{QStringLiteral("pequeño.pdf")});
        QVERIFY(readFile(QDir(portal::Paths::documentsDirectory()).filePath(QStringLiteral("pequeño.pdf")))
                == readFile(m_outbox.filePath(QStringLiteral("pequeño.pdf"))));
        QCOMPARE(filesUnder(portal::TransferFolder::path()), QStringList());
    }
};

PORTAL_TEST_MAIN(TestFaultFullDisk)
#include "tst_fault_fulldisk.moc"
