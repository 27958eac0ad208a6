# SPDX-License-Identifier: GPL-3.0-or-later
"""A private F6FBB BBS (Debian's `fbb`) in a scratch folder, for the tests of the
delivery into its import file: nothing outside the folder is touched, the daemon
binds its ports itself on port 0 (the system picks free ones, read back from the
daemon's own listening sockets once it is up), and it is only ever reached on
127.0.0.1."""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

XFBBD = shutil.which("xfbbd") or "/usr/sbin/xfbbd"
SHIPPED_CONFIG = "/etc/ax25/fbb"
SAMPLE_CONF = "/usr/share/doc/fbb/fbb.conf.sample"

RECORD = 222  # bytes of one record of dirmes.sys on amd64; the first is a counter


def installed():
    return os.access(XFBBD, os.X_OK) and os.path.isdir(SHIPPED_CONFIG) and os.path.exists(SAMPLE_CONF)


def decode_parts(encoder, bodies, name, work):
    """The file `name` that stored part bodies decode to with `encoder --decode`,
    in the empty folder `work`; AssertionError with the decoder's output when it
    fails."""
    paths = []
    for n, body in enumerate(bodies):
        paths.append(os.path.join(work, f"m{n}.mes"))
        with open(paths[-1], "wb") as f:
            f.write(body)
    out = os.path.join(work, "out")
    os.mkdir(out)
    r = subprocess.run([encoder, "--decode", "--output", out, *paths], capture_output=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError(f"decoding ended with {r.returncode}: {r.stdout + r.stderr}")
    with open(os.path.join(out, name), "rb") as f:
        return f.read()


_held = []  # the sockets behind free_port(), bound for as long as the tests run


def free_port():
    """A port of 127.0.0.1 on which nothing answers: a socket of this process is
    bound to it (port 0, the system's choice) and held, never listening, so a
    connection to it is refused and no other program can take it meanwhile."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    _held.append(s)
    return s.getsockname()[1]


def listening_ports(pid):
    """The TCP ports that the process `pid` listens on, in the order of its file
    descriptors (the order in which it opened them)."""
    inodes = {}
    fd_dir = f"/proc/{pid}/fd"
    try:
        fds = sorted(os.listdir(fd_dir), key=int)
    except FileNotFoundError:
        return []
    for fd in fds:
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        m = re.fullmatch(r"socket:\[(\d+)\]", target)
        if m:
            inodes[m.group(1)] = int(fd)
    found = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 9 and fields[3] == "0A" and fields[9] in inodes:
                found[inodes[fields[9]]] = int(fields[1].rsplit(":", 1)[1], 16)
    return [found[fd] for fd in sorted(found)]


def stored_records(var):
    """The records of the messages stored by the BBS whose data folder is `var`
    (its dirmes.sys), without the counter and the empty ones."""
    path = os.path.join(var, "dirmes.sys")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    recs = [data[i:i + RECORD] for i in range(RECORD, len(data) - RECORD + 1, RECORD)]
    return [r for r in recs if r[0] != 0]


def _cstr(raw: bytes) -> bytes:
    return raw.split(b"\0", 1)[0]


class StoredMessage:
    def __init__(self, record: bytes, body: bytes):
        self.type = chr(record[0])
        self.status = chr(record[1])
        self.number, self.size, self.date = struct.unpack_from("<qqq", record, 2)
        self.route = _cstr(record[33:74])
        self.sender = _cstr(record[74:81])
        self.to = _cstr(record[81:88])
        self.bid = _cstr(record[88:101])
        self.title = _cstr(record[101:162])
        self.body = body

    def __repr__(self):
        return f"<{self.type} {self.number} {self.to!r}@{self.route!r} <{self.sender!r} {self.title!r}>"


class PrivateBBS:
    """The BBS set up below `root`: root/etc holds its system files, root/var its
    data; the import file is root/var/mail/mail.in as in the shipped configuration."""

    def __init__(self, root, local_users=False):
        """With local_users, every login from 127.0.0.1 to its telnet port is let in
        without a password, as a user's session."""
        self.root = root
        self.local_users = local_users
        self.etc = os.path.join(root, "etc")
        self.var = os.path.join(root, "var")
        self.conf = os.path.join(self.etc, "fbb.conf")
        self.import_file = os.path.join(self.var, "mail", "mail.in")
        self.telnet_port = None  # both known once start() has returned
        self.console_port = None
        self.process = None
        self.log_path = os.path.join(root, "xfbbd.log")
        self._setup()

    # --- set-up ----------------------------------------------------------------------------
    def _setup(self):
        shutil.copytree(SHIPPED_CONFIG, self.etc, dirs_exist_ok=True)
        for sub in (["mail", f"mail{i}"] for i in range(10)):
            os.makedirs(os.path.join(self.var, *sub), exist_ok=True)
        for i in range(10):
            os.makedirs(os.path.join(self.var, "binmail", f"mail{i}"), exist_ok=True)
        for sub in ("oldmail", "log", "sat", "wp", os.path.join("fbbdos", "yapp"), "docs"):
            os.makedirs(os.path.join(self.var, sub), exist_ok=True)

        with open(SAMPLE_CONF) as f:
            conf = f.read()
        conf = conf.replace("/var/ax25/fbb", self.var).replace("/etc/ax25/fbb", self.etc)
        quiet = {"askinfo": "NO", "warning": "0", "housekeeping": "25"}
        for key, value in quiet.items():
            conf, n = re.subn(rf"(?m)^{key}\s*=.*$", f"{key} = {value}", conf)
            if n == 0:
                conf += f"{key} = {value}\n"
        with open(self.conf, "w") as f:
            f.write(conf)

        self._write("reject.sys", "")
        self._write("forward.sys", "# nothing is forwarded\n")
        with open(os.path.join(self.etc, "langue.sys")) as f:
            langue = [ln for ln in f if not ln.startswith("F*")]
        self._write("langue.sys", "".join(langue))
        self.sysop, self.password = "F6ZZZ", "SECRET"
        self._write("passwd.sys", f"password\n{self.sysop} 63 1023 {self.password}\n" +
                    ("127.0.0.1 +\n" if self.local_users else ""))
        self._write("port.sys", (
            "# ports, TNCs\n"
            " 1     1\n"
            "# Com Interface Address Baud\n"
            " 1   9         0         0\n"
            "# TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode Freq\n"
            " 0   0    0   0        0     0     0     0      00/01   ----  File-fwd.\n"
            " 1   4    1   0      250   2     1     10     00/60   TUY   Telnet\n"))

        env = self.environment()
        # The first run makes the BBS's files; it asks before each one.
        with open(os.path.join(self.root, "init.log"), "wb") as log:
            yes = subprocess.Popen(["yes", "Y"], stdout=subprocess.PIPE)
            try:
                rc = subprocess.run([XFBBD, "-i"], stdin=yes.stdout, stdout=log, stderr=subprocess.STDOUT,
                                    cwd=self.var, env=env, timeout=30).returncode
            finally:
                yes.kill()
                yes.stdout.close()
                yes.wait()
        if rc != 2:
            raise RuntimeError(f"xfbbd -i ended with {rc}; see {self.root}/init.log")

    def _write(self, name, text):
        with open(os.path.join(self.etc, name), "w") as f:
            f.write(text)

    def environment(self):
        env = dict(os.environ)
        env["FBBCONF"] = self.conf
        return env

    # --- running ---------------------------------------------------------------------------
    def start(self, timeout=120.0):
        """Starts the daemon in the foreground and waits until it says it is ready
        and listens on its two ports: the telnet port (opened first) and the
        console's. Both are bound by the daemon on port 0, so no other program
        can hold them; they are read back into telnet_port and console_port
        (new ones at each start). The time-out is for a loaded machine: the
        wait ends as soon as the daemon is up, or has ended."""
        start_size = len(self.log())
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen([XFBBD, "-v", "-p", "0"], stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=subprocess.STDOUT, cwd=self.var,
                                        env=self.environment())
        log.close()
        deadline = time.time() + timeout
        while time.time() < deadline:
            if b"ready and running" in self.log()[start_size:]:
                ports = listening_ports(self.process.pid)
                if len(ports) >= 2:
                    self.telnet_port, self.console_port = ports[0], ports[1]
                    return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("xfbbd did not start:\n" + self.log().decode("latin-1")[-2000:])

    def wait_imported(self, count, timeout=15.0, import_file_gone=True):
        """Waits until `count` messages are stored (and the import file is gone)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not (import_file_gone and os.path.exists(self.import_file)) and len(self.records()) >= count:
                return self.messages()
            time.sleep(0.1)
        raise AssertionError(f"the BBS did not import {count} messages; stored {self.messages()}; "
                             f"import file there: {os.path.exists(self.import_file)}")

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def log(self) -> bytes:
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    # --- reading back ----------------------------------------------------------------------
    def records(self):
        return stored_records(self.var)

    def messages(self):
        out = []
        for rec in self.records():
            msg = StoredMessage(rec, b"")
            path = os.path.join(self.var, "mail", f"mail{msg.number % 10}", f"m_{msg.number:06d}.mes")
            if os.path.exists(path):
                with open(path, "rb") as f:
                    msg.body = f.read()
            out.append(msg)
        return out


import harness  # noqa: E402  (after the BBS's own helpers, which need nothing of it)


class BbsTest(harness.E2ETest):
    """A test beside a private F6FBB of its own, skipped where Debian's fbb is
    not installed. The test makes its BBS (self.bbs) and any relay in front of
    it (self.relay) in its scratch folder (self.scratch); all of them go when
    it ends."""

    scratch_prefix = "ulvex-bbs-"

    def setUp(self):
        super().setUp()
        if not installed():
            self.skipTest("Debian's fbb package is not installed (scripts/deps.sh installs it)")
        self.scratch = tempfile.mkdtemp(prefix=self.scratch_prefix)
        self.bbs = None
        self.relay = None

    def tearDown(self):
        if self.relay is not None:
            self.relay.close()
        if self.bbs is not None:
            self.bbs.stop()
        super().tearDown()
        # The BBS leaves folders without write access for its own users.
        subprocess.run(["chmod", "-R", "u+rwx", self.scratch], check=False)
        shutil.rmtree(self.scratch, ignore_errors=True)

