#!/usr/bin/env bash
# Benchmarks: reader throughput in memory, and the companion receiving 1 GiB over TLS on loopback
# next to the cipher's speed on this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build"
"$root/build/bench/bench_reader"
PORTAL_COMPANION="$root/build/companion/tarvok-companion" "$root/build/bench/bench_companion" "$@"
