#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Benchmarks: reader throughput in memory, and the companion receiving 1 GiB over TLS on loopback
# (into a folder on disk, then into memory) next to the cipher's speed on this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" normal
export PORTAL_COMPANION="$root/build/companion/tarvok-companion"
"$root/build/bench/bench_reader"
BENCH_INBOX_BASE=${TMPDIR:-/tmp} "$root/build/bench/bench_companion" "$@"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    BENCH_INBOX_BASE=/dev/shm "$root/build/bench/bench_companion" "$@"
fi

# Receiving from the companion into the photo library, 100 MiB and 1 GiB: the transfer's rate, the
# time from its last byte to the acknowledgement (keeping the file), and each side's memory.
"$root/build/bench/bench_receive"

# The real application with its window (the incoming overlay, then the portal, animating) next to
# the same client with no window, 1 GiB each way, on a virtual display in a private network
# namespace (discovery needs its own mDNS daemon; as root).
PORTAL_APP="$root/build/src/app/tarvok-portal" BENCH_SHOTS="$root/build/bench-shots" \
    "$root/tests/netns/run-in-netns.sh" "$root/scripts/on-xvfb.sh" "$root/build/bench/bench_app_transfer" 1024 \
    | grep -v '^\[Portal\]'

# Transfer thumbnails next to vipsthumbnail and ImageMagick on the same files. The two tools are
# for comparison only, so they are installed here rather than by deps.sh.
"$root/scripts/apt-install.sh" libvips-tools imagemagick
"$root/build/bench/bench_thumbnail"

