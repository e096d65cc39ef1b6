// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <functional>

class QRandomGenerator;

namespace portal::visuals {

// The frame time of every animated view: seconds since 1 January 2001, 00:00:00 UTC, from the
// wall clock unless a test or the gallery installs its own.
double frameTime();
void setFrameClock(std::function<double()> clock); // empty restores the wall clock

// Where new dust motes draw their numbers: the system generator unless replaced (tests seed one).
QRandomGenerator &moteRandom();
void setMoteRandom(QRandomGenerator *random); // nullptr restores the system generator

} // namespace portal::visuals
