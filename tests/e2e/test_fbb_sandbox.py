# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/fbb-sandbox.sh against Debian's real F6FBB: it makes a private BBS in
a new folder, starts it and prints its import file; a job of the built ulvex
delivered into that file while the BBS is stopped is imported when the script
starts it again, and the messages are listed on the BBS's console. The script
refuses a folder that is not its own and stops only its own daemon."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import fbb_bbs
import harness
from harness import E2ETest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "fbb-sandbox.sh")


def sandbox(*args):
    return subprocess.run([SCRIPT, *args], capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)


def console(folder, commands):
    """What the BBS's console answers to `commands`, as the script says to log in."""
    with open(os.path.join(folder, "sandbox.conf"), encoding="ascii") as f:
        settings = dict(line.split("=", 1) for line in f.read().split())
    feed = subprocess.Popen(["sh", "-c", "sleep 1.5; for c in \"$@\"; do printf '%s\\n' \"$c\"; sleep 0.7; done; "
                             "sleep 1", "feed", *commands], stdout=subprocess.PIPE)
    try:
        r = subprocess.run(["xfbbC", "-r", "-c", "-h", "127.0.0.1", "-p", settings["console_port"], "-i", "F6ZZZ",
                            "-w", settings["password"]], stdin=feed.stdout, capture_output=True, timeout=20)
    finally:
        feed.stdout.close()
        feed.wait()
    return r.stdout.decode("latin-1")


class FbbSandbox(E2ETest):
    def setUp(self):
        super().setUp()
        if not fbb_bbs.installed():
            self.skipTest("Debian's fbb package is not installed (scripts/deps.sh installs it)")
        self.scratch = tempfile.mkdtemp(prefix="ulvex-sandbox-")
        self.folder = os.path.join(self.scratch, "bbs")

    def tearDown(self):
        sandbox("--stop", self.folder)
        super().tearDown()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_a_job_delivered_into_the_printed_import_file_is_imported(self):
        made = sandbox(self.folder)
        self.assertEqual(made.returncode, 0, made.stderr)
        import_file = made.stdout.strip()
        self.assertEqual(import_file, os.path.join(self.folder, "var", "import", "mail.in"))
        self.assertIn(f"ulvex --deliver=fbb:{import_file}", made.stderr)
        found = subprocess.run(["fbbgetconf", "import"], capture_output=True, text=True,
                               env=dict(os.environ, FBBCONF=os.path.join(self.folder, "etc", "fbb.conf")))
        self.assertEqual(found.stdout.strip(), import_file)

        # The job goes into the import file while the BBS is stopped; started
        # again, the BBS imports it at once.
        stopped = sandbox("--stop", self.folder)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "xfbbd.pid")))
        d = self.start_dir()
        d.upload("test.zip", bytes((i * 7 + 3) % 256 for i in range(9000)))
        s = self.session(d, args=[f"--deliver=fbb:{import_file}"])
        self.to_main_screen(s)
        harness.answer_dialogue(s, "test.zip", description=b"Prova sandbox")
        s.wait_text("Premi < ESC > per terminare.", timeout=30)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        self.assertTrue(os.path.exists(import_file))

        again = sandbox(self.folder)
        self.assertEqual((again.returncode, again.stdout.strip()), (0, import_file), again.stderr)
        deadline = time.time() + 15
        while os.path.exists(import_file) and time.time() < deadline:
            time.sleep(0.2)
        self.assertFalse(os.path.exists(import_file), "the BBS took the import file")
        listing = console(self.folder, ["OP", "L", "B"])
        titles = re.findall(r"^\d+ +B\S* +\d+ SPLIT +@ITA +IW2ABC +\S+ (.*)$", listing, re.M)
        self.assertEqual(sorted(titles), ["(Ulvex)1/2 TEST.ZIP", "(Ulvex)2/2 TEST.ZIP", "(Ulvex)TEST.ZIP INFO File"],
                         listing)

    def test_refuses_a_folder_that_is_not_its_own(self):
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "notes.txt"), "w") as f:
            f.write("mine\n")
        r = sandbox(self.folder)
        self.assertEqual(r.returncode, 2)
        self.assertIn("neither empty nor a sandbox", r.stderr)
        self.assertEqual(os.listdir(self.folder), ["notes.txt"])

    def test_stop_leaves_alone_a_process_that_is_not_its_daemon(self):
        made = sandbox(self.folder)
        self.assertEqual(made.returncode, 0, made.stderr)
        pidfile = os.path.join(self.folder, "xfbbd.pid")
        with open(pidfile) as f:
            daemon = int(f.read())
        sandbox("--stop", self.folder)
        other = subprocess.Popen(["sleep", "30"])
        try:
            with open(pidfile, "w") as f:
                f.write(str(other.pid))
            r = sandbox("--stop", self.folder)
            self.assertEqual(r.returncode, 0)
            self.assertIsNone(other.poll(), "a process not of the sandbox is left running")
            self.assertFalse(os.path.exists(f"/proc/{daemon}"), "the daemon was stopped")
        finally:
            other.kill()
            other.wait()


if __name__ == "__main__":
    unittest.main()
