#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: scripts/fbb-sandbox.sh DIR
#        scripts/fbb-sandbox.sh --stop DIR
#        scripts/fbb-sandbox.sh --help
#
# Makes a private F6FBB BBS (Debian's fbb) in DIR, configured from the sample
# that the package ships, starts it, and prints the path of its import file on
# standard output, to be given to Ulvex:
#
#     ulvex --deliver=fbb:IMPORT-FILE
#
# or, as a user of the BBS over its telnet port (logins from 127.0.0.1 need no
# password), ulvex --deliver=telnet:127.0.0.1:TELNET-PORT.
#
# Nothing outside DIR is touched: DIR/etc holds the BBS's configuration (FBBCONF
# names DIR/etc/fbb.conf), DIR/var its data, DIR/var/import/mail.in is the
# import file, DIR/xfbbd.log the daemon's log. The BBS runs as the user who
# starts it, listens for telnet and its console on two free ports that it
# binds itself (printed, with how to log in and list the messages; new ones at
# each start), and looks for the import file once a minute. DIR must not
# exist, be empty, or be a sandbox made by this script, which is then started
# again. fbb is installed with apt-get when it is missing.
#
#   --stop DIR   stops the BBS of the sandbox DIR (the rest stays)
#   --help       prints this text and changes nothing
set -euo pipefail
. "$(dirname "$0")/lib/usage.sh" "$@"

stop=0
case "${1:-}" in
    --stop) stop=1; shift ;;
    -*) usage_error "unknown option $1" ;;
