# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs the built ulvex in a real pseudo-terminal (tmux at 80x25) and reads back
what it draws: characters, colours and the cursor, cell by cell."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

ULVEX = os.environ.get("ULVEX_BIN", "")
ENCODER = os.environ.get("ULVEX_7PLUS_BIN", "")

# Code page 437 glyphs as the screen shows them (byte -> Unicode).
_LOW = ("\u0020\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
        "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")


def glyphs(data: bytes) -> str:
    """The screen look of code-page-437 bytes."""
    out = []
    for b in data:
        if b < 0x20:
            out.append(_LOW[b])
        elif b == 0x7F:
            out.append("\u2302")
        elif b < 0x80:
            out.append(chr(b))
        else:
            out.append(bytes([b]).decode("cp437"))
    return "".join(out)


class Screen:
    """A captured 80x25 screen: text[row][col] and fg[row][col] (1-based rows and columns in the
    accessors; colour numbers 0-15, +16 when blinking)."""

    def __init__(self, rows):
        self.rows = rows  # list of 25 lists of (char, colour)

    def text(self, row):
        return "".join(c for c, _ in self.rows[row - 1])

    def cell(self, row, col):
        return self.rows[row - 1][col - 1]

    def colour_runs(self, row):
        """[(first_col, last_col, colour, text)] for a row, blanks included."""
        runs = []
        for col, (ch, fg) in enumerate(self.rows[row - 1], start=1):
            if runs and runs[-1][2] == fg:
                first, _, colour, text = runs[-1]
                runs[-1] = (first, col, colour, text + ch)
            else:
                runs.append((col, col, fg, ch))
        return runs

    def dump(self):
        return "\n".join(f"{r:2d}|{self.text(r)}|" for r in range(1, 26))


_SGR = re.compile(r"\x1b\[([0-9;]*)m")
# ANSI colour order (red = 1) to the PC's (blue = 1).
_ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def parse_capture(data: str) -> Screen:
    """Parses `tmux capture-pane -e -p` output into cells. A blank cell's colour is
    reported as None (the colour of a blank cannot be seen)."""
    lines = data.split("\n")[:25]
    while len(lines) < 25:
        lines.append("")
    fg, blink = 7, False
    rows = []
    for line in lines:
        cells = []
        pos = 0
        while pos < len(line):
            m = _SGR.match(line, pos)
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
                i = 0
                while i < len(params):
                    p = params[i]
                    if p == 0:
                        fg, blink = 7, False
                    elif p == 5:
                        blink = True
                    elif p == 25:
                        blink = False
                    elif 30 <= p <= 37:
                        fg = _ANSI_TO_PC[p - 30]
                    elif 90 <= p <= 97:
                        fg = _ANSI_TO_PC[p - 90] + 8
                    elif p == 39:
                        fg = 7
                    elif p == 38 and i + 2 < len(params) and params[i + 1] == 5:
                        n = params[i + 2]
                        fg = _ANSI_TO_PC[n % 8] + (8 if n >= 8 else 0) if n < 16 else n
                        i += 2
                    i += 1
                pos = m.end()
                continue
            ch = line[pos]
            pos += 1
            colour = fg + (16 if blink else 0)
            cells.append((ch, None if ch == " " else colour))
        while len(cells) < 80:
            cells.append((" ", None))
        rows.append(cells[:80])
    return Screen(rows)


