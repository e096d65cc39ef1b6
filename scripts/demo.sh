#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts a companion and the application, and pairs them the way a person does: the application
# opens unpaired, and its pill, the sheet and the companion's code do the rest. On a desktop the
# window opens and a person pairs and throws photos; without a display the application runs on a
# virtual display of its own (scripts/on-xvfb.sh), real clicks and keys pair it through the sheet
# and close the sheet once connected, "--autotap" throws the first photo, and pictures of the
# screen before, during and after the throw are saved (their paths are printed). Runs where an mDNS daemon answers (the desktop's own,
# or the private namespace run.sh makes). Everything it starts is stopped when it ends, on Ctrl-C
# or on TERM.
#   demo.sh BUILD_DIR [--stay]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
stay=${2:-}

# No display: the whole demo runs on a virtual one, which goes when the demo does.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec "$root/scripts/on-xvfb.sh" "$0" "$build" "$stay"
fi
virtual=${PORTAL_VIRTUAL_DISPLAY:-0}
companion="$build/companion/tarvok-companion"
app="$build/src/app/tarvok-portal"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-demo.XXXXXX")
pids=()
cleanup() {
    trap - EXIT INT TERM HUP
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The application gets a home of its own, so the demo never replaces the user's pairing code.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"
shots="$build/screenshots"
rm -rf "$shots"

mkdir -p "$work/inbox"
# The companion reads its prompt from a pipe the demo holds open, so it stays until the demo ends.
# Any free port: an installed companion may already hold the fixed one.
mkfifo "$work/prompt"
"$companion" --name "Tarvok demo $$" --port 0 --inbox "$work/inbox" <"$work/prompt" >"$work/companion.log" 2>&1 &
pids+=($!)
exec 3>"$work/prompt"
code=""
for _ in $(seq 1 100); do
    code=$(sed -n 's/^Code: \([0-9]\{6\}\)$/\1/p' "$work/companion.log")
    [ -n "$code" ] && break
    sleep 0.1
done
[ -n "$code" ] || { cat "$work/companion.log" >&2; echo "the companion did not start" >&2; exit 1; }

if [ "$virtual" != 1 ]; then
    "$app" --screenshots "$shots" >"$work/app.log" 2>&1 &
    pids+=($!)
    app_pid=$!
    echo "The window is open. To pair, click the pill at the top right (\"Emparejar\"), type $code and press \"Guardar\"."
    echo "Then hold a photo and throw it to the left, or tap it; the companion keeps it in $work/inbox."
    echo "Ctrl-C stops both."
    tail -n +1 -f "$work/companion.log" | sed 's/^/companion | /' &
    pids+=($!)
    wait "$app_pid" || true
    exit 0
fi

"$app" --autotap --screenshots "$shots" >"$work/app.log" 2>&1 &
pids+=($!)
# The window up and its picture at rest taken, a person would now click the pill and type the code.
xdotool search --sync --onlyvisible --name '^Tarvok Portal$' >/dev/null
for _ in $(seq 1 50); do
    [ -f "$shots/1-antes.png" ] && break
    sleep 0.1
done
echo "Pairing through the sheet with the code the companion shows: $code"
"$root/scripts/pair-by-sheet.sh" "$code"
# The sheet stays up after "Guardar" to show the link coming; once it says connected, a person
# closes it. "--autotap" throws a second after the connection, so the throw and its outcome are
# seen on the home screen, not behind the sheet.
for _ in $(seq 1 300); do
    grep -q '^\[Portal\] conexión: ready' "$work/app.log" && break
    sleep 0.1
done
if grep -q '^\[Portal\] conexión: ready' "$work/app.log"; then
    "$root/scripts/close-sheet.sh"
    echo "Connected; closed the sheet with \"Cerrar\"."
fi

for _ in $(seq 1 600); do
    if grep -q '^Saved Foto de muestra 1.jpg as ' "$work/companion.log" && [ -f "$shots/3-despues.png" ]; then
        sleep 0.5
        sed 's/^/companion | /' "$work/companion.log"
        grep '\[Portal\]' "$work/app.log" | sed 's/^/app       | /' || true
        echo
        echo "Paired through the sheet; the first photo was thrown and reached the companion: $(grep '^Saved Foto de muestra 1.jpg as ' "$work/companion.log")"
        echo "The screen before, during and after the throw:"
        grep '^Captura: ' "$work/app.log" | sed 's/^Captura: /  /'
        if [ "$stay" = "--stay" ]; then
            echo "Both keep running; Ctrl-C stops them."
            wait "${pids[1]}" || true
        fi
        exit 0
    fi
    sleep 0.1
done
echo "The photo did not arrive within a minute. The application's log:" >&2
sed 's/^/app       | /' "$work/app.log" >&2
sed 's/^/companion | /' "$work/companion.log" >&2
exit 1
