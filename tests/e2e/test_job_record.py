# SPDX-License-Identifier: GPL-3.0-or-later
"""The job's record and its files, as the operator meets them: the job removes
only what it made itself (known by name and inode), so .upl files of the
operator's that come into upload/ during a job or between a kill and the next
start stay; a kill during the encoder or right after a file is put back leaves a
start directory that the next start clears, saying in one line what it found; a
record planted, copied or received is never followed out of the start
directory, and one that cannot be read is set aside with a word."""

import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness
from record_support import DELIVERED, ELSEWHERE, SET_ASIDE, WITHDRAWN, RecordTest, file_data


class JobRecord(RecordTest):
    # --- the operator's .upl files ---------------------------------------------------

    def test_upl_files_of_the_operator_stay(self):
        # One copied into upload/ while the job runs; one put there after a
        # killed job and before the next start.
        d = self.start_dir()
        d.upload("a.txt", file_data(2500))
        s = self.session(d)
        self.job(s)
        s.wait_text("Creazione Split numero  1 ...", timeout=30)
        d.upload("mine.upl", b"copied in during the job\r\n")
        self.finish(s)
        self.assertEqual(d.read("upload", "mine.upl"), b"copied in during the job\r\n")
        self.assertEqual(len(harness.message_files(d)[1]), 3)

        s = self.session(d)
        self.job(s)
        s.wait_text("Creazione Split numero  1 ...", timeout=30)
        os.kill(harness.program_pid(s), signal.SIGKILL)
        s.exit_status()
        d.upload("later.upl", b"put there before the start\r\n")
        self.assertEqual(self.start_and_note(d), WITHDRAWN)
        self.assertEqual(d.read("upload", "mine.upl"), b"copied in during the job\r\n")
        self.assertEqual(d.read("upload", "later.upl"), b"put there before the start\r\n")
        self.assertEqual(d.listdir("upload"), ["a.txt", "later.upl", "mine.upl"])
        self.assertEqual(len(harness.message_files(d)[1]), 3, "the first job's messages only")
        self.assertEqual(self.leftovers(d), [])

    def test_a_kill_right_after_a_file_is_put_back(self):
        # The job ends: mine.upl, set aside while it ran, is back; the program
        # is killed before its record is gone. The next start keeps mine.upl.
        d = self.start_dir()
        d.upload("a.txt", file_data(300))
        d.upload("mine.upl", b"the operator's\r\n")
        journal = os.path.join(d.path, "ulvex.job")
        s = self.traced(d, ["-f", "-o", "/dev/null", "-P", journal, "-e", "trace=unlink",
                            "-e", "inject=unlink:signal=KILL"])
        self.job(s)
        self.assertNotEqual(s.exit_status(timeout=30), 0)
        self.assertIn("ulvex.job", d.listdir())
        self.assertEqual(d.listdir("upload"), ["a.txt", "mine.upl"])
        self.assertEqual(self.start_and_note(d), DELIVERED)
        self.assertEqual(d.read("upload", "mine.upl"), b"the operator's\r\n")
        self.assertEqual(d.listdir("upload"), ["a.txt", "mine.upl"])
        self.assertEqual(len(harness.message_files(d)[1]), 2)
        self.assertEqual(self.leftovers(d), [])

    def test_a_kill_during_the_encoder(self):
        # The bundled encoder stopped right after it made its temporary file,
        # the program killed: the encoder ends with it and takes its temporary
        # file along; the next start clears the rest.
        d = self.start_dir()
        d.upload("big.bin", file_data(100_000))
        d.upload("old.upl", b"the operator's\r\n")
        s = self.traced(d, ["-f", "-o", "/dev/null", "-e", "trace=fchmod", "-e", "inject=fchmod:signal=STOP"])
        self.job(s, name=b"big.bin", size=b"6000")
        def stopped_children(program):
            pids = []
            for children in glob.glob(f"/proc/{program}/task/*/children"):
                with open(children) as f:
                    for pid in f.read().split():
                        try:
                            with open(f"/proc/{pid}/stat") as st:
                                if st.read().rsplit(")", 1)[1].split()[0] in ("T", "t"):
                                    pids.append(int(pid))
                        except FileNotFoundError:
                            pass
            return pids

        # A traced process is also stopped for a moment at each of its system
        # calls: the encoder counts as stopped once its temporary file is
        # there and it stays stopped.
        deadline = time.time() + 30
        encoder = None
        while encoder is None and time.time() < deadline:
            program = self.traced_pid(s)
            if stopped_children(program) and any(n.startswith(".ulvex-7plus-") for n in d.listdir("upload")):
                time.sleep(0.5)
                still = stopped_children(program)
                encoder = still[0] if still else None
            time.sleep(0.05)
        self.assertIsNotNone(encoder, "the encoder did not stop")
        # The encoder's file has no name yet; only the job's list of what the
        # encoder makes is there.
        self.assertEqual([n for n in d.listdir("upload") if n.startswith(".ulvex-7plus-")], [".ulvex-7plus-made"])
        os.kill(program, signal.SIGKILL)
        deadline = time.time() + 5
        while os.path.exists(f"/proc/{program}/stat") and time.time() < deadline:
            time.sleep(0.05)
        os.kill(encoder, signal.SIGCONT)
        self.assertNotEqual(s.exit_status(timeout=30), 0)
        self.assertFalse([n for n in d.listdir("upload") if n.startswith(".ulvex-7plus-") and n != ".ulvex-7plus-made"])
        self.assertEqual(self.start_and_note(d), WITHDRAWN)
        self.assertEqual(d.listdir("upload"), ["big.bin", "old.upl"])
        self.assertEqual(d.read("upload", "old.upl"), b"the operator's\r\n")
        self.assertEqual(harness.message_files(d), ([], []))
        self.assertEqual(self.leftovers(d), [])

    # --- the record from outside ------------------------------------------------------

    def test_a_planted_record_touches_nothing_and_the_program_starts(self):
        outside = tempfile.mkdtemp(prefix="ulvex-e2e-victim-")
        self.addCleanup(shutil.rmtree, outside, True)
        victim = os.path.join(outside, "victim.upl")
        cases = [
            ("an absolute path", lambda d: f"made {victim} 1 2 3\n"),
            ("a folder's .upl files", lambda d: f"encoder {outside} 0.000000000\n"),
            ("a name out of the start directory", lambda d: "made ../../victim/victim.upl 1 2 3\n"),
            ("a bad escape", lambda d: "made upload/%zz\n"),
            ("an aside anywhere", lambda d: f"aside {victim} {os.path.join(d.path, 'upload', 'x')}\n"),
        ]
        for what, text in cases:
            with self.subTest(what):
                with open(victim, "wb") as f:
                    f.write(b"not the job's\r\n")
                d = self.start_dir()
                d.upload("mine.upl", b"the operator's\r\n")
                record = text(d).encode()
                with open(os.path.join(d.path, "ulvex.job"), "wb") as f:
                    f.write(record)
                s = self.session(d)
                note, colour = self.splash_note(s)
                self.assertEqual(note, SET_ASIDE)
                self.assertEqual(colour, 14)
                self.to_main_screen(s)
                s.type("0")
                s.keys("Enter")
                self.assertEqual(s.exit_status(), 0)
                self.assertEqual(d.read("ulvex.job.bad"), record)
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"not the job's\r\n")
                self.assertEqual(d.listdir("upload"), ["mine.upl"])
                # The next start says nothing.
                self.assertEqual(self.start_and_note(d), "")

    def test_a_received_file_named_like_the_record(self):
        # A file named ulvex.job, received over the radio and decoded in the
        # start directory, that names the operator's files by their inodes.
        d = self.start_dir()
        d.upload("mine.upl", b"the operator's\r\n")
        st = os.stat(os.path.join(d.path, "upload", "mine.upl"))
        sd = os.stat(d.path)
        work = tempfile.mkdtemp(dir=d.root)
        with open(os.path.join(work, "ulvex.job"), "wb") as f:
            f.write(f"ulvex-job 2 {sd.st_dev} {sd.st_ino} 0\nmade upload/mine.upl {st.st_dev} {st.st_ino} 0\n"
                    f"made {os.path.join(d.path, 'upload', 'mine.upl')} {st.st_dev} {st.st_ino} 0\n".encode())
        r = subprocess.run([harness.bundled_encoder(), "ulvex.job", "-j"], cwd=work, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        parts = [os.path.join(work, n) for n in os.listdir(work) if n.endswith(".upl")]
        r = subprocess.run([harness.bundled_encoder(), "--decode", "--output", d.path, *parts],
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("ulvex.job", d.listdir())
        self.assertEqual(self.start_and_note(d), SET_ASIDE)
        self.assertEqual(d.read("upload", "mine.upl"), b"the operator's\r\n")

    def test_a_start_directory_copied_after_a_kill_clears_only_itself(self):
        d = self.start_dir()
        d.upload("a.txt", file_data(2500))
        d.upload("FORMAT.DEF", b"the operator's template\r\n")
        s = self.session(d)
        self.job(s)
        s.wait_text("Creazione Split numero  1 ...", timeout=30)
        os.kill(harness.program_pid(s), signal.SIGKILL)
        s.exit_status()
        before = harness.tree(d.path)
        copy = self.start_dir()
        shutil.rmtree(copy.path)
        shutil.copytree(d.path, copy.path, symlinks=True)
        self.assertEqual(self.start_and_note(copy), ELSEWHERE)
        self.assertEqual(harness.tree(d.path), before, "the original is left as it was")
        self.assertEqual(copy.read("upload", "FORMAT.DEF"), b"the operator's template\r\n")
        self.assertEqual(harness.message_files(copy)[1], [], "nothing sent from the copy")
        # The original's own start clears it.
        self.assertEqual(self.start_and_note(d), WITHDRAWN)
        self.assertEqual(d.listdir("upload"), ["FORMAT.DEF", "a.txt"])
        self.assertEqual(self.leftovers(d), [])

if __name__ == "__main__":
    unittest.main()
