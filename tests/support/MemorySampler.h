// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// Peak memory of a process over a window, for benchmarks. The kernel keeps the peak resident size
// (VmHWM) but no peak of the anonymous part (RssAnon), so a thread reads /proc/PID/status every few
// milliseconds and keeps the largest figures it saw. VmHWM is the peak of the process's whole life,
// so the sampler resets it when the window opens (writing "5" to /proc/PID/clear_refs) and only
// then counts it; where the reset is refused the resident peak is the sampled maximum alone, and
// the sampler says so on stderr.
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace portal::test {

struct MemoryFigures {
    qint64 residentKiB = -1;  // VmRSS
    qint64 anonymousKiB = -1; // RssAnon
    qint64 peakResidentKiB = -1; // VmHWM
};

// The figures of a process now; -1 where /proc does not say. Plain system calls and a buffer on
// the stack: the sampling thread must not disturb the memory it measures.
inline MemoryFigures memoryOf(qint64 pid = 0)
{
    MemoryFigures figures;
    char path[64];
    if (pid)
        std::snprintf(path, sizeof path, "/proc/%lld/status", static_cast<long long>(pid));
    else
        std::snprintf(path, sizeof path, "/proc/self/status");
    char text[4096];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return figures;
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return figures;
    text[length] = '\0';
    const auto field = [&text](const char *name) -> qint64 {
        const char *at = std::strstr(text, name);
        return at ? std::strtoll(at + std::strlen(name), nullptr, 10) : -1;
    };
    figures.residentKiB = field("VmRSS:");
    figures.anonymousKiB = field("RssAnon:");
    figures.peakResidentKiB = field("VmHWM:");
    return figures;
}

// Sets a process's VmHWM back to its resident size now. False, with errno set, where the kernel
// has no clear_refs or does not let this process write it.
inline bool resetPeakResident(qint64 pid = 0)
{
    char path[64];
    if (pid)
        std::snprintf(path, sizeof path, "/proc/%lld/clear_refs", static_cast<long long>(pid));
    else
        std::snprintf(path, sizeof path, "/proc/self/clear_refs");
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "5", 1) == 1;
    const int error = errno;
    ::close(fd);
    errno = error;
    return written;
}

class MemorySampler {
public:
    explicit MemorySampler(qint64 pid = 0, std::chrono::milliseconds every = std::chrono::milliseconds(5))
        : m_pid(pid), m_kernelPeak(resetPeakResident(pid)), m_resetError(m_kernelPeak ? 0 : errno), m_thread([this, every] {
              while (!m_stop.load()) {
                  sample();
                  std::this_thread::sleep_for(every);
              }
          })
    {
        if (!m_kernelPeak)
            std::fprintf(stderr,
                         "memory: cannot reset the peak resident size of process %lld (%s); its peak is the "
                         "largest resident size sampled every %lld ms, which can miss a short spike\n",
                         static_cast<long long>(pid ? pid : ::getpid()), std::strerror(m_resetError),
                         static_cast<long long>(every.count()));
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
    // Over the window since the sampler was made: the kernel's peak where it could be reset,
    // otherwise the largest sample.
    qint64 peakResidentKiB() const { return m_peakResident.load(); }
    // Whether peakResidentKiB() includes the kernel's own peak (reset when the window opened).
    bool peakResidentFromKernel() const { return m_kernelPeak; }

private:
    void sample()
    {
        const MemoryFigures now = memoryOf(m_pid);
        m_peakAnonymous.store(std::max(m_peakAnonymous.load(), now.anonymousKiB));
        m_peakResident.store(std::max({m_peakResident.load(), now.residentKiB, m_kernelPeak ? now.peakResidentKiB : -1}));
    }

    qint64 m_pid;
    bool m_kernelPeak;
    int m_resetError;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peakAnonymous{-1};
    std::atomic<qint64> m_peakResident{-1};
    std::thread m_thread;
};

} // namespace portal::test
