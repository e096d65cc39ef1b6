#!/usr/bin/env bash
# Starts a companion and the application with "--autosend", and shows the test photo arriving.
# Runs where an mDNS daemon answers (the desktop's own, or the private namespace run.sh makes).
#   demo.sh BUILD_DIR [--stay]
set -euo pipefail
build=$1
stay=${2:-}
companion="$build/companion/tarvok-companion"
app="$build/src/app/tarvok-portal"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-demo.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The application gets a home of its own, so the demo never replaces the user's pairing code.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi

mkdir -p "$work/inbox"
"$companion" --name "Tarvok demo $$" --inbox "$work/inbox" </dev/null >"$work/companion.log" 2>&1 &
pids+=($!)
# The phone is paired the way a person would: with the code the companion shows.
code=""
for _ in $(seq 1 100); do
    code=$(sed -n 's/^Code: \([0-9]\{6\}\)$/\1/p' "$work/companion.log")
    [ -n "$code" ] && break
    sleep 0.1
done
[ -n "$code" ] || { cat "$work/companion.log" >&2; echo "the companion did not start" >&2; exit 1; }
printf '%s\n' "$code" | "$app" pair 2>/dev/null
"$app" --autosend >"$work/app.log" 2>&1 &
pids+=($!)

for _ in $(seq 1 600); do
    if grep -q '^Saved Prueba Tarvok.jpg as ' "$work/companion.log"; then
        sleep 0.5
        sed 's/^/companion | /' "$work/companion.log"
        grep '\[Portal\]' "$work/app.log" | sed 's/^/app       | /' || true
        echo
        echo "The test photo reached the companion: $(grep '^Saved Prueba Tarvok.jpg as ' "$work/companion.log")"
        if [ "$stay" = "--stay" ]; then
            echo "Both keep running; Ctrl-C stops them."
            wait "${pids[1]}"
        fi
        exit 0
    fi
    sleep 0.1
done
echo "The test photo did not arrive within a minute. The application's log:" >&2
sed 's/^/app       | /' "$work/app.log" >&2
exit 1
