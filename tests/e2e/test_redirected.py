# SPDX-License-Identifier: GPL-3.0-or-later
"""Ulvex driven from a file of keys: standard input redirected, with the screen
still drawn on the terminal, and with standard output redirected too (nothing is
drawn; the alert and the reports are the only bytes written). The end of the
key file ends the program: normally in a wait for a key, with error 62 inside a
question. With the keys from the terminal and standard output redirected, the
screen is drawn on that terminal and the output gets only the alert, the
report and the interruption."""

import os
import re
import subprocess
import unittest

import harness
import screens
from harness import E2ETest

JOB_KEYS = b"\r" + b"a.txt\r" + b"\r\r\r\r" + b"Prova di invio\r" + b"S\r" + b"\x1b"
REPORT_62 = re.compile(rb"\r\nInput oltre la fine del file nel riga Manca il numero di riga in modulo ULVEX    "
                       rb"all'indirizzo [0-9A-F]{4}:[0-9A-F]{4}\r\n")


class KeysFromAFile(E2ETest):
    def key_file(self, d, data):
        path = os.path.join(d.root, "keys")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_redirected(self, d, keys):
        """ulvex < keys > out, without a terminal at all: (status, output bytes)."""
        with open(self.key_file(d, keys), "rb") as stdin:
            done = subprocess.run([harness.ULVEX], stdin=stdin, capture_output=True, cwd=d.path, timeout=60,
                                  start_new_session=True)
        return done.returncode, done.stdout

    def assert_delivered(self, d, parts=1):
        up, sent = harness.message_files(d)
        self.assertEqual(up, [])
        self.assertEqual(len(sent), 1 + parts, sent)
        self.assertEqual(d.listdir("upload"), ["a.txt"])

    def test_whole_job_from_a_key_file_on_the_terminal(self):
        # Lines ended by CR alone, and by CR LF as a DOS editor writes them (a
        # line feed does nothing).
        for keys in (JOB_KEYS, JOB_KEYS.replace(b"\r", b"\r\n")):
            with self.subTest(crlf=b"\n" in keys):
                d = self.start_dir()
                d.upload("a.txt", b"hello\r\n")
                s = self.session(d, stdin_file=self.key_file(d, keys))
                self.assertEqual(s.exit_status(timeout=30), 0)
                self.assertTrue(s.stty_restored())
                shot = s.capture()
                want = screens.job_done(1, typed_name=b"a.txt", name=b"A.TXT")
                self.assertEqual(screens.diff(want, shot), [], shot.dump())
                self.assertTrue(s.cursor()[0])
                self.assert_delivered(d)
                s.close()

    def test_whole_job_with_standard_output_redirected_too(self):
        d = self.start_dir()
        d.upload("a.txt", b"hello\r\n")
        status, out = self.run_redirected(d, JOB_KEYS)
        self.assertEqual(status, 0)
        # Nothing is drawn: the only byte is the alert before the final line.
        self.assertEqual(out, b"\x07")
        self.assert_delivered(d)

    def test_keys_and_output_redirected_from_a_terminal(self):
        # The screen is drawn on the controlling terminal as usual; only the
        # bytes read are not shown, and the output gets the alert alone.
        d = self.start_dir()
        d.upload("a.txt", b"hello\r\n")
        out = os.path.join(d.root, "out")
        s = self.session(d, stdin_file=self.key_file(d, JOB_KEYS), stdout_file=out)
        self.assertEqual(s.exit_status(timeout=30), 0)
        self.assertTrue(s.stty_restored())
        shot = s.capture()
        want = screens.job_done(1, typed_name=b"", name=b"A.TXT")
        # The description and the confirmation as read are not on the screen.
        screens.put(want, 9, 33, b" " * len(b"Prova di invio"), 10)
        screens.put(want, 16, 19, b" ", 10)
        self.assertEqual(screens.diff(want, shot), [], shot.dump())
        self.assertTrue(s.cursor()[0])
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"\x07")
        self.assert_delivered(d)
        s.close()

    def test_keys_and_output_redirected_from_a_terminal_it_cannot_draw_on(self):
        # A terminal without cursor addressing is left alone: the job runs as
        # without a terminal, it is not refused.
        d = self.start_dir()
        d.upload("a.txt", b"hello\r\n")
        out = os.path.join(d.root, "out")
        s = self.session(d, env={"TERM": "dumb"}, stdin_file=self.key_file(d, JOB_KEYS), stdout_file=out)
        self.assertEqual(s.exit_status(timeout=30), 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"\x07")
        self.assertNotIn("Ulvex v. 1.1", s.raw_capture())
        self.assert_delivered(d)
        s.close()

    def test_end_of_the_key_file(self):
        # (what the keys do, keys, exit status, standard output)
        cases = [
            ("nothing at the splash screen's wait for Enter", b"", 0, b""),
            ("a job without the final Esc", JOB_KEYS[:-1], 0, b"\x07"),
            ("inside the main screen's question", b"\rabc", 255, REPORT_62),
            ("inside the route question", b"\ra.txt\r\r\r", 255, REPORT_62),
        ]
        for name, keys, status, out in cases:
            with self.subTest(name):
                d = self.start_dir()
                d.upload("a.txt", b"hello\r\n")
                got_status, got = self.run_redirected(d, keys)
                self.assertEqual(got_status, status)
                if isinstance(out, bytes):
                    self.assertEqual(got, out)
                else:
                    # The report alone: no closing prompt without the console.
                    self.assertRegex(got, b"^" + out.pattern + b"$")
                if keys == JOB_KEYS[:-1]:
                    self.assert_delivered(d)

    def test_end_of_the_key_file_on_the_terminal(self):
        cases = [
            ("the wait for Esc after the listing", b"\r1\r", 0),
            ("inside the description question", b"\ra.txt\r\r\r\r\rPro", 255),
        ]
        for name, keys, status in cases:
            with self.subTest(name):
                d = self.start_dir()
                d.upload("a.txt", b"hello\r\n")
                s = self.session(d, stdin_file=self.key_file(d, keys))
                self.assertEqual(s.exit_status(timeout=30), status)
                self.assertTrue(s.stty_restored())
                self.assertTrue(s.cursor()[0])
                text = s.raw_capture()
                self.assertNotIn("Premere qualsiasi tasto", text)
                if status == 0:
                    self.assertIn("Premi < ESC > per tornare a Ulvex", text)
                else:
                    shot = s.capture()
                    # The report follows the typed text's row, at the cursor.
                    self.assertEqual(shot.text(9).rstrip(), "Descrizione (max.40 caratteri)? Pro")
                    report = shot.text(10) + shot.text(11).rstrip()
                    self.assertRegex(report, r"^Input oltre la fine del file nel riga Manca il numero di riga in "
                                             r"modulo ULVEX    all'indirizzo [0-9A-F]{4}:[0-9A-F]{4}$")
                self.assertEqual(d.listdir("mail", "send"), [])
                s.close()


