#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every benchmark of Ulvex in one go: builds what they need in the Release build
# folder build-bench/, runs them one after the other and ends with a summary of
# every figure as a ratio against its yardstick.
#
#   bench/run.sh              full sizes: splitter on 100 MB of encoder output,
#                             encoder on 100 MB, jobs on 1 MB and 7 MB (about
#                             ten minutes; the 7 MB job alone waits out 224
#                             one-second pauses)
#   ULVEX_BENCH_QUICK=1 bench/run.sh
#                             small sizes (10 MB, 20 MB, one 1 MB job), about a minute
#
# Scratch files go under ULVEX_BENCH_DIR (default /tmp). Missing Debian packages
# are installed with apt-get (through sudo when not run as root).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
if [[ ${ULVEX_BENCH_QUICK:-0} == 1 ]]; then
    split_mb=10 encoder_mb=20 job_sizes=(1) crowded_runs=3 job_cpu_runs=3
else
    split_mb=100 encoder_mb=100 job_sizes=(1 7) crowded_runs=15 job_cpu_runs=9
fi

# ---- what the benchmarks need --------------------------------------------
pkgs=(cmake ninja-build g++ pkg-config libbenchmark-dev libgtest-dev coreutils valgrind)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# ---- build ----------------------------------------------------------------
targets=(ulvex ulvex-7plus terminal_bench line_input_bench split_bench job_memory part_check_bench crowded_job idle_bench
    job_cpu startup_bench version_peer stream_peer block_split_peer send_bench key_echo_bench raw_echo)
have_encoder_bench=0
if [[ -f $root/bench/encoder_bench.cpp ]]; then
    targets+=(encoder_bench)
    have_encoder_bench=1
fi
echo "== build ($build, Release)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target "${targets[@]}"

logs=$(mktemp -d "${ULVEX_BENCH_DIR:-/tmp}/ulvex-bench-logs-XXXXXX")
trap 'rm -rf "$logs"' EXIT
b=$build/bench

section() {
    local name=$1 log=$logs/$2
    shift 2
    echo
    echo "== $name"
    "$@" 2>&1 | tee "$log"
}

section "terminal: splash screen and typed character" terminal.txt \
    "$b/terminal_bench" --benchmark_min_time=0.1
section "line editor: bytes of its screen updates" line_input.txt "$b/line_input_bench"
section "splitter against csplit, $split_mb MB" split.txt "$b/split_bench" --mb "$split_mb"
if ((have_encoder_bench)); then
    section "encoder against base64, $encoder_mb MB" encoder.txt \
        env ULVEX_BENCH_MB="$encoder_mb" "$b/encoder_bench" --benchmark_min_time=0.1
fi
section "memory of the encoder program" encoder_memory.txt "$b/job_memory" --encoder-only
section "start-up against a C program" startup.txt "$b/startup_bench"
section "key to echo against a raw-mode C echo" key_echo.txt "$b/key_echo_bench" --keys 400
section "a 20-part job's own CPU against the encoder alone" job_cpu.txt "$b/job_cpu" --runs "$job_cpu_runs" --callgrind
section "a headless 100-part job against the encoder alone" send.txt "$b/send_bench" --runs "$job_cpu_runs"
section "waiting for a key: wake-ups and CPU" idle.txt "$b/idle_bench"
section "system calls per part" syscalls.txt "$root/bench/syscalls_per_part.sh" "$build/ulvex"
section "a job in crowded folders against empty ones" crowded.txt "$b/crowded_job" --runs "$crowded_runs"
section "memory of a whole job" job.txt "$b/job_memory" "${job_sizes[@]}"
section "the part check against the whole job" part_check.txt "$b/part_check_bench" "${job_sizes[@]}"
section "instructions of a scripted run (callgrind)" callgrind.txt "$root/bench/callgrind_run.sh" "$build/ulvex" 3
section "a job's instructions against its parts (callgrind)" job_instructions.txt \
    "$root/bench/job_instructions.sh" "$build/ulvex"

