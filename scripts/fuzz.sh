#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: scripts/fuzz.sh [TARGET...]     all targets when none is named
#        scripts/fuzz.sh --help
#
# Installs what is missing (scripts/deps.sh, and clang with its fuzzer
# runtime), builds the libFuzzer targets (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its seed
# corpus in tests/fuzz/corpus/. Fails when any target finds a crash, a leak, a
# time-out or a broken property.
#
# Environment:
#   FUZZ_SECONDS    seconds per target (default 7: about a minute for all)
#   FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   FUZZ_OUT        where new inputs and crash artifacts go (default: a
#                   temporary folder, removed at the end unless something failed)
set -euo pipefail
. "$(dirname "$0")/lib/usage.sh" "$@"
case "${1:-}" in -*) usage_error "unknown option $1" ;; esac
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/deps.sh
# clang with its libFuzzer runtime (Debian 12: clang 14, libclang-rt-14-dev).
fuzzer_runtime() { clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true; }
if ! command -v clang++ >/dev/null || [ ! -f "$(fuzzer_runtime)" ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-7}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DULVEX_FUZZ=ON -DULVEX_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

keep_out=1
if [ -z "${FUZZ_OUT:-}" ]; then
  FUZZ_OUT=$(mktemp -d /tmp/ulvex-fuzz-run-XXXXXX)
  keep_out=0
fi
mkdir -p "$FUZZ_OUT"

failed=()
for t in "${targets[@]}"; do
  bin="$root/$build/tests/fuzz/$t"
  seeds="$root/tests/fuzz/corpus/$t"
  [ -x "$bin" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  [ -d "$seeds" ] || { echo "fuzz.sh: no seed corpus $seeds" >&2; exit 2; }
  work="$FUZZ_OUT/$t"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  echo "== $t (${seconds}s)"
  # New inputs go to the work corpus; the committed seeds are only read.
  # The targets' scratch folders go under TMPDIR.
  if (cd "$work" && TMPDIR="$work/tmp" "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >"$work/log" 2>&1); then
    grep -E "DONE" "$work/log" | tail -1 || true
  else
    echo "fuzz.sh: $t FAILED; log $work/log, artifacts in $work/artifacts" >&2
    grep -E "ERROR|SUMMARY|^fuzz_|Test unit written" "$work/log" | head -20 >&2 || true
    failed+=("$t")
    keep_out=1
  fi
  rm -rf "$work/tmp"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]} (see $FUZZ_OUT)" >&2
  exit 1
fi
[ "$keep_out" -eq 0 ] && rm -rf "$FUZZ_OUT"
echo "fuzz.sh: all ${#targets[@]} targets ran without a finding"
