// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace portal {

// Opens a URL (a folder, a page) with the desktop's handler. The process-wide instance uses
// QDesktopServices; tests install one that records what was opened.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl &url) = 0;

    static UrlOpener &instance();
    static void setInstance(UrlOpener *opener); // nullptr restores the desktop's
};

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};

namespace desktop {

// Whether the desktop asks for reduced motion, when it says: GNOME's
// org.gnome.desktop.interface enable-animations read through gsettings, waiting at most
// timeoutMs. None when gsettings is missing, does not answer in time or knows no such key.
std::optional<bool> reduceMotionSetting(int timeoutMs = 300);

// Lowers the software rasteriser's worker threads, where the desktop has no GPU ("llvmpipe-N"),
// to a lower scheduling priority (nice 10), so drawing yields the processor to the link and the
// saving of files when there is not enough for both. The render thread itself keeps its
// priority: the main thread waits on it at every frame's sync.
void yieldDrawingThreads();

// Reads gsettings' answer for a boolean ("true" / "false", with a newline); none otherwise.
std::optional<bool> parseGsettingsBool(const QString &output);

} // namespace desktop

} // namespace portal
