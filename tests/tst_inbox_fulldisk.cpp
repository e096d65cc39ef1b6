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
#include <sys/stat.h>
#include <unistd.h>

using PortalProtocol::Ack;
using PortalProtocol::Header;
using PortalProtocol::Kind;

namespace {

constexpr int diskBytes = 64 * 1024;
// A disk of its own for transfers that each fit alone: the other's files never take its room.
constexpr int roomBytes = 64 * 1024;
constexpr int bigBytes = 60 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

class TestInboxFullDisk : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    QTemporaryDir m_room;
    bool m_mounted = false;
    bool m_roomMounted = false;

    static quint64 deviceOf(const QString &folder)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(folder).constData(), &info) == 0 ? quint64(info.st_dev) : 0;
    }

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
        QVERIFY(m_room.isValid());
        const auto roomFailed = portal::test::mountSmallDisk(m_room.path(), roomBytes);
        QVERIFY2(!roomFailed, qPrintable(roomFailed.value_or(QString())));
        m_roomMounted = true;
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QVERIFY(portal::TransferFolder::path().startsWith(m_temp.path()));
    }

    void cleanupTestCase()
    {
        if (m_roomMounted)
            ::umount2(QFile::encodeName(m_room.path()).constData(), MNT_DETACH);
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

    // Two transfers that each fit the disk alone but not together. The fault: both passed the
    // free-space check, one failed with the disk full and the other's partial file stayed. Now
    // the first holds what it announced, so the second is refused at its header, and whatever
    // way the first ends the room is free again for the next.
    void secondRefusedWhileTheFirstHoldsItsRoom_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("ending"); // how the first transfer ends
        for (const char *receiver : {"app", "companion"})
            for (const char *ending : {"kept", "cut", "too many bytes"})
                QTest::addRow("%s, first %s", receiver, ending)
                    << QString::fromLatin1(receiver) << QString::fromLatin1(ending);
    }
    void secondRefusedWhileTheFirstHoldsItsRoom()
    {
        QFETCH(QString, receiver);
        QFETCH(QString, ending);
        const QString folder = m_room.path();
        const quint64 device = deviceOf(folder);
        QVERIFY(device != 0);
        QCOMPARE(portal::transfer::SpaceReservation::heldOn(device), qint64(0));
        // Two phones, or two sessions of the companion, receiving into the same folder at once.
        auto first = portal::test::makeReceiver(receiver, folder);
        auto second = portal::test::makeReceiver(receiver, folder);

        first->header(QStringLiteral("primera.jpg"), bigBytes);
        QCOMPARE(first->acks().size(), 0);
        first->send(Kind::chunk, QByteArray(bigBytes / 3, 'a'));
        QCOMPARE(portal::transfer::SpaceReservation::heldOn(device), qint64(bigBytes - bigBytes / 3));

        const Header refused = second->header(QStringLiteral("segunda.jpg"), bigBytes);
        QCOMPARE(second->acks().size(), 1); // at once, before any chunk
        QCOMPARE(second->acks().constFirst().id, refused.id);
        QVERIFY(!second->acks().constFirst().ok);
        QCOMPARE(portal::test::filesUnder(folder).size(), 1); // the first's partial file only
        second->send(Kind::end);
        QCOMPARE(second->acks().size(), 1);

        if (ending == QStringLiteral("kept")) {
            first->send(Kind::chunk, QByteArray(bigBytes - bigBytes / 3, 'b'));
            first->send(Kind::end);
            QTRY_COMPARE(first->acks().size(), 1);
            QVERIFY(first->acks().constFirst().ok);
        } else if (ending == QStringLiteral("cut")) {
            first->cut();
        } else {
            first->send(Kind::chunk, QByteArray(bigBytes, 'c'));
        }
        QCOMPARE(portal::transfer::SpaceReservation::heldOn(device), qint64(0));
        // Kept, the file takes the room itself; otherwise nothing of it is left.
        for (const QString &file : portal::test::filesUnder(folder))
            QFile::remove(QDir(folder).filePath(file));

        const Header next = second->header(QStringLiteral("tercera.jpg"), bigBytes);
        QCOMPARE(second->acks().size(), 1);
        second->send(Kind::chunk, QByteArray(bigBytes, 'd'));
        second->send(Kind::end);
        QTRY_COMPARE(second->acks().size(), 2);
        QCOMPARE(second->acks().constLast().id, next.id);
        QVERIFY(second->acks().constLast().ok);
        for (const QString &file : portal::test::filesUnder(folder))
            QFile::remove(QDir(folder).filePath(file));
    }
};

PORTAL_TEST_MAIN(TestInboxFullDisk)
#include "tst_inbox_fulldisk.moc"
