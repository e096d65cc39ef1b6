// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The secure store where no Secret Service answers (no session bus, as on a headless machine):
// the private file it falls back to, and the client saving and reading its code through it.
#include "LinkFakes.h"
#include "PatientStore.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

using namespace portal::test;
using portal::KeychainStore;
using portal::SecretFiles;

namespace {

// A store whose every call waits until the test answers it, as a keyring that asks its user.
class AskingStore final : public portal::SecureStore {
public:
    // Suspends the call and leaves its handle with the store, to be resumed by answerAll().
    struct Gate {
        std::vector<std::coroutine_handle<>> *pending;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { pending->push_back(handle); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> pending;
    std::map<QString, QString> values;

    void answerAll()
    {
        for (std::coroutine_handle<> handle : std::exchange(pending, {}))
            handle.resume();
    }
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_await Gate{&pending};
        const auto found = values.find(key);
        co_return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    QCoro::Task<bool> write(QString key, QString value) override
    {
        co_await Gate{&pending};
        values[key] = value;
        co_return true;
    }
};

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type and keeps the permission bits. A missing file gives 0, which cannot pass for 0600.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

} // namespace

class TestSecureStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A bus address that leads nowhere: the keychain cannot answer, and nothing here can
        // reach (or start services on) the machine's own session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus"))));
    }

    void fileIsOwnerOnly_data()
    {
        // An ordinary file created with mode 0666 would end up 0666 under the first mask and 0644
        // under the second, so 0600 in both rows has to come from the store itself.
        QTest::addColumn<int>("umask");
        QTest::newRow("permissive umask") << 0;
        QTest::newRow("usual umask") << 022;
    }
    void fileIsOwnerOnly()
    {
        QFETCH(int, umask);
        QTemporaryDir dir;
        // Neither folder of this path exists yet, so write() has to create them.
        SecretFiles files(dir.filePath(QStringLiteral("config/tarvok-portal")));
        // The umask belongs to the whole process. It is put back before the first QVERIFY, because
        // a failed check returns from the function at once and would leave it changed for later
        // tests.
        const mode_t previous = ::umask(mode_t(umask));
        const bool written = files.write(QStringLiteral("portalCode"), QStringLiteral("123456"));
        ::umask(previous);
        QVERIFY(written);
        QCOMPARE(modeOf(files.pathFor(QStringLiteral("portalCode"))), mode_t(0600));
        QCOMPARE(files.read(QStringLiteral("portalCode")), QStringLiteral("123456"));
    }

    void rewriteReplacesTheValueAndLeavesNothingBehind()
    {
        QTemporaryDir dir;
        SecretFiles files(dir.path());
        QVERIFY(files.write(QStringLiteral("portalCode"), QStringLiteral("123456")));
        QVERIFY(files.write(QStringLiteral("portalCode"), QStringLiteral("654321")));
        QCOMPARE(files.read(QStringLiteral("portalCode")), QStringLiteral("654321"));
        QCOMPARE(modeOf(files.pathFor(QStringLiteral("portalCode"))), mode_t(0600));
        // Hidden files are listed too, so a temporary file left by either write would show up
        // beside the real one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("portalCode.secret")});
        QVERIFY(files.remove(QStringLiteral("portalCode")));
        // After removal read() gives an empty optional, not an empty string.
        QVERIFY(!files.read(QStringLiteral("portalCode")));
    }

    void widenedFileIsNarrowedWhenRead()
    {
        QTemporaryDir dir;
        SecretFiles files(dir.path());
        QVERIFY(files.write(QStringLiteral("portalCode"), QStringLiteral("123456")));
        const QByteArray path = QFile::encodeName(files.pathFor(QStringLiteral("portalCode")));
        // Widens the file behind the store's back. The read below still returns the value, and the
        // mode is checked after it because reading is what narrows the file again.
        QCOMPARE(::chmod(path.constData(), 0644), 0);
        QCOMPARE(files.read(QStringLiteral("portalCode")), QStringLiteral("123456"));
        QCOMPARE(modeOf(files.pathFor(QStringLiteral("portalCode"))), mode_t(0600));
    }

    void symbolicLinkIsNotFollowed()
    {
        QTemporaryDir dir;
        SecretFiles files(dir.path());
        // The target holds six digits like a real code, so a read that followed the link would
        // return a value and fail the test. It is closed first so that the digits are on file
        // before the link is made.
        QFile elsewhere(dir.filePath(QStringLiteral("elsewhere")));
        QVERIFY(elsewhere.open(QIODevice::WriteOnly));
        elsewhere.write("999999");
        elsewhere.close();
        QVERIFY(QFile::link(elsewhere.fileName(), files.pathFor(QStringLiteral("portalCode"))));
        QVERIFY(!files.read(QStringLiteral("portalCode")));
    }

