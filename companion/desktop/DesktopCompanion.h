// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Companion.h"

#include <QString>

class QIcon;
class QPalette;
class QSystemTrayIcon;

namespace portal::companion {

// What "--desktop" changes and keeps: read from the settings file, overridden by the command line.
struct DesktopSettings {
    QString inbox;          // the folder for received files
    QString name;           // the name the phone shows
    QString style;          // the arrival style, sent to each phone
    bool startWithSession = false;

    static QString filePath(); // "tarvok-companion/desktop.ini" in the configuration folder
    static DesktopSettings load(const QString &defaultInbox, const QString &defaultName);
    void save() const;
};

// The XDG autostart entry that starts the companion in the tray with the session.
QString autostartPath();
// One argument as a desktop entry's Exec value holds it, whatever characters it has.
QString execArgument(const QString &argument);
QString autostartEntry(const QString &program);
// Writes (on) or removes (off) the entry; the error, or empty.
QString setStartWithSession(bool on, const QString &program);

// The tray icon for a panel of this palette. A StatusNotifier host (hostDraws: Plasma, GNOME's
// AppIndicator extension) is given the themed symbolic icon by name and recolours it for its
// panel itself; where Qt draws the icon (an XEmbed tray, or an icon no theme holds), the light
// drawing goes on a dark window colour and the dark one on a light colour.
QIcon trayIcon(const QPalette &palette, bool hostDraws);
// Sets the tray's icon for the application's palette now and again whenever it changes (a dark
// style chosen while the companion runs).
void followPalette(QSystemTrayIcon &tray, bool hostDraws);

struct DesktopArgs {
    bool hidden = false;  // start in the tray (the autostart entry asks for it)
    bool inboxGiven = false;
    bool nameGiven = false;
    bool styleGiven = false;
};

// Runs the companion with its window, tray icon, notifications and session-bus service, until
// "Salir". A second one hands over to the first and returns 0.
int runDesktop(CompanionOptions options, const DesktopArgs &args);

} // namespace portal::companion
