// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The paired application meets a host that answers in the computer's place, inside the private
// network namespace: the real tarvok-portal, paired with the real companion, then the companion
// gone and the impostor (tests/tools/impostor.cpp) on its port and under its name. It records
// each handshake the phone offers and tries every code against it. With the key the phone agreed
// on when it paired, it finds none, and the phone goes back to its computer by itself once that is
// back. A phone told to speak only the code link gives the code away the same way, which shows
// the impostor does what it says.
#include "AppProcess.h"
#include "CompanionProcess.h"
#include "PairedPhones.h"
#include "PortalLogFile.h"
#include "Required.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace portal::test;
using namespace Qt::StringLiterals;

namespace {

const QString code = u"580317"_s;
const QString name = u"Estudio"_s;
constexpr int patience = 30000; // ms; every wait ends as soon as its condition holds

QStringList companionArguments(const QString &inbox, quint16 port)
{
    return {u"--code"_s, code, u"--name"_s, name, u"--inbox"_s, inbox, u"--port"_s, QString::number(port)};
}

std::unique_ptr<CompanionProcess> impostorAt(quint16 port)
{
    return std::make_unique<CompanionProcess>(qEnvironmentVariable("PORTAL_IMPOSTOR"),
        QStringList{u"--listen"_s, u"0.0.0.0"_s, u"--port"_s, QString::number(port), u"--advertise"_s, name});
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, 0) ? probe.serverPort() : 0;
}

} // namespace

class TestImpostorE2E : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        QVERIFY(!qEnvironmentVariableIsEmpty("PORTAL_APP"));
        QVERIFY(!qEnvironmentVariableIsEmpty("PORTAL_IMPOSTOR"));
    }
    void init()
    {
        // Each case pairs from nothing: no code, key or remembered computer on either side.
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/tarvok-portal"_s).removeRecursively();
        QFile::remove(portal::companion::PairedPhones::defaultPath());
        QFile::remove(portalLogPath());
    }

    void strangerInTheComputersPlace_data()
    {
        QTest::addColumn<bool>("contractOnly");
        QTest::newRow("a phone with its own key") << false;
        QTest::newRow("a phone on the code only") << true;
    }

    void strangerInTheComputersPlace()
    {
        QFETCH(bool, contractOnly);
        QTemporaryDir inbox;
        const quint16 port = freePort();
        QVERIFY(port);
        auto companion = std::make_unique<CompanionProcess>(companionArguments(inbox.path(), port));
        QVERIFY2(companion->waitForLine(u"^Advertised as \"Estudio\""_s), qPrintable(companion->output()));
        QVERIFY(pairApp(code));
        AppProcess app(contractOnly ? QStringList{u"--contract-only"_s} : QStringList{});
        QVERIFY2(companion->waitForLine(u"^Phone connected"_s, nullptr, patience), qPrintable(app.output));
        if (!contractOnly) {
            QVERIFY2(companion->waitForLine(u"^Paired with"_s, nullptr, patience), qPrintable(companion->output() + app.output));
            QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(u"[Portal] emparejado con una clave propia"_s), patience);
        }

        // The computer goes away; a stranger takes its port and its name.
        companion.reset();
        auto impostor = impostorAt(port);
        QVERIFY2(impostor->waitForLine(u"^Advertised as \"Estudio\""_s), qPrintable(impostor->output()));
        QString identity;
        QVERIFY2(impostor->waitForLine(u"^Identity: (.*)$"_s, &identity, patience), qPrintable(impostor->output() + app.output));
        if (contractOnly) {
            QString found;
            QVERIFY2(impostor->waitForLine(u"^Code found: (\\d{6})$"_s, &found, patience), qPrintable(impostor->output()));
            QCOMPARE(found, code);
            qInfo("the impostor said:\n%s", qPrintable(impostor->output()));
            return;
        }
        QVERIFY(identity.startsWith(u"tarvok-pair:"_s));
        // Every handshake the phone offers it, each one retried with the same key.
        QVERIFY2(impostor->waitForLine(u"^No code found \\(1000000 codes tried\\)(.|\\n)*^No code found"_s, nullptr, patience),
                 qPrintable(impostor->output() + app.output));
        QVERIFY2(!impostor->output().contains(u"Code found"_s), qPrintable(impostor->output()));
        qInfo("the impostor said:\n%s", qPrintable(impostor->output()));
        QVERIFY(!impostor->output().contains(u"Identity: tarvok\n"_s));
        // To the phone it is a handshake refused, as from a computer that forgot it.
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(u"[Portal] conexión: failed(TLS handshake failed"_s), patience);

        // The real computer back where it was: the phone finds it by itself, on its own key.
        impostor.reset();
        companion = std::make_unique<CompanionProcess>(companionArguments(inbox.path(), port));
        QVERIFY2(companion->waitForLine(u"^Phone connected: (.*), with its own key$"_s, nullptr, patience),
                 qPrintable(companion->output() + app.output));
    }
};

PORTAL_GUI_TEST_MAIN(TestImpostorE2E)
#include "tst_impostor_e2e.moc"
