// A transfer arriving on a full disk: the library's folder the picture arrives in sits on a small
// tmpfs mounted in a private mount namespace of this process, so the host's mounts are never touched. Skipped, with
// the reason, where that namespace or mount cannot be made (not root, no tmpfs, threads already
// running).
#include "VirtualScheduler.h"
#include "FakePhotoStore.h"
#include "PhotoStore.h"
#include "PortalInbox.h"
#include "PortalLogFile.h"
#include "PortalProtocol.h"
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

    // The fault: a chunk only part of which fitted was logged with "Unknown error".
    void writeErrorNamesTheCause()
    {
        portal::VirtualScheduler clock;
        portal::FakePhotoStore photos;
        photos.setStatus(portal::PhotoStore::Status::authorized);
        photos.setStagingDirectory(m_temp.path());
        PortalInbox inbox(clock, photos);
        QList<Ack> acks;
        const PortalInbox::Reply reply = [&](const Ack &ack) { acks.append(ack); };

        const Header header{QUuid::createUuid(), QStringLiteral("grande.jpg"), 2 * PortalProtocol::chunkSize, 1.0};
        inbox.handle(Kind::header, *header.encode(), reply);
        const QString temp = inbox.partialFile();
        QVERIFY2(temp.startsWith(m_temp.path()) && QFileInfo::exists(temp), qPrintable(temp));
        inbox.handle(Kind::chunk, QByteArray(PortalProtocol::chunkSize, 'x'), reply);
        inbox.handle(Kind::chunk, QByteArray(PortalProtocol::chunkSize, 'y'), reply);

        const QStringList lines = portal::test::portalLogLinesWith(QStringLiteral("[Portal] no se pudo escribir el archivo temporal:"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().endsWith(QStringLiteral("temporal: ") + systemError(ENOSPC)), qPrintable(lines.constFirst()));
        QCOMPARE(inbox.current()->progress, 0.0);

        inbox.handle(Kind::end, {}, reply);
        QCOMPARE(acks, (QList<Ack>{Ack{header.id, false, header.name}}));
        QCOMPARE(inbox.current()->done, std::optional<bool>(false));
        QVERIFY(!QFileInfo::exists(temp)); // the space is given back
        QCOMPARE(photos.items().size(), 0);
    }
};

PORTAL_TEST_MAIN(TestInboxFullDisk)
#include "tst_inbox_fulldisk.moc"
