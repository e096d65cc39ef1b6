#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# The whole test suite: a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build
# (the presets in CMakePresets.json), each running every CTest test, and every fuzz target once
# over its corpus (scripts/fuzz.sh regress, a small clang tree of its own). First, the licence and
# shell script checks of scripts/lint.sh, which take seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cd "$root"

# This command runs as root with every tool deps.sh installs, so a test that skips for want of a
# capability (a network namespace, a small disk, a keyring) has a broken set-up: fail it. A
# developer without root can run it with PORTAL_REQUIRE_ALL=0 to see those tests skip instead.
export PORTAL_REQUIRE_ALL=${PORTAL_REQUIRE_ALL:-1}

status=0
"$root/scripts/lint.sh" || status=1
"$root/scripts/build.sh" normal "$@"
echo "== qmllint =="
cmake --build --preset normal --target all_qmllint
"$root/scripts/build.sh" sanitize "$@"

echo "== fuzz targets over their corpus =="
"$root/scripts/fuzz.sh" regress || status=1
echo "== tests (sanitizers) =="
ctest --preset sanitize || status=1
echo "== tests =="
ctest --preset normal || status=1
exit $status
