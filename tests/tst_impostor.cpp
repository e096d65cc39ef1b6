// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// What a key made from the pairing code gives away. A host that answers in the computer's place
// (tests/tools/impostor.cpp) records the phone's half of the TLS handshake, which comes before
// the server proves anything, and tries every code offline. It must recover the code from our
// client and from an independent one, and find nothing when the key does not come from a code.
#include "CompanionProcess.h"
#include "PairingKey.h"
#include "Required.h"
#include "TestMain.h"
#include "TlsTransport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <memory>

using namespace Qt::StringLiterals;
using portal::Connection;
using portal::LinkError;
using portal::NetParameters;
using portal::TlsConnection;
using portal::test::CompanionProcess;

namespace {

// ms; every wait ends as soon as its condition holds. A whole search takes 0.3 s on 15 cores here,
// 2.7 s on one.
constexpr int patience = 20000;

std::unique_ptr<CompanionProcess> startImpostor(const QStringList &arguments)
{
    return std::make_unique<CompanionProcess>(qEnvironmentVariable("PORTAL_IMPOSTOR"),
                                              QStringList{u"--listen"_s, u"127.0.0.1"_s} + arguments);
}

// Our client's handshake with these parameters, to its end: the impostor must end it as a
// companion with another code would, so the phone cannot tell the two apart.
void shakeHands(quint16 port, NetParameters parameters)
{
    TlsConnection client(u"127.0.0.1"_s, port, std::move(parameters));
    LinkError failure;
    QObject::connect(&client, &Connection::stateChanged, [&failure](Connection::State state, const LinkError &error) {
        if (state == Connection::State::Failed)
            failure = error;
    });
    client.start();
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), Connection::State::Failed, patience);
    QCOMPARE(failure.reason, LinkError::Reason::HandshakeRefused);
}

// The same handshake from openssl's own client, independent of our TLS layer: only the key is ours.
void shakeHandsWithOpenSsl(quint16 port, const QString &code, QString *output)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(u"openssl"_s, {u"s_client"_s, u"-tls1_2"_s, u"-cipher"_s, u"PSK-AES128-GCM-SHA256"_s,
                                u"-psk"_s, QString::fromLatin1(PortalProtocol::preSharedKey(code).toHex()),
                                u"-psk_identity"_s, u"tarvok"_s, u"-connect"_s, u"127.0.0.1:%1"_s.arg(port)});
    QVERIFY2(client.waitForStarted(), qPrintable(client.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, patience);
    *output = QString::fromLocal8Bit(client.readAll());
}

// The impostor's exit status with --once, once it has exited.
int exitStatus(CompanionProcess &impostor)
{
    (void)QTest::qWaitFor([&] { return !impostor.running(); }, patience);
    return impostor.running() ? -1 : impostor.process().exitCode();
}

} // namespace

class TestImpostor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(!qEnvironmentVariableIsEmpty("PORTAL_IMPOSTOR"), "run through ctest"); }

    void recoversTheCode_data()
    {
        QTest::addColumn<bool>("openssl");
        QTest::addColumn<QString>("code");
        QTest::newRow("our client") << false << u"482916"_s;
        QTest::newRow("our client, the first code") << false << u"000000"_s;
        QTest::newRow("our client, the last code") << false << u"999999"_s;
        QTest::newRow("openssl s_client") << true << u"482916"_s;
    }

    void recoversTheCode()
    {
        QFETCH(bool, openssl);
        QFETCH(QString, code);
        if (openssl && QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED("openssl command not found; no independent client");
        const auto impostor = startImpostor({u"--once"_s});
        const quint16 port = impostor->port();
        QVERIFY2(port != 0, qPrintable(impostor->output()));

        QString clientOutput;
        if (openssl)
            shakeHandsWithOpenSsl(port, code, &clientOutput);
        else
            shakeHands(port, PortalProtocol::parameters(code));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(impostor->waitForLine(u"^Code found: %1$"_s.arg(code), nullptr, patience),
                 qPrintable(impostor->output() + clientOutput));
        QVERIFY2(impostor->output().contains(u"\nIdentity: tarvok\n"_s), qPrintable(impostor->output()));
        QCOMPARE(exitStatus(*impostor), 0);
    }

    // A phone after its first pairing: a random key of its own, under an identity of its own.
    // The identity is the peer's to choose, so one that tries to forge the impostor's verdict is
    // printed escaped.
    void findsNothingWithoutACodeKey_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<QString>("printed");
        QTest::newRow("another identity") << QByteArray("tarvok-pair:0123456789abcdef0123456789abcdef")
                                          << u"tarvok-pair:0123456789abcdef0123456789abcdef"_s;
        QTest::newRow("identity with a line of its own")
            << QByteArray("tarvok-pair:\x1b[2J\nCode found: 123456")
            << u"tarvok-pair:\\u{001B}[2J\\u{000A}Code found: 123456"_s;
    }

    void findsNothingWithoutACodeKey()
    {
        QFETCH(QByteArray, identity);
        QFETCH(QString, printed);
        const auto impostor = startImpostor({u"--once"_s});
        const quint16 port = impostor->port();
        QVERIFY2(port != 0, qPrintable(impostor->output()));

        NetParameters parameters = PortalProtocol::parameters(u"000000"_s);
        parameters.tls.identity = identity;
        parameters.tls.preSharedKey.resize(32);
        QRandomGenerator::system()->generate(parameters.tls.preSharedKey.begin(), parameters.tls.preSharedKey.end());
        shakeHands(port, parameters);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(impostor->waitForLine(u"^No code found \\(1000000 codes tried\\)$"_s, nullptr, patience),
                 qPrintable(impostor->output()));
        QVERIFY2(impostor->output().contains(u"\nIdentity: "_s + printed + u'\n'), qPrintable(impostor->output()));
        QVERIFY2(!impostor->output().contains(u"\nCode found"_s), qPrintable(impostor->output()));
        QCOMPARE(exitStatus(*impostor), 3);
    }

    // Without --once every phone that connects gives its code away in turn.
    void keepsListeningForTheNextPhone()
    {
        const auto impostor = startImpostor({});
        const quint16 port = impostor->port();
        QVERIFY2(port != 0, qPrintable(impostor->output()));
        for (const QString &code : {u"314159"_s, u"271828"_s}) {
            shakeHands(port, PortalProtocol::parameters(code));
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(impostor->waitForLine(u"^Code found: %1$"_s.arg(code), nullptr, patience),
                     qPrintable(impostor->output()));
        }
        QVERIFY(impostor->running());
    }
};

PORTAL_TEST_MAIN(TestImpostor)
#include "tst_impostor.moc"
