#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: scripts/sanitize.sh [BUILD-DIR]     build-asan/ unless named
#        scripts/sanitize.sh --help
#
# Builds Ulvex with AddressSanitizer and UndefinedBehaviorSanitizer in its own
# build folder (build-asan unless named) and runs the whole test suite there:
# the unit tests, the encoder tests and the end-to-end tests, which start the
# sanitized ulvex (and through it the sanitized ulvex-7plus) in tmux.
#
# Every sanitizer report ends the process that makes it (halt_on_error, exit
# status 1), which fails the test that runs it. AddressSanitizer's reports are
# also written to <build>/sanitizer-logs/, and one there fails the run even when
# the process was a program started by a program under test. (With GCC the UBSan
# runtime beside ASan's keeps writing its reports to standard error, whatever
# log_path says; they still end the process.)
set -euo pipefail
. "$(dirname "$0")/lib/usage.sh" "$@"
if [ $# -gt 1 ]; then usage_error "one build folder at most"; fi
case "${1:-}" in -*) usage_error "unknown option $1" ;; esac
cd "$(dirname "$0")/.."
dir="${1:-build-asan}"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DULVEX_SANITIZE=ON
cmake --build "$dir"

logs="$(cd "$dir" && pwd)/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"

# LeakSanitizer stops the process's threads with ptrace when it exits; where
# ptrace is not allowed (some containers, or a run under strace or gdb) it cannot
# work at all and fails every program, so leak checking is turned off there.
leaks=1
probe="$(ASAN_OPTIONS=detect_leaks=1 "$dir/ulvex" --version 2>&1 >/dev/null || true)"
if grep -q "LeakSanitizer has encountered a fatal error" <<<"$probe"; then
    echo "sanitize: LeakSanitizer cannot run here (no ptrace); leak checking is off" >&2
    leaks=0
fi

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=$leaks:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"

status=0
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" || status=$?

if compgen -G "$logs/*" >/dev/null; then
    echo "sanitize: sanitizer reports:" >&2
    for f in "$logs"/*; do
        echo "==> $f" >&2
        cat "$f" >&2
    done
    status=1
fi
exit "$status"
