#pragma once

#include <QHash>
#include <QHostAddress>

#include <optional>

namespace portal {
class Scheduler;
}

// Keeps an online guesser of the six-digit code slow: after `failuresPerRound` failed handshakes
// within `window` seconds from one address, that address is refused for a pause of 30 s, doubled
// with each further round up to 2 minutes. A successful handshake forgets the address. Time comes
// from the scheduler, so tests run it on virtual time.
namespace portal::companion {

class GuessLimit {
public:
    static constexpr int failuresPerRound = 10;
    static constexpr double window = 60.0;
    static constexpr double firstPause = 30.0;
    static constexpr double longestPause = 120.0;
    // An address quiet for this long starts again from the first pause.
    static constexpr double forgetAfter = 600.0;

    explicit GuessLimit(Scheduler &scheduler) : m_scheduler(scheduler) {}

    // Whether a connection from the address may start a handshake now.
    bool admits(const QHostAddress &address) const;
    // Counts a failed handshake; the pause in seconds when this failure starts one.
    std::optional<double> failed(const QHostAddress &address);
    void succeeded(const QHostAddress &address);

private:
    struct Record {
        QList<double> failures; // times within the window
        int rounds = 0;         // pauses given so far
        double pausedUntil = 0;
        double lastFailure = 0;
    };
    static QString keyOf(const QHostAddress &address);
    void forgetQuiet(double now);

    Scheduler &m_scheduler;
    QHash<QString, Record> m_records;
};

} // namespace portal::companion
