#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job: builds the application and the companion (nothing else), starts both, pairs them
# and shows the first photo thrown arriving at the companion (scripts/demo.sh).
# With --stay both keep running afterwards. The companion alone: build/companion/tarvok-companion.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# Only the two programs and what they link (build preset "programs"), in the same normal tree and
# configuration the test command builds whole, so neither undoes the other's work.
cd "$root"
cmake --preset normal
cmake --build --preset programs

# Discovery needs an mDNS daemon. A desktop has one running; on a machine without one, the pair
# runs inside a private network namespace with its own, never on the machine's own network.
if avahi-daemon --check 2>/dev/null; then
    exec "$root/scripts/demo.sh" "$root/build" "$@"
fi
echo "No mDNS daemon here: running the demo inside a private network namespace."
exec "$root/tests/netns/run-in-netns.sh" "$root/scripts/demo.sh" "$root/build" "$@"