# ---- summary ----------------------------------------------------------------
echo
echo "== summary ($(date +%Y-%m-%d), $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1))"
awk '
/splash screen, first paint:/   { full = $(NF - 1) }
/splash screen, minimal paint:/ { minimal = $(NF - 1) }
/echo of one typed character:/  { echo1 = $(NF - 1) }
/^unchanged picture:/           { unchanged = $(NF - 1) }
END {
    printf "  splash screen: first paint %d bytes / minimal paint %d bytes = %.3f (goal <= 1.200)\n", full, minimal, full / minimal
    printf "  one typed character: %d bytes (%.4f of the minimal full paint); unchanged picture: %d bytes\n", echo1, echo1 / minimal, unchanged
}' "$logs/terminal.txt"
awk '
/200-byte line, overwrite:/ { ow = $NF }
/200-byte line, insert:/    { ins = $NF }
/16 keys on an empty line/  { gsub(",", ""); for (i = 1; i <= NF; i++) { if ($i == "burst") eb = $(i + 1); if ($i == "one" && $(i + 1) == "by") eo = $(i + 3) } }
/16 keys inserted/          { gsub(",", ""); for (i = 1; i <= NF; i++) { if ($i == "burst") mb = $(i + 1); if ($i == "one" && $(i + 1) == "by") mo = $(i + 3) } }
END {
    printf "  typing in a 200-byte line: one character %d bytes overwriting, %d inserting\n", ow, ins
    if (eo > 0) printf "  16 keys as one burst / one by one: %d / %d = %.3f on an empty line, %d / %d = %.3f mid-line\n", eb, eo, eb / eo, mb, mo, mb / mo
}' "$logs/line_input.txt"
awk '
/csplit, CR LF file:/ { for (i = 1; i <= NF; i++) if ($i == "MB/s") cs = $(i - 1) }
/ours, CR LF file:/   {
    for (i = 1; i <= NF; i++) if ($i == "MB/s") { ours = $(i - 1); break }
    if (match($0, /opening the parts [0-9.]+ s/)) opening = substr($0, RSTART + 18, RLENGTH - 20)
    if (match($0, /the rest [0-9.]+ MB/)) rest = substr($0, RSTART + 9, RLENGTH - 12)
}
/ours, CR file/       { for (i = 1; i <= NF; i++) if ($i == "MB/s") { ourscr = $(i - 1); break } }
/^splitter CPU, ours/  { cpu = $0; sub(/^splitter CPU, /, "", cpu) }
/^splitter CPU within/ { blocks = $0; sub(/^splitter CPU within 512-byte blocks, /, "", blocks) }
/^Peak memory of the splitter/ { mem = $0; sub(/^Peak memory of the splitter \(getrusage, a fresh process each\): /, "", mem) }
/sanity:/             { sanity = $0; sub(/^ *sanity: /, "", sanity) }
END {
    printf "  splitter / csplit throughput: %.1f / %.1f MB/s = %.3f; CR-only file %.1f MB/s\n", ours, cs, ours / cs, ourscr
    printf "    of that, opening the part files %s s; the copying alone %.1f MB/s = %.3f of csplit\n", opening, rest, rest / cs
    printf "    %s\n", sanity
    printf "  splitter CPU: %s\n", cpu
    printf "  splitter CPU within 512-byte blocks: %s\n", blocks
    printf "  splitter peak RSS: %s\n", mem
}' "$logs/split.txt"
if ((have_encoder_bench)); then
    awk '
/^Side by side/ { what = "streaming core" }
/^Whole program path/ { what = "program path, largest file" }
/ratio [0-9.]+x$/ {
    r = $NF; sub("x$", "", r)
    dest = ($0 ~ /dev\/null/) ? "to /dev/null" : "to a file"
    printf "  encoder / base64 time, %s %s: %.2f (below 1: the encoder is faster)\n", what, dest, r
}
/peak RSS:/ && /after encoding/ { m = $0; sub(/^ *peak RSS: /, "", m); printf "  encoder core peak RSS: %s\n", m }
' "$logs/encoder.txt"
fi
awk '/encoder alone on/ { m = $0; sub(/^ *encoder alone on /, "", m); printf "  encoder program on %s\n", m }' "$logs/encoder_memory.txt"
awk '/^start-up / { printf "  %s\n", $0 }' "$logs/startup.txt"
awk '/median/ { l = $0; gsub(/ +/, " ", l); m = m l } /^key echo ratio/ { printf "  %s;%s\n", $0, m }' "$logs/key_echo.txt"
awk '/^job.s own CPU/ || /^instructions \(callgrind\)/ { printf "  20-part job: %s\n", $0 }' "$logs/job_cpu.txt"
awk '/^headless job/ { printf "  %s\n", $0 }' "$logs/send.txt"
awk '/wake-ups a second/ { m = $0; sub(/^ */, "", m); printf "  idle: %s\n", m }' "$logs/idle.txt"
awk '/^system calls per part/ { m = $0; sub(/^system calls per part: /, "", m); printf "  system calls per part: %s\n", m }' "$logs/syscalls.txt"
awk '/^job CPU, median/ { m = $0; sub(/^job CPU, median: /, "", m); printf "  job CPU in crowded folders: %s\n", m }' "$logs/crowded.txt"
awk '/job on/ { m = $0; sub(/^ *job on /, "", m); printf "  job on %s\n", m }' "$logs/job.txt"
awk '/job on/ { m = $0; sub(/^ *job on /, "", m); printf "  part check, job on %s\n", m }' "$logs/part_check.txt"
awk '/instructions from the splash/ { m = $0; sub(/^ */, "", m); printf "  %s\n", m }' "$logs/callgrind.txt"
