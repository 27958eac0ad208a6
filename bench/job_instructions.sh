#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How ulvex's instructions grow with a job's parts: `ulvex send` delivers a file
# of N parts (random bytes, the same for the same N, the default part size) from
# a fresh scratch start directory into its mail/send under callgrind, which
# counts ulvex alone (not the encoder it starts). Each job must end with status
# 0 and N+1 messages. Prints the count of each job, then the least-squares
# lines through them: a + b·N, and a + b·N + c·N² with the share of the N² term
# in the largest job.
#
#   bench/job_instructions.sh [ULVEX-BINARY] [PARTS...]     (default 16 32 64 128 192 255)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
ulvex=${1:-$here/../build-bench/ulvex}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(16 32 64 128 192 255)
[[ -x $ulvex ]] || { echo "job_instructions: no program at $ulvex" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "job_instructions: valgrind is not installed" >&2; exit 2; }
ulvex=$(cd "$(dirname "$ulvex")" && pwd)/$(basename "$ulvex")

scratch=$(mktemp -d "${ULVEX_BENCH_DIR:-/tmp}/ulvex-job-instructions-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Bytes of one part at the default part size "6000": 62 * (6000 / 71 - 2); a
# little less than N whole parts makes N parts.
part_bytes=$((62 * (6000 / 71 - 2)))

results=()
for n in "${sizes[@]}"; do
    start=$scratch/$n/winpack
    mkdir -p "$start/upload" "$start/mail/send"
    printf 'IK0ABC\r\n' >"$start/ulvex.cfg"
    python3 -c 'import random, sys
n, size = int(sys.argv[1]), int(sys.argv[2])
sys.stdout.buffer.write(random.Random(n).randbytes(size))' "$n" $((part_bytes * n - part_bytes / 2)) \
        >"$start/upload/big.bin"
    status=0
    (cd "$start" && valgrind --tool=callgrind --callgrind-out-file="$scratch/cg.out" \
        "$ulvex" send big.bin --description "Banco di prova" --quiet \
        </dev/null >"$scratch/stdout" 2>"$scratch/valgrind.log") || status=$?
    if [[ $status -ne 0 ]]; then
        echo "job_instructions: the $n-part job ended with status $status" >&2
        cat "$scratch/stdout" "$scratch/valgrind.log" >&2
        exit 1
    fi
    messages=$(find "$start/mail/send" -type f | wc -l)
    [[ $messages -eq $((n + 1)) ]] ||
        { echo "job_instructions: the $n-part job left $messages messages, not $((n + 1))" >&2; exit 1; }
    count=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\).*/\1/p' "$scratch/valgrind.log")
    [[ -n $count ]] || { echo "job_instructions: no count in the valgrind log" >&2; exit 1; }
    printf '  %3d parts: %s instructions\n' "$n" "$count"
    results+=("$n" "$count")
    rm -rf "$scratch/$n"
done

python3 - "${results[@]}" <<'PY'
import sys
v = list(map(int, sys.argv[1:]))
ns, ys = v[0::2], v[1::2]

def solve(a, b):
    # Gaussian elimination on a small square system.
    m = [row[:] + [y] for row, y in zip(a, b)]
    k = len(m)
    for i in range(k):
        p = max(range(i, k), key=lambda r: abs(m[r][i]))
        m[i], m[p] = m[p], m[i]
        for r in range(k):
            if r != i:
                f = m[r][i] / m[i][i]
                m[r] = [x - f * y for x, y in zip(m[r], m[i])]
    return [m[i][k] / m[i][i] for i in range(k)]

def fit(degree):
    cols = [[n ** d for d in range(degree + 1)] for n in ns]
    ata = [[sum(c[i] * c[j] for c in cols) for j in range(degree + 1)] for i in range(degree + 1)]
    aty = [sum(c[i] * y for c, y in zip(cols, ys)) for i in range(degree + 1)]
    return solve(ata, aty)

a, b = fit(1)
worst = max(abs(y - (a + b * n)) / y for n, y in zip(ns, ys))
print(f"  linear fit: {a:,.0f} + {b:,.0f} per part (largest deviation {100 * worst:.2f} %)")
a2, b2, c2 = fit(2)
top = max(ns)
share = c2 * top * top / (a2 + b2 * top + c2 * top * top)
print(f"  quadratic fit: {a2:,.0f} + {b2:,.0f}·N + {c2:,.2f}·N² "
      f"(the N² term: {100 * share:.2f} % of a {top}-part job)")
PY
