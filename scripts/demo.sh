#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: scripts/demo.sh [START-DIRECTORY]
#        scripts/demo.sh --help
#
# Installs what building and running need, if missing (scripts/deps.sh run),
# builds ulvex and ulvex-7plus in build-demo/ (without the tests and
# benchmarks) and starts Ulvex in a start directory: the one named, or a ready
# demo one, demo/winpack, made on first use with the callsign N0CALL, a sample
# file upload/esempio.txt and an empty mail/send/.
set -euo pipefail
. "$(dirname "$0")/lib/usage.sh" "$@"
if [ $# -gt 1 ]; then usage_error "one start directory at most"; fi
case "${1:-}" in -*) usage_error "unknown option $1" ;; esac
repo="$(cd "$(dirname "$0")/.." && pwd)"
"$repo/scripts/deps.sh" run
cmake -S "$repo" -B "$repo/build-demo" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DULVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$repo/build-demo" --target ulvex ulvex-7plus

start="${1:-$repo/demo/winpack}"
if [ $# -eq 0 ] && [ ! -d "$start" ]; then
  mkdir -p "$start/upload" "$start/mail/send"
  printf 'N0CALL\r\n' > "$start/ulvex.cfg"
  {
    printf 'Ulvex demo file.\r\n'
    for i in $(seq 1 400); do
      printf 'Riga %03d: CQ CQ CQ de N0CALL - prova di invio con 7PLUS attraverso la BBS.\r\n' "$i"
    done
  } > "$start/upload/esempio.txt"
  echo "Demo start directory created: $start"
fi
cd "$start"
exec "$repo/build-demo/ulvex"
