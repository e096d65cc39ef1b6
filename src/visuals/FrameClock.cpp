// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FrameClock.h"

#include <QRandomGenerator>

#include <chrono>

namespace portal::visuals {

namespace {
// Gives animations their time and their random numbers, each from a replaceable source. A setter
// installs an override, the matching getter looks for it on every call, and without one the system
// clock or generator answers.
std::function<double()> &clockOverride()
{
    static std::function<double()> clock;
    return clock;
}
QRandomGenerator *randomOverride = nullptr;

// 2001-01-01T00:00:00Z in seconds since the Unix epoch.
constexpr double referenceDate = 978307200.0;
} // namespace

double frameTime()
{
    if (const auto &clock = clockOverride())
        return clock();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - referenceDate;
}

void setFrameClock(std::function<double()> clock)
{
    clockOverride() = std::move(clock);
}

QRandomGenerator &moteRandom()
{
    return randomOverride ? *randomOverride : *QRandomGenerator::system();
}

void setMoteRandom(QRandomGenerator *random)
{
    // Only the pointer is kept: the generator must outlive its use here.
    randomOverride = random;
}

} // namespace portal::visuals
