#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Closes the running application's pairing sheet the way a person does, with a real X click on
# its "Cerrar". Needs DISPLAY (the application's) and xdotool.
#
#   close-sheet.sh
set -euo pipefail

# The same geometry pair-by-sheet.sh clicks in: the sheet's bar (56 points) tops the lower half of
# the 390 x 844 window, "Cerrar" at its left end, its word starting 16 points in.
window=$(xdotool search --sync --onlyvisible --name '^Tarvok Portal$' | head -1)
xdotool mousemove --window "$window" 40 450 click 1
