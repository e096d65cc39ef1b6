#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Adds the copyright line to every source file whose header names its licence but not yet its
# copyright holder, right after the licence line and in the same comment style:
#   scripts/reuse-headers.sh            every file git tracks or would track (not the ignored ones)
#   scripts/reuse-headers.sh FILE...    only those
# A file that has the line already is left alone, so it can run again whenever files are added.
# The licence line itself is the author's to write (the first line, or the second after a #!).
# Files that cannot hold a comment (pictures, JSON, data) get theirs from a pattern in
# .reuse/dep5 instead. Afterwards, when run on the whole tree, `reuse lint` shows what is left.
set -euo pipefail
cd "$(dirname "$0")/.."

# Split so that reuse does not read this script's code as a licence statement of its own.
licence_tag="SPDX-License-Identifier"
holder_tag="SPDX-FileCopyrightText"
holder="2026 The Tarvok Portal developers"

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    while IFS= read -r -d '' file; do files+=("$file"); done \
        < <(git ls-files -z --cached --others --exclude-standard)
fi

changed=0
for file in "${files[@]}"; do
    # Regular, non-empty text files only: a corpus input may well contain the words.
    [ -f "$file" ] && [ -s "$file" ] && grep -Iq . "$file" || continue
    head -n 10 "$file" | grep -q "$holder_tag:" && continue
    new=$(mktemp)
    # Only the first five lines count as the header: a test may quote the tag in its body.
    if awk -v tag="$licence_tag:" -v line="$holder_tag: $holder" '
        !added && NR <= 5 && (at = index($0, tag)) {
            print
            prefix = substr($0, 1, at - 1)
            # A block comment closed on the same line (/* ... */, <!-- ... -->) is closed again.
            suffix = ""
            if (match($0, /[[:space:]]*(\*\/|-->)[[:space:]]*$/)) suffix = substr($0, RSTART)
            # One left open goes on inside it: a second "/*" would be a warning in C++.
            else if (sub(/\/\*[[:space:]]*$/, " * ", prefix) || sub(/<!--[[:space:]]*$/, "     ", prefix)) {}
            print prefix line suffix
            added = 1
            next
        }
        { print }
        END { exit added ? 0 : 1 }' "$file" >"$new"; then
        # Written through the old file so that its mode (the scripts' execute bit) stays.
        cat "$new" >"$file"
        echo "$file"
        changed=$((changed + 1))
    fi
    rm -f "$new"
done
echo "$changed files given a copyright line" >&2

if [ $# -eq 0 ] && command -v reuse >/dev/null; then
    if reuse lint --quiet; then echo "reuse lint: every file has its licence and copyright" >&2
    else reuse lint; fi
fi
