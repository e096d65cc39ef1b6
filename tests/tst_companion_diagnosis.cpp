// SPDX-License-Identifier: GPL-3.0-or-later
#include "CompanionProcess.h"
#include "Diagnosis.h"
#include "Required.h"
#include "ServiceDiscovery.h"
#include "TestMain.h"
#include "VirtualScheduler.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using portal::companion::Diagnosis;
using portal::companion::DiagnosisResult;
using portal::companion::DiagnosisTarget;
using Step = DiagnosisResult::Step;

// Lets the data table carry the optional step as its "expected" column; an empty value there means
// that no step should fail.
Q_DECLARE_METATYPE(std::optional<DiagnosisResult::Step>)

namespace {

const QString serviceType = QStringLiteral("_tarvok._tcp");

// The one paired phone, last seen at this address.
void keepPhoneSeenAt(const QString &address)
{
    // Both calls use the default path, so a phone kept by the previous row would still be there;
    // removing the file first leaves just the one added below.
    QFile::remove(portal::companion::PairedPhones::defaultPath());
    portal::companion::PairedPhones phones(portal::companion::PairedPhones::defaultPath());
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The order matters: the phone is proposed, then confirmed under the same id, and only then
    // marked as seen. An empty return counts as success for the last two.
    phones.propose({id, QStringLiteral("Teléfono de prueba"), QByteArray(32, 'k'), now, now});
    QVERIFY(phones.confirm(id).isEmpty());
    QVERIFY(phones.seen(id, now, address).isEmpty());
}

// Hands nft the whole command as one argument with no shell in between, so the braces and
// semicolons of a chain definition arrive untouched. Returns the exit code, or a negative number
// if nft could not be started or crashed.
int nft(const QString &command)
{
    return QProcess::execute(QStringLiteral("nft"), {command});
}

QString describe(const QList<DiagnosisResult> &results)
{
    return Diagnosis::report({}, results);
}

} // namespace

