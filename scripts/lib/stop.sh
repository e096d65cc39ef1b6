# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Sourced by the scripts that start helpers of their own (a display, a bus, a daemon).
# stop PID: asks the process to end (TERM), gives it five seconds, then kills it, and reaps it.
# Nothing to do for an empty PID or a process that has already gone.
# shellcheck shell=bash
stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}
