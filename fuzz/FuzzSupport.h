// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// What the fuzz targets share: one Qt application for the whole run, running queued work to the
// end, and cutting an input into segments the way a network would.
#include <QCoreApplication>
#include <QEvent>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

namespace portal::fuzz {

inline void startQt()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QCoreApplication app(argc, argv);
}

// Runs queued calls and deferred deletions until a pass finds nothing more to do; progress()
// says whether anything moved.
template <typename Progress>
void settle(Progress progress)
{
    for (int idle = 0; idle < 3;) {
        const auto before = progress();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        idle = progress() == before ? idle + 1 : 0;
    }
}

// Segment lengths from a seed: single bytes, bytes around the 5-byte frame head, small and larger
// runs, so heads and payloads are split at every kind of place.
inline std::vector<size_t> segments(uint8_t seed, size_t total)
{
    std::vector<size_t> out;
    uint32_t x = seed * 2654435761u + 12345u;
    while (total > 0) {
        x = x * 1664525u + 1013904223u;
        const uint32_t r = x >> 8;
        size_t length = 0;
        switch (r % 6) {
        case 0: length = 1; break;
        case 1: length = 2 + r / 6 % 8; break; // 2 to 9: around a frame head
        case 2: length = 1 + r / 6 % 64; break;
        case 3: length = 1 + r / 6 % 4096; break;
        case 4: length = 5; break;
        default: length = total; break;
        }
        length = std::min(length, total);
        out.push_back(length);
        total -= length;
    }
    return out;
}

// A broken property is a finding: say which and stop, so libFuzzer keeps the input.
#define PORTAL_FUZZ_CHECK(condition)                                                              \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

} // namespace portal::fuzz