esac
if [ $# -ne 1 ]; then usage_error "give one folder"; fi
if [ "$stop" -eq 1 ] && [ ! -d "$1" ]; then
    echo "fbb-sandbox: no folder $1" >&2
    exit 2
fi
mkdir -p -- "$1"
dir="$(cd -- "$1" && pwd)"
marker="$dir/sandbox.conf"
pidfile="$dir/xfbbd.pid"
log="$dir/xfbbd.log"

# The pid of the sandbox's daemon when it runs: the recorded process, if it is
# still xfbbd working in this sandbox's folder.
running_pid() {
    local pid
    [ -f "$pidfile" ] || return 1
    pid="$(cat "$pidfile")"
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$xfbbd" ] || return 1
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$dir/var" ] || return 1
    echo "$pid"
}

xfbbd=/usr/sbin/xfbbd
if [ "$stop" -eq 1 ]; then
    if pid="$(running_pid)"; then
        kill -TERM "$pid"
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        rm -f "$pidfile"
        echo "fbb-sandbox: the BBS in $dir is stopped" >&2
    else
        echo "fbb-sandbox: no BBS of this sandbox runs in $dir" >&2
    fi
    exit 0
fi

if [ ! -x "$xfbbd" ] || [ ! -f /usr/share/doc/fbb/fbb.conf.sample ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update
    $sudo_cmd apt-get install -y --no-install-recommends fbb
fi

# The TCP ports that the process $1 listens on, in the order of its file
# descriptors (the order in which it opened them), one a line.
listening_ports() {
    local fd target inodes=""
    for fd in $(ls /proc/"$1"/fd 2>/dev/null | sort -n); do
        target="$(readlink "/proc/$1/fd/$fd" 2>/dev/null)" || continue
        case "$target" in socket:\[*\]) inodes="$inodes $fd:${target//[^0-9]/}" ;; esac
    done
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk -v inodes="$inodes" '
        BEGIN { n = split(inodes, pairs, " "); for (i = 1; i <= n; i++) { split(pairs[i], p, ":"); fd[p[2]] = p[1] } }
        $4 == "0A" && ($10 in fd) { split($2, a, ":"); print fd[$10], a[2] }' |
        sort -n | while read -r _ hex; do echo $((16#$hex)); done
}

if [ ! -f "$marker" ]; then
    if [ -n "$(ls -A "$dir")" ]; then
        echo "fbb-sandbox: $dir is neither empty nor a sandbox of this script; give a new folder" >&2
        exit 2
    fi
    password="$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"

    # The shipped system files, and the data folders the configuration names.
    mkdir -p "$dir/etc" "$dir/var/import"
    cp -R /etc/ax25/fbb/. "$dir/etc/"
    for i in 0 1 2 3 4 5 6 7 8 9; do
        mkdir -p "$dir/var/mail/mail$i" "$dir/var/binmail/mail$i"
    done
    mkdir -p "$dir/var/oldmail" "$dir/var/log" "$dir/var/sat" "$dir/var/wp" "$dir/var/fbbdos/yapp" "$dir/var/docs"

    # fbb.conf from the sample: these folders, the import file in a folder of
    # its own, and no questions, notes to the sysop or night-time maintenance.
    sed -e "s|/var/ax25/fbb|$dir/var|g" -e "s|/etc/ax25/fbb|$dir/etc|g" \
        -e "s|^import *=.*|import = $dir/var/import/mail.in|" \
        -e 's|^askinfo *=.*|askinfo = NO|' -e 's|^warning *=.*|warning = 0|' \
        -e 's|^housekeeping *=.*|housekeeping = 25|' \
        /usr/share/doc/fbb/fbb.conf.sample >"$dir/etc/fbb.conf"
    for setting in "askinfo = NO" "warning = 0" "housekeeping = 25"; do
        grep -q "^${setting%% *} *=" "$dir/etc/fbb.conf" || echo "$setting" >>"$dir/etc/fbb.conf"
    done
    : >"$dir/etc/reject.sys"
    echo "# nothing is forwarded" >"$dir/etc/forward.sys"
    grep -v '^F\*' /etc/ax25/fbb/langue.sys >"$dir/etc/langue.sys" || true
    # Users connecting from this machine to the telnet port get in without a
    # password (an address and "+"), as a station logs in to its own BBS.
    printf 'password\nF6ZZZ 63 1023 %s\n127.0.0.1 +\n' "$password" >"$dir/etc/passwd.sys"
    {
        echo "# ports, TNCs"
        echo " 1     1"
        echo "# Com Interface Address Baud"
        # Port 0: the daemon binds a free port of the system's choice.
        echo " 1   9         0         0"
        echo "# TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode Freq"
        echo " 0   0    0   0        0     0     0     0      00/01   ----  File-fwd."
        echo " 1   4    1   0      250   2     1     10     00/60   TUY   Telnet"
    } >"$dir/etc/port.sys"

    # The first run makes the BBS's files, asking before each one.
    status=0
    (cd "$dir/var" && yes Y | FBBCONF="$dir/etc/fbb.conf" timeout 60 "$xfbbd" -i >"$dir/init.log" 2>&1) || status=$?
    if [ "$status" -ne 2 ]; then
        echo "fbb-sandbox: xfbbd -i ended with status $status; see $dir/init.log" >&2
        exit 1
    fi
    printf 'telnet_port=\nconsole_port=\npassword=%s\n' "$password" >"$marker"
fi
# shellcheck source=/dev/null
. "$marker"

import="$(FBBCONF="$dir/etc/fbb.conf" fbbgetconf import)"
if ! running_pid >/dev/null; then
    # Both ports (telnet, opened first, and the console's) are bound by the
    # daemon itself on port 0, and read back from its listening sockets once it
    # says it is ready: new ones at each start, recorded in the marker.
    start_size="$(stat -c %s "$log" 2>/dev/null || echo 0)"
    (cd "$dir/var" && FBBCONF="$dir/etc/fbb.conf" exec "$xfbbd" -v -p 0 </dev/null >>"$log" 2>&1) &
    pid=$!
    echo "$pid" >"$pidfile"
    ports=()
    for _ in $(seq 1200); do
        if tail -c +"$((start_size + 1))" "$log" | grep -q "ready and running"; then
            mapfile -t ports < <(listening_ports "$pid")
            [ "${#ports[@]}" -ge 2 ] && break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ "${#ports[@]}" -lt 2 ]; then
        kill -TERM "$pid" 2>/dev/null || true
        rm -f "$pidfile"
        echo "fbb-sandbox: xfbbd did not start; see $log" >&2
        exit 1
    fi
    telnet_port="${ports[0]}"
    console_port="${ports[1]}"
    printf 'telnet_port=%s\nconsole_port=%s\npassword=%s\n' "$telnet_port" "$console_port" "$password" >"$marker"
fi

cat >&2 <<EOF
fbb-sandbox: F6FBB runs in $dir (pid $(cat "$pidfile")); its log: $log
  Import file (on standard output): $import
  Deliver a job to it:   ulvex --deliver=fbb:$import
  It imports within a minute; list the messages on its console:
    xfbbC -r -c -h 127.0.0.1 -p $console_port -i F6ZZZ -w $password
  then OP (no paging), L (list), R NUMBER (read), B (bye). Telnet: port $telnet_port.
  Or send a job as a user over telnet:  ulvex --deliver=telnet:127.0.0.1:$telnet_port
  Its configuration for fbbgetconf: FBBCONF=$dir/etc/fbb.conf fbbgetconf import
  Stop it: scripts/fbb-sandbox.sh --stop $dir
EOF
echo "$import"
