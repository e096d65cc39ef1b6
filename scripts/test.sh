#!/usr/bin/env bash
# The whole test suite: a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build
# (the presets in CMakePresets.json), each running every CTest test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cd "$root"

"$root/scripts/build.sh" normal "$@"
echo "== qmllint =="
cmake --build --preset normal --target all_qmllint
"$root/scripts/build.sh" sanitize "$@"

status=0
echo "== tests (sanitizers) =="
ctest --preset sanitize || status=1
echo "== tests =="
ctest --preset normal || status=1
exit $status
