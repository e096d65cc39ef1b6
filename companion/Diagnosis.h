// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PairedPhones.h"
#include "Scheduler.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <QObject>
#include <QString>

#include <optional>

namespace portal::companion {

// The companion a diagnosis looks at: the name it announces, its port and its paired phones.
struct DiagnosisTarget {
    QString name;
    quint16 port = 0;
    QString phonesFile = PairedPhones::defaultPath();
};

// One checked step, in words for the person: what was seen and, when something is to be done,
// what. Both in Spanish, as the window is.
struct DiagnosisResult {
    enum class Step { daemon, service, port, firewall, network };
    Step step = Step::daemon;
    bool ok = false;
    QString explanation;
    QString advice; // empty when there is nothing to do

    static QString title(Step step);
};

// A socket listening for TCP, as /proc/net/tcp and tcp6 list it.
struct ListeningSocket {
    QHostAddress address;
    quint16 port = 0;
    uint uid = 0;
};

// The listening sockets in the text of /proc/net/tcp (or tcp6).
QList<ListeningSocket> listeningSockets(const QByteArray &procNetTcp);
// Whether ufw's user.rules let this port and protocol ("tcp", "udp") in from anywhere.
bool ufwAllows(const QString &userRules, quint16 port, const QString &protocol);
// Whether "firewall-cmd --list-all" shows the port ("ports:") or a service of that name
// ("services:") as open.
bool firewalldAllows(const QString &listAll, quint16 port, const QString &protocol, const QString &service);
// The entry among these (this computer's addresses with their netmasks) whose network holds the
// address; none for an address on another network.
std::optional<QNetworkAddressEntry> networkOf(const QHostAddress &address, const QList<QNetworkAddressEntry> &entries);

// Why a phone cannot find this computer: checks in order that the mDNS daemon runs, that the
// companion's own service can be browsed and resolved from here, that its port listens, that no
// firewall stops the port or mDNS, and that the phone last came from one of this computer's
// networks. Each check has a time limit on the scheduler; none needs root.
class Diagnosis final : public QObject {
    Q_OBJECT
public:
    // Seconds each wait may take at most.
    static constexpr double daemonLimit = 5;
    static constexpr double browseLimit = 6;
    static constexpr double resolveLimit = 5;
    static constexpr double connectLimit = 2;
    static constexpr double commandLimit = 5;
    static constexpr quint16 mdnsPort = 5353;

    explicit Diagnosis(DiagnosisTarget target, Scheduler &scheduler = Scheduler::instance(), QObject *parent = nullptr);

    // Runs every check once; a call while running does nothing.
    void run();
    bool running() const { return m_running; }
    const QList<DiagnosisResult> &results() const { return m_results; }

    static std::optional<DiagnosisResult> firstFailure(const QList<DiagnosisResult> &results);
    // One sentence: the first step that fails, or that all went well.
    static QString summary(const QList<DiagnosisResult> &results);
    // Every step and the summary, one after the other, for a terminal.
    static QString report(const DiagnosisTarget &target, const QList<DiagnosisResult> &results);

Q_SIGNALS:
    void stepDone(const portal::companion::DiagnosisResult &result);
    void finished();

private:
    QCoro::Task<> runAll();

    DiagnosisTarget m_target;
    Scheduler &m_scheduler;
    QList<DiagnosisResult> m_results;
    bool m_running = false;
};

} // namespace portal::companion

Q_DECLARE_METATYPE(portal::companion::DiagnosisResult)
