#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Runs inside the fresh root that scripts/check-packages.sh installed the packages into, in a
# private network namespace with only lo: starts the root's own D-Bus system bus and
# avahi-daemon, then, as an ordinary user, the installed companion (default port) and the
# installed application with --autosend, paired with the companion's code; passes when the
# companion keeps the test photo. Prints what both said, and stops everything it started.
set -u
work=/root/check
mkdir -p "$work"
pids=()
status=1
code=424242
name="Fresh root check"

# shellcheck source=stop.sh disable=SC1091
. /root/stop.sh
finish() {
    trap - EXIT
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    for log in companion app avahi; do
        [ -f "$work/$log.log" ] || continue
        echo "-- $log"
        sed 's/^/   /' "$work/$log.log"
    done
    exit "$status"
}
trap finish EXIT
fail() {
    echo "check: $*" >&2
    for log in dbus avahi; do [ -s "$work/$log.log" ] && { echo "-- $log"; cat "$work/$log.log"; }; done
    exit 1
}
# wait_for SECONDS COMMAND...: polls the command every 0.2 s; its status 2 means it never will.
wait_for() {
    local tries=$(($1 * 5)) rc
    shift
    for _ in $(seq "$tries"); do
        "$@"
        rc=$?
        [ "$rc" -eq 0 ] && return 0
        [ "$rc" -eq 2 ] && return 1
        sleep 0.2
    done
    return 1
}
# running PID: status 2 once the process has ended.
running() { kill -0 "$1" 2>/dev/null || return 2; }

mkdir -p /run/dbus
dbus-daemon --system --nofork --nopidfile >"$work/dbus.log" 2>&1 &
pids+=("$!")
wait_for 10 dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId >/dev/null 2>&1 || fail "the system bus did not start"

# Only lo exists here; the daemon leaves loopback out unless told to use it.
cat >"$work/avahi.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
mkdir -p /run/avahi-daemon
avahi-daemon --no-chroot --no-rlimits -f "$work/avahi.conf" >"$work/avahi.log" 2>&1 &
pids+=("$!")
avahi_running() {
    dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null \
        | grep -q "int32 2"
}
wait_for 20 avahi_running || fail "avahi-daemon did not become ready"
echo "system bus and avahi-daemon ($(avahi-daemon --version)) running"

id tester >/dev/null 2>&1 || useradd --create-home tester
uid=$(id -u tester)
mkdir -p "/run/user/$uid" /home/tester/inbox
chown tester:tester "/run/user/$uid" /home/tester/inbox
chmod 700 "/run/user/$uid"
# Always called in a subshell of its own (a pipeline or a background job), which it becomes, so
# the pid recorded is the program's and stopping it stops the program.
as_tester() {
    exec setpriv --reuid=tester --regid=tester --init-groups \
        env -i PATH=/usr/bin:/bin HOME=/home/tester USER=tester LANG=C.UTF-8 XDG_RUNTIME_DIR="/run/user/$uid" "$@"
}

as_tester tarvok-companion --code "$code" --name "$name" --inbox /home/tester/inbox </dev/null >"$work/companion.log" 2>&1 &
companion=$!
pids+=("$companion")
advertised() { grep -q '^Advertised as' "$work/companion.log" || { running "$companion" && return 1; }; }
wait_for 30 advertised || fail "the companion did not advertise itself"
grep -q '^Listening on port 51847$' "$work/companion.log" || fail "the companion is not on its default port"

echo "$code" | as_tester tarvok-portal pair || fail "tarvok-portal pair failed"
echo "paired: tarvok-portal pair kept the code"

as_tester QT_QPA_PLATFORM=offscreen TARVOK_PORTAL_FATAL_WARNINGS=1 tarvok-portal --autosend >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
saved_line() { grep -m1 '^Saved Prueba Tarvok.jpg as ' "$work/companion.log"; }
kept() { saved_line >/dev/null || { running "$app" && running "$companion" && return 1; }; }
wait_for 90 kept || fail "the companion kept no photo"
kill -0 "$app" 2>/dev/null || fail "the application ended"
saved=$(saved_line | sed 's/^Saved Prueba Tarvok.jpg as //')
file="/home/tester/inbox/$saved"
[ -s "$file" ] || fail "no file $file"
[ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' \n')" = "ffd8ff" ] || fail "$file is no JPEG"
echo "the companion kept $file ($(stat -c %s "$file") bytes, owner $(stat -c %U "$file"))"
status=0
