// SPDX-License-Identifier: GPL-3.0-or-later
#include "Diagnosis.h"

#include "ServiceDiscovery.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkInterface>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtEndian>

#include <coroutine>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace portal::companion {

namespace {

// Finds out why a phone cannot reach this computer by running five checks in order: mDNS daemon,
// service announcement, listening port, firewall and the phone's network. Diagnosis::runAll awaits
// them as coroutines on the event loop, and LimitedWait turns Qt signals into waits with a time
// limit. Two findings travel forward: whether the daemon works goes to the service check, and the
// sockets seen by the port check go to the firewall check. Parsers for the kernel's socket tables,
// ufw rules and firewalld output take plain text and touch no system state. Outcomes are gathered
// in order, and the summary names the first failing step.
const QString serviceType = QStringLiteral("_tarvok._tcp");

// One wait with a time limit: the awaiting coroutine resumes once, when done() is called or when
// the limit passes, whichever comes first. It resumes from the event loop, never from inside the
// signal that called done(), so the coroutine may then delete whatever emitted it.
class LimitedWait {
public:
    // The limit is not armed here but when the coroutine suspends, so the work between
    // construction and co_await does not count against it.
    LimitedWait(Scheduler &scheduler, double seconds) : m_scheduler(scheduler), m_seconds(seconds) {}
    // Signal handlers and the delayed call hold this object's address, so a copy would be a wait
    // that nobody ends.
    LimitedWait(const LimitedWait &) = delete;
    LimitedWait &operator=(const LimitedWait &) = delete;

    // May be called before the co_await and more than once; finish() keeps the first outcome.
    void done() { finish(false); }

    // co_await wait.over(): true when done() came before the limit.
    struct Awaiter {
        LimitedWait &wait;
        // A signal may call done() before the co_await. Suspending then would hang, because
        // finish() ignores later calls, the time limit's included, and nothing would resume the
        // coroutine.
        bool await_ready() const noexcept { return wait.m_finished; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            // Stored before the limit is armed, so finish() has a handle to resume whenever it is
            // called from here on.
            wait.m_handle = handle;
            wait.m_limit = wait.m_scheduler.after(wait.m_seconds, [w = &wait] { w->finish(true); });
        }
        bool await_resume() noexcept
        {
            // The wait is decided, so the delayed call held since suspension is let go.
            wait.m_limit = DelayedCall{};
            return !wait.m_timedOut;
        }
    };
    Awaiter over() { return Awaiter{*this}; }

private:
    void finish(bool timedOut)
    {
        // The first caller wins. A late signal or limit must not change m_timedOut or resume the
        // coroutine a second time, which is undefined behaviour.
        if (m_finished)
            return;
        m_finished = true;
        m_timedOut = timedOut;
        // Nobody is waiting yet: the outcome stays in the flags and await_ready() picks it up.
        if (!m_handle)
            return;
        // The handle is copied into the call and the application object is its context, so
        // delivery does not depend on the object that emitted the signal.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle = m_handle] { handle.resume(); },
                                  Qt::QueuedConnection);
    }

    Scheduler &m_scheduler;
    double m_seconds;
    DelayedCall m_limit;
    // Null until the coroutine suspends, which is how finish() tells an early done() from one that
    // must resume somebody.
    std::coroutine_handle<> m_handle;
    bool m_finished = false;
    bool m_timedOut = false;
};

// An empty advice means there is nothing for the user to do, and report() then leaves its line
// out.
DiagnosisResult result(DiagnosisResult::Step step, bool ok, QString explanation, QString advice = {})
{
    return {step, ok, std::move(explanation), std::move(advice)};
}

// What a check leaves for the later ones.
struct PortFindings {
    // Filled by checkPort and read by checkFirewall; empty when nothing listens on the port.
    QList<ListeningSocket> sockets;
};

// Ends the wait early on the two settled states, Running and Unreachable. The others are passing
// states, so they get the whole limit to settle.
QCoro::Task<DiagnosisResult> checkDaemon(Scheduler &scheduler)
{
    using Step = DiagnosisResult::Step;
    DaemonProbe probe;
    LimitedWait wait(scheduler, Diagnosis::daemonLimit);
    QObject::connect(&probe, &DaemonProbe::stateChanged, &probe, [&](DaemonProbe::State state) {
        if (state == DaemonProbe::State::Running || state == DaemonProbe::State::Unreachable)
            wait.done();
    });
    // Started after the connection is in place, so a state change emitted during the call is not
    // missed.
    probe.probe();
    co_await wait.over();
    // The verdict comes from the state as it is now, not from how the wait ended, so the result of
    // co_await is ignored.
    switch (probe.state()) {
    case DaemonProbe::State::Running:
        co_return result(Step::daemon, true, QStringLiteral("El servicio mDNS (avahi-daemon) responde y tiene establecido el nombre de este ordenador en la red."));
    case DaemonProbe::State::Unreachable:
        co_return result(Step::daemon, false,
                         QStringLiteral("El servicio mDNS (avahi-daemon) no responde: sin él, el teléfono no puede encontrar este ordenador por su nombre."),
                         QStringLiteral("Inícialo con «sudo systemctl enable --now avahi-daemon» (si falta, instálalo con «sudo apt install avahi-daemon») y vuelve a abrir Tarvok."));
    // Still unsettled at the limit: the daemon answered, so the text below the switch differs from
    // the one for an unreachable daemon.
    case DaemonProbe::State::Collision:
    case DaemonProbe::State::Registering:
    case DaemonProbe::State::Asking:
        break;
    }
    co_return result(Step::daemon, false,
                     QStringLiteral("El servicio mDNS (avahi-daemon) responde, pero en %1 segundos no terminó de establecer el nombre de este ordenador en la red (puede que otro equipo use el mismo nombre).")
                         .arg(Diagnosis::daemonLimit),
                     QStringLiteral("Espera un momento y repite el diagnóstico; si sigue igual, reinícialo con «sudo systemctl restart avahi-daemon» o cambia el nombre de este ordenador."));
}

