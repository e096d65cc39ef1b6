#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Runs a command inside a fresh private network namespace that has its own system bus and mDNS
# daemon, so discovery tests never send multicast on the machine's real network nor talk to its
# real daemon. Exits with the command's exit code, or 77 (skipped) when this machine lacks what a
# namespace takes (not root, a tool not installed). With those present, any step that fails is a
# failure (exit 1), never a skip. PORTAL_REQUIRE_ALL=1 (set by scripts/test.sh, which runs as root
# with every tool installed) turns the skips into failures too, a 77 from the command included.
#
#   run-in-netns.sh COMMAND [ARGS...]

# The functions below run from traps, which shellcheck cannot follow.
# shellcheck disable=SC2317
set -u

required=0
[ "${PORTAL_REQUIRE_ALL:-0}" != 0 ] && required=1

skip() {
    if [ "$required" -eq 1 ]; then
        echo "run-in-netns: $* (PORTAL_REQUIRE_ALL is set: a skip is a failure)" >&2
        exit 1
    fi
    echo "run-in-netns: skipped: $*" >&2
    exit 77
}
fail() {
    echo "run-in-netns: $*" >&2
    exit 1
}

[ $# -ge 1 ] || fail "usage: run-in-netns.sh COMMAND [ARGS...]"
[ "$(id -u)" -eq 0 ] || skip "needs root to create a network namespace"
for tool in ip unshare mount dbus-daemon dbus-send avahi-daemon; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

ns="portal-test-$$-$RANDOM"
workdir=""
ns_made=0
dbus_pid=""
avahi_pid=""
cmd_pid=""

# shellcheck source=../../scripts/lib/stop.sh
. "$(dirname "$0")/../../scripts/lib/stop.sh"

# Bash does not reliably hand an exit status given inside a signal trap on to the EXIT trap,
# so the signal handlers record it themselves.
signal_rc=""
on_signal() {
    signal_rc=$1
    exit "$1"
}

cleanup() {
    local rc=${signal_rc:-$?}
    trap - EXIT INT TERM HUP
    stop "$cmd_pid"
    stop "$avahi_pid"
    stop "$dbus_pid"
    [ "$ns_made" -eq 1 ] && ip netns del "$ns" 2>/dev/null
    [ -n "$workdir" ] && rm -rf "$workdir"
    exit "$rc"
}
trap cleanup EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

# Root with every tool: from here on nothing is missing, so a step that fails is a fault.
ip netns add "$ns" || fail "cannot create network namespace $ns"
ns_made=1
ip -n "$ns" link set lo up || fail "cannot bring up lo in $ns"
ip -n "$ns" link set lo multicast on || fail "cannot enable multicast on lo in $ns"

workdir=$(mktemp -d "${TMPDIR:-/tmp}/portal-netns.XXXXXX") || fail "cannot create a temporary folder"
bus="unix:path=$workdir/system_bus_socket"

cat >"$workdir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF

cat >"$workdir/avahi.conf" <<EOF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
disallow-other-stacks=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOF

ip netns exec "$ns" dbus-daemon --config-file="$workdir/bus.conf" --nofork --nopidfile \
    >"$workdir/dbus.log" 2>&1 &
dbus_pid=$!

# Polls a D-Bus call on the private bus until it prints what is expected; a bounded number of
# short tries, so a daemon that never comes up fails the run instead of hanging it.
poll_bus() {
    local expected=$1 owner=$2
    shift 2
    for _ in $(seq 100); do
        kill -0 "$owner" 2>/dev/null || return 1
        if DBUS_SYSTEM_BUS_ADDRESS=$bus dbus-send --system --print-reply "$@" 2>/dev/null \
            | grep -q -- "$expected"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

poll_bus "string" "$dbus_pid" --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId || { cat "$workdir/dbus.log" >&2; fail "private dbus-daemon did not start"; }

# The daemon's pid file and sockets go under /run/avahi-daemon; a tmpfs over /run in a mount
# namespace of its own (private propagation, the unshare default) keeps parallel runs apart and
# leaves the host's /run untouched. An empty /etc/avahi/services keeps the host's static services
# out of the test network.
# shellcheck disable=SC2016
DBUS_SYSTEM_BUS_ADDRESS=$bus ip netns exec "$ns" unshare --mount --propagation private sh -c '
    mount -t tmpfs portal-run /run && mkdir -p /run/avahi-daemon &&
    mount -t tmpfs portal-services /etc/avahi/services &&
    exec avahi-daemon --no-chroot --no-drop-root --no-rlimits --no-proc-title -f "$1"
' sh "$workdir/avahi.conf" >"$workdir/avahi.log" 2>&1 &
avahi_pid=$!

# Server state 2 is "running": the host name is established and services can be published.
poll_bus "int32 2" "$avahi_pid" --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
    || { cat "$workdir/avahi.log" >&2; fail "avahi-daemon did not become ready"; }

# Run in the background and wait, so INT/TERM reach the traps while the command runs.
DBUS_SYSTEM_BUS_ADDRESS=$bus PORTAL_NETNS_AVAHI_PID=$avahi_pid ip netns exec "$ns" "$@" &
cmd_pid=$!
wait "$cmd_pid"
rc=$?
cmd_pid=""
if [ "$rc" -eq 77 ] && [ "$required" -eq 1 ]; then
    echo "run-in-netns: the command skipped (exit 77) and PORTAL_REQUIRE_ALL is set: a skip is a failure" >&2
    rc=1
fi
exit "$rc"
