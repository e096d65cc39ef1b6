// SPDX-License-Identifier: GPL-3.0-or-later
// A key of the phone's own, end to end inside the private network namespace: the client finds
// tarvok-companion through Avahi, pairs with the code once, and from then on connects with the
// key they agreed on; the code is then spent. Either end told to speak only the code link keeps
// the other on the code, and a companion that forgot the phone gets no code in its place.
#include "CompanionProcess.h"
#include "KeptPairing.h"
#include "LinkE2E.h"
#include "PairingExchange.h"
#include "PairedPhones.h"
#include "Required.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace portal::test;
using namespace Qt::StringLiterals;

namespace {

const QString pairAgain = u"El Mac no reconoce este teléfono: vuelve a emparejarlo con su código"_s;

QStringList companionArguments(const QString &code, const QString &inbox, QStringList extra = {})
{
    return QStringList{u"--code"_s, code, u"--name"_s, u"Estudio"_s, u"--inbox"_s, inbox} + extra;
}

// The code the companion showed last.
QString lastCode(const CompanionProcess &companion)
{
    const QStringList codes = companion.output().split(u'\n').filter(QRegularExpression(u"^Code: \\d{6}$"_s));
    return codes.isEmpty() ? QString() : codes.constLast().mid(6);
}

std::optional<portal::KeptPairing> keptPairing(const E2E &e2e)
{
    const auto stored = e2e.secrets.values.find(u"portalPairing"_s);
    if (stored == e2e.secrets.values.end())
        return std::nullopt;
    return portal::KeptPairing::decode(stored->second);
}

// A transfer from the phone, kept by the companion under its own name.
bool sendsThrough(PortalClient &client, const QString &inbox, const QString &name)
{
    const QByteArray data = patternBytes(300'000, 3);
    const auto result = startSend(client, data, name);
    if (!QTest::qWaitFor([&] { return result->finished; }, 30000) || result->text != name)
        return false;
    QFile saved(QDir(inbox).filePath(name));
    return saved.open(QIODevice::ReadOnly) && saved.readAll() == data;
}

} // namespace

class TestPairingKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PORTAL_REQUIRE_NETNS(); }
    void init()
    {
        // Each case starts with a companion that has paired with nobody.
        QFile::remove(portal::companion::PairedPhones::defaultPath());
    }
    void cleanup() { settle(); }

    // The first connection uses the code and agrees on a key inside it; the companion keeps the
    // key for this phone and spends the code. After a restart the phone comes back on its key,
    // the old code gets no new phone in, and the new code does.
    void pairsOnceThenUsesItsOwnKey()
    {
        QTemporaryDir inbox;
        const QStringList arguments = companionArguments(u"246810"_s, inbox.path());
        auto companion = std::make_unique<CompanionProcess>(arguments);
        QVERIFY2(companion->waitForLine(u"^Advertised as \"Estudio\""_s), qPrintable(companion->output()));
        QVERIFY(onlyServiceIs(u"Estudio"_s));

        E2E e2e(u"246810"_s);
        LogLines log;
        PortalClient &client = e2e.make();
        QVERIFY2(e2e.reach(LinkState::connected(u"Estudio"_s)), qPrintable(client.state().describe()));
        QVERIFY2(companion->waitForLine(u"^Paired with (.*) \\("_s), qPrintable(companion->output()));
        QTRY_VERIFY_WITH_TIMEOUT(keptPairing(e2e).has_value(), 15000);
        QVERIFY(client.hasOwnKey());
        const portal::KeptPairing pairing = *keptPairing(e2e);
        // The key is the secret: it never reaches the log.
        for (const QString &line : std::as_const(log.lines))
            QVERIFY2(!line.contains(QString::fromLatin1(pairing.key.toHex())) && !line.contains(QString::fromLatin1(pairing.key.toBase64())),
                     qPrintable(line));

        // The code has done its job.
        QTRY_VERIFY_WITH_TIMEOUT(lastCode(*companion) != u"246810"_s, 15000);
        const QString renewed = lastCode(*companion);
        const quint16 port = companion->port();
        PhoneClient stale(port, u"246810"_s);
        QTRY_VERIFY_WITH_TIMEOUT(stale.failure.isError(), 15000);
        QCOMPARE(stale.failure.reason, portal::LinkError::Reason::HandshakeRefused);
        PhoneClient next(port, renewed);
        QVERIFY2(next.waitReady(), qPrintable(companion->output()));
        next.connection->cancel();

        // The session the exchange happened on goes on carrying files.
        QVERIFY(sendsThrough(client, inbox.path(), u"antes.bin"_s));

        // Back after a restart: only the key, under the pairing's own identity.
        companion.reset();
        companion = std::make_unique<CompanionProcess>(arguments);
        QVERIFY(companion->waitForLine(u"^Advertised as \"Estudio\""_s));
        QVERIFY2(e2e.reach(LinkState::connected(u"Estudio"_s)), qPrintable(client.state().describe()));
        QVERIFY2(companion->waitForLine(u"^Phone connected: (.*), with its own key$"_s), qPrintable(companion->output()));
        QVERIFY(sendsThrough(client, inbox.path(), u"despues.bin"_s));
        QVERIFY(!companion->output().contains(u"Paired with"_s)); // no second exchange
    }

    // Contract-only peers both ways: a companion that does not announce pairing keys, and a phone
    // that never asks for one. Either way the link runs on the code, as before, and the code stays.
    void contractOnlyPeers_data()
    {
        QTest::addColumn<bool>("companionContractOnly");
        QTest::addColumn<bool>("phoneContractOnly");
        QTest::newRow("companion speaks only the code link") << true << false;
        QTest::newRow("phone speaks only the code link") << false << true;
    }

    void contractOnlyPeers()
    {
        QFETCH(bool, companionContractOnly);
        QFETCH(bool, phoneContractOnly);
        QTemporaryDir inbox;
        CompanionProcess companion(companionArguments(u"135790"_s, inbox.path(),
                                                      companionContractOnly ? QStringList{u"--contract-only"_s} : QStringList{}));
        QVERIFY(companion.waitForLine(u"^Advertised as \"Estudio\""_s));
        QVERIFY(onlyServiceIs(u"Estudio"_s));

        E2E e2e(u"135790"_s);
        LogLines log;
        PortalClient &client = e2e.make();
        if (phoneContractOnly)
            client.requestContractOnly();
        QVERIFY2(e2e.reach(LinkState::connected(u"Estudio"_s)), qPrintable(client.state().describe()));
        QVERIFY(sendsThrough(client, inbox.path(), u"nota.bin"_s));
        QVERIFY(companion.waitForLine(u"^Phone kept|^Saved nota.bin as nota.bin$"_s));
        QVERIFY(!client.hasOwnKey());
        QVERIFY(!keptPairing(e2e));
        QVERIFY(!log.lines.join(u'\n').contains(u"clave propia"_s));
        QVERIFY(!companion.output().contains(u"Paired with"_s));
        QVERIFY(!companion.output().contains(u"pairing frame"_s));
        QCOMPARE(lastCode(companion), u"135790"_s);
        QVERIFY(!QFile::exists(portal::companion::PairedPhones::defaultPath()));
    }

    // A companion that no longer knows the phone's key: the phone says to pair again and keeps
    // trying with that key. It never falls back to the code, though the code would still get in.
    void forgottenPhoneIsAskedToPairAgain()
    {
        QTemporaryDir inbox;
        const QStringList arguments = companionArguments(u"975310"_s, inbox.path());
        auto companion = std::make_unique<CompanionProcess>(arguments);
        QVERIFY(companion->waitForLine(u"^Advertised as \"Estudio\""_s));
        QVERIFY(onlyServiceIs(u"Estudio"_s));
        E2E e2e(u"975310"_s);
        PortalClient &client = e2e.make();
        QVERIFY(e2e.reach(LinkState::connected(u"Estudio"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(keptPairing(e2e).has_value(), 15000);
        // The phone keeps its key before it confirms it; the companion writes it down on the
        // confirmation, a moment later.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(portal::companion::PairedPhones::defaultPath()), 15000);

        companion.reset();
        QVERIFY(QFile::remove(portal::companion::PairedPhones::defaultPath()));
        // Started again on the same code, which would let any phone on that code in.
        companion = std::make_unique<CompanionProcess>(arguments);
        QVERIFY(companion->waitForLine(u"^Advertised as \"Estudio\""_s));
        QVERIFY2(e2e.reach(LinkState::failed(pairAgain)), qPrintable(client.state().describe()));
        // Several more rounds, each refused on the key.
        for (int round = 0; round < 3; ++round) {
            const qsizetype refused = companion->output().count(u"Refused"_s);
            e2e.clock.advance(PortalClient::retryDelay);
            QTRY_VERIFY_WITH_TIMEOUT(companion->output().count(u"Refused"_s) > refused, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(client.state(), LinkState::failed(pairAgain), 30000);
        }
        QVERIFY2(!companion->output().contains(u"Phone connected"_s), qPrintable(companion->output()));
        QVERIFY(keptPairing(e2e).has_value());

        // Typing the companion's code pairs again, with a new key.
        const portal::KeptPairing forgotten = *keptPairing(e2e);
        client.setCode(lastCode(*companion));
        QVERIFY2(e2e.reach(LinkState::connected(u"Estudio"_s)), qPrintable(client.state().describe()));
        QVERIFY2(companion->waitForLine(u"^Paired with"_s), qPrintable(companion->output()));
        QTRY_VERIFY_WITH_TIMEOUT(keptPairing(e2e) && keptPairing(e2e)->id != forgotten.id, 15000);
    }
};

PORTAL_TEST_MAIN(TestPairingKeys)
#include "tst_pairing_keys.moc"
