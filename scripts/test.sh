#!/usr/bin/env bash
# The whole test suite: a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build
# (the presets in CMakePresets.json), each running every CTest test, and every fuzz target once
# over its corpus (scripts/fuzz.sh regress, a small clang tree of its own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cd "$root"

"$root/scripts/build.sh" normal "$@"
echo "== qmllint =="
cmake --build --preset normal --target all_qmllint
"$root/scripts/build.sh" sanitize "$@"

status=0
echo "== fuzz targets over their corpus =="
"$root/scripts/fuzz.sh" regress || status=1
echo "== tests (sanitizers) =="
ctest --preset sanitize || status=1
echo "== tests =="
ctest --preset normal || status=1
exit $status
