#!/usr/bin/env bash
# Renders the contact sheets: the portal's visuals to docs/visuals.png (or the path given), the
# pairing sheet and the incoming overlay to docs/sheet-and-overlay.png, the home screen to
# docs/home.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" normal
QT_QPA_PLATFORM=offscreen "$root/build/bench/visuals_gallery" "${1:-$root/docs/visuals.png}"
QT_QPA_PLATFORM=offscreen "$root/build/bench/screens_gallery" sheet-and-overlay "$root/docs/sheet-and-overlay.png"
# Under Xvfb the OpenGL renderer draws the blur of a launch too.
if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$root/build/bench/screens_gallery" home "$root/docs/home.png"
else
    QT_QPA_PLATFORM=offscreen "$root/build/bench/screens_gallery" home "$root/docs/home.png"
fi