# Sending 1 GiB through PortalClient to the companion over TLS on loopback, with the sender's
# anonymous and resident memory, twice (the companion discarding what arrives, then writing it to
# a file), next to
# openssl speed and to scp copying the same file to a throwaway sshd on a loopback port, all
# measured in this run. Each copy runs three times and the best is kept, for scp and for us alike:
# the machine is shared, and how fast the page cache takes a fresh file varies from run to run.
# sshd and scp are for comparison only, so they are installed here.
(
    "$root/scripts/apt-install.sh" openssh-server openssh-client || true

    work=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-send-bench.XXXXXX")
    sshd_pid=""
    cleanup() {
        if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; fi
        rm -rf "$work"
    }
    trap cleanup EXIT

    runs=3
    file="$work/tarvok-1GiB.bin"
    head -c $((1024 * 1024 * 1024)) /dev/urandom >"$file"
    size=$(stat -c %s "$file")
    seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'; }
    mbps() { awk -v s="$size" -v t="$1" 'BEGIN { printf "%.0f", s / 1e6 / t }'; }
    smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

    scp_discard="" scp_file=""
    if [ -x /usr/sbin/sshd ] && command -v scp >/dev/null; then
        ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
        ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
        cp "$work/client_key.pub" "$work/authorized_keys"
        chmod 600 "$work/authorized_keys"
        [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
        user=$(id -un)
        ssh_options=(-i "$work/client_key" -o BatchMode=yes -o StrictHostKeyChecking=no
                     -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
        for _ in 1 2 3 4 5; do
            port=$((20000 + RANDOM % 20000))
            cat >"$work/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
Subsystem sftp /usr/lib/openssh/sftp-server
CONF
            /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
            sshd_pid=$!
            for _ in $(seq 50); do
                ssh "${ssh_options[@]}" -p "$port" "$user@127.0.0.1" true 2>/dev/null && break 2
                kill -0 "$sshd_pid" 2>/dev/null || break
                sleep 0.1
            done
            kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; sshd_pid=""
        done
        if [ -n "$sshd_pid" ]; then
            # scp's time includes its own connection set-up; measured alone, it is taken off.
            start=$(date +%s.%N); ssh "${ssh_options[@]}" -p "$port" "$user@127.0.0.1" true
            setup=$(seconds_since "$start")
            best_null="" best_copy=""
            for _ in $(seq $runs); do
                # Over SFTP, scp cannot set the times of /dev/null and says so; the copy is fine.
                start=$(date +%s.%N)
                scp -q "${ssh_options[@]}" -P "$port" "$file" "$user@127.0.0.1:/dev/null" 2> >(grep -v fsetstat >&2)
                best_null=$(smaller "$(seconds_since "$start")" "$best_null")
                start=$(date +%s.%N)
                scp -q "${ssh_options[@]}" -P "$port" "$file" "$user@127.0.0.1:$work/scp-copy.bin"
                best_copy=$(smaller "$(seconds_since "$start")" "$best_copy")
                rm -f "$work/scp-copy.bin"
            done
            scp_discard=$(mbps "$(awk -v a="$best_null" -v b="$setup" 'BEGIN { print a - b }')")
            scp_file=$(mbps "$(awk -v a="$best_copy" -v b="$setup" 'BEGIN { print a - b }')")
            echo "scp over loopback to /dev/null, best of $runs: $best_null s ($setup s of it connection set-up) = $scp_discard MB/s"
            echo "scp over loopback to a file, best of $runs: $best_copy s ($setup s of it connection set-up) = $scp_file MB/s"
        else
            echo "scp comparison skipped: the throwaway sshd did not start"; cat "$work/sshd.log"
        fi
    else
        echo "scp comparison skipped: openssh-server or openssh-client is not available"
    fi

    openssl speed -evp aes-128-gcm -seconds 3 -bytes 16384 2>/dev/null \
        | awk '/AES-128-GCM/ { v = $NF; sub(/k$/, "", v); printf "openssl speed -evp aes-128-gcm (16 KiB blocks, one core): %.0f MB/s\n", v * 1000 / 1e6 }'

    # Each run sends the file four ways on one connection: as a document (read as it goes out),
    # mapped instead, as a library video, and read into memory first (as every send did before
    # sends read from files); the best run of each is kept.
    for mode in discard file; do
        declare -A best=() best_line=()
        for _ in $(seq $runs); do
            while IFS= read -r line; do
                how=$(sed -E 's/^send [0-9]+ MiB (.*) over TLS.*/\1/' <<<"$line")
                rate=$(sed -E 's/.* = ([0-9]+) MB\/s;.*/\1/' <<<"$line")
                if [ -z "${best[$how]:-}" ] || [ "$rate" -gt "${best[$how]}" ]; then best[$how]=$rate best_line[$how]=$line; fi
            done < <("$root/build/bench/bench_send" "$file" "$mode" | grep '^send [0-9]')
        done
        for how in "as a document" "as a mapped document" "as a library video" "from memory"; do
            if [ -n "${best_line[$how]:-}" ]; then echo "${best_line[$how]} (best of $runs)"; fi
        done
        [ -n "${best[from memory]:-}" ] && [ -n "${best[as a document]:-}" ] && awk -v d="${best[as a document]}" -v m="${best[from memory]}" \
            'BEGIN { printf "ratio document / from memory: %.2f\n", d / m }'
        if [ "$mode" = discard ]; then scp_rate=$scp_discard; else scp_rate=$scp_file; fi
        [ -n "$scp_rate" ] && [ -n "${best[as a document]:-}" ] && awk -v l="${best[as a document]}" -v s="$scp_rate" -v m="$mode" \
            'BEGIN { printf "ratio link (document) / scp (%s): %.2f\n", m == "discard" ? "discarding" : "to a file", l / s }'
        unset best best_line
    done
)

# The photo library: listing 10,000 generated pictures on a first launch and on relaunches (the
# index), and the thumbnails for one screenful of grid cells.
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_library"

# The portal's canvases: time per frame of each arrival style and each view at 390 x 844 points,
# 3 and 1 pixels per point, on one core.
QT_QPA_PLATFORM=offscreen taskset -c 0 "$root/build/bench/bench_visuals"

# The home screen with 10,000 library items at 390 x 844 points and 3 pixels per point: start to
# first frame, the cells and thumbnails made, frame times while scrolling and during one launch.
QT_QPA_PLATFORM=offscreen "$root/build/bench/bench_home"
