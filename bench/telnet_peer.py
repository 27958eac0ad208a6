#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The yardstick of the telnet session: the least a client can do to send message
files to an F6FBB BBS and still wait for each of its answers, knowing its words.

    telnet_peer.py PORT CALLSIGN MESSAGE-FILE...
"""

import os
import socket
import sys
import time


def main():
    port, call, files = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3:]
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    pending = b""

    def until(*endings):
        nonlocal pending
        while not any(e in pending for e in endings):
            data = s.recv(65536)
            if not data:
                raise SystemExit("closed")
            pending += data
        pending = b""

    until(b"Callsign : ")
    s.sendall(call + b"\r")
    until(b">\r\n")
    stamp = "%08X" % ((time.monotonic_ns() // 1000 ^ os.getpid()) & 0xFFFFFFFF)
    for n, name in enumerate(files):
        with open(name, "rb") as f:
            lines = f.read().split(b"\r\n")
        kind, to, route, title, body = lines[0], lines[1], lines[2], lines[3], lines[4:]
        if body and body[-1] == b"":
            body.pop()
        s.sendall(b"S%s %s @ %s $P%s%02d\r" % (kind, to, route, stamp.encode(), n))
        until(b"to " + to + b" : ")
        s.sendall(title + b"\r")
        until(b"blank line) : ")
        s.sendall(b"".join(line + b"\r" for line in body) + b"/EX\r")
        until(b">\r\n")
    s.sendall(b"B\r")
    s.close()


if __name__ == "__main__":
    main()