class OutputToAFile(E2ETest):
    def test_keys_from_the_terminal(self):
        report_53 = re.compile(rb"\r\nFile non trovato nel riga Manca il numero di riga in modulo ULVEX    "
                               rb"all'indirizzo [0-9A-F]{4}:[0-9A-F]{4}\r\n")

        def empty_answer_then_zero(s):
            self.to_main_screen(s)
            s.keys("Enter")
            s.wait_text("Nome del file da splittare")
            s.type("0")
            s.keys("Enter")

        def interrupted(s):
            self.to_main_screen(s)
            s.type("abc")
            s.wait_text("? abc")
            s.keys("C-c")

        def whole_job(s):
            self.to_main_screen(s)
            harness.answer_dialogue(s, b"a.txt")
            s.wait_text("Premi < ESC > per terminare.", timeout=30)
            s.keys("Escape")

        def nothing(s):
            pass

        # (what, start-directory options, what the operator does, status, the output, a text left on the screen)
        cases = [
            ("an empty answer's beep, then 0", {}, empty_answer_then_zero, 0, b"\x07", "Nome del file da splittare"),
            ("the interruption", {}, interrupted, 0, b"*Interruzione*", "? abc"),
            ("a whole job", {}, whole_job, 0, b"\x07", "Premi < ESC > per terminare."),
            ("no ulvex.cfg: the report", {"callsign": None}, nothing, 255, report_53, None),
        ]
        for what, options, steps, status, out, shown in cases:
            with self.subTest(what):
                d = self.start_dir(**options)
                d.upload("a.txt", b"hello\r\n")
                path = os.path.join(d.root, "out")
                s = self.session(d, stdout_file=path)
                steps(s)
                self.assertEqual(s.exit_status(timeout=20), status, s.capture().dump())
                self.assertTrue(s.stty_restored())
                with open(path, "rb") as f:
                    got = f.read()
                if isinstance(out, bytes):
                    self.assertEqual(got, out)
                else:
                    self.assertRegex(got, b"^" + out.pattern + b"$")
                text = s.raw_capture()
                # No closing prompt: the output is not the console.
                self.assertNotIn("Premere qualsiasi tasto", text)
                if shown is not None:
                    self.assertIn(shown, text)
                    self.assertTrue(s.cursor()[0])
                if steps is whole_job:
                    _, sent = harness.message_files(d)
                    self.assertEqual(len(sent), 2, sent)


if __name__ == "__main__":
    unittest.main()
