#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The cost of mending damaged lines beside a clean decode (ulvex-7plus
# --decode), as whole processes (bench/rusage_run: CPU seconds and peak
# memory): the parts of one random file, clean, then with one symbol damaged
# in every code line (changed, lost, added), and the clean parts decoded by
# base64 -d of the same data for scale. Every rebuilt file is compared with
# the file encoded.
#
#   bench/mending_bench.sh [--runs N] [MB]        (default 7 runs of 2 MB)
#
# The program measured is build-bench/ulvex-7plus (made when missing), or
# $ULVEX_7PLUS. Scratch files go under ULVEX_BENCH_DIR (default /tmp).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
runs=7 mb=2
while (($# > 0)); do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        -h|--help) sed -n '3,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) mb=$1; shift ;;
    esac
done

work=$(mktemp -d "${ULVEX_BENCH_DIR:-/tmp}/ulvex-mending-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
new=${ULVEX_7PLUS:-$root/build-bench/ulvex-7plus}
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target ulvex-7plus rusage_run >/dev/null
cost=$root/build-bench/bench/rusage_run

mkdir -p "$work/src"
head -c $((mb * 1000000)) /dev/urandom >"$work/src/file.bin"
(cd "$work/src" && "$new" file.bin -sb 36494 -p >/dev/null)
base64 "$work/src/file.bin" >"$work/data.b64"

# One symbol of every code line changed, lost or added, at a random place of
# its first 67 bytes (a line's last two bytes are its check bytes).
python3 - "$work/src/file.upl" "$work" <<'PY'
import random, sys
src, work = sys.argv[1], sys.argv[2]
data = open(src, 'rb').read()
alphabet = bytes(b for b in range(0x21, 0x100)
                 if b not in (0x2A, 0x7F, 0x91, 0x93, 0xFD, 0xFE, 0xFF))
rng = random.Random(30)
lines = data.split(b'\r')
for kind in ('changed', 'lost', 'added'):
    out = []
    for l in lines:
        if len(l) == 69 and not l.startswith(b' go_') and not l.startswith(b' stop_') and not l.startswith(b'/'):
            at = rng.randrange(67)
            if kind == 'changed':
                l = l[:at] + bytes([rng.choice([c for c in alphabet if c != l[at]])]) + l[at + 1:]
            elif kind == 'lost':
                l = l[:at] + l[at + 1:]
            else:
                l = l[:at] + bytes([rng.choice(alphabet)]) + l[at:]
        out.append(l)
    open(f'{work}/parts.{kind}', 'wb').write(b'\r'.join(out))
PY
cp "$work/src/file.upl" "$work/parts.clean"

spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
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
    cut -d' ' -f4 "$work/$name.runs" | spread >"$work/$name.kb"
}
med() { cut -d' ' -f2 "$work/$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

lines=$(tr '\r' '\n' <"$work/parts.clean" | grep -c '^.\{69\}$')
echo "decoder: $new; $mb MB file, $(tr '\r' '\n' <"$work/parts.clean" | grep -c '^ go_7+') parts, $lines lines; runs: $runs (after one not counted)"
printf '\n%-22s %-24s %-20s %s\n' "parts" "CPU s (min med max)" "peak KB (min med max)" "result"
for kind in clean changed lost added; do
    measure "$kind" "$new" --decode --output "$work/out" "$work/parts.$kind"
    # A line that two mends would put right is left damaged: the file is
    # then kept, never written wrong.
    if [[ -e $work/out/file.bin ]]; then
        cmp -s "$work/src/file.bin" "$work/out/file.bin" || { echo "mending_bench: $kind rebuilt wrong" >&2; exit 1; }
        result="rebuilt"
    else
        [[ -e $work/out/file.7mf ]] || { echo "mending_bench: $kind neither rebuilt nor kept" >&2; exit 1; }
        left=$( ("$new" --decode --output "$work/out2" "$work/parts.$kind" 2>&1 || true) |
            sed -n 's/.*; the \([0-9]*\) lines\{0,1\} missing.*/\1/p')
        rm -rf "$work/out2"
        result="kept: $left lines left with two mends each"
    fi
    printf '%-22s %-24s %-20s %s\n' "$kind" "$(cat "$work/$kind.time")" "$(cat "$work/$kind.kb")" "$result"
done
measure b64 base64 -d "$work/data.b64"
printf '%-22s %-24s %-20s\n' "base64 -d (same data)" "$(cat "$work/b64.time")" "$(cat "$work/b64.kb")"
echo
echo "ratios of the medians against the clean decode:"
for kind in changed lost added; do
    echo "  every line $kind: CPU $(ratio "$(med "$kind.time")" "$(med clean.time)"), peak memory $(ratio "$(med "$kind.kb")" "$(med clean.kb)")"
done
