#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs inside a fresh root that scripts/check-packages.sh installed one package into, with only
# what apt pulled for it (its dependencies, no recommendations).
#   icons-in-root.sh plugins   Qt's SVG plugins are there: both programs draw SVG icons.
#   icons-in-root.sh window    (the companion; Xvfb and x11-utils added, in private network and
#                              process namespaces) the installed companion on a virtual display:
#                              its window must carry an icon (_NET_WM_ICON, which Qt leaves out
#                              when it could not read the icon). The screen is left in
#                              /root/icons/screen.xwd for the caller.
set -u
step=$1
work=/root/icons
mkdir -p "$work"
pids=()
status=1
# shellcheck source=stop.sh disable=SC1091
. /root/stop.sh
finish() {
    trap - EXIT
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    [ "$status" -eq 0 ] || for log in xvfb companion; do
        [ -f "$work/$log.log" ] && { echo "-- $log"; sed 's/^/   /' "$work/$log.log"; }
    done
    exit "$status"
}
trap finish EXIT
fail() { echo "check: $*" >&2; exit 1; }

if [ "$step" = plugins ]; then
    for plugin in imageformats/libqsvg.so iconengines/libqsvgicon.so; do
        found=$(compgen -G "/usr/lib/*/qt6/plugins/$plugin" | head -n1)
        [ -n "$found" ] || fail "no qt6/plugins/$plugin: the SVG icons would be blank"
        echo "$found (from $(dpkg-query -S "$found" | cut -d: -f1))"
    done
    status=0
    exit 0
fi

Xvfb :5 -screen 0 1024x768x24 -nolisten tcp -fbdir "$work" >"$work/xvfb.log" 2>&1 &
pids+=("$!")
for _ in $(seq 50); do xprop -display :5 -root >/dev/null 2>&1 && break; sleep 0.2; done
xprop -display :5 -root >/dev/null 2>&1 || fail "Xvfb did not start"

id tester >/dev/null 2>&1 || useradd --create-home tester
uid=$(id -u tester)
mkdir -p "/run/user/$uid" /home/tester/inbox
chown tester:tester "/run/user/$uid" /home/tester/inbox
chmod 700 "/run/user/$uid"
# No session bus and no tray here: the window opens, as on a desktop without a tray.
setpriv --reuid=tester --regid=tester --init-groups \
    env -i PATH=/usr/bin:/bin HOME=/home/tester USER=tester LANG=C.UTF-8 XDG_RUNTIME_DIR="/run/user/$uid" \
    DISPLAY=:5 QT_QPA_PLATFORM=xcb \
    tarvok-companion --desktop --no-discovery --code 424242 --inbox /home/tester/inbox \
    </dev/null >"$work/companion.log" 2>&1 &
companion=$!
pids+=("$companion")
# The companion's top-level window: named, of its class, and mapped with a size.
window=""
for _ in $(seq 150); do
    kill -0 "$companion" 2>/dev/null || fail "the companion ended"
    for id in $(xwininfo -display :5 -root -tree 2>/dev/null | awk '/\("tarvok-companion" / && $2 != "(has" { print $1 }'); do
        xwininfo -display :5 -id "$id" | grep -q 'Map State: IsViewable' && { window=$id; break; }
    done
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || fail "no window of the companion appeared"
xwininfo -display :5 -id "$window" | sed -n 's/^xwininfo: //p'
icons=$(xprop -display :5 -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
[ -n "$icons" ] || fail "its window has no icon (_NET_WM_ICON): Qt could not read org.tarvok.Companion.svg"
echo "the window's icon (_NET_WM_ICON): $icons"
# A moment to paint, then the screen as Xvfb keeps it, copied before Xvfb goes.
sleep 1
cp "$work/Xvfb_screen0" "$work/screen.xwd"
status=0
