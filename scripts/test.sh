#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: scripts/test.sh
#        scripts/test.sh --help
#
# Installs what is missing, builds Ulvex and runs every test: the build in
# build/ with its tests, the README's commands as written (tests/readme/), the
# static checks (scripts/lint.sh), then the whole suite again in build-asan/
# under AddressSanitizer and UndefinedBehaviorSanitizer (scripts/sanitize.sh),
# and each fuzz target for a few seconds (scripts/fuzz.sh). Each step's time is
# shown at the end.
set -euo pipefail
. "$(dirname "$0")/lib/usage.sh" "$@"
if [ $# -gt 0 ]; then usage_error "no arguments are taken"; fi
cd "$(dirname "$0")/.."

times=()
step() {
    local name="$1" start=$SECONDS
    shift
    echo "== $name"
    "$@"
    times+=("$(printf '%-28s %4ds' "$name" $((SECONDS - start)))")
}

step "dependencies" ./scripts/deps.sh test
# The tests explicitly, since the README's install line leaves them out of the
# same folder; the benchmarks too (built, not run), so that they keep building.
step "configure build/" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DULVEX_BUILD_TESTS=ON -DULVEX_BUILD_BENCH=ON
step "build build/" cmake --build build
step "tests in build/" ctest --test-dir build --output-on-failure -j"$(nproc)"
step "the README's commands" python3 tests/readme/test_readme.py
step "lint" ./scripts/lint.sh build
step "sanitizer build and tests" ./scripts/sanitize.sh build-asan
step "fuzzing, a minute in all" ./scripts/fuzz.sh

echo "== times"
printf '%s\n' "${times[@]}"