class StartDir:
    """A scratch start directory laid out as the packet program's folder."""

    def __init__(self, callsign=b"IW2ABC\r\n", name="winpack"):
        self.root = tempfile.mkdtemp(prefix="ulvex-e2e-")
        self.path = os.path.join(self.root, name)
        os.makedirs(os.path.join(self.path, "upload"))
        os.makedirs(os.path.join(self.path, "mail", "send"))
        if callsign is not None:
            with open(os.path.join(self.path, "ulvex.cfg"), "wb") as f:
                f.write(callsign)

    def upload(self, name, data: bytes):
        with open(os.path.join(self.path, "upload", name), "wb") as f:
            f.write(data)

    def listdir(self, *parts):
        return sorted(os.listdir(os.path.join(self.path, *parts)))

    def read(self, *parts) -> bytes:
        with open(os.path.join(self.path, *parts), "rb") as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Session:
    """ulvex running in its own tmux server at 80x25."""

    _count = 0

    def __init__(self, start: StartDir, env=None, args=(), stdin_file=None, width=80, height=25, stdout_file=None):
        Session._count += 1
        self.start = start
        self.sock = f"ulvex-e2e-{os.getpid()}-{Session._count}"
        self.status_file = os.path.join(start.root, f"status-{Session._count}")
        self.stty_before = os.path.join(start.root, f"stty-before-{Session._count}")
        self.stty_after = os.path.join(start.root, f"stty-after-{Session._count}")
        environment = dict(env or {})
        # The start directory's own folder of programs comes first on PATH (the
        # encoders that tests write there with fake_encoder).
        environment.setdefault("PATH", os.path.join(start.root, "bin") + ":" + os.environ.get("PATH", ""))
        # The program's own state (the counter of its BIDs) beside the start
        # directory, never in the home folder of the user running the tests.
        environment.setdefault("XDG_STATE_HOME", os.path.join(start.root, "state"))
        exports = " ".join(f"{k}={shq(v)}" for k, v in environment.items())
        redirect = f" < {shq(stdin_file)}" if stdin_file else ""
        if stdout_file:
            redirect += f" > {shq(stdout_file)}"
        cmd = (f"cd {shq(start.path)} && stty -g > {shq(self.stty_before)}; "
               f"env {exports} {shq(ULVEX)} {' '.join(shq(a) for a in args)}{redirect}; "
               f"rc=$?; stty -g > {shq(self.stty_after)}; echo $rc > {shq(self.status_file)}; sleep 600")
        # One command string: tmux runs it with bash -c, which, unlike a plain sh,
        # keeps waiting when the program handles the interrupt key itself.
        self._tmux("new-session", "-d", "-x", str(width), "-y", str(height), f"exec bash -c {shq(cmd)}")
        self._tmux("set-option", "-g", "status", "off")

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.sock, *args], check=check, capture_output=True, text=True)

    def keys(self, *keys):
        """tmux key names (Enter, Escape, C-c, Left, ...) or literal text with literal=True."""
        self._tmux("send-keys", "-t", "0", *keys)

    def type(self, text):
        self._tmux("send-keys", "-t", "0", "-l", text)

    def resize(self, width, height):
        self._tmux("resize-window", "-t", "0", "-x", str(width), "-y", str(height))

    def signal(self, signame):
        pid = self._tmux("display", "-p", "-t", "0", "#{pane_pid}").stdout.strip()
        # The program is the child of the pane's shell.
        out = subprocess.run(["pgrep", "-P", pid, "-f", "ulvex"], capture_output=True, text=True).stdout.split()
        for child in out:
            subprocess.run(["kill", f"-{signame}", child])

    def capture(self) -> Screen:
        out = self._tmux("capture-pane", "-e", "-p", "-t", "0").stdout
        return parse_capture(out)

    def raw_capture(self) -> str:
        return self._tmux("capture-pane", "-p", "-t", "0").stdout

    def cursor(self):
        out = self._tmux("display", "-p", "-t", "0", "#{cursor_flag} #{cursor_x} #{cursor_y}").stdout.split()
        return bool(int(out[0])), int(out[2]) + 1, int(out[1]) + 1  # visible, row, col

    def wait_for(self, predicate, timeout=10.0, what="screen"):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            last = self.capture()
            if predicate(last):
                return last
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; screen was:\n{last.dump() if last else ''}")

    def wait_text(self, text, timeout=10.0):
        return self.wait_for(lambda s: any(text in s.text(r) for r in range(1, 26)), timeout, repr(text))

    def exit_status(self, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as f:
                    data = f.read().strip()
                if data:
                    return int(data)
            time.sleep(0.05)
        raise AssertionError("the program did not end; screen was:\n" + self.capture().dump())

    def stty_restored(self):
        with open(self.stty_before) as f:
            before = f.read().strip()
        with open(self.stty_after) as f:
            after = f.read().strip()
        return before == after

    def close(self):
        self._tmux("kill-server", check=False)


class InteractiveShell(Session):
    """An interactive bash (job control on) in its own tmux server at 80x25,
    in the start directory; run() types a command line."""

    def __init__(self, start: StartDir):
        Session._count += 1
        self.start = start
        self.sock = f"ulvex-e2e-{os.getpid()}-{Session._count}"
        self.status_file = os.path.join(start.root, f"status-{Session._count}")
        self.stty_before = os.path.join(start.root, f"stty-before-{Session._count}")
        rc = os.path.join(start.root, f"bashrc-{Session._count}")
        with open(rc, "w") as f:
            f.write(f"PS1='$ '\ncd {shq(start.path)}\nstty -g > {shq(self.stty_before)}\n")
        self._tmux("new-session", "-d", "-x", "80", "-y", "25", f"exec bash --noprofile --rcfile {shq(rc)} -i")
        self._tmux("set-option", "-g", "status", "off")

    def run(self, line):
        self.type(line)
        self.keys("Enter")

    def last_status(self, timeout=10.0):
        """Waits for the shell's prompt after the program and gives its exit status."""
        if os.path.exists(self.status_file):
            os.remove(self.status_file)
        self.run(f"echo $? > {shq(self.status_file)}")
        return self.exit_status(timeout)

    def modes_unchanged(self):
        after = os.path.join(self.start.root, "stty-after-shell")
        self.run(f"stty -g > {shq(after)}")
        deadline = time.time() + 5
        while time.time() < deadline and not (os.path.exists(after) and os.path.getsize(after) > 0):
            time.sleep(0.05)
        with open(self.stty_before) as f, open(after) as g:
            return f.read().strip() == g.read().strip()


def shq(s):
    return "'" + str(s).replace("'", "'\\''") + "'"


class E2ETest(unittest.TestCase):
    """Base for the end-to-end tests: a start directory and sessions cleaned up after."""

    def setUp(self):
        if not ULVEX or not os.path.exists(ULVEX):
            self.skipTest("ULVEX_BIN is not set to the built program")
        if shutil.which("tmux") is None:
            self.fail("tmux is needed for the end-to-end tests")
        self.sessions = []
        self.dirs = []

    def tearDown(self):
        for s in getattr(self, "sessions", []):
            s.close()
        for d in getattr(self, "dirs", []):
            d.cleanup()

    def start_dir(self, **kw):
        d = StartDir(**kw)
        self.dirs.append(d)
        return d

    def session(self, start, **kw):
        s = Session(start, **kw)
        self.sessions.append(s)
        return s

    def to_main_screen(self, s):
        s.wait_text("Premi INVIO")
        s.keys("Enter")
        return s.wait_text("Nome del file da splittare")


# --- faults, signals and the terminal's state at the end ----------------------

SIGNAL_NUMBERS = {"HUP": 1, "INT": 2, "ABRT": 6, "KILL": 9, "SEGV": 11, "TERM": 15}

# Sequences that change the cursor's shape and visibility and the colours.
_SHAPE = re.compile(rb"\x1b\[(\d*) q|\x1b\[\?(\d+)c")
_VISIBILITY = re.compile(rb"\x1b\[\?25([hl])")
_ANY_SGR = re.compile(rb"\x1b\[([0-9;]*)m")


def record_output(session):
    """From now on every byte the pane's programs write is appended to a file;
    output_bytes() reads it back."""
    session.output_file = os.path.join(session.start.root, f"output-{session.sock}.bin")
    open(session.output_file, "wb").close()
    session._tmux("pipe-pane", "-t", "0", f"cat >> {shq(session.output_file)}")


def output_bytes(session, settle=0.3) -> bytes:
    time.sleep(settle)  # the pipe's reader is a process of its own
    with open(session.output_file, "rb") as f:
        return f.read()


def final_modes(data: bytes):
    """What the recorded output did to the cursor and the colours: (the cursor
    shapes set, in order, as "N" for CSI N SP q or "?N" for CSI ? N c; the last
    visibility, "h" or "l", or None; the last SGR's parameters or None)."""
    shapes = [m.group(1).decode() if m.group(1) is not None else "?" + m.group(2).decode()
              for m in _SHAPE.finditer(data)]
    vis = _VISIBILITY.findall(data)
    sgr = _ANY_SGR.findall(data)
    return shapes, (vis[-1].decode() if vis else None), (sgr[-1].decode() if sgr else None)


def program_pid(session):
    """The pid of the program (the child of the pane's shell), or None."""
    pid = session._tmux("display", "-p", "-t", "0", "#{pane_pid}").stdout.strip()
    out = subprocess.run(["pgrep", "-P", pid, "-f", "ulvex"], capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


def fake_encoder(start, body, name="7plus"):
    """An executable shell script that the program runs as its encoder instead of
    the bundled one: on PATH, in the start directory's own folder of programs
    (beside the start directory, not in it). `body` is shell text; $@ are the
    encoder's words (existing names already turned into paths); it runs in the
    upload folder."""
    folder = os.path.join(start.root, "bin")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def bundled_encoder():
    """The bundled encoder: ULVEX_7PLUS_BIN, or the one beside the program."""
    if ENCODER and os.path.exists(ENCODER):
        return ENCODER
    return os.path.join(os.path.dirname(ULVEX), "ulvex-7plus")


MESSAGE_EXTENSION = ".&\u00a3&"  # 0x26 0x9C 0x26 as the file system shows it


def message_files(start):
    """(message files waiting in upload/, *.txt in mail/send/) as sorted name lists."""
    up = [n for n in start.listdir("upload") if n.endswith(MESSAGE_EXTENSION)]
    send_dir = os.path.join(start.path, "mail", "send")
    sent = sorted(n for n in os.listdir(send_dir) if n.endswith(".txt")) if os.path.isdir(send_dir) else []
    return up, sent


def tree(root):
    """Every file and folder below root, as relative paths."""
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            found.add(os.path.relpath(os.path.join(dirpath, n), root))
    return found


def write_launcher(start, lines):
    """A bash script that runs `lines` (limits, ignored signals) and then execs
    the program; used with ProgramSession."""
    path = os.path.join(start.root, f"launch-{len(os.listdir(start.root))}.sh")
    with open(path, "w") as f:
        f.write("#!/bin/bash\n" + "\n".join(lines) + f"\nexec {shq(ULVEX)} \"$@\"\n")
    os.chmod(path, 0o755)
    return path


class ProgramSession(Session):
    """A Session whose program is started through a launcher script."""

    def __init__(self, start, launcher, **kw):
        global ULVEX
        saved = ULVEX
        ULVEX = launcher
        try:
            super().__init__(start, **kw)
        finally:
            ULVEX = saved


def answer_dialogue(session, name, answers=(b"", b"", b"", b""), description=b"Prova", confirm=b"S"):
    """Types the file name on the main screen, the four answers (type, recipient,
    route, size), the description and the confirmation, waiting for each question."""
    prompts = ["Tipo (P=Personale", "Destinatario (Default", "Route o BBS", "Dimensione degli split",
               "Descrizione (max.40"]

    def send(text):
        if text:
            session.type(text.decode("latin-1") if isinstance(text, bytes) else text)
        session.keys("Enter")

    session.wait_text("Nome del file da splittare")
    send(name)
    for prompt, answer in zip(prompts, list(answers) + [description]):
        session.wait_text(prompt)
        send(answer)
    if confirm is not None:
        session.wait_text("Tutto OK ? (S/N)")
        send(confirm)
