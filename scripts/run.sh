#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job: builds the application and the companion, starts both, and shows the
# application's automatic test photo ("--autosend") arriving at the companion.
# With --stay both keep running afterwards. The companion alone: build/companion/tarvok-companion.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" normal

# Discovery needs an mDNS daemon. A desktop has one running; on a machine without one, the pair
# runs inside a private network namespace with its own, never on the machine's own network.
if avahi-daemon --check 2>/dev/null; then
    exec "$root/scripts/demo.sh" "$root/build" "$@"
fi
echo "No mDNS daemon here: running the demo inside a private network namespace."
exec "$root/tests/netns/run-in-netns.sh" "$root/scripts/demo.sh" "$root/build" "$@"
