# SPDX-License-Identifier: GPL-3.0-or-later
"""Every script of scripts/ with --help prints what it does and its arguments and
changes nothing; with an argument it does not take it says so in one line and
ends with status 2, again changing nothing. The scripts run from a copy of
scripts/ in a scratch folder, with every program that would change something
(apt-get, sudo, cmake, ctest, git, xfbbd, ...) replaced by one that only notes
that it was called."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
WATCHED = ["apt-get", "sudo", "cmake", "ctest", "cpack", "ninja", "git", "xfbbd", "fbbgetconf", "clang-tidy",
           "cppcheck", "clang-format", "dpkg-query", "mkdir", "rm", "cp", "yes", "python3", "clang++", "tmux"]
# Arguments each script does not take.
WRONG = {
    "demo.sh": [["--start"], ["a", "b"]],
    "deps.sh": [["all"]],
    "fbb-sandbox.sh": [[], ["--force", "x"], ["a", "b"]],
    "fuzz.sh": [["--seconds=3"]],
    "lint.sh": [["--fix"], ["build", "other"]],
    "sanitize.sh": [["--quick"], ["a", "b"]],
    "test.sh": [["--quick"], ["build"]],
}


def snapshot(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            found[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return found


class ScriptHelp(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ulvex-scripts-")
        self.repo = os.path.join(self.work, "repo")
        shutil.copytree(SCRIPTS, os.path.join(self.repo, "scripts"))
        self.fakes = os.path.join(self.work, "fakes")
        os.mkdir(self.fakes)
        self.calls = os.path.join(self.work, "calls")
        for name in WATCHED:
            with open(os.path.join(self.fakes, name), "w") as f:
                f.write(f"#!/bin/sh\necho {name} \"$@\" >> {self.calls}\nexit 1\n")
            os.chmod(os.path.join(self.fakes, name), 0o755)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_script(self, name, args):
        env = dict(os.environ, PATH=self.fakes + ":" + os.environ.get("PATH", ""))
        before = snapshot(self.repo)
        r = subprocess.run(["bash", os.path.join(self.repo, "scripts", name), *args], cwd=self.work, env=env,
                           capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(snapshot(self.repo), before, "the repository is as it was")
        self.assertFalse(os.path.exists(self.calls), "programs called: " +
                         (open(self.calls).read() if os.path.exists(self.calls) else ""))
        self.assertEqual(sorted(os.listdir(self.work)), ["fakes", "repo"])
        return r

    def test_every_script_has_a_case(self):
        self.assertEqual(sorted(os.path.basename(p) for p in glob.glob(os.path.join(SCRIPTS, "*.sh"))),
                         sorted(WRONG))

    def test_help_says_what_the_script_does_and_changes_nothing(self):
        for name in WRONG:
            for flag in ("--help", "-h"):
                with self.subTest(script=name, flag=flag):
                    r = self.run_script(name, [flag])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, "")
                    lines = r.stdout.splitlines()
                    self.assertTrue(lines[0].startswith(f"usage: scripts/{name}"), r.stdout)
                    self.assertIn(f"scripts/{name} --help", r.stdout)
                    self.assertGreater(len(lines), 4, "more than the usage line")
                    for line in lines:
                        self.assertLessEqual(len(line), 80, line)
                        self.assertFalse(line.startswith("#"), line)

    def test_an_argument_it_does_not_take_is_refused(self):
        for name, cases in WRONG.items():
            for args in cases:
                with self.subTest(script=name, args=args):
                    r = self.run_script(name, args)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn(f"{name} --help", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
