// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The client against tarvok-companion inside the private network namespace: found through
// Avahi, reached over TLS, sending and receiving, a wrong code, the companion going away and
// coming back, and its arrival style. Retries run on virtual time that the test moves on whenever
// the link has failed, as the real 3 s timer would.
#include "CompanionProcess.h"
#include "LinkE2E.h"
#include "Required.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace portal::test;

namespace {

// Compared whole with the state's text, so it must match the client's message letter for letter.
const QString mismatch = QStringLiteral("El código no coincide con el del Mac");
const QString lost = QStringLiteral("Se perdió la conexión con el Mac");

// The extra options go after the common ones: {"--no-ack"} gives --code, --name, --inbox with
// their values, then --no-ack.
QStringList companionArguments(const QString &code, const QString &name, const QString &inbox, QStringList extra = {})
{
    return QStringList{QStringLiteral("--code"), code, QStringLiteral("--name"), name, QStringLiteral("--inbox"), inbox}
           + extra;
}

} // namespace

// Every test starts its own companion with its own code, waits until it is advertised and the only
// service seen, and only then makes the client, so the client cannot find one left from an earlier
// test.
class TestLinkE2E : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this first, and a failure or skip here keeps the tests below from running.
    void initTestCase()
    {
        // Only inside the private namespace the harness makes; never announce on a real network.
        PORTAL_REQUIRE_NETNS();
    }
    // Runs after a test function has returned, when its client and companion have already been
    // destroyed.
    void cleanup() { settle(); }

    void discoveredAndSent()
    {
        QTemporaryDir inbox;
        // An empty foto.bin takes the name in the inbox beforehand, so the companion has to save
        // the incoming file under another one.
        QFile taken(QDir(inbox.path()).filePath(QStringLiteral("foto.bin")));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        CompanionProcess companion(companionArguments(QStringLiteral("246810"), QStringLiteral("Estudio"), inbox.path()));
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")), qPrintable(companion.output()));
        QVERIFY(onlyServiceIs(QStringLiteral("Estudio")));

        // Declared after the companion, so it is destroyed first and the client goes while its
        // peer still runs.
        E2E e2e(QStringLiteral("246810"));
        PortalClient &client = e2e.make();
        QCOMPARE(client.state(), LinkState::searching());
        QVERIFY2(e2e.reach(LinkState::connected(QStringLiteral("Estudio"))), qPrintable(client.state().describe()));

        const QByteArray data = patternBytes(1'000'000, 7);
        const auto result = startSend(client, data, QStringLiteral("foto.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(result->finished, 30000);
        QCOMPARE(result->text, QStringLiteral("foto 2.bin")); // the companion's name, not ours
        QFile saved(QDir(inbox.path()).filePath(QStringLiteral("foto 2.bin")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll() == data);
    }

    void wrongCodeCycles()
    {
        QTemporaryDir inbox;
        CompanionProcess companion(companionArguments(QStringLiteral("111111"), QStringLiteral("Taller"), inbox.path()));
        QVERIFY(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")));
        QVERIFY(onlyServiceIs(QStringLiteral("Taller")));

        E2E e2e(QStringLiteral("222222"));
        PortalClient &client = e2e.make();
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), LinkState::failed(mismatch), 30000);
        e2e.clock.advance(PortalClient::retryDelay);
        // Read without waiting: moving the clock by the retry delay must itself start the new
        // search.
        QCOMPARE(client.state(), LinkState::searching());
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), LinkState::failed(mismatch), 30000);
        // The whole history must match, so a connected state in between would fail the test. It
        // begins at the first failure; the client's initial searching is not in it.
        const QList<LinkState> cycle{LinkState::failed(mismatch), LinkState::searching(), LinkState::failed(mismatch)};
        QCOMPARE(e2e.states, cycle);
        QVERIFY(companion.output().contains(QStringLiteral("(wrong code?)")));
    }

    void companionQuitsAndComesBack()
    {
        QTemporaryDir inbox;
        const QStringList arguments = companionArguments(QStringLiteral("135790"), QStringLiteral("Estudio"), inbox.path());
        // Held by pointer so that the test can end the process midway and start another with the
        // same arguments.
        auto companion = std::make_unique<CompanionProcess>(arguments);
        QVERIFY(companion->waitForLine(QStringLiteral("^Advertised as \"(.*)\"")));
        QVERIFY(onlyServiceIs(QStringLiteral("Estudio")));
        E2E e2e(QStringLiteral("135790"));
        PortalClient &client = e2e.make();
        QVERIFY(e2e.reach(LinkState::connected(QStringLiteral("Estudio"))));

        companion.reset(); // quits
        // The wait is on real time while the virtual clock stands still, so no retry can replace
        // the failed state before it is seen.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), LinkState::failed(lost), 30000);
        e2e.clock.advance(PortalClient::retryDelay);
        QCOMPARE(client.state(), LinkState::searching());

        companion = std::make_unique<CompanionProcess>(arguments);
        QVERIFY(companion->waitForLine(QStringLiteral("^Advertised as \"(.*)\"")));
        QVERIFY2(e2e.reach(LinkState::connected(QStringLiteral("Estudio"))), qPrintable(client.state().describe()));
    }

    // With --no-ack the companion saves our file but never confirms it, which keeps the send
    // pending while a file comes the other way.
    void incomingTransferWhileASendWaits()
    {
        QTemporaryDir inbox;
        QTemporaryDir outbox;
        const QString note = QDir(outbox.path()).filePath(QStringLiteral("nota.txt"));
        QFile file(note);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hola desde el Mac\n");
        // Closing flushes the text to disk before the companion, another process, reads it.
        file.close();
        CompanionProcess companion(companionArguments(QStringLiteral("864202"), QStringLiteral("Despacho"), inbox.path(),
                                                      {QStringLiteral("--no-ack")}));
        QVERIFY(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")));
        QVERIFY(onlyServiceIs(QStringLiteral("Despacho")));
        E2E e2e(QStringLiteral("864202"));
        PortalClient &client = e2e.make();
        QVERIFY(e2e.reach(LinkState::connected(QStringLiteral("Despacho"))));

        const auto ours = startSend(client, patternBytes(300'000, 9), QStringLiteral("espera.bin"));
        // Once the file is saved, only the confirmation is outstanding.
        QVERIFY(companion.waitForLine(QStringLiteral("^Saved espera.bin as (.*)$")));
        companion.write("send " + QFile::encodeName(note) + "\n");
        QVERIFY2(companion.waitForLine(QStringLiteral("^Phone kept nota.txt as (.*)$"), nullptr, 30000),
                 qPrintable(companion.output()));
        // Waits for a value first, since the next line dereferences it.
        QTRY_VERIFY(client.inbox()->lastSaved().has_value());
        QCOMPARE(client.inbox()->lastSaved()->name, QStringLiteral("nota.txt"));
        QVERIFY(!ours->finished);

        // The clock has not moved since the send began, so this single step takes it past the base
        // timeout.
        e2e.clock.advance(PortalClient::sendTimeoutBase + 1.0);
        QTRY_VERIFY(ours->finished);
        // A send that ends without confirmation finishes with no saved name.
        QVERIFY(!ours->text);
    }

    void styleIsKeptAcrossClients()
    {
        QTemporaryDir inbox;
        CompanionProcess companion(companionArguments(QStringLiteral("975310"), QStringLiteral("Cocina"), inbox.path(),
                                                      {QStringLiteral("--style"), QStringLiteral("comet")}));
        QVERIFY(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")));
        QVERIFY(onlyServiceIs(QStringLiteral("Cocina")));
        E2E e2e(QStringLiteral("975310"));
        PortalClient &client = e2e.make();
        // The style before any companion has been heard; comet can arrive only after connecting,
        // hence the second wait below.
        QCOMPARE(client.arrivalStyle(), QStringLiteral("iris"));
        QVERIFY(e2e.reach(LinkState::connected(QStringLiteral("Cocina"))));
        QTRY_COMPARE_WITH_TIMEOUT(client.arrivalStyle(), QStringLiteral("comet"), 30000);

        e2e.client.reset();
        settle();
        // Without a code there is no link, so comet can only come from what the first client
        // stored.
        e2e.secrets.values.clear(); // the new client does not even connect
        PortalClient &again = e2e.make();
        QCOMPARE(again.arrivalStyle(), QStringLiteral("comet"));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it.
PORTAL_TEST_MAIN(TestLinkE2E)
#include "tst_link_e2e.moc"
