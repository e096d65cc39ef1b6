#!/usr/bin/env bash
# The main job: builds everything and starts the companion, which shows its pairing code and
# waits for the phone. Arguments are passed to tarvok-companion (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/companion/tarvok-companion" "$@"