// "Nombre", "Nombre #2"...: the names the daemon gives ours when it is taken.
bool isRenamed(const QString &seen, const QString &name)
{
    // Matched against what follows the name: for "Mesa", "Mesa #2" leaves " #2" and counts as
    // renamed, while "Mesa 2" and "Mesa #2b" do not.
    static const QRegularExpression suffix(QStringLiteral("^ #\\d+$"));
    return seen.startsWith(name) && seen != name && suffix.match(QStringView(seen).mid(name.size())).hasMatch();
}

// Works in two stages, each with its own limit: browse until the exact name shows up, then resolve
// it and compare the port with ours. The target is taken by value, so the coroutine has its own
// copy across its waits.
QCoro::Task<DiagnosisResult> checkService(Scheduler &scheduler, DiagnosisTarget target, bool daemonOk)
{
    using Step = DiagnosisResult::Step;
    // Browsing depends on the daemon, so without it the wait could tell nothing new; the advice
    // points back to the first step.
    if (!daemonOk)
        co_return result(Step::service, false, QStringLiteral("No se pudo comprobar: sin el servicio mDNS, Tarvok no se anuncia en la red."),
                         QStringLiteral("Arregla primero el paso anterior."));

    ServiceBrowser browser(serviceType);
    LimitedWait seen(scheduler, Diagnosis::browseLimit);
    // Runs on each change of the results and may call done() repeatedly, which is harmless.
    // Renamed entries do not end the wait, since the exact name may still appear.
    const auto lookFor = [&](const QList<ServiceEndpoint> &endpoints) {
        for (const ServiceEndpoint &endpoint : endpoints)
            if (endpoint.name == target.name)
                seen.done();
    };
    QObject::connect(&browser, &ServiceBrowser::resultsChanged, &browser, lookFor);
    // A failed browser will find nothing more, so there is no point in waiting out the limit. The
    // code below then reports from whatever results exist.
    QObject::connect(&browser, &ServiceBrowser::stateChanged, &browser, [&](ServiceBrowser::State state) {
        if (state == ServiceBrowser::State::Failed)
            seen.done();
    });
    browser.start();
    // Its result is ignored: after a timeout the list is still searched, because renamed entries
    // in it explain why the exact name is absent.
    co_await seen.over();

    std::optional<ServiceEndpoint> ours;
    QStringList renamed;
    // The exact name is the one to resolve; the renamed ones serve just the explanation.
    for (const ServiceEndpoint &endpoint : browser.results()) {
        if (endpoint.name == target.name)
            ours = endpoint;
        else if (isRenamed(endpoint.name, target.name))
            renamed.append(QStringLiteral("«%1»").arg(endpoint.name));
    }
    // Starts with a space so that it can be appended straight after a sentence, and is empty when
    // no renamed entry was seen.
    const QString renamedText = renamed.isEmpty() ? QString()
                                                  : QStringLiteral(" En la red aparece %1: así renombra el servicio mDNS un nombre que ya estaba ocupado.").arg(renamed.join(QStringLiteral(", ")));
    const QString renameAdvice = QStringLiteral("Cierra el otro programa u ordenador que usa «%1», o dale a Tarvok otro nombre (en Ajustes, o con --name) y vuelve a abrirlo.").arg(target.name);
    // The advice depends on the cause: a renamed entry points to a name conflict, and its absence
    // to Tarvok being closed or not announcing itself.
    if (!ours)
        co_return result(Step::service, false,
                         QStringLiteral("Desde este ordenador no se encuentra «%1» entre los servicios de Tarvok (%2).%3").arg(target.name, serviceType, renamedText),
                         renamed.isEmpty() ? QStringLiteral("Comprueba que Tarvok está abierto y se anuncia (sin --no-discovery) con ese nombre; si lo está, ciérralo y vuelve a abrirlo.")
                                           : renameAdvice);

    ServiceResolver resolver;
    LimitedWait resolving(scheduler, Diagnosis::resolveLimit);
    // Set by the success signal alone, so after a failure or a timeout it is still empty and both
    // take the same branch.
    std::optional<ResolvedService> resolved;
    QObject::connect(&resolver, &ServiceResolver::resolved, &resolver, [&](const ResolvedService &service) {
        resolved = service;
        resolving.done();
    });
    QObject::connect(&resolver, &ServiceResolver::failed, &resolver, [&] { resolving.done(); });
    resolver.resolve(*ours);
    co_await resolving.over();
    if (!resolved)
        co_return result(Step::service, false,
                         QStringLiteral("«%1» aparece en la red, pero no se pudo resolver a una dirección y un puerto.").arg(target.name),
                         QStringLiteral("Reinicia el servicio mDNS con «sudo systemctl restart avahi-daemon» y vuelve a abrir Tarvok."));
    const QString where = QStringLiteral("%1, puerto %2").arg(resolved->address.toString()).arg(resolved->port);
    // The name alone does not prove the announcement is ours. If Tarvok listens on 51847 and the
    // name resolves to port 40000, something else holds the name.
    if (resolved->port != target.port)
        co_return result(Step::service, false,
                         QStringLiteral("«%1» se resuelve a %2, pero Tarvok escucha en el puerto %3: otro programa u ordenador anuncia ese nombre.%4")
                             .arg(target.name, where)
                             .arg(target.port)
                             .arg(renamedText),
                         renameAdvice);
    co_return result(Step::service, true, QStringLiteral("Tarvok se anuncia como «%1» y se resuelve a %2.").arg(target.name, where));
}

