# SPDX-License-Identifier: GPL-3.0-or-later
"""Terminals the program cannot serve: it says so in plain words, ends with status
255 at once, writes no escape sequence and leaves the terminal's modes as they were.
Run in a pseudo-terminal of our own, so that every byte written to it is seen."""

import os
import select
import subprocess
import time
import unittest

from harness import ULVEX, StartDir

TERMINFO_SOURCE = b"nocup|a terminal without cursor addressing,\n\tcols#80, lines#25, clear=\\E[H\\E[2J, bel=^G,\n"


def modes(fd):
    """The terminal's modes as stty tells them."""
    return subprocess.run(["stty", "-g"], stdin=fd, capture_output=True, check=True).stdout


def drain(master, seconds):
    data = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data


class Refusals(unittest.TestCase):
    def setUp(self):
        self.start = StartDir()
        self.master, self.slave = os.openpty()
        os.set_blocking(self.master, False)
        self.terminfo = os.path.join(self.start.root, "terminfo")
        src = os.path.join(self.start.root, "nocup.src")
        with open(src, "wb") as f:
            f.write(TERMINFO_SOURCE)
        os.makedirs(self.terminfo)
        subprocess.run(["tic", "-o", self.terminfo, src], check=True, capture_output=True)

    def tearDown(self):
        os.close(self.master)
        os.close(self.slave)
        self.start.cleanup()

    def start_program(self, env_changes, stdout=None, stderr=None, stdin=None):
        env = dict(os.environ)
        for name, value in env_changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return subprocess.Popen([ULVEX], cwd=self.start.path, env=env,
                                stdin=self.slave if stdin is None else stdin,
                                stdout=self.slave if stdout is None else stdout,
                                stderr=self.slave if stderr is None else stderr,
                                start_new_session=True)

    def test_terminals_without_cursor_addressing(self):
        cases = [
            ("TERM=dumb", {"TERM": "dumb"}, b'"dumb"'),
            ("TERM unset", {"TERM": None}, b"TERM"),
            ("no cup in terminfo", {"TERM": "nocup", "TERMINFO": self.terminfo}, b'"nocup"'),
        ]
        for what, env, names in cases:
            with self.subTest(what):
                before = modes(self.slave)
                p = self.start_program(env)
                status = p.wait(timeout=10)
                said = drain(self.master, 0.3)
                self.assertEqual(status, 255, said)
                self.assertIn(b"cup", said)
                self.assertIn(names, said)
                self.assertNotIn(b"\x1b", said)
                self.assertEqual(modes(self.slave), before)

    def test_the_terminal_refusal_goes_to_standard_error(self):
        # Standard output a terminal, standard error a pipe: the refusal is on
        # the pipe, in lines that fit 80 columns, and nothing is written to the terminal.
        p = self.start_program({"TERM": "dumb"}, stderr=subprocess.PIPE)
        _, err = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 255)
        self.assertIn(b'"dumb"', err)
        self.assertEqual(drain(self.master, 0.2), b"")
        for line in err.decode().splitlines():
            self.assertLessEqual(len(line), 80, line)

    def test_a_wrong_argument_is_one_line_and_a_pointer_to_help(self):
        for arg in ["--bogus", "-x", "x" * 200, "--colour\x1b[2J\x07", "--deliver"]:
            with self.subTest(arg=arg):
                p = subprocess.run([ULVEX, arg], cwd=self.start.path, capture_output=True, timeout=10,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                lines = p.stderr.decode().split("\n")
                # A name where an option goes gets a second line: how to send it.
                hint = not arg.startswith("-")
                self.assertEqual(len(lines), 3 if hint else 2, p.stderr)
                self.assertEqual(lines[-1], "")
                if hint:
                    self.assertRegex(lines[1], r"^ulvex: per spedirlo: ulvex send \S+ --description TESTO$")
                    self.assertLessEqual(len(lines[1]), 80)
                self.assertTrue(lines[0].startswith("ulvex: argomento sconosciuto '"), lines[0])
                self.assertTrue(lines[0].endswith("(uso: ulvex --help)"), lines[0])
                self.assertLessEqual(len(lines[0]), 80)
                self.assertNotIn("\x1b", lines[0])
                self.assertNotIn("\x07", lines[0])

    def test_input_a_terminal_output_not(self):
        # Drawn on the terminal the keys come from; the redirected output gets
        # nothing on the way to "0".
        before = modes(self.slave)
        p = self.start_program({"TERM": "xterm"}, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            said = drain(self.master, 1.5)
            self.assertIn(b"Premi INVIO", said)
            os.write(self.master, b"\r")
            self.assertIn(b"splittare", drain(self.master, 1))
            os.write(self.master, b"0\r")
            out, err = p.communicate(timeout=10)
        finally:
            p.kill()
        self.assertEqual((p.returncode, out, err), (0, b"", b""))
        self.assertEqual(modes(self.slave), before)

    def test_input_a_terminal_that_cannot_draw_output_not(self):
        before = modes(self.slave)
        p = self.start_program({"TERM": "dumb"}, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 255)
        self.assertEqual(out, b"")
        self.assertIn(b"cup", err)
        self.assertNotIn(b"\x1b", drain(self.master, 0.2))
        self.assertEqual(modes(self.slave), before)

    def test_a_terminal_that_can_draws(self):
        # The check that no escape sequence is written can fail: a usable
        # terminal gets the program's screen.
        p = self.start_program({"TERM": "xterm"})
        try:
            said = drain(self.master, 2)
            self.assertIn(b"\x1b[", said)
        finally:
            p.kill()
            p.wait(timeout=10)

    def test_keys_from_a_file_output_to_a_file(self):
        # As before, whatever TERM says: the keys are read up to the main
        # screen's question; "0" ends the program, the end of the keys there is
        # reported.
        cases = [(b"\r0\r", 0, b""), (b"\r", 255, "Input oltre la fine del file".encode())]
        for keys, status, said in cases:
            with self.subTest(keys=keys):
                path = os.path.join(self.start.root, "keys")
                with open(path, "wb") as f:
                    f.write(keys)
                with open(path, "rb") as kin, open(os.path.join(self.start.root, "out"), "wb") as out:
                    p = self.start_program({"TERM": "dumb"}, stdin=kin, stdout=out, stderr=out)
                    self.assertEqual(p.wait(timeout=20), status)
                with open(os.path.join(self.start.root, "out"), "rb") as f:
                    written = f.read()
                self.assertIn(said, written)
                self.assertNotIn(b"cup", written)


if __name__ == "__main__":
    unittest.main()
