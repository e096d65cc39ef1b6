#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Renders the contact sheets: the portal's visuals to docs/visuals.png (or the path given), the
# home screen to docs/home.png, and the real application's window as the end-to-end test drives
# it (the pill's sheet, connected, a photo arriving, its banner) to docs/sheet-and-overlay.png, and
# the desktop companion's window as its end-to-end test sees it, under GTK's light and dark
# palettes (Qt's gtk3 platform theme), with the notification it sent, to docs/companion.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" normal
QT_QPA_PLATFORM=offscreen "$root/build/bench/visuals_gallery" "${1:-$root/docs/visuals.png}"
# On a virtual display the OpenGL renderer draws the blur of a launch too.
"$root/scripts/on-xvfb.sh" "$root/build/bench/screens_gallery" home "$root/docs/home.png"
shots=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-gallery.XXXXXX")
trap 'rm -rf "$shots"' EXIT
PORTAL_E2E_SHOTS="$shots" PORTAL_APP="$root/build/src/app/tarvok-portal" PORTAL_SCRIPTS="$root/scripts" \
    PORTAL_COMPANION="$root/build/companion/tarvok-companion" \
    "$root/tests/netns/run-in-netns.sh" "$root/scripts/on-xvfb.sh" "$root/build/tests/tst_app_e2e"
cp "$shots/sheet-and-overlay.png" "$root/docs/sheet-and-overlay.png"
for palette in light dark; do
    theme=Adwaita
    [ "$palette" = dark ] && theme=Adwaita:dark
    mkdir -p "$shots/companion-$palette"
    PORTAL_E2E_SHOTS="$shots/companion-$palette" PORTAL_APP="$root/build/src/app/tarvok-portal" \
        PORTAL_COMPANION="$root/build/companion/tarvok-companion" PORTAL_SOURCE="$root" \
        QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME="$theme" \
        "$root/tests/netns/run-in-netns.sh" "$root/scripts/on-xvfb.sh" "$root/build/tests/tst_companion_desktop_e2e"
done
QT_QPA_PLATFORM=offscreen "$root/build/bench/companion_sheet" "$root/docs/companion.png" \
    "Claro=$shots/companion-light" "Oscuro=$shots/companion-dark"
