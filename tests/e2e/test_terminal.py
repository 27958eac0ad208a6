# SPDX-License-Identifier: GPL-3.0-or-later
"""The terminal is given back as it was on every way out of Ulvex: the modes
(`stty -g` before and after), the cursor shown, its shape back to the terminal's
default and the colours reset; also when the program is ended by a signal at the
main screen, during a job or by a crash, and while it is stopped by SIGTSTP in
an interactive shell, which takes it again with `fg`."""

import os
import signal
import time
import unittest

import harness
from harness import E2ETest


def small_job(test, d, s):
    """Through the dialogue for a file of one part, confirmed."""
    test.to_main_screen(s)
    harness.answer_dialogue(s, b"a.txt")


class TerminalGivenBack(E2ETest):
    def encoder_pids(self, d):
        path = os.path.join(d.root, "encoder.pid")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            text = f.read().strip()
        return [int(text)] if text else []

    def kill_encoder(self, d):
        for pid in self.encoder_pids(d):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def slow_encoder(self, d):
        harness.fake_encoder(d, f"echo $$ > {harness.shq(os.path.join(d.root, 'encoder.pid'))}\nexec sleep 30")
        self.addCleanup(self.kill_encoder, d)

    def check_given_back(self, s, status, shaped=True):
        self.assertEqual(s.exit_status(), status, s.capture().dump())
        self.assertTrue(s.stty_restored(), "terminal modes differ after the end")
        visible, _, _ = s.cursor()
        self.assertTrue(visible, "the cursor is shown after the end")
        shapes, shown, colours = harness.final_modes(harness.output_bytes(s))
        if shaped:
            self.assertTrue(any(x not in ("0", "?0") for x in shapes), f"the editor's cursor shape was set: {shapes}")
        if shapes:
            self.assertIn(shapes[-1], ("0", "?0"), f"cursor shape left as {shapes}")
        if shown is not None:
            self.assertEqual(shown, "h")
        if colours is not None:
            self.assertIn(colours, ("", "0"), "colours reset at the end")

    def test_every_way_out(self):
        # (name, start-directory options, steps up to the way out, the way out, status,
        #  whether the line editor's cursor shape was shown before)
        def at_main(d, s):
            self.to_main_screen(s)
            s.type("abc")
            s.wait_text("? abc")

        def at_job(d, s):
            self.slow_encoder(d)
            small_job(self, d, s)
            s.wait_text("Esecuzione 7PLUS , attendi...")
            deadline = time.time() + 10
            while not self.encoder_pids(d) and time.time() < deadline:
                time.sleep(0.05)
            self.assertTrue(self.encoder_pids(d), "the encoder runs")

        def answer_zero(d, s):
            s.keys("BSpace", "BSpace", "BSpace")
            s.type("0")
            s.keys("Enter")

        def final_esc(d, s):
            s.wait_text("Premi < ESC > per terminare.", timeout=20)
            s.keys("Escape")

        def closing_key(d, s):
            s.wait_text("Premere qualsiasi tasto per tornare al sistema")
            time.sleep(0.4)
            s.keys("Enter")

        def interrupt(d, s):
            s.keys("C-c")
            closing_key(d, s)

        def send(signame):
            return lambda d, s: s.signal(signame)

        def nothing(d, s):
            pass

        def job_to_the_end(d, s):
            small_job(self, d, s)

        cases = [
            ("answer 0", {}, at_main, answer_zero, 0, True),
            ("final Esc", {}, job_to_the_end, final_esc, 0, True),
            ("error report", {"callsign": None}, nothing, closing_key, 255, False),
            ("interruption", {}, at_main, interrupt, 0, True),
            ("SIGTERM at the main screen", {}, at_main, send("TERM"), 128 + 15, True),
            ("SIGHUP at the main screen", {}, at_main, send("HUP"), 128 + 1, True),
            ("SIGTERM during the job", {}, at_job, send("TERM"), 128 + 15, True),
            ("SIGHUP during the job", {}, at_job, send("HUP"), 128 + 1, True),
            ("SIGSEGV at the main screen", {}, at_main, send("SEGV"), 128 + 11, True),
            ("SIGSEGV during the job", {}, at_job, send("SEGV"), 128 + 11, True),
        ]
        for name, options, steps, way_out, status, shaped in cases:
            with self.subTest(name):
                d = self.start_dir(**options)
                d.upload("a.txt", b"hello\r\n")
                s = self.session(d)
                harness.record_output(s)
                steps(d, s)
                way_out(d, s)
                self.check_given_back(s, status, shaped)
                # Whatever the way out, the file to send is untouched.
                self.assertEqual(d.read("upload", "a.txt"), b"hello\r\n")
                if steps is at_job:
                    # Ended while the encoder ran: the INFO message waits in upload/.
                    up, sent = harness.message_files(d)
                    self.assertEqual((len(up), sent), (1, []))
                if name == "answer 0":
                    self.assertEqual(s.cursor(), (True, 5, 1), "the cursor at the print position")
                s.close()

    def test_every_signal_whose_default_ends_the_program(self):
        # All at once, each in its own terminal: the program at the main
        # screen's question with something typed, then the signal.
        names = ["QUIT", "USR1", "USR2", "ALRM", "PIPE", "XCPU", "XFSZ", "VTALRM", "PROF", "SYS", "TRAP",
                 "RTMIN+1"]
        numbers = {"QUIT": 3, "TRAP": 5, "USR1": 10, "USR2": 12, "PIPE": 13, "ALRM": 14, "XCPU": 24,
                   "XFSZ": 25, "VTALRM": 26, "PROF": 27, "SYS": 31, "RTMIN+1": signal.SIGRTMIN + 1}
        running = []
        for name in names:
            d = self.start_dir()
            s = self.session(d)
            harness.record_output(s)
            running.append((name, s))
        for name, s in running:
            self.to_main_screen(s)
            s.type("abc")
        for name, s in running:
            s.wait_text("? abc")
            s.signal(name)
        for name, s in running:
            with self.subTest(name):
                self.check_given_back(s, 128 + numbers[name])

    def test_stopped_and_continued_in_an_interactive_shell(self):
        d = self.start_dir()
        shell = harness.InteractiveShell(d)
        self.addCleanup(shell.close)
        shell.run(harness.shq(harness.ULVEX))
        self.to_main_screen(shell)
        shell.type("abc")
        before = shell.wait_text("? abc")
        cursor = shell.cursor()
        shell.signal("TSTP")
        shell.wait_text("Stopped")
        # The shell has the terminal in its own modes, and its screen.
        # The marker is typed in two pieces, so that only its output shows it whole.
        shell.run("clear; stty -a | grep -o -- '-\\?icanon\\|-\\?echo ' | tr '\\n' ' '; echo =mo''des")
        modes = shell.wait_text("=modes")
        line = next(modes.text(r) for r in range(1, 26) if "=modes" in modes.text(r))
        self.assertEqual(line.split(), ["icanon", "echo", "=modes"])
        shell.run("fg")
        # Drawn whole again, over what the shell wrote, and the keys work.
        again = shell.wait_text("? abc")
        self.assertEqual(screens_of(again), screens_of(before))
        self.assertEqual(shell.cursor(), cursor)
        shell.type("de")
        shell.wait_text("? abcde")
        shell.keys("BSpace", "BSpace", "BSpace", "BSpace", "BSpace")
        shell.type("0")
        shell.keys("Enter")
        self.assertEqual(shell.last_status(), 0)
        self.assertTrue(shell.modes_unchanged())


def screens_of(shot):
    return [shot.rows[r] for r in range(25)]


if __name__ == "__main__":
    unittest.main()
