#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job's demo as a newcomer runs it, in the private network namespace: it pairs through
# the sheet on its own virtual display, closes the sheet and throws the first photo, whose toast
# the picture after the throw shows; afterwards, and after Ctrl-C
# in the middle of a "--stay" run, nothing it started is left running (no application, companion
# or X server in its session).
#   tst_demo.sh SOURCE_DIR BUILD_DIR
set -u
root=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tst-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# What is still running in a session, the session leader aside once it has gone.
left_in() { pgrep -s "$1" -a 2>/dev/null || true; }

# 1. A whole run: it must succeed, say it paired through the sheet and leave nothing behind.
setsid bash -c 'echo $$ >"$1/sid"; exec "$2/scripts/demo.sh" "$3"' _ "$work" "$root" "$build" >"$work/run.log" 2>&1
rc=$?
sid=$(cat "$work/sid")
sleep 1
[ "$rc" -eq 0 ] || { cat "$work/run.log"; fail "the demo ended with status $rc"; }
grep -q '^Pairing through the sheet with the code the companion shows: [0-9]\{6\}$' "$work/run.log" || fail "no pairing through the sheet"
grep -q '^Paired through the sheet; the first photo was thrown and reached the companion' "$work/run.log" || fail "the photo did not arrive"
grep -q 'QML warning\|qrc:/' "$work/run.log" && fail "QML warnings in the run"
# Once connected the demo closes the sheet, so the picture after the throw shows its toast over
# the home screen: read it back (tesseract, Spanish), with no trace of the sheet's bar.
grep -q '^Connected; closed the sheet with "Cerrar"\.$' "$work/run.log" || fail "the demo did not close the sheet"
after=$(sed -n 's|^  \(/.*/3-despues\.png\)$|\1|p' "$work/run.log")
if [ -z "$after" ] || [ ! -f "$after" ]; then
    fail "no picture after the throw"
elif ! command -v tesseract >/dev/null; then
    fail "tesseract is missing (Debian packages tesseract-ocr and tesseract-ocr-spa)"
else
    reading=$(tesseract "$after" - -l spa 2>/dev/null) || fail "tesseract could not read $after"
    grep -q 'Lleg.* a tu Mac' <<<"$reading" || fail "no toast in the picture after the throw; read: $reading"
    grep -q 'Guardar\|Cerrar\|Emparejar con' <<<"$reading" && fail "the sheet is still up after the throw; read: $reading"
fi
left=$(left_in "$sid")
[ -z "$left" ] || fail "left running after the demo ended: $left"

# 2. Ctrl-C while both keep running (--stay): everything stops.
setsid bash -c 'echo $$ >"$1/sid2"; exec "$2/scripts/demo.sh" "$3" --stay' _ "$work" "$root" "$build" >"$work/stay.log" 2>&1 &
leader=$!
for _ in $(seq 600); do
    grep -q '^Both keep running' "$work/stay.log" && break
    kill -0 "$leader" 2>/dev/null || break
    sleep 0.1
done
grep -q '^Both keep running' "$work/stay.log" || { cat "$work/stay.log"; fail "the --stay run did not come up"; }
sid2=$(cat "$work/sid2")
pgrep -s "$sid2" -x Xvfb >/dev/null || fail "no X server in the --stay run's session"
pgrep -s "$sid2" -f tarvok-portal >/dev/null || fail "no application in the --stay run's session"
# Ctrl-C in a terminal reaches the whole foreground group.
kill -INT -- "-$sid2"
wait "$leader"
sleep 1
left=$(left_in "$sid2")
[ -z "$left" ] || fail "left running after Ctrl-C: $left"

[ "$status" -eq 0 ] && echo "PASS: the demo pairs through the sheet, closes it, throws a photo and leaves nothing running"
exit "$status"
