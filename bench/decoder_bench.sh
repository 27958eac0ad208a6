#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The decoder's time and peak memory (ulvex-7plus --decode), measured as whole
# processes (bench/rusage_run: wait4's user and system time and peak memory),
# on parts of 1, 8 and 30 MB of random files (30
# MB: four files of 7.5 MB in one dump), with CR line ends (as the encoder
# writes them) and with LF ends (as mail gateways deliver them); in the same
# run, against an older build of the decoder and against a simple streaming
# decoder of the same amount of data (base64 -d).
#
#   bench/decoder_bench.sh [--old PROGRAM | --old-rev REVISION] [--runs N] [MB...]
#
# Without --old, the older build is made from REVISION (default 869109e, the
# decoder that held every file in memory) in a scratch folder. The program
# measured is build-bench/ulvex-7plus (made when missing), or $ULVEX_7PLUS.
# Every rebuilt file is compared with the file encoded. Scratch files go under
# ULVEX_BENCH_DIR (default /tmp).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
old="" old_rev=869109e runs=7 sizes=()
while (($# > 0)); do
    case $1 in
        --old) old=$(realpath "$2"); shift 2 ;;
        --old-rev) old_rev=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        -h|--help) sed -n '3,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) sizes+=("$1"); shift ;;
    esac
done
((${#sizes[@]} > 0)) || sizes=(1 8 30)

work=$(mktemp -d "${ULVEX_BENCH_DIR:-/tmp}/ulvex-decoder-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

new=${ULVEX_7PLUS:-$root/build-bench/ulvex-7plus}
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target ulvex-7plus rusage_run >/dev/null
cost=$root/build-bench/bench/rusage_run
if [[ -z $old ]]; then
    mkdir -p "$work/old-src"
    git -C "$root" archive "$old_rev" | tar -x -C "$work/old-src"
    cmake -S "$work/old-src" -B "$work/old-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DULVEX_BUILD_TESTS=OFF -DULVEX_BUILD_BENCH=OFF >/dev/null
    cmake --build "$work/old-build" --target ulvex-7plus >/dev/null
    old=$work/old-build/ulvex-7plus
fi

# The parts of `count` random files of `bytes` bytes each, in one dump.
make_input() {
    local dir=$1 count=$2 bytes=$3
    mkdir -p "$dir/src"
    : >"$dir/parts.cr"
    for ((i = 1; i <= count; i++)); do
        head -c "$bytes" /dev/urandom >"$dir/src/file$i.bin"
        (cd "$dir/src" && "$new" "file$i.bin" -sb 36494 -p >/dev/null && cat "file$i.upl" >>"$dir/parts.cr" &&
            rm "file$i.upl")
    done
    tr '\r' '\n' <"$dir/parts.cr" >"$dir/parts.lf"
    cat "$dir"/src/*.bin | base64 >"$dir/data.b64"
}

# min median max of the numbers on standard input
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

# measure NAME COMMAND...: runs it $runs times (after one run not counted);
# leaves "min med max" of CPU seconds (user + system) in $name.time, of wall
# seconds (with the flush of what it wrote to the disk) in $name.wall and of
# peak KB in $name.kb.
measure() {
    local name=$1
    shift
    : >"$work/$name.runs"
    for ((r = 0; r <= runs; r++)); do
        rm -rf "$work/out"
        mkdir "$work/out"
        "$cost" "$@" >/dev/null 2>"$work/time" || true
        ((r > 0)) && tail -1 "$work/time" >>"$work/$name.runs"
    done
    awk '{ print $2 + $3 }' "$work/$name.runs" | spread >"$work/$name.time"
    cut -d' ' -f1 "$work/$name.runs" | spread >"$work/$name.wall"
    cut -d' ' -f4 "$work/$name.runs" | spread >"$work/$name.kb"
}

check_output() {
    local dir=$1
    for f in "$dir"/src/*.bin; do
        cmp -s "$f" "$work/out/$(basename "$f")" || { echo "decoder_bench: $(basename "$f") not rebuilt right" >&2; exit 1; }
    done
}

med() { cut -d' ' -f2 "$work/$1"; }
row() {
    printf '%-6s %-3s %-8s %-20s %-20s %-22s\n' "$1" "$2" "$3" "$(short "$4.time")" "$(short "$4.wall")" \
        "$(cat "$work/$4.kb")"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
# seconds to three decimals
short() { awk '{ printf "%.3f %.3f %.3f", $1, $2, $3 }' "$work/$1"; }

"$cost" "$new" --decode /dev/null >/dev/null 2>"$work/floor" || true
echo "decoder: $new"
echo "older:   $old"
echo "runs: $runs each (after one not counted); seconds and peak KB as min / median / max"
echo "start-up floor (--decode of an empty input): $(tail -1 "$work/floor" | cut -d' ' -f4) KB"
printf '\n%-6s %-3s %-8s %-20s %-20s %-22s\n' "MB" "end" "program" "CPU seconds" "wall seconds" "peak KB"
for mb in "${sizes[@]}"; do
    dir=$work/in$mb
    if ((mb > 8)); then
        make_input "$dir" 4 $((mb * 1000000 / 4))
    else
        make_input "$dir" 1 $((mb * 1000000))
    fi
    for end in cr lf; do
        measure new "$new" --decode --output "$work/out" "$dir/parts.$end"
        check_output "$dir"
        measure old "$old" --decode --output "$work/out" "$dir/parts.$end"
        check_output "$dir"
        row "$mb" "$end" new new
        row "$mb" "$end" older old
        cp "$work/new.time" "$work/$mb.$end.time"
        cp "$work/new.kb" "$work/$mb.$end.kb"
        summary+=("$mb MB $end: CPU new/older $(ratio "$(med new.time)" "$(med old.time)"), peak new/older $(ratio "$(med new.kb)" "$(med old.kb)")")
    done
    measure b64 base64 -d "$dir/data.b64"
    row "$mb" - base64-d b64
    summary+=("$mb MB: CPU new/base64-d $(ratio "$(med "$mb.cr.time")" "$(med b64.time)") (CR), $(ratio "$(med "$mb.lf.time")" "$(med b64.time)") (LF); peak new/base64-d $(ratio "$(med "$mb.cr.kb")" "$(med b64.kb)"); LF/CR CPU $(ratio "$(med "$mb.lf.time")" "$(med "$mb.cr.time")")")
done
echo
echo "ratios of the medians:"
printf '  %s\n' "${summary[@]}"
