#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU instructions of one scripted run of ulvex, counted by callgrind: from the
# splash screen (Enter) to the answer 0 on the main screen. The keys come from a
# file and standard output goes to a file, so nothing is drawn; the run takes
# place in a fresh scratch start directory.
#
#   bench/callgrind_run.sh [ULVEX-BINARY] [RUNS]
#
# Prints one line per run with its instruction count and a last line with the
# smallest and the largest count.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
ulvex=${1:-$here/../build-bench/ulvex}
runs=${2:-3}
[[ -x $ulvex ]] || { echo "callgrind_run: no program at $ulvex" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind_run: valgrind is not installed" >&2; exit 2; }
ulvex=$(cd "$(dirname "$ulvex")" && pwd)/$(basename "$ulvex")

scratch=$(mktemp -d "${ULVEX_BENCH_DIR:-/tmp}/ulvex-callgrind-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
start=$scratch/winpack
mkdir -p "$start/upload" "$start/mail/send"
printf 'IK0ABC\r\n' >"$start/ulvex.cfg"
# Enter for the splash screen, then 0 and Enter: the bytes CR 0 CR.
printf '\r0\r' >"$scratch/keys"

counts=()
for ((i = 1; i <= runs; i++)); do
    (cd "$start" && valgrind --tool=callgrind --callgrind-out-file="$scratch/cg.out" \
        "$ulvex" <"$scratch/keys" >"$scratch/stdout" 2>"$scratch/valgrind.log") || {
        echo "callgrind_run: ulvex ended with status $?" >&2
        cat "$scratch/valgrind.log" >&2
        exit 1
    }
    n=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\).*/\1/p' "$scratch/valgrind.log")
    [[ -n $n ]] || { echo "callgrind_run: no count in the valgrind log" >&2; exit 1; }
    counts+=("$n")
    printf '  run %d: %s instructions\n' "$i" "$n"
done
printf '%s\n' "${counts[@]}" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 }
    END { printf "  instructions from the splash screen to the answer 0: min %d, max %d (spread %.3f%%)\n", lo, hi, (hi - lo) * 100 / lo }'