// Reads both kernel tables, because a socket bound to the IPv6 wildcard is listed in tcp6 alone
// even when it also accepts IPv4.
QList<ListeningSocket> listeningOn(quint16 port)
{
    QList<ListeningSocket> found;
    for (const QString &path : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        QFile file(path);
        // A table that cannot be opened is skipped, as tcp6 is on a system without IPv6; the other
        // one still counts.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const ListeningSocket &socket : listeningSockets(file.readAll()))
            if (socket.port == port)
                found.append(socket);
    }
    return found;
}

QString addressList(const QList<ListeningSocket> &sockets)
{
    QStringList texts;
    for (const ListeningSocket &socket : sockets) {
        const QString text = socket.address.toString();
        // Several sockets can share one address; it is listed once, in the order first seen.
        if (!texts.contains(text))
            texts.append(text);
    }
    return texts.join(QStringLiteral(", "));
}

// The tests go from the plainest failure to the subtlest: nothing listening, listening on loopback
// alone, then a socket of another user. The first that applies is reported.
DiagnosisResult checkPort(quint16 port, PortFindings &findings)
{
    using Step = DiagnosisResult::Step;
    // Stored before any return, so checkFirewall gets the sockets even when this step fails.
    findings.sockets = listeningOn(port);
    if (findings.sockets.isEmpty())
        return result(Step::port, false, QStringLiteral("Nada escucha en el puerto TCP %1 de este ordenador.").arg(port),
                      QStringLiteral("Abre Tarvok. Si lo abriste con otro puerto (--port), diagnostica ese: «tarvok-companion diagnose --port N»."));
    const bool reachable = std::any_of(findings.sockets.cbegin(), findings.sockets.cend(), [](const ListeningSocket &s) { return !s.address.isLoopback(); });
    const QString addresses = addressList(findings.sockets);
    if (!reachable)
        return result(Step::port, false,
                      QStringLiteral("El puerto TCP %1 solo escucha en %2, una dirección que el teléfono no alcanza.").arg(port).arg(addresses),
                      QStringLiteral("Abre Tarvok sin --listen, o con --listen y la dirección de este ordenador en la red."));
    // Compared with the real user id of this process; a single socket owned by somebody else fails
    // the step.
    const bool another = std::any_of(findings.sockets.cbegin(), findings.sockets.cend(), [](const ListeningSocket &s) { return s.uid != ::getuid(); });
    if (another)
        return result(Step::port, false,
                      QStringLiteral("El puerto TCP %1 escucha en %2, pero es de otro usuario de este ordenador, no de este Tarvok.").arg(port).arg(addresses),
                      QStringLiteral("Cierra el Tarvok del otro usuario, o abre este con otro puerto (--port)."));
    // Changes just the wording of the success text, not the verdict.
    const bool everywhere = std::any_of(findings.sockets.cbegin(), findings.sockets.cend(), [](const ListeningSocket &s) {
        return s.address == QHostAddress::AnyIPv4 || s.address == QHostAddress::AnyIPv6;
    });
    return result(Step::port, true,
                  everywhere ? QStringLiteral("El puerto TCP %1 escucha en todas las direcciones (%2).").arg(port).arg(addresses)
                             : QStringLiteral("El puerto TCP %1 escucha en %2.").arg(port).arg(addresses));
}

