#!/usr/bin/env bash
# Renders the contact sheets: the portal's visuals to docs/visuals.png (or the path given), the
# home screen to docs/home.png, and the real application's window as the end-to-end test drives
# it (the pill's sheet, connected, a photo arriving, its banner) to docs/sheet-and-overlay.png.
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
