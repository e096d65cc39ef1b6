#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# The libFuzzer targets (fuzz/), in a tree of their own built with clang (build-fuzz/, the "fuzz"
# preset) from the same library targets as the programs.
#
#   scripts/fuzz.sh regress     builds, then runs every target once over its corpus (seconds)
#   scripts/fuzz.sh [MINUTES]   builds, then fuzzes each target in turn for MINUTES (default 10),
#                               and merges what grew the coverage into fuzz/corpus/<target>
#   scripts/fuzz.sh build       builds only
#
# FUZZ_TARGETS="fuzz_reader fuzz_names" limits the run to those targets. A finding is written to
# build-fuzz/findings/<target>/ and the run stops with its status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree="$root/build-fuzz"
bin="$tree/fuzz" # the targets' folder in the tree
mode=${1:-10}
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_reader fuzz_records fuzz_style fuzz_names fuzz_companion fuzz_thumbnail fuzz_heif}"

# A tree configured from fuzz/ alone, as it once was, cannot be reused.
if [ -f "$tree/CMakeCache.txt" ] && ! grep -q '^PORTAL_FUZZ:BOOL=ON' "$tree/CMakeCache.txt"; then
    rm -rf "$tree"
fi
(cd "$root" && cmake --preset fuzz >/dev/null)
cmake --build "$tree" --target "${targets[@]}" -- -j"${FUZZ_BUILD_JOBS:-2}"
[ "$mode" = build ] && exit 0

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
dict="$root/fuzz/portal.dict"

if [ "$mode" = regress ]; then
    for target in "${targets[@]}"; do
        # -runs=0: every corpus input once; any crash or broken check fails the run.
        mkdir -p "$tree/findings/$target"
        if ! out=$("$bin/$target" -dict="$dict" -runs=0 -artifact_prefix="$tree/findings/$target/" \
            "$root/fuzz/corpus/${target#fuzz_}" 2>&1); then
            echo "$out" | tail -40 >&2
            echo "$target failed on its corpus" >&2
            exit 1
        fi
        echo "$target: $(echo "$out" | grep -Eo 'INITED.*' | head -1)"
    done
    exit 0
fi

case $mode in
'' | *[!0-9]*) echo "usage: scripts/fuzz.sh [MINUTES | regress | build]" >&2; exit 2 ;;
esac
for target in "${targets[@]}"; do
    corpus="$root/fuzz/corpus/${target#fuzz_}"
    work="$tree/corpus/${target#fuzz_}"
    findings="$tree/findings/$target"
    mkdir -p "$work" "$findings"
    echo "== $target: $mode minutes =="
    "$bin/$target" -dict="$dict" -max_total_time=$((mode * 60)) -print_final_stats=1 \
        -artifact_prefix="$findings/" -max_len=65536 "$work" "$corpus"
    # Only inputs that add coverage go back into the tree.
    "$bin/$target" -merge=1 "$corpus" "$work" >/dev/null 2>&1
done