// This computer's IPv4 addresses a phone could use, each covered by a listening socket; the
// loopback address when there is no other (a computer without a network).
QList<QHostAddress> addressesToTry(const QList<ListeningSocket> &sockets)
{
    // A wildcard socket covers every address. The IPv6 wildcard counts for IPv4 too, since Linux
    // lets such a socket take IPv4 connections by default.
    const auto covered = [&sockets](const QHostAddress &address) {
        return std::any_of(sockets.cbegin(), sockets.cend(), [&address](const ListeningSocket &s) {
            return s.address == address || s.address == QHostAddress::AnyIPv4 || s.address == QHostAddress::AnyIPv6;
        });
    };
    QList<QHostAddress> addresses;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && covered(address))
            addresses.append(address);
    // Also reached when the sockets are bound to loopback alone, because they cover none of the
    // addresses accepted above.
    if (addresses.isEmpty())
        addresses.append(QHostAddress(QHostAddress::LocalHost));
    return addresses;
}

struct Connected {
    QHostAddress address;
    bool ok = false;
    // Meant for a failed attempt; checkFirewall reads it when ok is false.
    QString why;
};

// Tries one TCP connection and tells silence from refusal, since the two point to different
// firewall behaviour. No data is sent.
QCoro::Task<Connected> tryConnect(Scheduler &scheduler, QHostAddress address, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    LimitedWait wait(scheduler, Diagnosis::connectLimit);
    // Success and error both end the wait; the socket's state then says which it was.
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [&wait] { wait.done(); });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(), [&wait] { wait.done(); });
    socket->connectToHost(address, port);
    const bool answered = co_await wait.over();
    // The state must be read before abort() below, which resets it to unconnected.
    Connected outcome{address, socket->state() == QAbstractSocket::ConnectedState, {}};
    // Silence until the limit is typical of a rule that drops packets, and a refusal of one that
    // rejects them; other errors keep Qt's own text.
    if (!answered)
        outcome.why = QStringLiteral("sin respuesta en %1 segundos").arg(Diagnosis::connectLimit);
    else if (!outcome.ok)
        outcome.why = socket->error() == QAbstractSocket::ConnectionRefusedError ? QStringLiteral("rechazada") : socket->errorString();
    // Closes at once, and also gives up an attempt still pending after a timeout.
    socket->abort();
    co_return outcome;
}

struct CommandOutput {
    bool ran = false; // it started and ended within the limit
    // Has a meaning just when ran is true; -1 is the value left when the command did not complete.
    int status = -1;
    QString text;
};

// Runs a program with one argument without blocking the event loop while it works. A failure to
// start, a crash and a timeout all come back as ran being false.
QCoro::Task<CommandOutput> runCommand(Scheduler &scheduler, QString program, QString argument)
{
    QProcess process;
    // Error output is joined to the normal output, so text holds both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    LimitedWait wait(scheduler, Diagnosis::commandLimit);
    QObject::connect(&process, &QProcess::finished, &process, [&wait] { wait.done(); });
    // QProcess does not emit finished() for a program that failed to start, so without this the
    // wait would last the whole limit. A crash does emit it and needs no handling here.
    QObject::connect(&process, &QProcess::errorOccurred, &process, [&wait](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            wait.done();
    });
    process.start(program, QStringList(argument));
    const bool ended = co_await wait.over();
    CommandOutput output;
    // Over the limit: the program is killed and given up to one second to end, so it is not left
    // running when process is destroyed. The untouched output says it did not run.
    if (!ended || process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        co_return output;
    }
    // A program that failed to start also reports NormalExit, so the error has to be checked as
    // well.
    output.ran = process.exitStatus() == QProcess::NormalExit && process.error() != QProcess::FailedToStart;
    output.status = process.exitCode();
    output.text = QString::fromLocal8Bit(process.readAll());
    co_return output;
}

QString ufwCommands(quint16 port)
{
    // For port 51847 the first command reads "sudo ufw allow 51847/tcp"; the second opens mDNS,
    // without which the phone could not find the name.
    return QStringLiteral("«sudo ufw allow %1/tcp» y «sudo ufw allow %2/udp»").arg(port).arg(Diagnosis::mdnsPort);
}

QString firewalldCommand(quint16 port)
{
    // Permanent rules do not touch the running firewall until it reloads, hence the second
    // command.
    return QStringLiteral("«sudo firewall-cmd --permanent --add-port=%1/tcp --add-service=mdns && sudo firewall-cmd --reload»").arg(port);
}

// What ufw says, when it is installed and on: empty when it lets both in.
struct FirewallNote {
    // Stays false when the rules cannot be read: not knowing adds advice but does not fail the
    // step.
    bool blocks = false; // known to keep the port or mDNS out
    QString explanation;
    QString advice;
};

