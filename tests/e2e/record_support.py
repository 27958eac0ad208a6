# SPDX-License-Identifier: GPL-3.0-or-later
"""What the tests of the job's record and of its delivery share: the texts a
start shows after an interrupted job, the kernel's reports of new names in a
folder, and sessions whose program runs under strace, stopped or killed at a
chosen system call."""

import os
import shutil
import subprocess
import time

import harness
from harness import E2ETest

OK_LINE = "Premi < ESC > per terminare."
WITHDRAWN = "Il lavoro interrotto e' stato ritirato: nessun suo messaggio e' stato inviato."
DELIVERED = "Il lavoro interrotto era stato consegnato: i suoi messaggi sono partiti."
COMPLETED = "Il lavoro interrotto era quasi consegnato: la consegna e' stata completata."
SET_ASIDE = "ulvex.job non e' il registro di un lavoro: messo da parte come ulvex.job.bad."
ELSEWHERE = "ulvex.job era di un'altra cartella (una copia?): i suoi file non sono toccati."
MESSAGE_EXTENSION = harness.MESSAGE_EXTENSION


def file_data(n, seed=7):
    return bytes((i * 31 + seed) % 256 for i in range(n))


def pids_of_children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [int(p) for p in out]


class RecordTest(E2ETest):
    """The helpers of the tests of the job's record and delivery."""

    def setUp(self):
        super().setUp()
        self.strace = shutil.which("strace")

    def job(self, s, name=b"a.txt", size=b"2000"):
        self.to_main_screen(s)
        harness.answer_dialogue(s, name, answers=(b"", b"", b"", size))

    def finish(self, s):
        s.wait_text(OK_LINE, timeout=30)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)

    def splash_note(self, s):
        """The line under the splash screen (row 25), and its colour."""
        s.wait_text("Premi INVIO")
        # The splash comes in one write, which the terminal may take in pieces:
        # read again once it has had the time to take it all.
        time.sleep(0.3)
        shot = s.wait_text("Premi INVIO")
        return shot.text(25).rstrip(), shot.cell(25, 1)[1]

    def start_and_note(self, d, **kw):
        """Starts the program in d: the note it shows under the splash screen;
        then quits from the main screen."""
        s = self.session(d, **kw)
        note, _ = self.splash_note(s)
        self.to_main_screen(s)
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        return note

    def leftovers(self, d):
        found = [n for n in d.listdir() if n.startswith("ulvex.job")]
        found += [n for n in d.listdir("upload") if n.startswith(".ulvex") or n.endswith(MESSAGE_EXTENSION)]
        found += [n for n in d.listdir("mail", "send") if not n.endswith(".txt")]
        return found

    def traced(self, d, options, args=()):
        """A session whose program runs under strace with `options` (a fault
        injected at a chosen system call), without the encoder it starts."""
        if self.strace is None:
            self.skipTest("strace is needed to stop the program at a chosen system call")
        launcher = os.path.join(d.root, f"traced-{len(os.listdir(d.root))}.sh")
        with open(launcher, "w") as f:
            # The leak checker of a sanitizer build cannot run in a traced process.
            f.write("#!/bin/bash\nexport ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
                    "exec " + " ".join(harness.shq(w) for w in [self.strace, "-qq", *options])
                    + " " + harness.shq(harness.ULVEX) + ' "$@"\n')
        os.chmod(launcher, 0o755)
        return harness.ProgramSession(d, launcher, args=args)

    def traced_pid(self, s):
        """The program's own pid under strace."""
        tracer = harness.program_pid(s)
        self.assertIsNotNone(tracer)
        children = pids_of_children(tracer)
        self.assertEqual(len(children), 1, children)
        return children[0]
