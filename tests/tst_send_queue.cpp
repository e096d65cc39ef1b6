// SPDX-License-Identifier: GPL-3.0-or-later
// The companion's queue of files for the phone: kept on disk as it changes and read back as it
// was, a file changed or gone since it was queued reported rather than sent, and the queue as
// the window sees it through Companion (listed, one file taken out, emptied), with one job and
// one end for the files of one action.
#include "Companion.h"
#include "CompanionSessions.h"
#include "SendQueue.h"
#include "TestMain.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using portal::companion::QueuedFile;
using portal::companion::SendJob;
using portal::companion::SendQueue;
using portal::test::connectPhone;
using portal::test::framesIn;
using portal::test::sentNames;
using portal::test::settle;
using PortalProtocol::Kind;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return file.fileName();
}

QStringList pathsOf(const QList<QueuedFile> &files)
{
    QStringList paths;
    for (const QueuedFile &file : files)
        paths.append(file.path);
    return paths;
}

} // namespace

class TestSendQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every change read back as it was by a queue opened later on the same file, which only its
    // user can read; a job goes with its last file.
    void keptAcrossRestarts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config/queue"));
        const QStringList files{writeFile(dir, QStringLiteral("a.jpg"), "aaaa"), writeFile(dir, QStringLiteral("b.pdf"), "bb"),
                                writeFile(dir, QStringLiteral("c.txt"), "c")};
        SendQueue queue(path);
        const quint64 job = queue.add(files, QStringLiteral("phone-1"));
        const quint64 alone = queue.add({files[2]}, {}, true);
        QVERIFY(queue.save().isEmpty());
        // Owner, group and others (Qt's "user" bits repeat the owner's for the owner).
        QCOMPARE(QFile::permissions(path) & QFileDevice::Permissions(0x7077), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(pathsOf(queue.files()), files + QStringList{files[2]});
        QCOMPARE(queue.job(job)->bytes, 7);
        QCOMPARE(queue.files().at(0).phone, QStringLiteral("phone-1"));
        QVERIFY(queue.files().at(3).thisConnection);

        SendQueue reread(path);
        QCOMPARE(reread.loadError(), QString());
        QCOMPARE(reread.files(), queue.files());
        QCOMPARE(reread.jobs(), queue.jobs());

        // Taken out one by one, each change kept; ids stay unique after a restart.
        const quint64 first = reread.files().at(0).id;
        const std::optional<SendJob> after = reread.finish(first, true);
        QVERIFY(after);
        QCOMPARE(after->kept, 1);
        QCOMPARE(after->doneBytes, 4);
        QVERIFY(!after->finished());
        QVERIFY(!reread.finish(first, true)); // once only
        reread.bind(reread.files().at(0).id, QStringLiteral("phone-2"));
        reread.markStarted(job);
        const quint64 later = reread.add({files[0]});
        QVERIFY(later > alone && later > reread.files().at(2).id);
        QVERIFY(reread.save().isEmpty());

        SendQueue third(path);
        QCOMPARE(third.files(), reread.files());
        QCOMPARE(third.files().at(0).phone, QStringLiteral("phone-2"));
        QVERIFY(third.job(job)->started);
        QCOMPARE(third.finish(third.files().at(1).id, false)->failed, 1);
        const std::optional<SendJob> last = third.finish(third.files().at(0).id, true);
        QVERIFY(last && last->finished());
        QCOMPARE(last->kept, 2);
        QVERIFY(!third.job(job)); // gone with its last file
        QVERIFY(third.save().isEmpty());
        QCOMPARE(pathsOf(SendQueue(path).files()), (QStringList{files[2], files[0]}));

        // What is not a queue is said, and the queue starts empty.
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"files\": [");
        broken.close();
        SendQueue unreadable(path);
        QVERIFY(!unreadable.loadError().isEmpty());
        QVERIFY(unreadable.files().isEmpty());
    }

    void changedFilesReported_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reported"); // empty: sent as it is
        QTest::newRow("as it was queued") << QString() << QString();
        QTest::newRow("grown") << QStringLiteral("append") << QStringLiteral("it changed after it was queued");
        QTest::newRow("rewritten, same size") << QStringLiteral("touch") << QStringLiteral("it changed after it was queued");
        QTest::newRow("removed") << QStringLiteral("remove") << QStringLiteral("it is no longer there");
    }
    // Reported before a byte of it goes, by the queue and by the companion's send.
    void changedFilesReported()
    {
        QFETCH(QString, change);
        QFETCH(QString, reported);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("informe.pdf"), QByteArray(3000, 'r'));
        CompanionOptions options;
        options.code = QStringLiteral("482916");
        options.inbox = dir.path();
        options.discovery = false;
        options.phonesFile.clear();
        options.queueFile = dir.filePath(QStringLiteral("queue"));
        QString said;
        QTextStream out(&said);
        Companion companion(options, out);
        QSignalSpy finished(&companion, &Companion::outgoingFinished);
        QCOMPARE(companion.sendFile(path), Companion::SendResult::held);
        if (change == QStringLiteral("append")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("x");
        } else if (change == QStringLiteral("touch")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        } else if (change == QStringLiteral("remove")) {
            QVERIFY(QFile::remove(path));
        }
        QCOMPARE(SendQueue::changedSince(companion.queuedFiles().at(0)), reported);

        const QPointer<portal::ScriptedConnection> phone = connectPhone(companion, QStringLiteral("192.168.1.20"));
        QCOMPARE(sentNames(phone->written()), reported.isEmpty() ? QStringList{QStringLiteral("informe.pdf")} : QStringList{});
        QCOMPARE(finished.count(), reported.isEmpty() ? 0 : 1);
        if (!reported.isEmpty()) {
            QCOMPARE(finished[0][2].toString(), reported);
            QVERIFY(companion.queuedFiles().isEmpty());
            QVERIFY(said.contains(QStringLiteral("Not sending %1: %2").arg(path, reported)));
        }
    }

    // The window's view of the queue: listed oldest first, one file taken out, all emptied. The
    // files of one action are one job with one end, however each of them ends; a file taken out
    // while on its way no longer counts when the phone answers for it.
    void queueAsTheWindowSeesIt()
    {
        QTemporaryDir dir;
        const QStringList files{writeFile(dir, QStringLiteral("a.jpg"), QByteArray(1000, 'a')),
                                writeFile(dir, QStringLiteral("b.jpg"), QByteArray(2000, 'b')),
                                writeFile(dir, QStringLiteral("c.jpg"), QByteArray(3000, 'c'))};
        CompanionOptions options;
        options.code = QStringLiteral("482916");
        options.inbox = dir.path();
        options.discovery = false;
        options.phonesFile.clear();
        options.queueFile = dir.filePath(QStringLiteral("queue"));
        QString said;
        QTextStream out(&said);
        {
            Companion before(options, out);
            QSignalSpy queued(&before, &Companion::jobQueued);
            QSignalSpy finished(&before, &Companion::outgoingFinished);
            QCOMPARE(before.sendFiles(files + QStringList{dir.filePath(QStringLiteral("nada"))}), Companion::SendResult::held);
            QCOMPARE(queued.count(), 1);
            QCOMPARE(queued[0][0].value<SendJob>().files, 3);
            QCOMPARE(queued[0][0].value<SendJob>().bytes, 6000);
            QCOMPARE(finished.count(), 1); // what is not a file, at once
            QCOMPARE(pathsOf(before.queuedFiles()), files);
            QVERIFY(before.removeQueued(before.queuedFiles().at(1).id));
            QVERIFY(!before.removeQueued(12345));
            QCOMPARE(finished.count(), 2);
            QCOMPARE(finished[1][0].toString(), files[1]);
            QCOMPARE(finished[1][2].toString(), QStringLiteral("taken out of the queue"));
        }

        // Another start: what is left goes to the first phone that connects.
        Companion companion(options, out);
        QCOMPARE(pathsOf(companion.queuedFiles()), (QStringList{files[0], files[2]}));
        QSignalSpy progress(&companion, &Companion::jobProgress);
        QSignalSpy ended(&companion, &Companion::jobFinished);
        QSignalSpy finished(&companion, &Companion::outgoingFinished);
        const QPointer<portal::ScriptedConnection> phone = connectPhone(companion, QStringLiteral("192.168.1.20"));
        QCOMPARE(sentNames(phone->written()), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));
        for (const portal::test::Frame &frame : framesIn(phone->written()))
            if (frame.kind == Kind::header) {
                const auto header = PortalProtocol::Header::decode(frame.payload);
                phone->feed(PortalProtocol::frame(Kind::ack, PortalProtocol::Ack{header->id, header->name == QStringLiteral("a.jpg"), header->name}.encode()));
            }
        settle();
        QCOMPARE(finished.count(), 2);
        QCOMPARE(ended.count(), 1);
        const SendJob job = ended[0][0].value<SendJob>();
        QCOMPARE(job.files, 3);
        QCOMPARE(job.kept, 1);
        QCOMPARE(job.failed, 2);
        QCOMPARE(progress.constLast()[1].toLongLong(), 6000);
        QVERIFY(said.contains(QStringLiteral("Sent 1 of 3 files to the phone; 2 could not be sent")));
        QCOMPARE(portal::companion::jobDoneText(job), QStringLiteral("1 de 3 archivos enviados al teléfono; 2 no se pudieron enviar"));
        QVERIFY(companion.queuedFiles().isEmpty());

        // Emptied with two on their way: each ends as taken out, the job once, and the phone's
        // later answer changes nothing.
        const qsizetype mark = phone->written().size();
        QCOMPARE(companion.sendFiles({files[0], files[2]}), Companion::SendResult::queued);
        settle();
        const QList<portal::test::Frame> frames = framesIn(phone->written().mid(mark));
        QCOMPARE(sentNames(phone->written().mid(mark)).size(), 2);
        companion.clearQueue();
        QVERIFY(companion.queuedFiles().isEmpty());
        QCOMPARE(finished.count(), 4);
        QCOMPARE(finished[3][2].toString(), QStringLiteral("taken out of the queue"));
        QCOMPARE(ended.count(), 2);
        QCOMPARE(ended[1][0].value<SendJob>().failed, 2);
        for (const portal::test::Frame &frame : frames)
            if (frame.kind == Kind::header)
                phone->feed(PortalProtocol::frame(Kind::ack, PortalProtocol::Ack{PortalProtocol::Header::decode(frame.payload)->id, true, {}}.encode()));
        settle();
        QCOMPARE(finished.count(), 4);
        QCOMPARE(ended.count(), 2);
        QVERIFY(SendQueue(options.queueFile).files().isEmpty());
    }
};

PORTAL_TEST_MAIN(TestSendQueue)
#include "tst_send_queue.moc"