    void fallsBackWhenNoServiceAnswers()
    {
        QTemporaryDir dir;
        KeychainStore store(QStringLiteral("Tarvok Portal test"), dir.path());
        QStringList notices;
        // Collects each notice. Two writes and two reads follow on this one store, and they must
        // give a single notice between them, without the value being stored.
        store.setFallbackNotice([&](const QString &reason) { notices.append(reason); });
        QVERIFY(QCoro::waitFor(store.write(QStringLiteral("portalCode"), QStringLiteral("123456"))));
        const QString path = store.fallbackPath(QStringLiteral("portalCode"));
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("portalCode"))), QStringLiteral("123456"));
        QVERIFY(QCoro::waitFor(store.write(QStringLiteral("portalCode"), QStringLiteral("654321"))));
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("portalCode"))), QStringLiteral("654321"));
        QCOMPARE(notices.size(), 1);
        QVERIFY(!notices.constFirst().contains(QStringLiteral("123456")));
    }

    // A keyring that waits for its user: the wait is said once, and past the limit the value goes
    // to (and comes from) the file; one that answers in time is the keyring's own answer.
    void patienceHasALimit()
    {
        portal::VirtualScheduler clock;
        AskingStore keyring;
        const QString folder = m_dir.filePath(QStringLiteral("patient"));
        int said = 0;
        portal::PatientStore store(keyring, SecretFiles(folder), clock, {2.0, 60.0, [&said] { ++said; }});

        std::optional<bool> written;
        [](portal::PatientStore &s, std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await s.write(QStringLiteral("portalCode"), QStringLiteral("482916"));
        }(store, written);
        clock.advance(1.9);
        QCOMPARE(said, 0);
        clock.advance(0.2);
        QCOMPARE(said, 1);
        clock.advance(57.8);
        QVERIFY(!written);
        clock.advance(0.2);
        QCOMPARE(written, std::optional(true));
        QVERIFY(store.gaveUp());
        QCOMPARE(SecretFiles(folder).read(QStringLiteral("portalCode")), QStringLiteral("482916"));
        keyring.answerAll(); // the keyring's late answer changes nothing here
        QCOMPARE(written, std::optional(true));
        // Having kept us waiting once, the keyring is not asked again.
        std::optional<std::optional<QString>> again;
        [](portal::PatientStore &s, std::optional<std::optional<QString>> &out) -> QCoro::Task<> {
            out = co_await s.read(QStringLiteral("portalCode"));
        }(store, again);
        QCOMPARE(again, std::optional(std::optional(QStringLiteral("482916"))));
        QVERIFY(keyring.pending.empty());

        // A keyring that answers each call, but late: the calls share one budget.
        portal::PatientStore patient(keyring, SecretFiles(folder), clock, {2.0, 60.0, [&said] { ++said; }});
        keyring.values[QStringLiteral("portalCode")] = QStringLiteral("111111");
        std::optional<bool> late;
        [](portal::PatientStore &s, std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await s.write(QStringLiteral("portalPairing"), QString());
        }(patient, late);
        clock.advance(1.0);
        keyring.answerAll();
        QCOMPARE(late, std::optional(true));
        std::optional<std::optional<QString>> read;
        [](portal::PatientStore &s, std::optional<std::optional<QString>> &out) -> QCoro::Task<> {
            out = co_await s.read(QStringLiteral("portalCode"));
        }(patient, read);
        clock.advance(1.0);
        keyring.answerAll();
        QCOMPARE(read, std::optional(std::optional(QStringLiteral("111111"))));
        QVERIFY(!patient.gaveUp());
        QCOMPARE(said, 1); // answered before it had anything to say
        std::optional<bool> last;
        [](portal::PatientStore &s, std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await s.write(QStringLiteral("portalCode"), QStringLiteral("222222"));
        }(patient, last);
        clock.advance(57.9); // 60 s after the first of this store's calls
        QVERIFY(!last);
        clock.advance(0.2);
        QCOMPARE(last, std::optional(true));
        QCOMPARE(SecretFiles(folder).read(QStringLiteral("portalCode")), QStringLiteral("222222"));
        keyring.answerAll(); // the late answer, so no call is left waiting when the test ends
    }

    void clientKeepsItsCodeInTheFileAndLogsItOnce()
    {
        LinkRig rig;
        // Set before make(), so that the client is built with the system's store in place of the
        // rig's own.
        rig.store = portal::LinkSeams::system().secrets;
        LogLines log;
        PortalClient &client = rig.make();
        client.setCode(QStringLiteral("123456"));
        const QString path = SecretFiles().pathFor(QStringLiteral("portalCode"));
        // Polled, because the code may reach the file only after setCode() has returned. The file
        // is read through a separate SecretFiles, so this sees what was really written and not
        // what the client remembers.
        QTRY_COMPARE(SecretFiles().read(QStringLiteral("portalCode")), QStringLiteral("123456"));
        QCOMPARE(modeOf(path), mode_t(0600));
        client.setCode(QStringLiteral("654321"));
        QTRY_COMPARE(SecretFiles().read(QStringLiteral("portalCode")), QStringLiteral("654321"));

        // The first client has to be gone before the second is made: the new one is given no code,
        // so the 654321 it shows can only have come from the store.
        rig.client.reset();
        PortalClient &again = rig.make();
        QTRY_COMPARE(again.code().value_or(QString()), QStringLiteral("654321"));
        QCOMPARE(again.state(), LinkState::searching());
        // Lets pending work finish, so that late log lines are counted below.
        settle();

        const QString notice = QStringLiteral("[Portal] sin llavero del sistema, el código se guarda en un archivo privado: ");
        QStringList fallbackLines;
        // Neither code may appear in any line, not only in the notice.
        for (const QString &line : std::as_const(log.lines)) {
            QVERIFY2(!line.contains(QStringLiteral("123456")) && !line.contains(QStringLiteral("654321")), qPrintable(line));
            if (line.startsWith(notice))
                fallbackLines.append(line);
        }
        // One notice for two writes and a second client, since both clients used the same store.
        QCOMPARE(fallbackLines.size(), 1);
        QVERIFY(fallbackLines.constFirst().contains(path));
    }

private:
    QTemporaryDir m_dir;
};

PORTAL_TEST_MAIN(TestSecureStore)
#include "tst_securestore.moc"
