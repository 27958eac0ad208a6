#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: scripts/lint.sh [BUILD-DIR]    a configured build folder (default build/)
#        scripts/lint.sh --help
#
# Static analysis: the layout of every C++ file of the repository against
# .clang-format; the licence line at the top of every source, script, CMake,
# Python and manual page file; the program flow's includes of the platform;
# then, over src/, clang-tidy with the checks of .clang-tidy and cppcheck with
# the suppressions of scripts/cppcheck-suppressions.txt, both on the compile
# commands of the build folder. Any finding fails the run. ULVEX_LINT_EXCLUDE
# may name folders under src/ to leave out (space-separated, e.g.
# "src/encoder/").
set -euo pipefail
. "$(dirname "$0")/lib/usage.sh" "$@"
if [ $# -gt 1 ]; then usage_error "one build folder at most"; fi
case "${1:-}" in -*) usage_error "unknown option $1" ;; esac
cd "$(dirname "$0")/.."
root="$PWD"
dir="${1:-build}"
db="$dir/compile_commands.json"
if [ ! -f "$db" ]; then
    echo "lint: $db is missing; configure first: cmake -S . -B $dir -G Ninja" >&2
    exit 2
fi
tidy="$(command -v clang-tidy-14 || command -v clang-tidy || true)"
if [ -z "$tidy" ] || ! command -v cppcheck >/dev/null; then
    echo "lint: clang-tidy and cppcheck are needed (apt-get install clang-tidy cppcheck)" >&2
    exit 2
fi
jobs="$(nproc)"

# The compile commands of the files under src/, each once.
work="$(mktemp -d /tmp/ulvex-lint-XXXXXX)"
trap 'rm -rf "$work"' EXIT
python3 - "$db" "$root" "$work/compile_commands.json" "${ULVEX_LINT_EXCLUDE:-}" <<'EOF'
import json, os, sys
db, root, out, exclude = sys.argv[1:]
prefix = os.path.join(root, "src", "")
skip = [os.path.join(root, e) for e in exclude.split()]
seen, units = set(), []
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if any(path.startswith(s) for s in skip):
        continue
    if path.startswith(prefix) and path not in seen:
        seen.add(path)
        units.append(entry)
json.dump(units, open(out, "w"), indent=1)
print("\n".join(sorted(seen)), file=open(out + ".files", "w"))
EOF
mapfile -t files <"$work/compile_commands.json.files"
echo "lint: ${#files[@]} files of src/ with $tidy and $(cppcheck --version)"
[ -n "${ULVEX_LINT_EXCLUDE:-}" ] && echo "lint: left out: $ULVEX_LINT_EXCLUDE"

status=0

# The layout of every C++ file of the repository against .clang-format.
fmt="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$fmt" ]; then
    echo "lint: clang-format is needed (apt-get install clang-format)" >&2
    exit 2
fi
mapfile -t cxx < <(git ls-files '*.cpp' '*.hpp' '*.h')
if ! "$fmt" --dry-run -Werror "${cxx[@]}" 2>"$work/format.err"; then
    grep -E '^[^ ].*: (error|warning):' "$work/format.err" | sed "s|$root/||g" | cut -d: -f1 | sort -u |
        sed 's/^/lint: not formatted: /' >&2
    echo "lint: run clang-format -i on the files above" >&2
    status=1
fi

# The licence: every source, script, CMake, Python and manual page file names
# it in its first line (its second, after a shebang).
while IFS= read -r -d '' f; do
    case "$f" in
        */vectors/* | */corpus/*) continue ;;
    esac
    if ! head -n 2 "$f" | grep -qE '^(//|#|\.\\") SPDX-License-Identifier: GPL-3\.0-or-later$' ||
        { ! head -n 1 "$f" | grep -q SPDX && ! head -n 1 "$f" | grep -q '^#!'; }; then
        echo "lint: no SPDX-License-Identifier line at the top: $f" >&2
        status=1
    fi
done < <(git ls-files -z '*.cpp' '*.hpp' '*.h' '*.py' '*.sh' '*.cmake' 'CMakeLists.txt' '*/CMakeLists.txt' \
    '.ci/run' 'man/*.in')

# The layers: the build lets no library include a layer above it; besides,
# the program flow and the job reach the platform only through the console
# and the services, and include of the platform's headers only the run-time
# error, the text type, the separators of printed items and the version.
if grep -nE '^#include "platform/' src/flow/*.cpp src/flow/*.hpp src/job/*.cpp src/job/*.hpp | grep -vE '"platform/(run_error|text|separator|toolkit/version)\.hpp"' >"$work/layers"; then
    sed 's/^/lint: the flow or the job uses the platform directly: /' "$work/layers" >&2
    status=1
fi

# clang-tidy, one process per file; of its own notes only errors are shown.
tidy_one() {
    local out
    out="$work/$(tr / _ <<<"$1")"
    if ! "$tidy" -p "$work" --quiet --extra-arg=-Wno-unknown-warning-option "$1" >"$out.out" 2>"$out.err"; then
        echo "$1" >>"$work/failed"
        grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings' "$out.err" >>"$out.out" || true
    fi
}
export -f tidy_one
export tidy work
printf '%s\0' "${files[@]}" | xargs -0 -P"$jobs" -n1 bash -c 'tidy_one "$1"' _
cat "$work"/*.out | sed "s|$root/||g"
if [ -s "$work/failed" ]; then
    echo "lint: clang-tidy findings in: $(sed "s|$root/||" "$work/failed" | sort | tr '\n' ' ')" >&2
    status=1
fi

# cppcheck on the same compile commands.
mkdir -p "$dir/cppcheck"
if ! cppcheck --project="$work/compile_commands.json" --cppcheck-build-dir="$dir/cppcheck" \
    --enable=warning,style,performance,portability --std=c++20 --library=posix \
    --inline-suppr --suppressions-list=scripts/cppcheck-suppressions.txt \
    --error-exitcode=1 -j"$jobs" --quiet \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' 2>&1 | sed "s|$root/||g"; then
    echo "lint: cppcheck findings" >&2
    status=1
fi

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
