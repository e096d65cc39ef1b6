// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

namespace portal {

// The feel of the screen: a light tap when a card lifts and a confirmation when something the
// user did succeeded. Views call it at those moments; a desktop has no haptic engine, so the
// process-wide instance does nothing unless a platform (or a test) installs one.
class Haptics {
public:
    virtual ~Haptics() = default;

    // A light impact at full intensity.
    virtual void lift() = 0;
    // A success notification.
    virtual void success() = 0;

    static Haptics &instance();
    static void setInstance(Haptics *haptics); // nullptr restores the silent one
};

class SilentHaptics final : public Haptics {
public:
    void lift() override {}
    void success() override {}
};

} // namespace portal
