#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Configures and builds one tree from CMakePresets.json: scripts/build.sh [PRESET [extra cmake arguments...]]
# PRESET is "normal" (build/, the default) or "sanitize" (build-asan/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-normal}
shift || true
cd "$root"
cmake --preset "$preset" "$@"
cmake --build --preset "$preset"
