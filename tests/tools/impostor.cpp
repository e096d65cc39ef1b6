// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// portal-impostor, for tests: answers where the companion would, records what a phone sends
// before the server has proved anything, ends the handshake as a companion with another code
// would, and tries every pairing code against the recording offline. A code found this way is a
// code any host that can answer in the computer's place learns.
#include "CodeSearch.h"
#include "FlightRecorder.h"
#include "PlainText.h"
#include "PortalProtocol.h"
#include "ServiceDiscovery.h"
#include "TlsTransport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

#include <memory>
#include <optional>

namespace {

using portal::impostor::ClientFlight;
using portal::impostor::FlightRecorder;

// Exit statuses; the first two only with --once.
constexpr int codeFound = 0;
constexpr int cannotListen = 1;
constexpr int badArguments = 2;
constexpr int noCodeFound = 3;

struct Options {
    QHostAddress address;
    quint16 port = 0;
    QString advertisedName; // empty: not advertised
    bool once = false;
};

std::optional<Options> parseOptions(QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Records the TLS handshake of phones that connect and recovers their pairing code offline.\n"
        "Exit status with --once: 0 when the code was found, 3 when none was; 1 when it cannot "
        "listen, 2 for bad arguments."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                    QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port; 0 takes any free one."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption advertise(QStringLiteral("advertise"),
                                       QStringLiteral("Publish the companion's service under NAME."),
                                       QStringLiteral("NAME"));
    const QCommandLineOption once(QStringLiteral("once"), QStringLiteral("Exit after the first recorded handshake."));
    parser.addOptions({listen, port, advertise, once});
    if (!parser.parse(QCoreApplication::arguments())) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(help))
        parser.showHelp(0);

    Options options;
    bool portValid = false;
    options.port = parser.value(port).toUShort(&portValid);
    if (!options.address.setAddress(parser.value(listen)) || !portValid) {
        *error = QStringLiteral("--listen takes an IP address and --port a number from 0 to 65535");
        return std::nullopt;
    }
    options.advertisedName = parser.value(advertise);
    options.once = parser.isSet(once);
    return options;
}

class Impostor : public QObject {
public:
    explicit Impostor(Options options) : m_options(std::move(options))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &Impostor::accept);
    }

    bool start()
    {
        if (!m_server.listen(m_options.address, m_options.port)) {
            say(QStringLiteral("Cannot listen on port %1: %2").arg(m_options.port).arg(m_server.errorString()));
            return false;
        }
        say(QStringLiteral("Listening on port %1").arg(m_server.serverPort()));
        if (!m_options.advertisedName.isEmpty())
            advertise();
        return true;
    }

private:
    void advertise()
    {
        auto *publisher = new portal::ServicePublisher(this);
        connect(publisher, &portal::ServicePublisher::published, this, [this](const QString &name) {
            say(QStringLiteral("Advertised as \"%1\" (%2)").arg(name, QLatin1String(PortalProtocol::serviceType)));
        });
        connect(publisher, &portal::ServicePublisher::failed, this,
                [this](const portal::LinkError &error) { say(error.detail); });
        publisher->publish(m_options.advertisedName, QLatin1String(PortalProtocol::serviceType), m_server.serverPort());
    }

    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto recorder = std::make_shared<FlightRecorder>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, recorder] { onBytes(socket, *recorder); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void onBytes(QTcpSocket *socket, FlightRecorder &recorder)
    {
        const QByteArray reply = recorder.feed(socket->readAll());
        if (!reply.isEmpty())
            socket->write(reply);
        if (!recorder.failure().isEmpty()) {
            say(QStringLiteral("No handshake recorded from %1: %2")
                    .arg(portal::peerAddressText(socket->peerAddress()), recorder.failure()));
            socket->disconnect(this);
            socket->disconnectFromHost();
        } else if (recorder.flight()) {
            // A copy: disconnecting below lets go of the recorder.
            const ClientFlight flight = *recorder.flight();
            socket->disconnect(this);
            socket->write(FlightRecorder::badRecordMacAlert());
            // Out before the search holds this thread, so the phone is not left waiting.
            socket->flush();
            socket->disconnectFromHost();
            crack(flight);
        }
    }

    // Runs on this thread: connections arriving meanwhile wait in the listen queue and are
    // served after it, each search in turn, every core for a few seconds.
    void crack(const ClientFlight &flight)
    {
        say(QStringLiteral("Identity: %1").arg(QString::fromUtf8(flight.identity)));
        const portal::impostor::SearchResult result = portal::impostor::searchCodes(flight);
        if (result.code)
            say(QStringLiteral("Code found: %1").arg(*result.code));
        else
            say(QStringLiteral("No code found (%1 codes tried)").arg(result.tried));
        say(QStringLiteral("Searched %1 codes in %2 s on %3 %4")
                .arg(result.tried)
                .arg(result.seconds, 0, 'f', 2)
                .arg(result.threads)
                .arg(result.threads == 1 ? QStringLiteral("thread") : QStringLiteral("threads")));
        if (m_options.once)
            QCoreApplication::exit(result.code ? codeFound : noCodeFound);
    }

    void say(const QString &line)
    {
        // Identities are the peer's bytes: one line each, and no escape sequences reach the terminal.
        m_out << portal::text::escapedForLine(line) << Qt::endl;
    }

    Options m_options;
    QTcpServer m_server;
    QTextStream m_out{stdout};
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("portal-impostor"));
    QString error;
    const std::optional<Options> options = parseOptions(&error);
    if (!options) {
        QTextStream(stderr) << error << Qt::endl;
        return badArguments;
    }
    Impostor impostor(*options);
    if (!impostor.start())
        return cannotListen;
    return app.exec();
}
