// The "--autosend" test file, end to end: the client finds the companion through Avahi inside
// the private network namespace and sends the first sample photo once per process.
#include "CompanionProcess.h"
#include "LinkFakes.h"
#include "Paths.h"
#include "ServiceDiscovery.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

using namespace portal::test;

namespace {

QStringList logLines(const QString &containing)
{
    QFile f(QDir(portal::Paths::documentsDirectory()).filePath(QStringLiteral("portal.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')).filter(containing);
}

class Phone {
public:
    Phone(const QString &code, QStringList arguments)
    {
        secrets.values[QStringLiteral("portalCode")] = code;
        portal::LinkSeams seams = portal::LinkSeams::system();
        seams.scheduler = &clock;
        seams.photos = &photos;
        seams.secrets = &secrets;
        seams.settingsFile = settingsDir.filePath(QStringLiteral("settings.ini"));
        seams.arguments = arguments;
        client = std::make_unique<PortalClient>(seams);
    }
    // Waits for a connection, moving virtual time on whenever the link is down, as the 3 s retry
    // would.
    bool connected(int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] {
            if (client->state().kind() == LinkState::Case::failed)
                clock.advance(PortalClient::retryDelay);
            return client->state().isConnected();
        }, timeoutMs);
    }

    portal::VirtualScheduler clock;
    portal::FakePhotoStore photos;
    MemorySecureStore secrets;
    QTemporaryDir settingsDir;
    std::unique_ptr<PortalClient> client;
};

// Until a browse shows this companion alone, so a service left from an earlier case is not used.
bool onlyServiceIs(const QString &name)
{
    portal::ServiceBrowser browser(QStringLiteral("_tarvok._tcp"));
    browser.start();
    return QTest::qWaitFor([&] {
        const auto results = browser.results();
        return results.size() == 1 && results.constFirst().name == name;
    }, 30000);
}

} // namespace

class TestAutoSend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PORTAL_NETNS_AVAHI_PID"))
            QSKIP("needs the private network namespace of tests/netns/run-in-netns.sh");
    }
    void init() { QFile::remove(QDir(portal::Paths::documentsDirectory()).filePath(QStringLiteral("portal.log"))); }

    void sendsTheFirstSampleOncePerProcess()
    {
        QTemporaryDir inbox;
        // Closing after the first transfer makes the client reconnect, which must not send again.
        CompanionProcess companion({QStringLiteral("--code"), QStringLiteral("424242"), QStringLiteral("--name"),
                                    QStringLiteral("Autosend %1").arg(QCoreApplication::applicationPid()),
                                    QStringLiteral("--inbox"), inbox.path(), QStringLiteral("--close-after"), QStringLiteral("1")});
        QVERIFY(companion.waitForLine(QStringLiteral("^Advertised as")));
        QVERIFY(onlyServiceIs(QStringLiteral("Autosend %1").arg(QCoreApplication::applicationPid())));
        Phone phone(QStringLiteral("424242"), {QStringLiteral("tarvok-portal"), QStringLiteral("--autosend")});
        QVERIFY(phone.connected());

        QString saved;
        QVERIFY2(companion.waitForLine(QStringLiteral("^Saved Prueba Tarvok.jpg as (.*)$"), &saved), qPrintable(companion.output()));
        QVERIFY(companion.output().contains(QStringLiteral("Receiving Prueba Tarvok.jpg (")));
        QVERIFY(companion.output().contains(QStringLiteral(", aspect 1)")));
        QVERIFY(!companion.output().contains(QStringLiteral("Prueba Tarvok.jpg: thumbnail of 0 B")));
        QVERIFY(companion.output().contains(QStringLiteral("Prueba Tarvok.jpg: thumbnail of ")));
        QImageReader picture(inbox.filePath(saved));
        QCOMPARE(picture.format(), QByteArray("jpeg"));
        QCOMPARE(picture.size(), QSize(600, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!logLines(QStringLiteral("[Portal] autosend:")).isEmpty(), 15000);
        QCOMPARE(logLines(QStringLiteral("[Portal] autosend:")).size(), 1);
        QVERIFY(logLines(QStringLiteral("[Portal] autosend:")).constFirst().endsWith(QStringLiteral("[Portal] autosend: ") + saved));

        // The companion closes; the client reconnects without sending the test file again.
        QTRY_VERIFY_WITH_TIMEOUT(!phone.client->state().isConnected(), 15000);
        QVERIFY(phone.connected());
        QCOMPARE(companion.output().count(QStringLiteral("Phone connected")), 2);
        QCOMPARE(logLines(QStringLiteral("[Portal] enviar")).size(), 1);
    }

    void nothingIsSentWithoutTheArgument()
    {
        QTemporaryDir inbox;
        CompanionProcess companion({QStringLiteral("--code"), QStringLiteral("515151"), QStringLiteral("--name"),
                                    QStringLiteral("Quieto %1").arg(QCoreApplication::applicationPid()),
                                    QStringLiteral("--inbox"), inbox.path()});
        QVERIFY(companion.waitForLine(QStringLiteral("^Advertised as")));
        QVERIFY(onlyServiceIs(QStringLiteral("Quieto %1").arg(QCoreApplication::applicationPid())));
        Phone phone(QStringLiteral("515151"), {QStringLiteral("tarvok-portal")});
        QVERIFY(phone.connected());
        // Sending starts within the ready handler itself, so by now it would have been logged.
        QVERIFY(logLines(QStringLiteral("[Portal] enviar")).isEmpty());
        QVERIFY(!companion.output().contains(QStringLiteral("Receiving")));
    }
};

PORTAL_GUI_TEST_MAIN(TestAutoSend)
#include "tst_autosend.moc"
