// One send of a whole file through PortalClient to tarvok-companion over TLS on loopback, timed
// from the call to the acknowledgement, with this process's peak resident memory (the sender's).
//
//   bench_send FILE [discard|file]
//
// "discard" starts the companion with --discard (bytes are counted, nothing is written); "file"
// lets it write them into a temporary folder next to FILE. scripts/bench.sh runs both and sets
// them beside scp and openssl speed.
#include "CompanionProcess.h"
#include "LinkSeams.h"
#include "PhotoStore.h"
#include "PortalClient.h"
#include "Scheduler.h"
#include "SecureStore.h"
#include "FakePhotoStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCoro/QCoroTask>

namespace {

const QString code = QStringLiteral("314159");

class FixedSecrets final : public portal::SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return code; }
    QCoro::Task<bool> write(QString, QString) override { co_return true; }
};

// Discovery stands aside: the one result is the companion on loopback.
class OneResult final : public portal::LinkBrowser {
public:
    void start() override
    {
        QMetaObject::invokeMethod(this, [this] {
            Q_EMIT resultsChanged({portal::ServiceEndpoint{QStringLiteral("bench"), QStringLiteral("_tarvok._tcp"),
                                                           QStringLiteral("local")}});
        }, Qt::QueuedConnection);
    }
    void cancel() override {}
};

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const auto match = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

QCoro::Task<> sendOnce(PortalClient &client, QByteArray data, QString name, std::optional<QString> *result,
                       double *seconds)
{
    QElapsedTimer timer;
    timer.start();
    auto sending = client.send(std::move(data), std::move(name), 1.0, {});
    *result = co_await sending;
    *seconds = double(timer.nsecsElapsed()) / 1e9;
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc < 2) {
        out << "usage: bench_send FILE [discard|file]\n";
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const bool discard = argc < 3 || QByteArray(argv[2]) != "file";

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out << "cannot read " << path << "\n";
        return 1;
    }
    // The caller's one copy of the file, read straight into place.
    QByteArray data(file.size(), Qt::Uninitialized);
    for (qint64 at = 0; at < data.size();) {
        const qint64 n = file.read(data.data() + at, data.size() - at);
        if (n <= 0) {
            out << "short read of " << path << "\n";
            return 1;
        }
        at += n;
    }
    file.close();

    QTemporaryDir inbox(QFileInfo(path).absolutePath() + QStringLiteral("/tarvok-bench-inbox-XXXXXX"));
    QStringList arguments{QStringLiteral("--code"), code, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--no-discovery"), QStringLiteral("--inbox"), inbox.path()};
    if (discard)
        arguments << QStringLiteral("--discard");
    portal::test::CompanionProcess companion(arguments);
    const quint16 port = companion.port();
    if (!port) {
        out << "companion did not start\n";
        return 1;
    }

    FixedSecrets secrets;
    portal::FakePhotoStore photos;
    portal::LinkSeams seams;
    seams.scheduler = &portal::Scheduler::instance();
    seams.photos = &photos;
    seams.secrets = &secrets;
    seams.browsers = [](const QString &) { return std::make_unique<OneResult>(); };
    seams.connections = [port](const portal::ServiceEndpoint &, const portal::NetParameters &parameters) {
        return std::make_unique<portal::TlsConnection>(QStringLiteral("127.0.0.1"), port, parameters);
    };
    QTemporaryDir settings;
    seams.settingsFile = settings.filePath(QStringLiteral("settings.ini"));

    PortalClient client(seams);
    std::optional<QString> result;
    double seconds = 0;
    bool started = false;
    QObject::connect(&client, &PortalClient::stateChanged, [&] {
        if (client.state().isConnected() && !started) {
            started = true;
            sendOnce(client, std::exchange(data, {}), QFileInfo(path).fileName(), &result, &seconds);
        } else if (client.state().kind() == LinkState::Case::failed) {
            out << "link failed: " << client.state().text() << "\n";
            QCoreApplication::quit();
        }
    });
    app.exec();
    if (!result) {
        out << "transfer failed\n";
        return 1;
    }
    const qint64 size = QFileInfo(path).size();
    const double mbps = double(size) / 1e6 / seconds;
    const qint64 peak = peakResidentKiB();
    out << QStringLiteral("send %1 MiB over TLS on loopback, companion %2: %3 s = %4 MB/s; sender peak memory %5 MiB = %6 x file\n")
               .arg(size / (1024 * 1024))
               .arg(discard ? QStringLiteral("discarding") : QStringLiteral("writing to a file"))
               .arg(seconds, 0, 'f', 2)
               .arg(mbps, 0, 'f', 0)
               .arg(peak / 1024)
               .arg(double(peak) * 1024.0 / double(std::max<qint64>(1, size)), 0, 'f', 2);
    return 0;
}
