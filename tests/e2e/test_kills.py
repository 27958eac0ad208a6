# SPDX-License-Identifier: GPL-3.0-or-later
"""`ulvex send` killed with SIGKILL at random moments, each time followed by a
fresh start: nothing of a job stays behind for good (no file in upload/, no
journal, no scratch folder of a dry run), and what reached mail/send is whole
jobs only."""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness
from harness import E2ETest

# Three parts at the default size: an INFO message and three part messages.
MESSAGES_PER_JOB = 4


def data(n, seed=9):
    return bytes((i * 31 + seed) % 256 for i in range(n))


class Kills(E2ETest):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="ulvex-kills-tmp-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def environment(self, d):
        environment = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        environment["TMPDIR"] = self.tmp
        environment["XDG_STATE_HOME"] = os.path.join(d.root, "state")
        return environment

    def start(self, d, *args):
        return subprocess.Popen([harness.ULVEX, "send", *args], cwd=d.path, env=self.environment(d),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def run_to_end(self, d, *args):
        return subprocess.run([harness.ULVEX, "send", *args], cwd=d.path, env=self.environment(d),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60, start_new_session=True)

    def killed_at_random(self, d, args, runs, longest):
        rng = random.Random(int.from_bytes(os.urandom(4), "little"))
        for _ in range(runs):
            p = self.start(d, *args)
            time.sleep(rng.uniform(0, longest))
            p.send_signal(signal.SIGKILL)
            p.wait(timeout=30)

    def fresh_start(self, d):
        """A start that clears away what a killed job left, then finds no file
        of that name and ends; tried again while a child of the killed program
        (forked, not yet the encoder) still holds the start directory."""
        for _ in range(100):
            r = self.run_to_end(d, "nothere.bin", "--description", "x")
            if b"gia' in esecuzione" not in r.stderr:
                break
            time.sleep(0.02)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"NOTHERE.BIN non esiste", r.stderr)
        return r

    def duration(self, d, *args):
        started = time.monotonic()
        r = self.run_to_end(d, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return time.monotonic() - started

    def test_random_kills_then_a_fresh_start_leave_nothing(self):
        d = self.start_dir()
        d.upload("test.bin", data(15000))
        args = ("test.bin", "--description", "Prova")
        longest = self.duration(d, *args) * 1.2
        delivered = len(harness.message_files(d)[1])
        self.assertEqual(delivered, MESSAGES_PER_JOB)
        found = []
        for k in range(120):
            self.killed_at_random(d, args, 1, longest)
            # A fresh start: it clears away what the killed job left, then
            # finds no file of that name and ends.
            r = self.fresh_start(d)
            upload = sorted(os.listdir(os.path.join(d.path, "upload")))
            start = sorted(n for n in os.listdir(d.path) if n.startswith("ulvex.job"))
            if upload != ["test.bin"] or start:
                found.append((k, upload, start, r.stderr))
        self.assertEqual(found, [], "\n".join(repr(f) for f in found))
        sent = sorted(os.listdir(os.path.join(d.path, "mail", "send")))
        self.assertTrue(all(n.endswith(".txt") for n in sent), sent)
        self.assertEqual(len(sent) % MESSAGES_PER_JOB, 0, sent)
        self.assertEqual(d.read("upload", "test.bin"), data(15000))

    def test_a_killed_dry_run_leaves_no_scratch_folder_for_good(self):
        d = self.start_dir()
        d.upload("big.bin", data(1_500_000))
        args = ("big.bin", "--description", "Prova", "--size", "30000", "--dry-run")
        longest = self.duration(d, *args)
        self.assertEqual(os.listdir(self.tmp), [])
        self.killed_at_random(d, args, 5, longest)
        # Killed while the scratch folder stood: there is something to clear.
        p = self.start(d, *args)
        deadline = time.time() + 20
        while time.time() < deadline and not any(
                os.listdir(os.path.join(self.tmp, n)) for n in os.listdir(self.tmp)):
            time.sleep(0.01)
        p.send_signal(signal.SIGKILL)
        p.wait(timeout=30)
        self.assertNotEqual(os.listdir(self.tmp), [])
        # A later run removes what the killed ones left; one that lives meanwhile keeps its own.
        living = self.start(d, *args)
        time.sleep(longest / 3)
        self.fresh_start(d)
        self.assertEqual(living.wait(timeout=60), 0)
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(harness.message_files(d), ([], []))


if __name__ == "__main__":
    unittest.main()
