# SPDX-License-Identifier: GPL-3.0-or-later
"""ulvex-7plus as a script or a user at a terminal meets it: the question before
an existing part is replaced is asked on a terminal only and the end of its
input is a no (never a hang); what is passed over is said on standard error;
what cannot be carried out is refused with its reason and leaves nothing."""

import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import bundled_encoder


def data(n, seed=3):
    return bytes(((i * 7 + seed) & 255) for i in range(n))


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ulvex-7plus-cli-")
        with open(os.path.join(self.dir, "TEST.ZIP"), "wb") as f:
            f.write(data(25000))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run7(self, *args):
        return subprocess.run([bundled_encoder(), *args], cwd=self.dir, capture_output=True, timeout=60,
                              stdin=subprocess.DEVNULL)

    def names(self):
        return sorted(os.listdir(self.dir))

    def contents(self):
        found = {}
        for n in self.names():
            with open(os.path.join(self.dir, n), "rb") as f:
                found[n] = f.read()
        return found

    def on_terminal(self, keys, *args):
        """Runs with standard input and output on a terminal; types `keys` once
        the question is there. Gives (status, what the terminal showed)."""
        master, slave = pty.openpty()
        p = subprocess.Popen([bundled_encoder(), *args], cwd=self.dir, stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        shown, typed = b"", False
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            if not typed and b"(y/n/a)" in shown:
                os.write(master, keys)
                typed = True
            if p.poll() is not None and not ready:
                break
        try:
            status = p.wait(timeout=5)
        finally:
            if p.poll() is None:
                p.kill()
            os.close(master)
        return status, shown

    def test_on_a_terminal_the_question_decides_and_its_end_is_a_no(self):
        self.assertEqual(self.run7("TEST.ZIP").returncode, 0)
        with open(os.path.join(self.dir, "test.p02"), "wb") as f:
            f.write(b"kept\n")
        for keys, status in ((b"n\n", 10), (b"\x04", 10)):
            with self.subTest(keys=keys):
                got, shown = self.on_terminal(keys, "TEST.ZIP")
                self.assertEqual(got, status, shown)
                self.assertIn(b"'test.p01' is there already", shown)
                with open(os.path.join(self.dir, "test.p02"), "rb") as f:
                    self.assertEqual(f.read(), b"kept\n")
        got, shown = self.on_terminal(b"a\n", "TEST.ZIP")
        self.assertEqual(got, 0, shown)
        self.assertEqual(shown.count(b"(y/n/a)"), 1)
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "test.p02")), 9800)
        # -y: no question at all.
        got, shown = self.on_terminal(b"", "TEST.ZIP", "-y")
        self.assertEqual(got, 0, shown)
        self.assertNotIn(b"(y/n/a)", shown)
        self.assertEqual(self.names(), ["TEST.ZIP", "test.p01", "test.p02", "test.p03"])

    def test_without_a_terminal_files_are_replaced_with_a_note(self):
        self.assertEqual(self.run7("TEST.ZIP").returncode, 0)
        r = self.run7("TEST.ZIP")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"'test.p01' was replaced", r.stdout)

    def test_what_is_passed_over_is_said_on_standard_error(self):
        r = self.run7("TEST.ZIP", "-sb6000", "-z")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"'-sb6000' is not an option", r.stderr)
        self.assertIn(b"'-sb 6000'", r.stderr)
        self.assertIn(b"'-z' is not an option", r.stderr)
        # The default cut: three parts.
        self.assertEqual(self.names(), ["TEST.ZIP", "test.p01", "test.p02", "test.p03"])

    def test_refusals_leave_nothing(self):
        cases = [
            (("TEST.ZIP", "-r", ""), 2, b"-r names no part"),
            (("TEST.ZIP", "-sp", "-5"), 2, b"-sp"),
            (("TEST.ZIP", "-sp", "404"), 8, b"at most 255"),
            (("TEST.ZIP", "-sb", "3000", "-r", "12"), 1, b"part 12"),
            (("TEST.ZIP", "3000"), 1, b"cannot write"),
            (("-sb", "TEST.ZIP"), 2, b"no file"),
            (("nothing",), 2, b"nothing.p01"),
        ]
        for args, status, said in cases:
            with self.subTest(args=args):
                r = self.run7(*args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(said, r.stdout + r.stderr)
                self.assertEqual(self.names(), ["TEST.ZIP"])

    def test_a_received_part_is_not_encoded_over_the_parts(self):
        self.assertEqual(self.run7("TEST.ZIP").returncode, 0)
        before = self.contents()
        for name in ("test.p02", "test.p03"):
            r = self.run7(name)
            self.assertEqual(r.returncode, 2, r.stdout)
            self.assertIn(b"holds 7PLUS parts", r.stdout)
        self.assertEqual(self.contents(), before)

    def test_help_without_words(self):
        r = self.run7()
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"Usage: ulvex-7plus FILE"))
        self.assertEqual(self.names(), ["TEST.ZIP"])


if __name__ == "__main__":
    unittest.main()
