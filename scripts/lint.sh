#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# The tree's cheap checks, a few seconds, run by the test command before it builds. `reuse lint`:
# every file has licence and copyright information a tool can read (its header lines, or a
# pattern in .reuse/dep5), and every licence named has its text in LICENSES/. Then every shell
# script (a *.sh file, or one whose first line runs a shell) passes shellcheck with no warning
# or error; its style and info notes do not fail the check.
# Both look at the files git tracks or would track, so build trees and ignored files stay out.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
echo "== reuse lint =="
reuse lint || status=1

echo "== shellcheck =="
scripts=()
while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    case $file in
        *.sh) scripts+=("$file") ;;
        *) head -n1 "$file" | grep -Eq '^#!.*[/ ](ba|da|k)?sh([[:space:]]|$)' && scripts+=("$file") ;;
    esac
done < <(git ls-files -z --cached --others --exclude-standard)
echo "${#scripts[@]} scripts"
shellcheck --severity=warning "${scripts[@]}" || status=1
exit $status
