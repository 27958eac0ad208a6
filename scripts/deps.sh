#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: scripts/deps.sh [run|test]
#        scripts/deps.sh --help
#
# Installs the Debian packages Ulvex needs, those that are missing, with
# apt-get (through sudo when not run as root):
#   run    what building and running it need (scripts/demo.sh)
#   test   that, and what its tests and checks need (scripts/test.sh; the
#          default)
# The README lists the same packages.
set -euo pipefail
. "$(dirname "$0")/lib/usage.sh" "$@"
run_pkgs=(cmake ninja-build g++ pkg-config libasound2-dev)
test_pkgs=(libgtest-dev libbenchmark-dev tmux python3 clang-tidy clang-format cppcheck man-db groff-base fbb lintian linpac)
case "${1:-test}" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test) pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) usage_error "unknown list $1: run or test" ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
