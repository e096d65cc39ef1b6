#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Runs a command on a virtual X display of its own (Xvfb, 1280x1024, 24 bits), with DISPLAY set,
# Qt on its X11 platform and PORTAL_VIRTUAL_DISPLAY=1, and stops the command and the display when
# the command ends or this script is stopped (INT, TERM, HUP).
# Exits with the command's status.
#
#   on-xvfb.sh COMMAND [ARGS...]
set -u
[ $# -ge 1 ] || { echo "usage: on-xvfb.sh COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "on-xvfb: Xvfb is not installed (Debian package xvfb)" >&2; exit 1; }

fifo_dir=$(mktemp -d "${TMPDIR:-/tmp}/on-xvfb.XXXXXX") || exit 1
xvfb_pid=""
cmd_pid=""
# shellcheck source=lib/stop.sh
. "$(dirname "$0")/lib/stop.sh"
signal_rc=""
cleanup() {
    local rc=${signal_rc:-$?}
    trap - EXIT INT TERM HUP
    stop "$cmd_pid"
    stop "$xvfb_pid"
    rm -rf "$fifo_dir"
    exit "$rc"
}
trap cleanup EXIT
trap 'signal_rc=130; exit 130' INT
trap 'signal_rc=143; exit 143' TERM
trap 'signal_rc=129; exit 129' HUP

# Xvfb picks a free display number and writes it to the descriptor it is given.
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/display" \
    >"$fifo_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 20 display <"$fifo_dir/display"
if [ -z "$display" ]; then
    cat "$fifo_dir/xvfb.log" >&2
    echo "on-xvfb: the virtual display did not start" >&2
    exit 1
fi

# PORTAL_VIRTUAL_DISPLAY tells the command nobody is looking at this display.
DISPLAY=":$display" QT_QPA_PLATFORM=xcb PORTAL_VIRTUAL_DISPLAY=1 "$@" &
cmd_pid=$!
wait "$cmd_pid"
rc=$?
cmd_pid=""
exit "$rc"