// The diagnosis against a real companion and mDNS daemon in the private namespace: each way a
// phone fails to find the computer is named at its own step, in the window's class and in the
// terminal command alike.
class TestCompanionDiagnosis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Only inside the private namespace the harness makes; never announce on a real network.
        PORTAL_REQUIRE_NETNS();
    }

    // Nothing announced under the name: the browse is given up when the scheduler says so, not
    // by a clock of its own.
    void waitsEndOnTheScheduler()
    {
        // Time moves here only through advance(), so the browse limit cannot run out while the
        // test waits in real time.
        portal::VirtualScheduler scheduler;
        DiagnosisTarget target{QStringLiteral("Nadie se llama así"), 1, {}};
        Diagnosis diagnosis(target, scheduler);
        QSignalSpy finished(&diagnosis, &Diagnosis::finished);
        diagnosis.run();
        // One passed result means the run has got as far as the browse, the step that must still
        // be pending after the real wait below.
        QTRY_COMPARE(diagnosis.results().size(), 1);
        QVERIFY(diagnosis.results().first().ok);
        // Well past real time for the daemon to answer a browse: still waiting on virtual time.
        QTest::qWait(300);
        QCOMPARE(diagnosis.results().size(), 1);
        // Advancing by exactly the limit must be enough to end the browse.
        scheduler.advance(Diagnosis::browseLimit);
        QTRY_COMPARE(finished.count(), 1);
        const auto failed = Diagnosis::firstFailure(diagnosis.results());
        QVERIFY(failed);
        QCOMPARE(failed->step, Step::service);
        QVERIFY2(failed->explanation.contains(target.name), qPrintable(failed->explanation));
    }

    void namesTheFirstFailingStep_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<std::optional<Step>>("expected");
        QTest::addColumn<QString>("mentions");

        QTest::newRow("all good") << "" << std::optional<Step>() << "Todo en orden";
        // The daemon gives the later publisher of a taken name a numbered one, so a companion
        // asking for "Mesa 4711 name taken" is announced as "Mesa 4711 name taken #2", and the
        // explanation has to quote that ending.
        QTest::newRow("service name taken first by another publisher") << "name taken" << std::optional(Step::service) << " #2»";
        QTest::newRow("port dropped by an nftables rule") << "port blocked" << std::optional(Step::firewall) << "sin respuesta";
        // This address lies in a range reserved for documentation, so it cannot match a network of
        // the test; the other rows use a loopback address.
        QTest::newRow("phone last seen on another network") << "other network" << std::optional(Step::network) << "192.0.2.50";
        // Last: stops the namespace's daemon for good.
        QTest::newRow("mDNS daemon stopped") << "daemon stopped" << std::optional(Step::daemon) << "avahi-daemon";
    }

    // Each row prepares the phone record, starts the companion, brings in its fault and then runs
    // the diagnosis twice: through the class and as a command. The name conflict has to exist
    // before the companion starts, while the firewall rule needs its port and so comes after.
    void namesTheFirstFailingStep()
    {
        QFETCH(QString, fault);
        QFETCH(std::optional<Step>, expected);
        QFETCH(QString, mentions);

        // The process id keeps parallel runs apart and the fault keeps rows apart: process 4711
        // gives "Mesa 4711 bien" for the row without a fault.
        const QString name = QStringLiteral("Mesa %1 %2").arg(QCoreApplication::applicationPid()).arg(fault.isEmpty() ? QStringLiteral("bien") : fault);
        keepPhoneSeenAt(fault == QStringLiteral("other network") ? QStringLiteral("192.0.2.50") : QStringLiteral("127.0.0.9"));

        // Declared outside the branch so that the name stays taken until the row ends.
        portal::ServicePublisher squatter;
        if (fault == QStringLiteral("name taken")) {
            QSignalSpy published(&squatter, &portal::ServicePublisher::published);
            squatter.publish(name, serviceType, 9);
            QVERIFY(published.wait(15000));
        }
        portal::test::CompanionProcess companion({QStringLiteral("--code"), QStringLiteral("040404"), QStringLiteral("--name"), name,
                                                  QStringLiteral("--inbox"), QDir::tempPath()});
        const quint16 port = companion.port();
        QVERIFY2(port != 0, qPrintable(companion.output()));
        // The diagnosis browses for the announcement, so it must be out first. The pattern accepts
        // any name because the conflict row is announced under a different one.
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")), qPrintable(companion.output()));

        bool ruleAdded = false;
        // Runs on every way out, including the early return of a failed check, so the rule cannot
        // leak into later rows. Deleting the table takes its chain and rule with it.
        const auto removeRule = qScopeGuard([&ruleAdded] {
            if (ruleAdded)
                nft(QStringLiteral("delete table inet portal_diagnosis"));
        });
        if (fault == QStringLiteral("port blocked")) {
            if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
                PORTAL_SKIP_UNLESS_REQUIRED("nft (nftables) is not installed");
            QCOMPARE(nft(QStringLiteral("add table inet portal_diagnosis")), 0);
            ruleAdded = true;
            // The chain accepts by default, so only the companion's port is affected. Dropped
            // packets get no reply at all, which is why this row expects "sin respuesta" and not a
            // refusal.
            QCOMPARE(nft(QStringLiteral("add chain inet portal_diagnosis input { type filter hook input priority 0 ; policy accept ; }")), 0);
            QCOMPARE(nft(QStringLiteral("add rule inet portal_diagnosis input tcp dport %1 drop").arg(port)), 0);
        }
        if (fault == QStringLiteral("daemon stopped")) {
            const qint64 daemon = qEnvironmentVariableIntValue("PORTAL_NETNS_AVAHI_PID");
            // An unset or malformed variable reads as 0, and kill() with pid 0 would signal the
            // test's own process group, so this check must come before it.
            QVERIFY(daemon > 0);
            QCOMPARE(::kill(pid_t(daemon), SIGTERM), 0);
            // Signal 0 delivers nothing and only asks whether the process exists; the diagnosis
            // must not start while the daemon is still shutting down.
            QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(daemon), 0) != 0, 10000);
        }

        const DiagnosisTarget target{name, port, portal::companion::PairedPhones::defaultPath()};
        Diagnosis diagnosis(target);
        QSignalSpy finished(&diagnosis, &Diagnosis::finished);
        diagnosis.run();
        QVERIFY(finished.wait(30000));
        const QList<DiagnosisResult> results = diagnosis.results();
        // Five results are expected in every row, so a failed step still leaves an entry for each
        // of the others.
        QCOMPARE(results.size(), 5);
        const auto failed = Diagnosis::firstFailure(results);
        // Comparing presence first is what makes dereferencing the expected step below valid.
        QVERIFY2(failed.has_value() == expected.has_value(), qPrintable(describe(results)));
        if (failed)
            QVERIFY2(failed->step == *expected, qPrintable(describe(results)));
        // Without a failure there is no explanation to search, so the summary has to hold the
        // expected words.
        const QString shown = failed ? failed->explanation : Diagnosis::summary(results);
        QVERIFY2(shown.contains(mentions), qPrintable(describe(results)));
        if (failed)
            QVERIFY2(!failed->advice.isEmpty(), qPrintable(describe(results)));

        // The terminal command says the same.
        QProcess command;
        command.start(portal::test::CompanionProcess::companionProgram(),
                      {QStringLiteral("diagnose"), QStringLiteral("--name"), name, QStringLiteral("--port"), QString::number(port)});
        QVERIFY(command.waitForFinished(30000));
        const QString printed = QString::fromUtf8(command.readAllStandardOutput());
        QCOMPARE(command.exitCode(), failed ? 1 : 0);
        // Only the end of the output is compared, so the command may print other text before the
        // summary.
        QVERIFY2(printed.endsWith(Diagnosis::summary(results) + u'\n'), qPrintable(printed));
    }
};

PORTAL_TEST_MAIN(TestCompanionDiagnosis)
#include "tst_companion_diagnosis.moc"
