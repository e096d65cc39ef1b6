// SPDX-License-Identifier: GPL-3.0-or-later
// The client's link state machine over fakes: stored code, setCode, discovery results, browser
// and connection failures, reader closes, the 3 s retry in virtual time, routing of what the Mac
// sends, the arrival style and the log lines.
#include "ScriptedConnection.h"
#include "LinkFakes.h"
#include "PairingKey.h"
#include "TarvokPortalApp.h"
#include "TestMain.h"
#include "TlsTransport.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTranslator>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/stat.h>
#include <unistd.h>

// A static QML plugin is linked in only when something refers to it. The import in
// qmlSeesTheClient() depends on this.
Q_IMPORT_QML_PLUGIN(TarvokPortal_LinkPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_InboxPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_VisualsPlugin)

using namespace portal::test;
using PortalProtocol::Kind;
using Case = LinkState::Case;
using portal::LinkError;
using Reason = portal::LinkError::Reason;

namespace {

// The secure store and the settings file use the same key, so a test can plant a code in either
// one and see which copy is left.
const QString codeKey = QStringLiteral("portalCode");
// Fixed sentences of the client, compared whole with the text of a failed state.
const QString mismatch = QStringLiteral("El código no coincide con el del Mac");
const QString lost = QStringLiteral("Se perdió la conexión con el Mac");
const QString noDiscovery = QStringLiteral("La búsqueda en la red no está disponible");
// Its detail turns up in the log line of the browser, while the state shows noDiscovery in its
// place.
const LinkError daemonGone{Reason::DiscoveryUnavailable, QStringLiteral("Daemon went away")};

// Reads through a QSettings of its own, so it sees what is in the file and not what the client
// believes; a key that is absent reads as an empty string.
QString settingsValue(const LinkRig &rig, const QString &key)
{
    const QSettings settings(rig.settingsFile, QSettings::IniFormat);
    return settings.value(key).toString();
}

// The value is written out when the local QSettings is destroyed, so the file is up to date by the
// time this returns.
void setSettingsValue(const LinkRig &rig, const QString &key, const QString &value)
{
    QSettings settings(rig.settingsFile, QSettings::IniFormat);
    settings.setValue(key, value);
}

// The first two break a connection that is not up yet; the other three need a Ready connection,
// with a stream to break.
enum class Failure { connectionFails, connectionWaits, macClosesStream, streamFails, unreadableFrame };

// The three errors a scripted connection fails with: refusedKey shows as the mismatch text, the
// other two as their own detail.
const LinkError refusedKey{Reason::HandshakeRefused, QStringLiteral("TLS handshake failed: decrypt error")};
const LinkError noRoute{Reason::HostUnreachable, QStringLiteral("No route to host")};
const LinkError refusedPort{Reason::ConnectionRefused, QStringLiteral("Connection refused")};

// A companion reached before, as the settings keep it.
const portal::KnownMac salon{QStringLiteral("Salón"), {QHostAddress(QStringLiteral("192.0.2.50"))}, 4000};

// Keeps the order of the log and drops the lines without the prefix. With "[Portal] probar
// servicio: " as prefix, "[Portal] probar servicio: Estudio" gives "Estudio".
QStringList linesAfter(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            found.append(line.mid(prefix.size()));
    return found;
}

// The race over one service's addresses, as a test scripts it.
enum class Race { refusedKeyEndsIt, everyAddressFails, nothingAnswers, noAddress };
// How one attempt at a browse result ends.
enum class Outcome { refused, unreachable, ready };

} // namespace