std::optional<FirewallNote> ufwNote(quint16 port)
{
    // No configuration file means ufw is not installed, so there is nothing to say about it.
    if (!QFile::exists(QStringLiteral("/etc/ufw/ufw.conf")))
        return std::nullopt;
    QFile conf(QStringLiteral("/etc/ufw/ufw.conf"));
    if (conf.open(QIODevice::ReadOnly)) {
        // The multiline option makes ^ and $ match at each line, so the setting is found anywhere
        // in the file, and a commented-out "#ENABLED=yes" does not match.
        static const QRegularExpression enabled(QStringLiteral("^\\s*ENABLED\\s*=\\s*yes\\s*$"), QRegularExpression::MultilineOption);
        if (!enabled.match(QString::fromUtf8(conf.readAll())).hasMatch())
            return std::nullopt;
    }
    QFile rules(QStringLiteral("/etc/ufw/user.rules"));
    // This file is normally readable by root alone, so an ordinary user usually gets this note,
    // with the command to check by hand.
    if (!rules.open(QIODevice::ReadOnly))
        return FirewallNote{false, QStringLiteral("ufw está activo y sus reglas no se pueden leer sin permisos de administrador."),
                            QStringLiteral("Compruébalas con «sudo ufw status»; para dejar entrar a Tarvok y a mDNS: %1.").arg(ufwCommands(port))};
    const QString text = QString::fromUtf8(rules.readAll());
    // Both openings are needed, the TCP port for the connection and UDP for finding the computer;
    // whichever is closed is named, joined by "ni" when both are.
    QStringList missing;
    if (!ufwAllows(text, port, QStringLiteral("tcp")))
        missing.append(QStringLiteral("el puerto TCP %1").arg(port));
    if (!ufwAllows(text, Diagnosis::mdnsPort, QStringLiteral("udp")))
        missing.append(QStringLiteral("mDNS (UDP %1)").arg(Diagnosis::mdnsPort));
    if (missing.isEmpty())
        return FirewallNote{false, QStringLiteral("ufw deja entrar el puerto TCP %1 y mDNS.").arg(port), {}};
    return FirewallNote{true, QStringLiteral("ufw está activo y no deja entrar %1.").arg(missing.join(QStringLiteral(" ni "))),
                        QStringLiteral("Ábrelos con %1.").arg(ufwCommands(port))};
}

// What "firewall-cmd --list-all" said, or could not say without root.
FirewallNote firewalldNoteFrom(const CommandOutput &all, quint16 port)
{
    // A refusal for lack of rights ends here: the state is unknown, so blocks stays false.
    if (!all.ran || all.status != 0)
        return FirewallNote{false, QStringLiteral("firewalld está activo y su configuración no se puede leer sin permisos de administrador."),
                            QStringLiteral("Compruébala con «sudo firewall-cmd --list-all»; para dejar entrar a Tarvok y a mDNS: %1.").arg(firewalldCommand(port))};
    QStringList missing;
    // No service name is passed for the TCP port, so it must be listed by number; mDNS may be open
    // either by number or as the service "mdns".
    if (!firewalldAllows(all.text, port, QStringLiteral("tcp"), QString()))
        missing.append(QStringLiteral("el puerto TCP %1").arg(port));
    if (!firewalldAllows(all.text, Diagnosis::mdnsPort, QStringLiteral("udp"), QStringLiteral("mdns")))
        missing.append(QStringLiteral("mDNS (UDP %1)").arg(Diagnosis::mdnsPort));
    if (missing.isEmpty())
        return FirewallNote{false, QStringLiteral("firewalld deja entrar el puerto TCP %1 y mDNS.").arg(port), {}};
    return FirewallNote{true, QStringLiteral("firewalld está activo y no deja entrar %1.").arg(missing.join(QStringLiteral(" ni "))),
                        QStringLiteral("Ábrelos con %1.").arg(firewalldCommand(port))};
}

// Returns nothing when firewalld is missing or stopped, so the caller can tell "not in use" from
// "in use and open".
QCoro::Task<std::optional<FirewallNote>> firewalldNote(Scheduler &scheduler, quint16 port)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("firewall-cmd"));
    if (program.isEmpty())
        co_return std::nullopt;
    const CommandOutput state = co_await runCommand(scheduler, program, QStringLiteral("--state"));
    // The text must match exactly: "not running" contains the word but must not count as on.
    const bool on = state.ran && state.status == 0 && state.text.trimmed() == QStringLiteral("running");
    if (!on)
        co_return std::nullopt;
    const CommandOutput all = co_await runCommand(scheduler, program, QStringLiteral("--list-all"));
    co_return firewalldNoteFrom(all, port);
}

