// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "Haptics.h"

namespace portal {

namespace {
SilentHaptics silent;
Haptics *installed = nullptr;
} // namespace

Haptics &Haptics::instance()
{
    return installed ? *installed : silent;
}

void Haptics::setInstance(Haptics *haptics)
{
    installed = haptics;
}

} // namespace portal
