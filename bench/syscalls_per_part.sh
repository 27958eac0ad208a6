#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# System calls of ulvex itself (its threads, not the encoder it runs) per part
# message: two jobs at the default part size, one of 4 parts and one of 20,
# each under `strace -f` in the same start directory (crowded as in
# crowded_job: 2000 old messages, 2000 other files, 2000 folders beside it);
# the difference of the counts divided by the difference of the parts. Set
# against it: the reads and writes that 512-byte channel blocks need for the
# same parts (each part read once from upload.$$$ and written once).
#
#   bench/syscalls_per_part.sh ULVEX
set -euo pipefail
ulvex=$(realpath "$1")
command -v strace >/dev/null || { echo "syscalls_per_part: strace is needed (apt-get install strace)" >&2; exit 2; }
dir=$(mktemp -d "${ULVEX_BENCH_DIR:-/tmp}/ulvex-syscalls-XXXXXX")
trap 'rm -rf "$dir"' EXIT
start=$dir/winpack
mkdir -p "$start/upload" "$start/mail/send"
printf 'IK0ABC\r\n' > "$start/ulvex.cfg"
for i in $(seq 1000 2999); do
    printf 'old\r\n' > "$start/mail/send/1000$i.txt"
    printf 'x' > "$start/upload/other$i.dat"
    mkdir "$dir/folder$i"
done
sleep 0.5

run() {  # size → "calls parts blocks"
    local size=$1
    head -c "$size" /dev/urandom > "$start/upload/FILE.BIN"
    printf '\rFILE.BIN\r\r\r\r\rProva\rS\r\x1b' > "$dir/keys"
    (cd "$start" && strace -f -qq -o "$dir/trace" "$ulvex" < "$dir/keys" > "$dir/out" 2>&1)
    # The encoder's process: the one that ran ulvex-7plus, and what it started.
    local encoder
    encoder=$(awk '/execve\(.*ulvex-7plus/ { print $1 }' "$dir/trace" | sort -u | tr '\n' '|')
    local calls
    calls=$(awk -v enc="|${encoder}" 'index(enc, "|" $1 "|") == 0 && $2 !~ /^<\.\.\./ && $0 !~ /\+\+\+|---/' "$dir/trace" | wc -l)
    local parts=0 blocks=0
    for f in "$start"/mail/send/*.txt; do
        case $(basename "$f") in 1000*) continue ;; esac
        parts=$((parts + 1))
        local bytes
        bytes=$(stat -c %s "$f")
        blocks=$((blocks + 2 * ((bytes + 511) / 512)))  # read once, written once
    done
    find "$start/mail/send" -name '*.txt' ! -name '1000*' -delete
    echo "$calls $((parts - 1)) $blocks"
}

read -r c1 p1 b1 < <(run 20000)
read -r c2 p2 b2 < <(run 100000)
per_part=$(awk -v a="$c1" -v b="$c2" -v p="$p1" -v q="$p2" 'BEGIN { printf "%.1f", (b - a) / (q - p) }')
blocks=$(awk -v a="$b1" -v b="$b2" -v p="$p1" -v q="$p2" 'BEGIN { printf "%.1f", (b - a) / (q - p) }')
echo "job of $p1 parts: $c1 system calls of ulvex; job of $p2 parts: $c2"
echo "system calls per part: $per_part; reads and writes of 512-byte blocks per part: $blocks;" \
    "ratio $(awk -v a="$per_part" -v b="$blocks" 'BEGIN { printf "%.2f", a / b }') (goal <= 2)"