// Combines two kinds of evidence: real connections from this computer to its own addresses, and
// what ufw and firewalld say about their rules. Either one can fail the step.
QCoro::Task<DiagnosisResult> checkFirewall(Scheduler &scheduler, quint16 port, PortFindings findings)
{
    using Step = DiagnosisResult::Step;
    QStringList explanations;
    QStringList advice;
    bool blocked = false;

    // A socket that listens but cannot be reached from this very computer is behind a rule that
    // drops or rejects it, whichever tool wrote the rule.
    if (!findings.sockets.isEmpty()) {
        // Skipped when nothing listens, because a refused connection would then be blamed on the
        // firewall, and checkPort has already reported the cause.
        QStringList failures;
        QStringList reached;
        // Addresses are tried one after another, so the time this can take grows with their
        // number: three silent ones cost three times connectLimit.
        for (const QHostAddress &address : addressesToTry(findings.sockets)) {
            const Connected outcome = co_await tryConnect(scheduler, address, port);
            if (outcome.ok)
                reached.append(address.toString());
            else
                failures.append(QStringLiteral("%1 (%2)").arg(address.toString(), outcome.why));
        }
        // One unreachable address is enough to fail the step, even if others answered, since the
        // phone may be using that one.
        if (!failures.isEmpty()) {
            blocked = true;
            explanations.append(QStringLiteral("El puerto TCP %1 escucha, pero una conexión desde este mismo ordenador no llega a %2: una regla del cortafuegos la descarta o la rechaza.")
                                    .arg(port)
                                    .arg(failures.join(QStringLiteral(", "))));
            advice.append(QStringLiteral("Revisa las reglas con «sudo nft list ruleset» (o «sudo iptables -L -n») y deja entrar el puerto TCP %1 y UDP %2 (mDNS).")
                              .arg(port)
                              .arg(Diagnosis::mdnsPort));
        } else {
            explanations.append(QStringLiteral("Una conexión al puerto llega a %1.").arg(reached.join(QStringLiteral(", "))));
        }
    }

    const std::optional<FirewallNote> firewalld = co_await firewalldNote(scheduler, port);
    // ufw's note comes first in the text, although firewalld was asked before it.
    const std::optional<FirewallNote> notes[2] = {ufwNote(port), firewalld};
    bool any = false;
    for (const std::optional<FirewallNote> &note : notes) {
        if (!note)
            continue;
        any = true;
        // Only ever turns blocked on, so an open ufw cannot cancel a failed connection or a closed
        // firewalld.
        blocked = blocked || note->blocks;
        explanations.append(note->explanation);
        if (!note->advice.isEmpty())
            advice.append(note->advice);
    }
    // Put in front, so it is read before the outcome of the connection attempts.
    if (!any)
        explanations.prepend(QStringLiteral("No hay ufw ni firewalld activos."));
    // A passing step can still carry advice, for instance when the rules of an active firewall
    // could not be read.
    co_return result(Step::firewall, !blocked, explanations.join(u' '), advice.join(u' '));
}

// Compares the address the most recently seen phone last used with the networks this computer is
// on now.
DiagnosisResult checkNetwork(const QString &phonesFile)
{
    using Step = DiagnosisResult::Step;
    const PairedPhones phones(phonesFile);
    std::optional<PairedPhone> last;
    // Phones without a recorded address are passed over; of two seen at the same moment the first
    // in the list stays.
    for (const PairedPhone &phone : phones.phones())
        if (!phone.lastAddress.isEmpty() && (!last || phone.lastSeen > last->lastSeen))
            last = phone;
    // With nothing to compare the step passes, so a computer without paired phones does not get a
    // false alarm.
    if (!last)
        return result(Step::network, true, QStringLiteral("Ningún teléfono emparejado se ha conectado todavía: no hay dirección con la que comparar."));

    QList<QNetworkAddressEntry> entries;
    QStringList networks;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        // An interface that is down may still have addresses, but the phone cannot be reached
        // through it.
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            entries.append(entry);
            if (!entry.ip().isLoopback() && entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                networks.append(QStringLiteral("%1/%2").arg(entry.ip().toString()).arg(entry.prefixLength()));
        }
    }
    // Text that is not an address gives a null QHostAddress, for which networkOf finds no network.
    const QHostAddress address(last->lastAddress);
    if (const auto entry = networkOf(address, entries))
        return result(Step::network, true,
                      QStringLiteral("«%1» se conectó por última vez desde %2, en la red de este ordenador (%3/%4).")
                          .arg(last->name, last->lastAddress, entry->ip().toString())
                          .arg(entry->prefixLength()));
    return result(Step::network, false,
                  QStringLiteral("«%1» se conectó por última vez desde %2, que no está en ninguna red de este ordenador%3: el teléfono está en otra red, o en una red de invitados que aísla los dispositivos.")
                      .arg(last->name, last->lastAddress, networks.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(networks.join(QStringLiteral(", ")))),
                  QStringLiteral("Conecta el teléfono a la misma red Wi-Fi que este ordenador (no a la de invitados), o desactiva en el router el aislamiento entre dispositivos."));
}

} // namespace

QString DiagnosisResult::title(Step step)
{
    switch (step) {
    case Step::daemon:
        return QStringLiteral("Servicio mDNS");
    case Step::service:
        return QStringLiteral("Anuncio en la red");
    case Step::port:
        return QStringLiteral("Puerto");
    case Step::firewall:
        return QStringLiteral("Cortafuegos");
    case Step::network:
        return QStringLiteral("Red del teléfono");
    }
    // Reached for a value outside the enumeration; leaving out a default case lets the compiler
    // warn when a new Step has no title.
    return {};
}

