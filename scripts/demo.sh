#!/usr/bin/env bash
# Starts a companion and the application, paired. On a desktop the window opens and a person
# throws photos into the portal; without a display the application runs under Xvfb with
# "--autotap", throws the first photo by itself, and pictures of the screen before, during and
# after the throw are saved (their paths are printed). Runs where an mDNS daemon answers (the
# desktop's own, or the private namespace run.sh makes).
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
desktop=yes
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    desktop=no
fi
shots="$build/screenshots"
rm -rf "$shots"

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

if [ "$desktop" = yes ]; then
    "$app" --screenshots "$shots" >"$work/app.log" 2>&1 &
    pids+=($!)
    echo "The window is open and paired with the companion (code $code)."
    echo "Hold a photo and throw it to the left, or tap it; the companion keeps it in $work/inbox."
    echo "Ctrl-C stops both."
    tail -n +1 -f "$work/companion.log" | sed 's/^/companion | /' &
    pids+=($!)
    wait "${pids[1]}"
    exit 0
fi

# No display: a virtual one, so the window renders as it would on a screen.
if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$app" --autotap --screenshots "$shots" >"$work/app.log" 2>&1 &
else
    QT_QPA_PLATFORM=offscreen "$app" --autotap --screenshots "$shots" >"$work/app.log" 2>&1 &
fi
pids+=($!)

for _ in $(seq 1 600); do
    if grep -q '^Saved Foto de muestra 1.jpg as ' "$work/companion.log" && [ -f "$shots/3-despues.png" ]; then
        sleep 0.5
        sed 's/^/companion | /' "$work/companion.log"
        grep '\[Portal\]' "$work/app.log" | sed 's/^/app       | /' || true
        echo
        echo "The first photo was thrown and reached the companion: $(grep '^Saved Foto de muestra 1.jpg as ' "$work/companion.log")"
        echo "The screen before, during and after the throw:"
        grep '^Captura: ' "$work/app.log" | sed 's/^Captura: /  /'
        if [ "$stay" = "--stay" ]; then
            echo "Both keep running; Ctrl-C stops them."
            wait "${pids[1]}"
        fi
        exit 0
    fi
    sleep 0.1
done
echo "The photo did not arrive within a minute. The application's log:" >&2
sed 's/^/app       | /' "$work/app.log" >&2
sed 's/^/companion | /' "$work/companion.log" >&2
exit 1
