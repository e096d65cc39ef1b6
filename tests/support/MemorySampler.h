#pragma once

// Peak memory of a process, for benchmarks. The kernel keeps the peak resident size (VmHWM) but no
// peak of the anonymous part (RssAnon), so a thread reads /proc/PID/status every few milliseconds
// and keeps the largest figures it saw.
#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace portal::test {

struct MemoryFigures {
    qint64 residentKiB = -1;  // VmRSS
    qint64 anonymousKiB = -1; // RssAnon
    qint64 peakResidentKiB = -1; // VmHWM
};

// The figures of a process now; -1 where /proc does not say.
inline MemoryFigures memoryOf(qint64 pid = 0)
{
    MemoryFigures figures;
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return figures;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const auto value = [&line] { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong(); };
        if (line.startsWith("VmRSS:"))
            figures.residentKiB = value();
        else if (line.startsWith("RssAnon:"))
            figures.anonymousKiB = value();
        else if (line.startsWith("VmHWM:"))
            figures.peakResidentKiB = value();
    }
    return figures;
}

class MemorySampler {
public:
    explicit MemorySampler(qint64 pid = 0, std::chrono::milliseconds every = std::chrono::milliseconds(5))
        : m_pid(pid), m_thread([this, every] {
              while (!m_stop.load()) {
                  sample();
                  std::this_thread::sleep_for(every);
              }
          })
    {
    }
    ~MemorySampler() { stop(); }
    MemorySampler(const MemorySampler &) = delete;
    MemorySampler &operator=(const MemorySampler &) = delete;

    // Stops sampling (after one last look); the peaks stay readable.
    void stop()
    {
        if (m_thread.joinable()) {
            m_stop.store(true);
            m_thread.join();
            sample();
        }
    }
    qint64 peakAnonymousKiB() const { return m_peakAnonymous.load(); }
    qint64 peakResidentKiB() const { return m_peakResident.load(); }

private:
    void sample()
    {
        const MemoryFigures now = memoryOf(m_pid);
        m_peakAnonymous.store(std::max(m_peakAnonymous.load(), now.anonymousKiB));
        m_peakResident.store(std::max({m_peakResident.load(), now.residentKiB, now.peakResidentKiB}));
    }

    qint64 m_pid;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peakAnonymous{-1};
    std::atomic<qint64> m_peakResident{-1};
    std::thread m_thread;
};

} // namespace portal::test
