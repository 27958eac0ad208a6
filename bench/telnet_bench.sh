#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A 20-part job (100 kB at the part size 6000, with its INFO message: 21
# messages) delivered over a telnet session to a private F6FBB (Debian's fbb),
# timed with farm-bench against the least client that waits for each answer
# (bench/telnet_peer.py).
#
#   bench/telnet_bench.sh BUILD-DIR [RUNS]
#
# BUILD-DIR holds ulvex-7plus and bench/telnet_session (a build with the benchmarks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
runs=${2:-5}
work=$(mktemp -d "${ULVEX_BENCH_DIR:-/tmp}/ulvex-telnet-bench-XXXXXX")
trap 'kill "$(cat "$work/pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT

# The job's messages: the encoder's parts, each with the header a job gives it.
mkdir "$work/job"
head -c 100000 /dev/urandom >"$work/job/test.zip"
(cd "$work/job" && "$build/ulvex-7plus" test.zip -sb 6000 -t /ex -y -j >/dev/null)
python3 - "$work/job" <<'PY'
import os, sys
d = sys.argv[1]
parts = open(os.path.join(d, "test.upl"), "rb").read().split(b"/ex\r\n")
parts = [p for p in parts if p.strip()]
head = b"B\r\nSPLIT\r\nITA\r\n"
with open(os.path.join(d, "m00.txt"), "wb") as f:
    f.write(head + b"(Ulvex)TEST.ZIP INFO File\r\nFile uploaded by IW2ABC\r\n")
for k, p in enumerate(parts, 1):
    with open(os.path.join(d, "m%02d.txt" % k), "wb") as f:
        f.write(head + b"(Ulvex)%d/%d TEST.ZIP\r\n" % (k, len(parts)) + p)
print(len(parts), "parts", file=sys.stderr)
PY

# The BBS, its telnet port open to local users.
python3 - "$root/tests/e2e" "$work" <<'PY' &
import os, signal, sys, time
sys.path.insert(0, sys.argv[1])
import fbb_bbs
bbs = fbb_bbs.PrivateBBS(os.path.join(sys.argv[2], "bbs"), local_users=True)
bbs.start()
with open(os.path.join(sys.argv[2], "port"), "w") as f:
    f.write(str(bbs.telnet_port))
signal.signal(signal.SIGTERM, lambda *_: (bbs.stop(), sys.exit(0)))
while True:
    time.sleep(1)
PY
echo $! >"$work/pid"
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port")

farm-bench -n "$runs" --timeout 600 --vs "python3 $root/bench/telnet_peer.py $port IW2ABC $(echo "$work"/job/m*.txt)" \
    -- "$build/bench/telnet_session" "$port" IW2ABC "$work"/job/m*.txt
