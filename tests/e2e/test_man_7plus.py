# SPDX-License-Identifier: GPL-3.0-or-later
"""The manual page of ulvex-7plus: every option the program takes is in it, and
every example of its EXAMPLES section runs as written (by bash, in a folder
made for it) and does what the page says."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import bundled_encoder

MAN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "man", "ulvex-7plus.1.in")
OPTIONS = ["-s", "-sp", "-sb", "-r", "-j", "-p", "-t", "-tb", "-send", "-send2", "-u", "-y", "-#", "-sim", "-q",
           "-k", "-ka", "-f", "-g", "-c", "-sysop", "-x", "--dos-names", "--decode", "--list", "--output",
           "--force", "--help", "--version"]


def page():
    with open(MAN, encoding="utf-8") as f:
        return f.read()


def plain(roff):
    return roff.replace("\\-", "-").replace("\\(dq", '"').replace("\\&", "")


def examples():
    text = page()
    section = text[text.index(".SH EXAMPLES"):]
    section = section[:section.index("\n.SH ", 1)]
    return [plain(line[3:]) for line in section.splitlines() if line.startswith(".B ulvex\\-7plus")]


STAMP = 1797500000  # every file made for an example has this time: the parts carry it


def data(n=25000, seed=3):
    return bytes(((i * 7 + seed) & 255) for i in range(n))


class ManPage(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ulvex-man-")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        os.symlink(os.path.abspath(bundled_encoder()), os.path.join(self.bin, "ulvex-7plus"))
        self.n = 0

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def folder(self):
        self.n += 1
        d = os.path.join(self.root, "run%d" % self.n)
        os.makedirs(d)
        return d

    def run_in(self, folder, command):
        env = dict(os.environ, PATH=self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"), LC_ALL="C")
        return subprocess.run(["bash", "-c", command], cwd=folder, env=env, capture_output=True, timeout=60,
                              stdin=subprocess.DEVNULL)

    def write(self, folder, name, content):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (STAMP, STAMP))

    def read(self, folder, name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def parts(self, *args, name="foto.jpg"):
        """The files of `ulvex-7plus NAME ARGS` run in a folder of its own."""
        d = self.folder()
        self.write(d, name, data())
        r = self.run_in(d, "ulvex-7plus %s %s" % (name, " ".join(args)))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return {n: self.read(d, n) for n in os.listdir(d) if n != name}

    # What each example needs beforehand, and what it must have done.
    def case(self, example):
        full = self.parts("-sb", "5120")
        if example == "ulvex-7plus -sb 5120 foto.jpg":
            return {"foto.jpg": data()}, lambda d, r: self.assertEqual(
                sorted(os.listdir(d)), ["foto.jpg"] + ["foto.p0%d" % k for k in range(1, 7)])
        if example.startswith("ulvex-7plus foto.jpg -sp 3 -send"):
            def check(d, r):
                self.assertEqual(sorted(os.listdir(d)), ["foto.jpg", "foto.p01", "foto.p02", "foto.p03"])
                for k in (1, 2, 3):
                    part = self.read(d, "foto.p0%d" % k)
                    self.assertTrue(part.startswith(b"sp IK0ABC @ I0XYZ foto.jpg %02d/03\n" % k), part[:40])
                    self.assertTrue(part.endswith(b"\n/ex\n"))
            return {"foto.jpg": data()}, check
        if example == "ulvex-7plus -sb 5120 foto.jpg -r 2,4":
            def check(d, r):
                self.assertEqual(sorted(os.listdir(d)), ["foto.jpg", "foto.p02", "foto.p04"])
                self.assertEqual(self.read(d, "foto.p02"), full["foto.p02"])
                self.assertEqual(self.read(d, "foto.p04"), full["foto.p04"])
            return {"foto.jpg": data()}, check
        if example == "ulvex-7plus foto.jpg -sb 5120 -j -p -t /ex":
            def check(d, r):
                self.assertEqual(sorted(os.listdir(d)), ["foto.jpg", "foto.upl"])
                upl = self.read(d, "foto.upl")
                self.assertNotIn(b"\n", upl)
                self.assertEqual(upl.count(b"\r/ex\r"), 6)
            return {"foto.jpg": data()}, check
        if example == "ulvex-7plus foto":
            return dict(full), lambda d, r: self.assertEqual(self.read(d, "foto.jpg"), data())
        if example == "ulvex-7plus mail.txt -x foto":
            other = self.parts("-sp", "1", name="other.bin")
            mail = b"From IK0ABC\r\n\r\n" + full["foto.p01"].replace(b"\n", b"\r\n") + b"73\r\n" + \
                other["other.7pl"] + b"".join(full["foto.p0%d" % k] for k in range(2, 7))
            def check(d, r):
                self.assertEqual(sorted(os.listdir(d)), ["foto.p0%d" % k for k in range(1, 7)] + ["mail.txt"])
                for k in range(1, 7):
                    self.assertEqual(self.read(d, "foto.p0%d" % k), full["foto.p0%d" % k])
            return {"mail.txt": mail}, check
        if example == "ulvex-7plus --decode --output check mail/send/*.txt":
            files = {"mail/send/%08d.txt" % k: b"B\r\nSP IK0ABC\r\n\r\n" + full["foto.p0%d" % k] for k in range(1, 7)}
            return files, lambda d, r: self.assertEqual(self.read(d, "check/foto.jpg"), data())
        if example == "ulvex-7plus --decode --list news-dump.txt":
            dump = b"".join(b"Article %d\n\n" % k + full["foto.p0%d" % k] for k in range(1, 7))
            def check(d, r):
                self.assertIn(b"foto.jpg", r.stdout)
                self.assertEqual(sorted(os.listdir(d)), ["news-dump.txt"])
            return {"news-dump.txt": dump}, check
        # The correction cycle, in one folder: a file sent in 4 parts, part 3
        # arrived with a line lost; the original is beside the parts.
        if example == "ulvex-7plus --decode --output rx test.p01 test.p02 test.p03 test.p04":
            self.cycle = self.folder()
            sent = self.parts("-sb", "8000", name="TEST.ZIP")
            self.assertEqual(sorted(sent), ["test.p0%d" % k for k in range(1, 5)])
            lines = sent["test.p03"].split(b"\n")
            sent["test.p03"] = b"\n".join(lines[:5] + lines[6:])
            sent["TEST.ZIP"] = data()
            def check(d, r):
                self.assertFalse(os.path.exists(os.path.join(d, "rx", "TEST.ZIP")))
                self.assertTrue(os.path.exists(os.path.join(d, "rx", "test.err")), os.listdir(os.path.join(d, "rx")))
            return sent, check, 1, self.cycle
        if example == "ulvex-7plus rx/test.err":
            return {}, lambda d, r: self.assertTrue(os.path.exists(os.path.join(d, "test.cor"))), 0, self.cycle
        if example == "ulvex-7plus --decode --output rx test.cor":
            return {}, lambda d, r: self.assertEqual(self.read(d, "rx/TEST.ZIP"), data()), 0, self.cycle
        self.fail("an example the test does not know: " + example)

    def test_every_example_runs_as_written(self):
        found = examples()
        self.assertGreaterEqual(len(found), 8)
        for example in found:
            with self.subTest(example=example):
                files, check, *rest = self.case(example)
                status, d = rest if rest else (0, None)
                d = d or self.folder()
                for name, content in files.items():
                    self.write(d, name, content)
                r = self.run_in(d, example)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                check(d, r)

    def test_every_option_is_described(self):
        text = plain(page())
        options = text[text.index(".SH OPTIONS"):text.index(".SH EXIT STATUS")]
        for option in OPTIONS:
            pattern = r"(?m)^\.(B|BI|BR|RB|IB)\b.*(?<![\w-])" + re.escape(option) + r"(?![\w-])"
            self.assertRegex(options, pattern, option)


if __name__ == "__main__":
    unittest.main()
