#!/usr/bin/env bash
# Renders the contact sheets: the portal's visuals to docs/visuals.png (or the path given), the
# pairing sheet and the incoming overlay to docs/sheet-and-overlay.png, the home screen to
# docs/home.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" normal
QT_QPA_PLATFORM=offscreen "$root/build/bench/visuals_gallery" "${1:-$root/docs/visuals.png}"
QT_QPA_PLATFORM=offscreen "$root/build/bench/screens_gallery" sheet-and-overlay "$root/docs/sheet-and-overlay.png"
QT_QPA_PLATFORM=offscreen "$root/build/bench/screens_gallery" home "$root/docs/home.png"