// The tests drive a PortalClient through a LinkRig: plant a code or settings, make the client,
// then script the browser, the connections and the clock by hand. Whatever the client is to find
// stored must be planted before make(). The rig's time moves only with clock.advance(), so waits
// of seconds are exact and cost nothing.
class TestLinkClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Events still queued, such as late log lines, are delivered here and not in the middle of the
    // next test or row.
    void cleanup() { settle(); }

    // Covers both places a code can be found in. The settings keep their copy in one row alone,
    // where the store refuses the write: removing it there would lose the only copy.
    void creation_data()
    {
        QTest::addColumn<QString>("inStore");
        QTest::addColumn<QString>("inSettings");
        QTest::addColumn<Case>("state");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("storeRefuses");
        QTest::addColumn<bool>("settingsKeep"); // the settings file still holds a code afterwards
        QTest::newRow("nothing stored") << QString() << QString() << Case::needsCode << QString() << false << false;
        QTest::newRow("code in the secure store") << "123456" << QString() << Case::searching << "123456" << false << false;
        QTest::newRow("code only in the settings: moved to the store")
            << QString() << "654321" << Case::searching << "654321" << false << false;
        QTest::newRow("code only in the settings, store refuses: kept there")
            << QString() << "654321" << Case::searching << "654321" << true << true;
        QTest::newRow("secure store before settings; stale copy removed")
            << "123456" << "654321" << Case::searching << "123456" << false << false;
    }
    // The state and the code are checked straight after make(), before the event loop runs; what
    // became of the copies in the store and the settings is checked after settle().
    void creation()
    {
        QFETCH(QString, inStore);
        QFETCH(QString, inSettings);
        QFETCH(Case, state);
        QFETCH(QString, code);
        QFETCH(bool, storeRefuses);
        QFETCH(bool, settingsKeep);
        LinkRig rig;
        if (!inStore.isEmpty())
            rig.secrets.values[codeKey] = inStore;
        if (!inSettings.isEmpty())
            setSettingsValue(rig, codeKey, inSettings);
        rig.secrets.refuseWrites = storeRefuses;
        LogLines log;
        PortalClient &client = rig.make();
        QCOMPARE(client.state().kind(), state);
        QCOMPARE(client.code().value_or(QString()), code);
        // With no code the value must be null and not an empty string, since QML tells a paired
        // client by comparing client.code with null.
        QCOMPARE(client.codeValue().isNull(), code.isEmpty());
        QCOMPARE(client.arrivalStyle(), QStringLiteral("iris"));
        settle();
        QCOMPARE(QSettings(rig.settingsFile, QSettings::IniFormat).contains(codeKey), settingsKeep);
        if (!code.isEmpty() && !storeRefuses)
            QCOMPARE(rig.secrets.values[codeKey], code);
        // Without a code there is no key to connect with, so no browser is made and not even the
        // search line is logged.
        if (code.isEmpty()) {
            QCOMPARE(rig.browsers.size(), 0);
            QVERIFY(log.lines.isEmpty());
        } else {
            QCOMPARE(rig.browserTypes, QStringList{QStringLiteral("_tarvok._tcp")});
            QVERIFY(rig.browser()->started);
            QCOMPARE(log.lines, QStringList{QStringLiteral("[Portal] buscar, código guardado: true")});
        }
    }

    // A keyring that answers late: with the settings saying a code is stored, the pill says
    // "searching" from the start (no "Emparejar", no pairing sheet on a tap) until the store answers.
    void startsSearchingWhenACodeIsKnownStored_data()
    {
        QTest::addColumn<bool>("flagged");
        QTest::addColumn<QString>("inStore");
        QTest::addColumn<Case>("before");
        QTest::addColumn<Case>("after");
        QTest::newRow("flagged, and the store has it") << true << "123456" << Case::searching << Case::searching;
        QTest::newRow("flagged, but the store has none") << true << QString() << Case::searching << Case::needsCode;
        QTest::newRow("older settings without the flag") << false << "123456" << Case::needsCode << Case::searching;
    }
    // The store answers only when told to, which opens a gap between make() and the first answer.
    // In that gap the codeStored flag alone decides the state, and no browser starts because the
    // code itself is not known yet.
    void startsSearchingWhenACodeIsKnownStored()
    {
        QFETCH(bool, flagged);
        QFETCH(QString, inStore);
        QFETCH(Case, before);
        QFETCH(Case, after);
        LinkRig rig;
        portal::test::LateSecureStore late;
        // Takes the place of the rig's own store, so it has to be set before make().
        rig.store = &late;
        if (!inStore.isEmpty())
            late.memory.values[codeKey] = inStore;
        if (flagged)
            QSettings(rig.settingsFile, QSettings::IniFormat).setValue(QStringLiteral("codeStored"), true);
        PortalClient &client = rig.make();
        settle();
        QCOMPARE(client.state().kind(), before);
        QCOMPARE(rig.browsers.size(), 0);
        // An answer may lead to another request, so the loop goes on until nothing is waiting.
        while (late.waiting()) {
            late.answer();
            settle();
        }
        QCOMPARE(client.state().kind(), after);
        QCOMPARE(rig.browsers.size(), inStore.isEmpty() ? 0 : 1);
        // The flag ends up saying what the store really held: it is cleared in the row where it
        // was set but the store had no code, and set in the row that began without it.
        QCOMPARE(QSettings(rig.settingsFile, QSettings::IniFormat).value(QStringLiteral("codeStored")).toBool(),
                 !inStore.isEmpty());

        // A code typed and stored sets the flag; the settings never hold the code itself.
        client.setCode(QStringLiteral("654321"));
        while (late.waiting()) {
            late.answer();
            settle();
        }
        QCOMPARE(late.memory.values[codeKey], QStringLiteral("654321"));
        QCOMPARE(QSettings(rig.settingsFile, QSettings::IniFormat).value(QStringLiteral("codeStored")).toBool(), true);
        // Read as raw bytes and not through QSettings, so a code written under any key at all
        // would be found.
        QFile file(rig.settingsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(!written.contains("654321") && !written.contains("123456"));
    }

    // A code counts when exactly six digits are left once everything else has been dropped; with
    // fewer or more, the whole input is ignored.
    void setCode_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("code"); // empty: ignored
        QTest::newRow("six digits") << "123456" << "123456";
        QTest::newRow("digits spaced in pairs") << "12 34 56" << "123456";
        QTest::newRow("five digits") << "12345" << QString();
        QTest::newRow("seven digits") << "1234567" << QString();
        QTest::newRow("letters and signs dropped") << QStringLiteral("código: 12-34-56.") << "123456";
        // Digits of another script come out as the ASCII ones, so both ways of typing give the
        // same stored code and the same key.
        QTest::newRow("digits of another script") << QStringLiteral("١٢٣٤٥٦") << "123456";
        // The fraction sign is not a decimal digit, so 1, 2, 4, 5 and 6 are left: five digits, and
        // the input is ignored.
        QTest::newRow("a fraction among the digits") << QStringLiteral("12½456") << QString();
    }
    // Ignored input must leave no trace: no change of state, no signal, no browser and nothing in
    // the store. An accepted code is announced once, stored in its cleaned form and searched with.
    void setCode()
    {
        QFETCH(QString, typed);
        QFETCH(QString, code);
        LinkRig rig;
        PortalClient &client = rig.make();
        QSignalSpy codeChanges(&client, &PortalClient::codeChanged);
        client.setCode(typed);
        settle();
        if (code.isEmpty()) {
            QCOMPARE(client.state(), LinkState::needsCode());
            QVERIFY(!client.code());
            QCOMPARE(codeChanges.size(), 0);
            QCOMPARE(rig.browsers.size(), 0);
            QVERIFY(rig.secrets.values.empty());
            return;
        }
        QCOMPARE(client.code().value_or(QString()), code);
        QCOMPARE(codeChanges.size(), 1);
        QCOMPARE(client.state(), LinkState::searching());
        QCOMPARE(rig.secrets.values[codeKey], code);
        QCOMPARE(rig.browsers.size(), 1);
        // A key can be seen only once a connection is made, so a result is announced to check that
        // it comes from the cleaned code and not from the text typed.
        rig.browser()->announce({mac(QStringLiteral("Estudio"))});
        QCOMPARE(rig.keys.constLast(), PortalProtocol::preSharedKey(code));
    }

    // setCode() follows make() with no settle() between them, so moving 654321 out of the settings
    // may still be under way when 111111 is typed. The newer code has to win in the store, and the
    // old copy still has to leave the settings.
    void settingsCopyMovesToTheStore()
    {
        LinkRig rig;
        setSettingsValue(rig, codeKey, QStringLiteral("654321"));
        PortalClient &client = rig.make();
        QCOMPARE(client.code().value_or(QString()), QStringLiteral("654321"));
        client.setCode(QStringLiteral("111111"));
        settle();
        QCOMPARE(rig.secrets.values[codeKey], QStringLiteral("111111"));
        const QSettings settings(rig.settingsFile, QSettings::IniFormat);
        QVERIFY(!settings.contains(codeKey));
    }

    void setCodeWhileConnected_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("a new code") << "654321";
        QTest::newRow("the same code again") << "123456";
    }
    // Typing a code starts the link over even when it is the code already in use: the connection
    // is cancelled and a second browser started in both rows. Only codeChanged depends on whether
    // the code differs.
    void setCodeWhileConnected()
    {
        QFETCH(QString, typed);
        LinkRig rig;
        PortalClient &client = rig.connected();
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Estudio")));
        // A send left waiting for its ack, to show that it is ended without a result when its link
        // is dropped and not left hanging.
        const auto waiting = startSend(client, "abc");
        // A QPointer turns null if the connection is deleted, where a plain pointer would dangle.
        QPointer<portal::ScriptedConnection> first = rig.connection();
        QSignalSpy codeChanges(&client, &PortalClient::codeChanged);

        client.setCode(typed);
        QCOMPARE(client.state(), LinkState::searching());
        QCOMPARE(codeChanges.size(), typed == QStringLiteral("123456") ? 0 : 1);
        // constFirst() is the browser of the old search, browser() the newest one.
        QVERIFY(rig.browsers.constFirst()->cancelled);
        QCOMPARE(rig.browsers.size(), 2);
        QVERIFY(rig.browser()->started);
        QCOMPARE(first->state(), portal::Connection::State::Cancelled);
        settle();
        QVERIFY(waiting->finished);
        QVERIFY(!waiting->text);

        // The new search has to work to the end: the same companion is reached again, with the key
        // of the code just typed.
        rig.connectTo();
        QCOMPARE(rig.keys.constLast(), PortalProtocol::preSharedKey(typed));
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Estudio")));
    }

    // With nothing remembered the first result is taken. One without a name is still connected to,
    // and is shown as "Mac".
    void results_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("shown"); // empty: no connection
        QTest::newRow("one Mac named Estudio") << QStringList{QStringLiteral("Estudio")} << "Estudio";
        QTest::newRow("two Macs") << QStringList{QStringLiteral("Estudio"), QStringLiteral("Salón")} << "Estudio";
        QTest::newRow("no service name learned") << QStringList{QString()} << "Mac";
        QTest::newRow("no Mac") << QStringList{} << QString();
    }
    // An empty list is no failure: the client goes on searching and makes no connection.
    void results()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, shown);
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        PortalClient &client = rig.make();
        QList<portal::ServiceEndpoint> found;
        for (const QString &name : std::as_const(names))
            found.append(mac(name));
        rig.browser()->announce(found);
        if (shown.isEmpty()) {
            QCOMPARE(rig.connections.size(), 0);
            QCOMPARE(client.state(), LinkState::searching());
            return;
        }
        QCOMPARE(rig.endpoints.size(), 1);
        // The connection goes to the endpoint as the browser gave it, not to one rebuilt from the
        // name.
        QCOMPARE(rig.endpoints.constFirst(), found.constFirst());
        QCOMPARE(rig.keys.constFirst(), PortalProtocol::preSharedKey(QStringLiteral("123456")));
        QCOMPARE(client.state(), LinkState::searching()); // until the connection is ready

        // Later results never replace a connection, neither while it comes up nor once it is up.
        rig.browser()->announce({mac(QStringLiteral("Otro"))});
        rig.connection()->setState(portal::Connection::State::Ready);
        rig.browser()->announce({mac(QStringLiteral("Otro")), mac(QStringLiteral("Más"))});
        QCOMPARE(rig.connections.size(), 1);
        QCOMPARE(client.state(), LinkState::connected(shown));
    }

    void browserFailure_data()
    {
        QTest::addColumn<bool>("whileConnected");
        QTest::newRow("while connected") << true;
        QTest::newRow("while searching") << false;
    }
    // Losing the browser matters only while there is no link. With one, the state and the
    // connection stay as they are; without one, the state fails and a new browser follows 3 s
    // later.
    void browserFailure()
    {
        QFETCH(bool, whileConnected);
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        PortalClient &client = rig.make();
        if (whileConnected)
            rig.connectTo();
        rig.browser()->fail(daemonGone);
        // While connected, the failed browser is cancelled at once; while searching, it is left
        // until the retry puts another in its place, as the last checks show.
        QVERIFY(rig.browsers.constFirst()->cancelled == whileConnected);
        if (whileConnected) {
            QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Estudio")));
            // Ten seconds are well past the 3 s retry, so a retry would have shown as a second
            // browser by now.
            rig.clock.advance(10);
            QCOMPARE(rig.browsers.size(), 1);
            QCOMPARE(rig.connection()->state(), portal::Connection::State::Ready);
            return;
        }
        QCOMPARE(client.state(), LinkState::failed(noDiscovery));
        // 2.9 s and then 0.1 s pin the retry to 3 s: not before, and not noticeably after.
        rig.clock.advance(2.9);
        QCOMPARE(rig.browsers.size(), 1);
        rig.clock.advance(0.1);
        QCOMPARE(rig.browsers.size(), 2);
        QVERIFY(rig.browsers.constFirst()->cancelled);
        QCOMPARE(client.state(), LinkState::searching());
    }

    // Before the link is up, the reason picks the text: a refused handshake gives the mismatch
    // sentence, others their detail. Once the stream has broken the text is that of a lost link,
    // even when the error has a detail such as "Connection reset by peer".
    void linkFailure_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<LinkError>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("TLS handshake fails")
            << Failure::connectionFails << LinkError{Reason::HandshakeRefused, QStringLiteral("TLS handshake failed: decrypt error")} << mismatch;
        // The reason decides, never words in the description.
        QTest::newRow("a description naming TLS is not a wrong code")
            << Failure::connectionFails << LinkError{Reason::Other, QStringLiteral("TLS record overflow")} << "TLS record overflow";
        QTest::newRow("connection refused")
            << Failure::connectionFails << LinkError{Reason::ConnectionRefused, QStringLiteral("Connection refused")} << "Connection refused";
        // Waiting with an error is treated as a failure and not waited out.
        QTest::newRow("waiting with an error")
            << Failure::connectionWaits << LinkError{Reason::HostUnreachable, QStringLiteral("Network is unreachable")} << "Network is unreachable";
        QTest::newRow("failed without a reason") << Failure::connectionFails << LinkError{} << lost;
        QTest::newRow("the Mac closes the stream") << Failure::macClosesStream << LinkError{} << lost;
        QTest::newRow("the stream fails")
            << Failure::streamFails << LinkError{Reason::ConnectionLost, QStringLiteral("Connection reset by peer")} << lost;
        QTest::newRow("an unreadable frame") << Failure::unreadableFrame << LinkError{} << lost;
    }
    // All the rows share one ending: the connection is cancelled, the state carries the message,
    // and 3 s later a second browser is searching again.
    void linkFailure()
    {
        QFETCH(Failure, failure);
        QFETCH(LinkError, error);
        QFETCH(QString, message);
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        PortalClient &client = rig.make();
        rig.browser()->announce({mac(QStringLiteral("Estudio"))});
        portal::ScriptedConnection *connection = rig.connection();
        bool cancelled = false;
        // Noted from the signal as it happens and kept once true, because the client may have let
        // go of the connection by the time the test looks.
        QObject::connect(connection, &portal::Connection::stateChanged, [&](portal::Connection::State state) {
            cancelled = cancelled || state == portal::Connection::State::Cancelled;
        });
        std::shared_ptr<SendResult> waiting;
        switch (failure) {
        case Failure::connectionFails:
            connection->setState(portal::Connection::State::Failed, error);
            break;
        case Failure::connectionWaits:
            connection->setState(portal::Connection::State::Waiting, error);
            break;
        case Failure::macClosesStream:
        case Failure::streamFails:
        case Failure::unreadableFrame:
            // These three need a link that is up. The send started here has no ack yet, so the
            // test can also check that it ends together with the link.
            connection->setState(portal::Connection::State::Ready);
            waiting = startSend(client, "abc");
            if (failure == Failure::unreadableFrame)
                connection->feed(QByteArray::fromHex("0900000001ff"));
            else
                connection->endStream(error.detail.isEmpty() ? portal::NetError() : portal::NetError(error.detail));
            settle();
            break;
        }
        QCOMPARE(client.state(), LinkState::failed(message));
        QVERIFY(cancelled);
        // Null for the two failures before Ready, where no send was started.
        if (waiting) {
            QVERIFY(waiting->finished);
            QVERIFY(!waiting->text);
        }
        rig.clock.advance(3.0);
        QCOMPARE(client.state(), LinkState::searching());
        QCOMPARE(rig.browsers.size(), 2);
    }

    // Every reason a connection or browser can give, and what a failed state then says.
    void failureMessages_data()
    {
        QTest::addColumn<LinkError>("error");
        QTest::addColumn<QString>("message");
        // The rows show two kinds of reason. Refused, unreachable, timed out and other show their
        // detail and fall back to a fixed text when it is empty; the remaining reasons have a
        // fixed text whatever the detail says.
        const auto row = [](const char *name, Reason reason, const QString &detail, const QString &message) {
            QTest::newRow(name) << LinkError{reason, detail} << message;
        };
        row("handshake refused", Reason::HandshakeRefused, QStringLiteral("TLS handshake failed: bad record mac"), mismatch);
        row("connection lost", Reason::ConnectionLost, QStringLiteral("Conexión restablecida por el par"), lost);
        row("no reason", Reason::None, QString(), lost);
        // Qt's own description, localised where it comes from, says more than a fixed text.
        row("refused, described", Reason::ConnectionRefused, QStringLiteral("Conexión rechazada"), QStringLiteral("Conexión rechazada"));
        row("refused", Reason::ConnectionRefused, QString(), QStringLiteral("El Mac rechazó la conexión"));
        row("unreachable, described", Reason::HostUnreachable, QStringLiteral("Red inalcanzable"), QStringLiteral("Red inalcanzable"));
        row("unreachable", Reason::HostUnreachable, QString(), QStringLiteral("No se puede llegar al Mac"));
        row("timed out, described", Reason::TimedOut, QStringLiteral("Se agotó el tiempo"), QStringLiteral("Se agotó el tiempo"));
        row("timed out", Reason::TimedOut, QString(), QStringLiteral("El Mac no respondió a tiempo"));
        row("other, described", Reason::Other, QStringLiteral("Error de red"), QStringLiteral("Error de red"));
        row("other", Reason::Other, QString(), QStringLiteral("No se pudo conectar con el Mac"));
        // Avahi describes in English only: its words stay in the log.
        row("service unresolved", Reason::ServiceUnresolved, QStringLiteral("Cannot resolve Estudio: Timeout reached"),
            QStringLiteral("No se encontró la dirección del Mac"));
        row("discovery unavailable", Reason::DiscoveryUnavailable,
            QStringLiteral("Service discovery unavailable: Daemon not running"), noDiscovery);
        row("discovery failed", Reason::DiscoveryFailed, QStringLiteral("Browsing failed: Bad state"),
            QStringLiteral("No se pudo buscar el Mac"));
    }
    // Asked of the class itself, so the mapping is checked without a client, a rig or a state.
    void failureMessages()
    {
        QFETCH(LinkError, error);
        QFETCH(QString, message);
        QCOMPARE(PortalClient::failureMessage(error), message);
    }

    // A real refused connection: Qt's description of it reaches the failed state, in Spanish
    // once the application's translations are installed.
    void platformDescriptionInSpanish()
    {
        QTranslator *translator = TarvokPortalApp::installQtTranslations(*QCoreApplication::instance());
        QVERIFY2(translator, "Qt's Spanish catalogue (qt6-translations-l10n) is missing");
        // A translator applies to the whole application. The guard takes it out again on each way
        // out, a failed check included, so the tests that follow do not run with it.
        const auto uninstall = qScopeGuard([translator] {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        });
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            // Port 0 lets the system pick a free port, which is noted before the server goes out
            // of scope.
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        } // nothing listens there any more
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        // Everything but the connections stays faked. The factory passes over the address that was
        // found and dials the closed port with a real TlsConnection, so the error comes from Qt
        // itself.
        portal::LinkSeams seams = rig.seams();
        seams.connections = [closedPort](const QHostAddress &, quint16, const portal::NetParameters &parameters) {
            return std::make_unique<portal::TlsConnection>(QStringLiteral("127.0.0.1"), closedPort, parameters);
        };
        // Built from the altered seams and not by rig.make(). It is declared after the rig, so it
        // is destroyed before the fakes it uses.
        PortalClient client(seams);
        rig.browser()->announce({mac(QStringLiteral("Estudio"))});
        // A real socket does not follow the rig's clock, so this waits in real time, for 10 s at
        // most.
        QTRY_COMPARE_WITH_TIMEOUT(client.state().kind(), Case::failed, 10000);
        QCOMPARE(client.state(), LinkState::failed(QStringLiteral("Conexión rechazada")));
    }

    // A second failure puts the retry off instead of adding one. The stream ends at 0 s and the
    // browser fails at 1 s, so the new search comes at 4 s, and none at 3 s.
    void twoFailuresOneRetry()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        rig.connection()->endStream();
        settle();
        QCOMPARE(client.state(), LinkState::failed(lost));
        rig.clock.advance(1.0);
        rig.browser()->fail(daemonGone);
        rig.clock.advance(2.9); // 3.9 s after the first failure
        QCOMPARE(rig.browsers.size(), 1);
        rig.clock.advance(0.1); // 3 s after the second
        QCOMPARE(rig.browsers.size(), 2);
        QCOMPARE(client.state(), LinkState::searching());
        // Long enough for a leftover retry to show itself as a third browser.
        rig.clock.advance(30);
        QCOMPARE(rig.browsers.size(), 2);
    }

    // A retry set by a failed browser falls due when the link is already up. It has to find the
    // link and leave it alone: no new browser, no new connection.
    void retryWhileConnectedDoesNothing()
    {
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        PortalClient &client = rig.make();
        rig.browser()->announce({mac(QStringLiteral("Estudio"))});
        rig.browser()->fail(daemonGone); // while the connection comes up
        // The failed state shows although a connection is still coming up; its becoming ready then
        // replaces that state.
        QCOMPARE(client.state().kind(), Case::failed);
        rig.connection()->setState(portal::Connection::State::Ready);
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Estudio")));
        rig.clock.advance(3.0);
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Estudio")));
        QCOMPARE(rig.browsers.size(), 1);
        QCOMPARE(rig.connections.size(), 1);
        QCOMPARE(rig.connection()->state(), portal::Connection::State::Ready);
    }

    // A reader reports its close only after its connection was dropped; that close must not
    // overwrite the state nor start a retry of its own.
    void closeOfADroppedConnectionIsIgnored_data()
    {
        // Both rows end with two browsers, for different reasons: a changed code starts the second
        // at once, a failed connection gets it from the retry. A third would mean that the late
        // close had started a retry of its own.
        QTest::addColumn<bool>("codeChanged");
        QTest::addColumn<QString>("afterwards");
        QTest::addColumn<int>("browsersAfterRetryTime");
        QTest::newRow("code changed while connected") << true << QString() << 2;
        QTest::newRow("connection failed while connected") << false << "Connection reset" << 2;
    }
    void closeOfADroppedConnectionIsIgnored()
    {
        QFETCH(bool, codeChanged);
        QFETCH(QString, afterwards);
        QFETCH(int, browsersAfterRetryTime);
        LinkRig rig;
        PortalClient &client = rig.connected();
        LogLines log;
        if (codeChanged)
            client.setCode(QStringLiteral("654321"));
        else
            rig.connection()->setState(portal::Connection::State::Failed, {Reason::Other, QStringLiteral("Connection reset")});
        // Taken before the event loop runs, while the close of the old reader is still on its way;
        // the state must be the same after it has arrived.
        const LinkState before = client.state();
        settle(); // the old reader's close arrives
        QVERIFY(log.lines.contains(QStringLiteral("[Portal] lector cerrado: Operation canceled")));
        QCOMPARE(client.state(), before);
        QCOMPARE(client.state(), afterwards.isEmpty() ? LinkState::searching() : LinkState::failed(afterwards));
        rig.clock.advance(3.0);
        QCOMPARE(rig.browsers.size(), browsersAfterRetryTime);
    }

    // One connection carries a transfer each way. The id keeps them apart: the reply to the Mac's
    // transfer has to carry the Mac's id, and must not end the send that is waiting.
    void incomingTransferWhileASendWaits()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        const auto ours = startSend(client, "abc", QStringLiteral("mía.txt"));
        // The size announced is that of the single chunk, "hola!", which is five bytes.
        const PortalProtocol::Header incoming{QUuid::createUuid(), QStringLiteral("nota.txt"), 5, 1.0};
        rig.fromMac(Kind::header, *incoming.encode());
        rig.fromMac(Kind::thumb, {});
        rig.fromMac(Kind::chunk, "hola!");
        rig.fromMac(Kind::end, {});

        // What was written is decoded again on each try, since the reply is written only some time
        // after the end frame came in.
        std::optional<PortalProtocol::Ack> reply;
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (const auto &frame : framesIn(rig.connection()->written()))
                if (frame.first == Kind::ack)
                    reply = PortalProtocol::Ack::decode(frame.second);
            return reply.has_value();
        }(), 10000);
        QCOMPARE(reply->id, incoming.id);
        QVERIFY(reply->ok);
        QVERIFY(!ours->finished);

        // Our transfer went out whole before the reply.
        const auto frames = framesIn(rig.connection()->written());
        // Our transfer makes up the first four frames, from the header at 0 to the end at 3, so
        // the ack at 4 did not cut into it.
        QCOMPARE(frames.size(), 5);
        QCOMPARE(frames.at(3).first, Kind::end);
        QCOMPARE(frames.at(4).first, Kind::ack);
        const auto sent = PortalProtocol::Header::decode(frames.at(0).second);
        rig.fromMac(Kind::ack, PortalProtocol::Ack{sent->id, true, std::nullopt}.encode());
        QVERIFY(ours->finished);
        // A send that was acknowledged reports the name of the file it carried.
        QCOMPARE(ours->text, QStringLiteral("mía.txt"));
    }

    // The changes column counts announcements: "iris" is the style a new client has, so receiving
    // it announces nothing, though it is still written to the settings. Names are kept as they
    // come, unknown and empty ones included.
    void style_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("changes");
        QTest::newRow("comet") << QByteArray("comet") << "comet" << 1;
        QTest::newRow("the default again") << QByteArray("iris") << "iris" << 0;
        QTest::newRow("a name the effects do not know") << QByteArray("aurora boreal") << "aurora boreal" << 1;
        QTest::newRow("empty payload") << QByteArray() << QString() << 1;
        // The invalid byte becomes one replacement character. The literal is split in two because
        // the e of "et" would otherwise be read as a further hex digit of the escape.
        QTest::newRow("invalid UTF-8") << QByteArray("com\xff" "et") << QStringLiteral("com\uFFFDet") << 1;
    }
    void style()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, style);
        QFETCH(int, changes);
        LinkRig rig;
        PortalClient &client = rig.connected();
        // The lines of the connection are let out before logging is captured, so that the list
        // holds only the line about the style.
        settle();
        LogLines log;
        rig.fromMac(Kind::style, payload);
        QCOMPARE(client.arrivalStyle(), style);
        QCOMPARE(rig.styleChanges, changes);
        QCOMPARE(settingsValue(rig, QStringLiteral("arrivalStyle")), style);
        QCOMPARE(log.lines, QStringList{QStringLiteral("[Portal] efecto del Mac: ") + style});
    }

    // The settings are changed behind the client's back. Receiving the style it already has must
    // put the file right without announcing a change, so the write cannot depend on the client's
    // own memory alone.
    void sameStyleIsWrittenAgain()
    {
        LinkRig rig;
        PortalClient &client = rig.connected();
        rig.fromMac(Kind::style, "comet");
        setSettingsValue(rig, QStringLiteral("arrivalStyle"), QStringLiteral("flash"));
        rig.fromMac(Kind::style, "comet");
        QCOMPARE(settingsValue(rig, QStringLiteral("arrivalStyle")), QStringLiteral("comet"));
        QCOMPARE(rig.styleChanges, 1);
        QCOMPARE(client.arrivalStyle(), QStringLiteral("comet"));
    }

    // A peer repeating its style on every frame: the settings file is written once, not replaced
    // per frame. Each write is a new file renamed into place; a second link to the written file
    // keeps its inode taken, so a rewrite shows as a different inode.
    void repeatedStyleWritesTheSettingsOnce()
    {
        LinkRig rig;
        rig.connected();
        settle();
        LogLines log;
        rig.fromMac(Kind::style, "comet");
        const QString witness = rig.settingsFile + QStringLiteral(".seen");
        QCOMPARE(::link(QFile::encodeName(rig.settingsFile).constData(), QFile::encodeName(witness).constData()), 0);
        // False also when either file cannot be examined, so an absent file does not pass for an
        // unchanged one.
        const auto sameFile = [&] {
            struct stat a {}, b {};
            return ::stat(QFile::encodeName(rig.settingsFile).constData(), &a) == 0
                && ::stat(QFile::encodeName(witness).constData(), &b) == 0 && a.st_ino == b.st_ino;
        };
        QVERIFY(sameFile());
        // Unlike in sameStyleIsWrittenAgain(), the file already holds the style here, so there is
        // nothing to put right and it must not be replaced.
        for (int i = 0; i < 50; ++i)
            rig.fromMac(Kind::style, "comet");
        QVERIFY(sameFile());
        // Nor is it logged per frame.
        settle();
        QCOMPARE(log.lines, QStringList{QStringLiteral("[Portal] efecto del Mac: comet")});
        rig.fromMac(Kind::style, "vortex");
        // A different style does replace the file, which also shows that the inode check can tell
        // a rewrite when there is one.
        QVERIFY(!sameFile());
        QCOMPARE(settingsValue(rig, QStringLiteral("arrivalStyle")), QStringLiteral("vortex"));
    }

    void styleSurvivesANewClient()
    {
        LinkRig rig;
        rig.connected();
        rig.fromMac(Kind::style, "vortex");
        // The first client is gone before the second is made; the settings file, which stays with
        // the rig, is what carries the style across.
        rig.client.reset();
        settle();
        PortalClient &again = rig.make();
        QCOMPARE(again.arrivalStyle(), QStringLiteral("vortex"));
    }

    // Two failures in a row and a second Ready each repeat the state already shown, so three
    // changes are published for all these events. The searching state the client begins in is not
    // among them.
    void statePublishedOnlyOnChange()
    {
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        rig.make();
        rig.browser()->fail(daemonGone);
        rig.browser()->fail(daemonGone);
        rig.clock.advance(3.0);
        rig.connectTo();
        rig.connection()->setState(portal::Connection::State::Ready);
        const QList<LinkState> expected{LinkState::failed(noDiscovery), LinkState::searching(),
                                        LinkState::connected(QStringLiteral("Estudio"))};
        QCOMPARE(rig.states, expected);
    }

    void qmlSeesTheClient()
    {
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        PortalClient &client = rig.make();
        // The client reaches QML as a typed property, as the window is given it.
        QQmlEngine engine;
        // Lets the engine find the TarvokPortal modules in the resources.
        engine.addImportPath(QStringLiteral(":/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQml\n"
                          "import TarvokPortal.Link\n"
                          "QtObject {\n"
                          "    required property PortalClient client\n"
                          "    property int kind: client.state.kind\n"
                          "    property string text: client.state.text\n"
                          "    property bool paired: client.code !== null\n"
                          "    property string style: client.arrivalStyle\n"
                          "    property bool hasInbox: client.inbox !== null\n"
                          "}\n",
                          QUrl());
        // The client is a required property, so it has to be given while the object is created;
        // setting it afterwards would be too late.
        std::unique_ptr<QObject> view(
            component.createWithInitialProperties({{QStringLiteral("client"), QVariant::fromValue(&client)}}));
        QVERIFY2(view, qPrintable(component.errorString()));
        QCOMPARE(view->property("kind").toInt(), int(Case::searching));
        QVERIFY(view->property("paired").toBool());
        QVERIFY(view->property("hasInbox").toBool());
        QCOMPARE(view->property("style").toString(), QStringLiteral("iris"));
        // The view is not touched from here on: its values can only change if the client's change
        // signals reach the QML bindings.
        rig.connectTo();
        rig.fromMac(Kind::style, "flash");
        QCOMPARE(view->property("kind").toInt(), int(Case::connected));
        QCOMPARE(view->property("text").toString(), QStringLiteral("Estudio"));
        QCOMPARE(view->property("style").toString(), QStringLiteral("flash"));
    }

    // Which browse result each attempt goes to: the remembered companion first, and after an
    // attempt that did not come up (a refused code, no address answering) the next result, so
    // the right companion is reached within one round whatever the browse order.
    void choiceOfResult_data()
    {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QStringList>("results");   // browse order, the same every round
        QTest::addColumn<QList<Outcome>>("outcomes"); // one per attempt
        QTest::addColumn<QStringList>("tried");
        QTest::addColumn<bool>("oneByOne"); // each round lists the results one at a time
        // The letters follow the browse order, so a row reads as a sequence: {a, b} in the tried
        // column means the first result and then the second.
        const QString a = QStringLiteral("Estudio"), b = QStringLiteral("Salón"), c = QStringLiteral("Taller");
        QTest::newRow("nothing remembered: the first result")
            << QString() << QStringList{a, b} << QList<Outcome>{Outcome::ready} << QStringList{a} << false;
        QTest::newRow("the remembered one, listed second") << b << QStringList{a, b} << QList<Outcome>{Outcome::ready} << QStringList{b} << false;
        QTest::newRow("the remembered one is not on the network")
            << c << QStringList{a, b} << QList<Outcome>{Outcome::ready} << QStringList{a} << false;
        QTest::newRow("the first refuses the code: the second next round")
            << QString() << QStringList{a, b} << QList<Outcome>{Outcome::refused, Outcome::ready} << QStringList{a, b} << false;
        QTest::newRow("three companions, ours last")
            << QString() << QStringList{a, b, c} << QList<Outcome>{Outcome::refused, Outcome::refused, Outcome::ready} << QStringList{a, b, c} << false;
        QTest::newRow("an unreachable result is passed over too")
            << QString() << QStringList{a, b} << QList<Outcome>{Outcome::unreachable, Outcome::ready} << QStringList{a, b} << false;
        // The remembered b goes first, then a as the one not tried yet. With both refused, the
        // turn starts over and b is tried again, so the order is b, a, b.
        QTest::newRow("the remembered one has a new code: the others, then it again")
            << b << QStringList{a, b} << QList<Outcome>{Outcome::refused, Outcome::refused, Outcome::ready} << QStringList{b, a, b} << false;
        // The second round lists a alone at first. It has just refused, so it must not be tried
        // again at that point; the attempt goes to b once b is listed.
        QTest::newRow("results listed one by one: the refused one waits for the others")
            << QString() << QStringList{a, b} << QList<Outcome>{Outcome::refused, Outcome::ready} << QStringList{a, b} << true;
        QTest::newRow("one companion refusing: it again every round")
            << QString() << QStringList{a} << QList<Outcome>{Outcome::refused, Outcome::refused, Outcome::ready} << QStringList{a, a, a} << false;
        // By the third round both have refused, so the turn comes back to a: a, b, a.
        QTest::newRow("two refusing, listed one by one: the missing one is waited for")
            << QString() << QStringList{a, b} << QList<Outcome>{Outcome::refused, Outcome::refused, Outcome::ready} << QStringList{a, b, a} << true;
    }
    // Each outcome is one round: announce the results, see which one was picked, end the attempt
    // as scripted, and go past the retry to a fresh browser. A ready outcome ends the loop.
    void choiceOfResult()
    {
        QFETCH(QString, remembered);
        QFETCH(QStringList, results);
        QFETCH(QList<Outcome>, outcomes);
        QFETCH(QStringList, tried);
        QFETCH(bool, oneByOne);
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        // Saved before make(), so that the client finds a companion reached earlier.
        if (!remembered.isEmpty())
            portal::KnownMac{remembered, {QHostAddress(QStringLiteral("192.0.2.50"))}, 4000}.save(rig.settingsFile);
        LogLines log;
        PortalClient &client = rig.make();
        QList<portal::ServiceEndpoint> found;
        for (const QString &name : std::as_const(results))
            found.append(mac(name));
        for (const Outcome outcome : std::as_const(outcomes)) {
            // The number of attempts so far, to tell below whether the announcements led to one.
            const qsizetype before = rig.endpoints.size();
            // One by one, two results are announced as a list of one and then a list of two.
            // Otherwise the loop starts at the full length and announces once.
            for (qsizetype shown = oneByOne ? 1 : found.size(); shown <= found.size(); ++shown)
                rig.browser()->announce(found.first(shown));
            if (rig.endpoints.size() == before) // one seen before is missing: a new round a moment later
                rig.clock.advance(PortalClient::newRoundDelay);
            const QString name = rig.endpoints.constLast().name;
            if (outcome == Outcome::ready) {
                rig.connection()->setState(portal::Connection::State::Ready);
                QCOMPARE(client.state(), LinkState::connected(name));
                break;
            }
            // The two kinds of failure must be passed over alike, although only a refusal says
            // that the companion was reached.
            rig.connection()->setState(portal::Connection::State::Failed,
                                       outcome == Outcome::refused ? refusedKey : noRoute);
            QCOMPARE(client.state().kind(), Case::failed);
            rig.clock.advance(PortalClient::retryDelay); // the next round: a new browser, the same results
        }
        QStringList resolved;
        for (const portal::ServiceEndpoint &endpoint : std::as_const(rig.endpoints))
            resolved.append(endpoint.name);
        QCOMPARE(resolved, tried);
        settle(); // log lines reach the list from the event loop
        QCOMPARE(linesAfter(log.lines, QStringLiteral("[Portal] probar servicio: ")), tried);
        // Never the remembered address directly: browsing found something every round.
        QVERIFY(!rig.dialed.contains(QStringLiteral("192.0.2.50:4000")));
    }

    // The companion reached is kept with its addresses and port, preferred by the next client,
    // and forgotten when another code is saved.
    void reachedCompanionIsKept()
    {
        LinkRig rig;
        // The resolver gives both families, to show that the whole list is stored and not just the
        // address that answered.
        rig.addressesOf[QStringLiteral("Estudio")] = {QHostAddress(QStringLiteral("192.0.2.7")),
                                                      QHostAddress(QStringLiteral("2001:db8::7"))};
        rig.connected();
        const portal::KnownMac reached{QStringLiteral("Estudio"),
                                       {QHostAddress(QStringLiteral("192.0.2.7")), QHostAddress(QStringLiteral("2001:db8::7"))},
                                       5000};
        QCOMPARE(portal::KnownMac::load(rig.settingsFile), reached);

        // A new client on the same settings. Estudio is listed second, so picking it shows that
        // the stored record decides and not the browse order.
        rig.client.reset();
        settle();
        rig.make();
        rig.browser()->announce({mac(QStringLiteral("Otro")), mac(QStringLiteral("Estudio"))});
        QCOMPARE(rig.endpoints.constLast().name, QStringLiteral("Estudio"));

        rig.client->setCode(QStringLiteral("123456")); // the same code: still ours
        QCOMPARE(portal::KnownMac::load(rig.settingsFile), reached);
        rig.client->setCode(QStringLiteral("654321"));
        QVERIFY(!portal::KnownMac::load(rig.settingsFile));
        // The same two results as before, but with the record gone the first one listed is taken.
        rig.browser()->announce({mac(QStringLiteral("Otro")), mac(QStringLiteral("Estudio"))});
        QCOMPARE(rig.endpoints.constLast().name, QStringLiteral("Otro"));
        const qsizetype dialed = rig.dialed.size();
        rig.clock.advance(30); // Otro never answers; browsing finds nothing after that
        QCOMPARE(rig.dialed.size(), dialed); // and the forgotten address is not tried
    }

    // Every address of a service, staggered: the next starts a quarter second after the last
    // unless that one failed first, families alternate, the first ready wins and the others are
    // cancelled.
    void everyAddressTried()
    {
        LinkRig rig;
        rig.addressesOf[QStringLiteral("Estudio")] = {QHostAddress(QStringLiteral("192.0.2.7")),
                                                      QHostAddress(QStringLiteral("192.0.2.8")),
                                                      QHostAddress(QStringLiteral("2001:db8::7"))};
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        LogLines log;
        PortalClient &client = rig.make();
        rig.browser()->announce({mac(QStringLiteral("Estudio"))});
        // One address is dialed at once, and the others wait for their turn.
        QCOMPARE(rig.dialed, QStringList{QStringLiteral("192.0.2.7:5000")});
        rig.clock.advance(0.2);
        QCOMPARE(rig.dialed.size(), 1);
        // This makes 0.25 s. The IPv6 address goes second although the resolver lists it last,
        // because the families take turns.
        rig.clock.advance(0.05);
        QCOMPARE(rig.dialed.constLast(), QStringLiteral("[2001:db8::7]:5000"));
        QPointer<portal::ScriptedConnection> first = rig.connections.at(0);
        rig.connections.at(1)->setState(portal::Connection::State::Failed, refusedPort); // at once: the next
        // No time has passed since the failure: it brings the next address forward instead of
        // letting the quarter second run out.
        QCOMPARE(rig.dialed.size(), 3);
        QCOMPARE(rig.dialed.constLast(), QStringLiteral("192.0.2.8:5000"));
        // One failed address is not a failed link while others are still being tried.
        QCOMPARE(client.state(), LinkState::searching());
        rig.connections.at(2)->setState(portal::Connection::State::Ready);
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Estudio")));
        QCOMPARE(first->state(), portal::Connection::State::Cancelled);
        settle();
        QCOMPARE(linesAfter(log.lines, QStringLiteral("[Portal] intentar dirección: ")), rig.dialed);
        QCOMPARE(portal::KnownMac::load(rig.settingsFile)->addresses.constFirst(), QHostAddress(QStringLiteral("192.0.2.8")));

        // The winner carries the link.
        rig.fromMac(Kind::style, "comet");
        QCOMPARE(client.arrivalStyle(), QStringLiteral("comet"));
        // Time enough for leftover timers of the race to fire: they must neither dial again nor
        // end the link that won.
        rig.clock.advance(30);
        QCOMPARE(rig.dialed.size(), 3);
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Estudio")));
    }

    // The dialed column tells how far each race got. A refused key stops it at one of two
    // addresses, since another address of the same companion would refuse as well.
    void raceOutcomes_data()
    {
        QTest::addColumn<Race>("race");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("dialed");
        QTest::newRow("a refused key ends it: the companion is reached")
            << Race::refusedKeyEndsIt << mismatch << 1;
        QTest::newRow("every address fails: the last one says why")
            << Race::everyAddressFails << QStringLiteral("No route to host") << 2;
        QTest::newRow("nothing answers") << Race::nothingAnswers << QStringLiteral("El Mac no respondió a tiempo") << 2;
        QTest::newRow("the service gives no address")
            << Race::noAddress << QStringLiteral("No se encontró la dirección del Mac") << 0;
    }
    void raceOutcomes()
    {
        QFETCH(Race, race);
        QFETCH(QString, message);
        QFETCH(int, dialed);
        LinkRig rig;
        rig.addressesOf[QStringLiteral("Estudio")] = {QHostAddress(QStringLiteral("192.0.2.7")),
                                                      QHostAddress(QStringLiteral("192.0.2.8"))};
        // Keeps the resolver from answering by itself, so that the test can end it without an
        // address.
        rig.holdResolves = race == Race::noAddress;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        PortalClient &client = rig.make();
        rig.browser()->announce({mac(QStringLiteral("Estudio"))});
        switch (race) {
        case Race::refusedKeyEndsIt:
            rig.connection()->setState(portal::Connection::State::Failed, refusedKey);
            break;
        case Race::everyAddressFails:
            // connection() is the newest one. This failure dials the second address at once, so
            // the next call already speaks to the second connection.
            rig.connection()->setState(portal::Connection::State::Failed, refusedPort);
            rig.connection()->setState(portal::Connection::State::Failed, noRoute);
            break;
        case Race::nothingAnswers:
            // Both addresses stay silent. The client is still searching a hundredth of a second
            // before the deadline and has failed right at it.
            rig.clock.advance(portal::AddressRace::deadline - 0.01);
            QCOMPARE(client.state(), LinkState::searching());
            rig.clock.advance(0.01);
            break;
        case Race::noAddress:
            rig.resolvers.constLast()->finish({Reason::ServiceUnresolved, QStringLiteral("Cannot resolve Estudio: Timeout reached")});
            break;
        }
        QCOMPARE(client.state(), LinkState::failed(message));
        QCOMPARE(rig.dialed.size(), dialed);
        // Connections that failed by themselves are cancelled too, not only those still open.
        // Where no address was found the list is empty.
        for (const auto &connection : std::as_const(rig.connections))
            QCOMPARE(connection->state(), portal::Connection::State::Cancelled);
        // Stops just short of the retry, so nothing dialed up to here can be its doing.
        rig.clock.advance(PortalClient::retryDelay - 0.01);
        QCOMPARE(rig.dialed.size(), dialed); // nothing more until the retry
        QCOMPARE(rig.browsers.size(), 1);
    }

    // Addresses that come in while the first ones are tried join the race at once when nothing
    // is waiting for its turn.
    void addressesFoundLater()
    {
        // Resolving is held, so each address arrives when the test hands it over.
        LinkRig rig;
        rig.holdResolves = true;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        PortalClient &client = rig.make();
        rig.browser()->announce({mac(QStringLiteral("Estudio"))});
        QVERIFY(rig.dialed.isEmpty());
        portal::test::FakeResolver *resolver = rig.resolvers.constLast();
        resolver->answer(QHostAddress(QStringLiteral("192.0.2.7")), 5000);
        QCOMPARE(rig.dialed.size(), 1);
        // Well past the quarter second between two addresses, so the next new one has no turn to
        // wait for.
        rig.clock.advance(1.0);
        resolver->answer(QHostAddress(QStringLiteral("192.0.2.7")), 5000); // seen again on another interface
        QCOMPARE(rig.dialed.size(), 1);
        resolver->answer(QHostAddress(QStringLiteral("192.0.2.8")), 5000);
        QCOMPARE(rig.dialed, (QStringList{QStringLiteral("192.0.2.7:5000"), QStringLiteral("192.0.2.8:5000")}));
        // With all the known addresses failed the race still goes on, because the resolver has not
        // finished. Only finish() turns the last error into the failed state.
        rig.connections.at(0)->setState(portal::Connection::State::Failed, noRoute);
        rig.connections.at(1)->setState(portal::Connection::State::Failed, noRoute);
        QCOMPARE(client.state(), LinkState::searching()); // the resolver may find more
        resolver->finish();
        QCOMPARE(client.state(), LinkState::failed(QStringLiteral("No route to host")));
        QVERIFY(resolver->cancelled);
    }

    // The remembered address, tried directly when browsing finds nothing for a while or cannot
    // run. When it does not answer, nothing shows on the screen: browsing goes on, the address
    // is tried again a retry period later, and a companion found meanwhile is tried at once.
    void knownAddress_data()
    {
        QTest::addColumn<bool>("browserFails");
        QTest::newRow("browsing finds nothing") << false;
        QTest::newRow("browsing cannot run") << true;
    }
    void knownAddress()
    {
        QFETCH(bool, browserFails);
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        salon.save(rig.settingsFile);
        LogLines log;
        PortalClient &client = rig.make();
        const QString known = QStringLiteral("192.0.2.50:4000");
        // What the screen shows throughout the direct attempts: the failure of browsing if there
        // was one, otherwise the search.
        const LinkState waiting = browserFails ? LinkState::failed(noDiscovery) : LinkState::searching();
        if (browserFails) {
            rig.browser()->fail(daemonGone);
        } else {
            // An empty list is not a find, so the wait for the remembered address goes on.
            rig.browser()->announce({});
            rig.clock.advance(PortalClient::knownAddressDelay - 0.01);
            QVERIFY(rig.dialed.isEmpty());
            rig.clock.advance(0.01);
        }
        QCOMPARE(rig.dialed, QStringList{known});
        QVERIFY(rig.endpoints.isEmpty()); // nothing resolved
        QCOMPARE(client.state(), waiting);
        settle();
        QVERIFY(log.lines.contains(QStringLiteral("[Portal] probar la dirección conocida de Salón 192.0.2.50:4000")));

        rig.connection()->setState(portal::Connection::State::Failed, refusedPort);
        QCOMPARE(client.state(), waiting);
        QCOMPARE(portal::KnownMac::load(rig.settingsFile), salon); // still the one to look for
        rig.clock.advance(PortalClient::retryDelay);
        // Tried again: when the retry's new browser fails as well, or on its own turn.
        QCOMPARE(rig.browsers.size(), browserFails ? 2 : 1);
        if (browserFails)
            rig.browser()->fail(daemonGone);
        QCOMPARE(rig.dialed, (QStringList{known, known}));
        // Browsing finds it, moved, while the address is being tried: tried as soon as that fails.
        if (!browserFails)
            rig.browser()->announce({mac(QStringLiteral("Salón"))});
        rig.connection()->setState(portal::Connection::State::Failed, noRoute);
        // With browsing unable to run, the companion is found one retry later, by the browser that
        // this retry opens.
        if (browserFails) {
            rig.clock.advance(PortalClient::retryDelay);
            rig.browser()->announce({mac(QStringLiteral("Salón"))});
        }
        QCOMPARE(rig.dialed.constLast(), QStringLiteral("192.0.2.10:5000"));
        rig.clock.advance(PortalClient::retryDelay);
        QCOMPARE(rig.dialed.constLast(), QStringLiteral("192.0.2.10:5000")); // no direct attempt beside it
        rig.connection()->setState(portal::Connection::State::Ready);
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Salón")));
        // Reaching the companion at its new place replaces the stored address and port.
        const portal::KnownMac moved{QStringLiteral("Salón"), {QHostAddress(QStringLiteral("192.0.2.10"))}, 5000};
        QCOMPARE(portal::KnownMac::load(rig.settingsFile), moved);
    }

    // The link comes up without browsing or resolving; the name shown is taken from the stored
    // record.
    void knownAddressConnects()
    {
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        salon.save(rig.settingsFile);
        PortalClient &client = rig.make();
        rig.clock.advance(PortalClient::knownAddressDelay);
        rig.connection()->setState(portal::Connection::State::Ready);
        QCOMPARE(client.state(), LinkState::connected(QStringLiteral("Salón")));
        // Found later by browsing: the connection stays.
        rig.browser()->announce({mac(QStringLiteral("Salón"))});
        QCOMPARE(rig.dialed.size(), 1);
        QVERIFY(rig.endpoints.isEmpty());
        // A link made this way must serve like any other: frames go out, and a send still waiting
        // ends when the stream does.
        const auto waiting = startSend(client, "abc");
        QVERIFY(!framesIn(rig.connection()->written()).isEmpty());
        rig.connection()->endStream();
        settle();
        QVERIFY(waiting->finished);
    }

    // Fixes the wording and the order of the lines over one short life of a link: search,
    // connection, a send of the three bytes "abc", a browser failure and the end of the stream.
    void logLines()
    {
        LinkRig rig;
        rig.secrets.values[codeKey] = QStringLiteral("123456");
        LogLines log;
        PortalClient &client = rig.make();
        rig.browser()->announce({mac(QStringLiteral("Estudio"))});
        rig.connection()->setState(portal::Connection::State::Ready);
        startSend(client, "abc", QStringLiteral("foto.jpg"));
        rig.browser()->fail(daemonGone);
        rig.connection()->endStream();
        settle();
        const QStringList expected{
            QStringLiteral("[Portal] buscar, código guardado: true"),
            QStringLiteral("[Portal] resultados: [Estudio._tarvok._tcp.local]"),
            QStringLiteral("[Portal] probar servicio: Estudio"),
            QStringLiteral("[Portal] conexión: preparing"),
            QStringLiteral("[Portal] intentar dirección: 192.0.2.10:5000"),
            QStringLiteral("[Portal] conexión: ready"),
            QStringLiteral("[Portal] enviar foto.jpg 3 bytes, conectado: true"),
            QStringLiteral("[Portal] browser: failed(Daemon went away)"),
            QStringLiteral("[Portal] lector cerrado: nil"),
        };
        // Compares the first nine lines only, so anything logged after the reader's close is let
        // through.
        QCOMPARE(log.lines.mid(0, expected.size()), expected);
    }
};

PORTAL_TEST_MAIN(TestLinkClient)
#include "tst_link_client.moc"