// Turns the text of /proc/net/tcp or tcp6 into the sockets in the listening state. A line that
// does not parse is skipped without affecting the others.
QList<ListeningSocket> listeningSockets(const QByteArray &procNetTcp)
{
    QList<ListeningSocket> sockets;
    const QList<QByteArray> lines = procNetTcp.split('\n');
    // Starts at 1 to pass over the heading. The empty piece after the last newline has too few
    // fields and is dropped below.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // simplified() folds the padding between columns into single spaces, so the field numbers
        // hold however wide the columns are.
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // "sl local rem st ... uid": a listening socket has state 0A.
        if (fields.size() < 8 || fields[3] != "0A")
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        if (local.size() != 2)
            continue;
        bool ok = false;
        ListeningSocket socket;
        // The port is plain hexadecimal, unlike the address: "CA87" is 51847.
        socket.port = quint16(local[1].toUInt(&ok, 16));
        if (!ok)
            continue;
        // The uid is field 7 in the data although the heading names more columns before it,
        // because the queue sizes and the timer values are joined by colons.
        socket.uid = fields[7].toUInt(&ok);
        if (!ok)
            continue;
        // Each 32-bit word is printed as the kernel holds it in memory: the address's bytes in
        // order once copied back out of a native integer.
        const QByteArray &hex = local[0];
        // Eight hex digits are an IPv4 address and 32 an IPv6 one.
        if (hex.size() != 8 && hex.size() != 32)
            continue;
        quint8 bytes[16] = {};
        for (qsizetype word = 0; word < hex.size() / 8; ++word) {
            const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
            if (!ok)
                break;
            std::memcpy(bytes + word * 4, &value, 4);
        }
        // ok belongs to the last word converted, and the loop stops at the first bad one, so this
        // catches a failure in any of them.
        if (!ok)
            continue;
        // QHostAddress takes an IPv4 address as an integer in host order, hence the conversion,
        // but an IPv6 address as bytes in network order.
        if (hex.size() == 8)
            socket.address = QHostAddress(qFromBigEndian<quint32>(bytes));
        else
            socket.address = QHostAddress(bytes);
        sockets.append(socket);
    }
    return sockets;
}

namespace {

// "51847", "51000:52000", "22,80,51847": whether the port is among them.
bool portsCover(QStringView ports, quint16 port, QChar range)
{
    // The range sign is a parameter because ufw writes "51000:52000" and firewalld "51000-52000".
    for (QStringView item : ports.split(u',')) {
        const qsizetype dash = item.indexOf(range);
        bool ok = false, ok2 = false;
        if (dash < 0) {
            // ok is checked because text that is not a number converts to 0 and would otherwise
            // match port 0.
            if (item.toUInt(&ok) == port && ok)
                return true;
            continue;
        }
        const uint from = item.left(dash).toUInt(&ok);
        const uint to = item.mid(dash + 1).toUInt(&ok2);
        // Both ends are included, so 51000:52000 covers 51000 and 52000; a range with an
        // unreadable end is ignored.
        if (ok && ok2 && from <= port && port <= to)
            return true;
    }
    return false;
}

} // namespace

// Looks for a rule that lets the port in, reading the comment lines ufw writes above its rules
// instead of the iptables syntax below them. The first fitting line decides, and with none the
// answer is no.
bool ufwAllows(const QString &userRules, quint16 port, const QString &protocol)
{
    // "### tuple ### allow tcp 51847 0.0.0.0/0 any 0.0.0.0/0 in": action, protocol, port, to, from port, from, direction.
    for (QStringView line : QStringView(userRules).split(u'\n')) {
        line = line.trimmed();
        if (!line.startsWith(u"### tuple ###"))
            continue;
        // 13 is the length of "### tuple ###", so the fields start at the action.
        const QList<QStringView> fields = line.mid(13).trimmed().split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 6)
            continue;
        // "limit" lets connections in as well, but caps how often one address may open them.
        const bool allows = fields[0] == u"allow" || fields[0] == u"limit";
        const bool protocolMatches = fields[1] == u"any" || fields[1] == protocol;
        // The direction is the seventh field; a line without it is taken as inward.
        const bool inward = fields.size() < 7 || fields[6] == u"in";
        if (allows && protocolMatches && inward && (fields[2] == u"any" || portsCover(fields[2], port, u':')))
            return true;
    }
    return false;
}

// Searches the zone description for any of three openings: a target that accepts everything, a
// listed port, or a listed service. An empty service leaves the third out.
bool firewalldAllows(const QString &listAll, quint16 port, const QString &protocol, const QString &service)
{
    for (QStringView line : QStringView(listAll).split(u'\n')) {
        line = line.trimmed();
        // The lines are indented in the output, so this exact comparison relies on the trimming
        // above.
        if (line == u"target: ACCEPT")
            return true;
        // Tested at the start of the trimmed line, so "source-ports:" and "forward-ports:" are not
        // taken for it.
        if (line.startsWith(u"ports:")) {
            for (QStringView item : line.mid(6).split(u' ', Qt::SkipEmptyParts)) {
                const qsizetype slash = item.indexOf(u'/');
                // "51000-52000/tcp" splits at the slash into a range and a protocol, and both must
                // fit: it covers 51847 for tcp but not for udp.
                if (slash > 0 && item.mid(slash + 1) == protocol && portsCover(item.left(slash), port, u'-'))
                    return true;
            }
        } else if (!service.isEmpty() && line.startsWith(u"services:")) {
            // Whole names are compared, so a service whose name merely contains the one wanted
            // does not count.
            if (line.mid(9).split(u' ', Qt::SkipEmptyParts).contains(service))
                return true;
        }
    }
    return false;
}

