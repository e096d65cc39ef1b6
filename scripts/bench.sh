#!/usr/bin/env bash
# Benchmarks: reader throughput in memory, and the companion receiving 1 GiB over TLS on loopback
# (into a folder on disk, then into memory) next to the cipher's speed on this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build"
export PORTAL_COMPANION="$root/build/companion/tarvok-companion"
"$root/build/bench/bench_reader"
BENCH_INBOX_BASE=${TMPDIR:-/tmp} "$root/build/bench/bench_companion" "$@"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    BENCH_INBOX_BASE=/dev/shm "$root/build/bench/bench_companion" "$@"
fi
