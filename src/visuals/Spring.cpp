// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Spring.h"

#include <QMutex>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace portal::visuals {

double Spring::value(double t) const
{
    if (t <= 0)
        return 0.0;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = dampingFraction;
    if (zeta < 1.0) {
        const double wd = omega * std::sqrt(1 - zeta * zeta);
        const double decay = std::exp(-zeta * omega * t);
        return 1 - decay * (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
    }
    if (zeta == 1.0)
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    // Overdamped: two real roots r1 > r2 (both negative).
    const double s = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + s;
    const double r2 = -zeta * omega - s;
    return 1 - (r1 * std::exp(r2 * t) - r2 * std::exp(r1 * t)) / (r1 - r2);
}

namespace {

double computeSettleTime(const Spring &spring, double tolerance)
{
    // Walk backwards from a time by which any of these springs has long come to rest and find
    // the last moment it was still outside the tolerance. A millisecond grid is finer than a frame.
    const double step = 0.0005;
    const double limit = 40.0 * spring.response / std::max(0.05, std::min(spring.dampingFraction, 1.0));
    for (double t = limit; t > 0; t -= step) {
        if (std::abs(1 - spring.value(t)) > tolerance)
            return std::min(limit, t + step);
    }
    return 0.0;
}

} // namespace

double Spring::settleTime(double tolerance) const
{
    // The walk costs tens of thousands of exponentials and animations ask on every frame, so each
    // spring's answer is worked out once. The screens use a handful of springs; a bounded table
    // per thread needs no lock.
    struct Known {
        double response, dampingFraction, tolerance, settle;
    };
    thread_local std::vector<Known> known;
    for (const Known &k : known)
        if (k.response == response && k.dampingFraction == dampingFraction && k.tolerance == tolerance)
            return k.settle;
    const double settle = computeSettleTime(*this, tolerance);
    if (known.size() >= 32)
        known.erase(known.begin());
    known.push_back({response, dampingFraction, tolerance, settle});
    return settle;
}

namespace {

// QEasingCurve takes a plain function pointer, so each spring that asks for a curve gets one of
// a few fixed slots. The theme has two springs; the slots are reused when the same spring asks again.
constexpr int slotCount = 8;
struct Slot {
    Spring spring;
    double duration = 0;
    bool used = false;
};
std::array<Slot, slotCount> slots;
QMutex slotsLock;

template<int I>
qreal easeSlot(qreal progress)
{
    const Slot &slot = slots[I];
    if (progress >= 1.0)
        return 1.0;
    return slot.spring.value(progress * slot.duration);
}

template<int... I>
constexpr std::array<QEasingCurve::EasingFunction, slotCount> makeFunctions(std::integer_sequence<int, I...>)
{
    return {&easeSlot<I>...};
}
constexpr auto slotFunctions = makeFunctions(std::make_integer_sequence<int, slotCount>{});

} // namespace

QEasingCurve Spring::easingCurve() const
{
    QMutexLocker locker(&slotsLock);
    int index = -1;
    for (int i = 0; i < slotCount; ++i) {
        const Slot &slot = slots[i];
        if (slot.used && slot.spring.response == response && slot.spring.dampingFraction == dampingFraction) {
            index = i;
            break;
        }
        if (!slot.used && index < 0)
            index = i;
    }
    if (index < 0) {
        // Out of slots: a stock overshooting curve rather than another spring's.
        return QEasingCurve(QEasingCurve::OutBack);
    }
    if (!slots[index].used)
        slots[index] = Slot{*this, settleTime(), true};
    QEasingCurve curve;
    curve.setCustomType(slotFunctions[index]);
    return curve;
}

} // namespace portal::visuals
