// SPDX-License-Identifier: GPL-3.0-or-later
// A transfer arriving on a full disk: the folder it arrives in sits on a small tmpfs mounted in a
// private mount namespace of this process, so the host's mounts are never touched. Skipped, with
// the reason, where that namespace or mount cannot be made (not root, no tmpfs, threads already
// running).
#include "VirtualScheduler.h"
#include "FakePhotoStore.h"
#include "PhotoStore.h"
#include "PortalInbox.h"
#include "PortalLogFile.h"
#include "PortalProtocol.h"
#include "ReceiverRigs.h"
#include "Scheduler.h"
#include "Required.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TransferFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using PortalProtocol::Ack;
using PortalProtocol::Header;
using PortalProtocol::Kind;

namespace {

constexpr int diskBytes = 64 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

class TestInboxFullDisk : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    bool m_mounted = false;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        if (::geteuid() != 0)
            PORTAL_SKIP_UNLESS_REQUIRED("needs root to mount a tmpfs");
        // As root the disk can be made, so a failure here is the test's own fault, never a skip.
        const auto failed = portal::test::mountSmallDisk(m_temp.path(), diskBytes);
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        m_mounted = true;
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QVERIFY(portal::TransferFolder::path().startsWith(m_temp.path()));
    }

    void cleanupTestCase()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_temp.path()).constData(), MNT_DETACH);
    }

    // Announced larger than the disk: refused at the header, before a byte is written, on both
    // ends. The fault: the whole transfer was written until the disk was full, then refused.
    void refusedWhenItCannotFit_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::newRow("app") << QStringLiteral("app");
        QTest::newRow("companion") << QStringLiteral("companion");
    }
    void refusedWhenItCannotFit()
    {
        QFETCH(QString, receiver);
        const QString folder = QDir(m_temp.path()).filePath(receiver);
        QVERIFY(QDir().mkpath(folder));
        auto rig = portal::test::makeReceiver(receiver, folder);
        const QStringList before = portal::test::filesUnder(m_temp.path());

        const Header header = rig->header(QStringLiteral("grande.jpg"), 4 * diskBytes);
        QCOMPARE(rig->acks().size(), 1); // at once, before any chunk
        QVERIFY(!rig->acks().constFirst().ok);
        QCOMPARE(rig->acks().constFirst().id, header.id);
        QCOMPARE(portal::test::filesUnder(m_temp.path()), before);

        rig->send(Kind::thumb, QByteArray(100, 't'));
        rig->send(Kind::chunk, QByteArray(diskBytes / 4, 'x'));
        rig->send(Kind::end);
        QCOMPARE(rig->acks().size(), 1); // one answer per transfer
        QCOMPARE(portal::test::filesUnder(m_temp.path()), before);

        // It goes on: the next transfer that fits is kept.
        const Header small = rig->header(QStringLiteral("pequeña.jpg"), 3);
        rig->send(Kind::chunk, "abc");
        rig->send(Kind::end);
        // The phone decodes the thumbnail away from the main thread; what follows waits for it.
        QTRY_COMPARE(rig->acks().size(), 2);
        QVERIFY(rig->acks().constLast().ok);
        QCOMPARE(rig->acks().constLast().id, small.id);
    }

    // The fault: a chunk only part of which fitted was logged with "Unknown error". The transfer
    // fits when it starts; another file then takes the room.
    void writeErrorNamesTheCause()
    {
        portal::VirtualScheduler clock;
        portal::FakePhotoStore photos;
        photos.setStatus(portal::PhotoStore::Status::authorized);
        photos.setStagingDirectory(m_temp.path());
        PortalInbox inbox(clock, photos);
        QList<Ack> acks;
        const PortalInbox::Reply reply = [&](const Ack &ack) { acks.append(ack); };

        const Header header{QUuid::createUuid(), QStringLiteral("grande.jpg"), diskBytes / 2, 1.0};
        inbox.handle(Kind::header, *header.encode(), reply);
        const QString temp = inbox.partialFile();
        QVERIFY2(temp.startsWith(m_temp.path()) && QFileInfo::exists(temp), qPrintable(temp));
        {
            QFile other(QDir(m_temp.path()).filePath(QStringLiteral("otro")));
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write(QByteArray(diskBytes, 'o')); // as much as fits
        }
        inbox.handle(Kind::chunk, QByteArray(diskBytes / 4, 'x'), reply);
        inbox.handle(Kind::chunk, QByteArray(diskBytes / 4, 'y'), reply);

        const QStringList lines = portal::test::portalLogLinesWith(QStringLiteral("[Portal] no se pudo escribir el archivo temporal:"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().endsWith(QStringLiteral(": ") + systemError(ENOSPC)), qPrintable(lines.constFirst()));
        QCOMPARE(inbox.current()->progress, 0.0);

        inbox.handle(Kind::end, {}, reply);
        QCOMPARE(acks, (QList<Ack>{Ack{header.id, false, header.name}}));
        QCOMPARE(inbox.current()->done, std::optional<bool>(false));
        QVERIFY(!QFileInfo::exists(temp)); // the space is given back
        QCOMPARE(photos.items().size(), 0);
        QFile::remove(QDir(m_temp.path()).filePath(QStringLiteral("otro")));
    }
};

PORTAL_TEST_MAIN(TestInboxFullDisk)
#include "tst_inbox_fulldisk.moc"