// Returns the first entry whose subnet contains the address, or nothing.
std::optional<QNetworkAddressEntry> networkOf(const QHostAddress &address, const QList<QNetworkAddressEntry> &entries)
{
    if (address.isNull())
        return std::nullopt;
    QHostAddress plain = address;
    // The scope is removed on both sides, so a link-local address such as fe80::1%wlan0 is
    // compared by its bits and not by the interface name.
    plain.setScopeId({});
    for (const QNetworkAddressEntry &entry : entries) {
        QHostAddress ip = entry.ip();
        ip.setScopeId({});
        if (entry.prefixLength() >= 0 && plain.isInSubnet(ip, entry.prefixLength()))
            return entry;
    }
    return std::nullopt;
}

// The target is kept as a copy, but the scheduler as a reference, so it must outlive this object
// and any check still waiting.
Diagnosis::Diagnosis(DiagnosisTarget target, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_target(std::move(target)), m_scheduler(scheduler)
{
}

void Diagnosis::run()
{
    // A call during a run is ignored, so results of two runs cannot mix in m_results.
    if (m_running)
        return;
    m_running = true;
    m_results.clear();
    // The task returned is not kept: the coroutine runs up to its first wait inside this call and
    // then goes on from the event loop.
    runAll();
}

// A failed check does not stop the later ones; the run ends early just when this object has been
// deleted.
QCoro::Task<> Diagnosis::runAll()
{
    // The checks own nothing of this object, so it may go while one waits; what they find is
    // then dropped.
    const QPointer<Diagnosis> self(this);
    // Copied into the coroutine before the first wait, because members cannot be touched
    // afterwards without knowing that the object still exists.
    Scheduler &scheduler = m_scheduler;
    const DiagnosisTarget target = m_target;
    const auto record = [&self](const DiagnosisResult &result) {
        if (!self)
            return false;
        self->m_results.append(result);
        // A slot may delete this object while handling the signal, so the pointer is tested again
        // for the return value.
        Q_EMIT self->stepDone(result);
        return bool(self);
    };

    // Kept in a variable because the service check needs its verdict.
    const DiagnosisResult daemon = co_await checkDaemon(scheduler);
    if (!record(daemon))
        co_return;
    if (!record(co_await checkService(scheduler, target, daemon.ok)))
        co_return;
    // Lives in the coroutine to carry the sockets from the port check to the firewall check.
    PortFindings findings;
    if (!record(checkPort(target.port, findings)))
        co_return;
    if (!record(co_await checkFirewall(scheduler, target.port, findings)))
        co_return;
    if (!record(checkNetwork(target.phonesFile)))
        co_return;
    // The last record() returned true, so the object still exists. The flag is cleared before the
    // signal so that a slot can call run() again, and nothing is touched after it in case a slot
    // deletes the object.
    m_running = false;
    Q_EMIT finished();
}

// The results are in the order of the checks, and later steps can fail because of earlier ones, so
// the first failure is the one to fix first.
std::optional<DiagnosisResult> Diagnosis::firstFailure(const QList<DiagnosisResult> &results)
{
    for (const DiagnosisResult &result : results)
        if (!result.ok)
            return result;
    return std::nullopt;
}

QString Diagnosis::summary(const QList<DiagnosisResult> &results)
{
    // With no failure, which includes an empty list, the reassuring text is returned.
    if (const auto failed = firstFailure(results))
        return QStringLiteral("Primer paso que falla: %1.").arg(DiagnosisResult::title(failed->step));
    return QStringLiteral("Todo en orden: el teléfono debería encontrar este ordenador.");
}

QString Diagnosis::report(const DiagnosisTarget &target, const QList<DiagnosisResult> &results)
{
    QString text = QStringLiteral("Diagnóstico de Tarvok («%1», puerto %2)\n").arg(target.name).arg(target.port);
    for (const DiagnosisResult &result : results) {
        // The three texts go through one arg() call, so a "%" followed by a digit inside an
        // explanation is not taken for a placeholder. A line reads like "[falla] Puerto: ...".
        text += QStringLiteral("[%1] %2: %3\n").arg(result.ok ? QStringLiteral("bien") : QStringLiteral("falla"), DiagnosisResult::title(result.step), result.explanation);
        if (!result.advice.isEmpty())
            text += QStringLiteral("    Qué hacer: %1\n").arg(result.advice);
    }
    // Ends with the same sentence summary() gives on its own.
    text += summary(results) + u'\n';
    return text;
}

} // namespace portal::companion
