#!/usr/bin/env bash
# Renders the contact sheet of the portal's visuals to docs/visuals.png (or the path given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" normal
QT_QPA_PLATFORM=offscreen "$root/build/bench/visuals_gallery" "${1:-$root/docs/visuals.png}"
