#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Pairs the running application with a code the way a person does, with real X input events:
# clicks the device pill, types the code into the sheet that rises and clicks "Guardar".
# Needs DISPLAY (the application's) and xdotool.
#
#   pair-by-sheet.sh CODE
set -euo pipefail
code=$1
[[ $code =~ ^[0-9]{6}$ ]] || { echo "pair-by-sheet: the code must be six digits" >&2; exit 2; }

# The window is 390 x 844 points: the pill ends 16 points from the right edge on a 36-point row
# 12 points down; the sheet's bar (56 points) tops the lower half, "Guardar" at its right end.
window=$(xdotool search --sync --onlyvisible --name '^Tarvok Portal$' | head -1)
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool mousemove --window "$window" 350 30 click 1
sleep 0.8 # the sheet rises on a spring of about half a second
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool type --delay 60 "$code"
sleep 0.2
xdotool mousemove --window "$window" 345 450 click 1
