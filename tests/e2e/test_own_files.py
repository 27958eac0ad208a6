# SPDX-License-Identifier: GPL-3.0-or-later
"""A job touches only what it makes. Files and links of the operator's under
the job's scratch names, in any letter case, come back unchanged; a job killed
half-way is cleared away by the next run, which sends only its own file; a
second program in the same start directory stays out of the first one's job;
a file whose name begins with '-' is sent like any other."""

import os
import re
import signal
import time
import unittest

import harness
from harness import E2ETest


def file_data(n, seed=7):
    return bytes((i * 31 + seed) % 256 for i in range(n))


def parts_shown(shot):
    text = "\n".join(shot.text(r) for r in range(17, 24))
    return [int(n) for n in re.findall(r"Creazione Split numero +(\d+) \.\.\.", text)]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def leftovers(d):
    """Entries a job may leave behind by mistake: its journal, files set aside."""
    found = [n for n in d.listdir() if n == "ulvex.job"]
    found += [n for n in d.listdir("upload") if n.startswith(".ulvex")]
    return found


class OwnFiles(E2ETest):
    def job(self, s, name, size=b"2000"):
        self.to_main_screen(s)
        harness.answer_dialogue(s, name, answers=(b"", b"", b"", size))

    def finish(self, s):
        shot = s.wait_text("Premi < ESC > per terminare.", timeout=30)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        self.assertTrue(s.stty_restored())
        return shot

    def sent_messages(self, d):
        up, sent = harness.message_files(d)
        self.assertEqual(up, [])
        return [d.read("mail", "send", n) for n in sent]

    def test_files_and_links_under_the_job_names_come_back_unchanged(self):
        d = self.start_dir()
        data = file_data(3000)
        d.upload("TEST.ZIP", data)
        outside = {}
        for n in ("template", "batch", "output"):
            outside[n] = os.path.join(d.root, "outside-" + n)
            with open(outside[n], "wb") as f:
                f.write(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)1/1 SECRET\r\nnot to be sent\r\n")
        up = os.path.join(d.path, "upload")
        d.upload("FORMAT.DEF", b"the operator's template\r\n")
        d.upload("Test.Upl", b"the operator's own .upl\r\n")
        d.upload("ENCODE.BAT", b"rem the operator's batch\r\n")
        os.symlink(outside["template"], os.path.join(up, "format.def"))
        os.symlink(outside["batch"], os.path.join(up, "encode.bat"))
        os.symlink(outside["output"], os.path.join(up, "upload.$$$"))
        before = {n: (os.readlink(os.path.join(up, n)) if os.path.islink(os.path.join(up, n))
                      else d.read("upload", n)) for n in d.listdir("upload")}
        outside_before = {n: read(p) for n, p in outside.items()}

        s = self.session(d)
        self.job(s, b"test.zip")
        shot = self.finish(s)
        self.assertEqual(parts_shown(shot), [1, 2])
        after = {n: (os.readlink(os.path.join(up, n)) if os.path.islink(os.path.join(up, n))
                     else d.read("upload", n)) for n in d.listdir("upload")}
        self.assertEqual(after, before)
        self.assertEqual({n: read(p) for n, p in outside.items()}, outside_before)
        messages = self.sent_messages(d)
        self.assertEqual(len(messages), 3)
        self.assertIn(b"(Ulvex)TEST.ZIP INFO File\r\n", messages[0])
        for k, part in enumerate(messages[1:], 1):
            self.assertTrue(part.startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)%d/2 TEST.ZIP\r\n" % k), part[:60])
        self.assertEqual(leftovers(d), [])

    def test_a_killed_job_is_cleared_by_the_next_run(self):
        for sig in ("KILL", "TERM", "HUP"):
            with self.subTest(sig):
                d = self.start_dir()
                d.upload("a.txt", file_data(2500))
                d.upload("b.txt", file_data(300, seed=3))
                d.upload("FORMAT.DEF", b"the operator's template\r\n")
                s = self.session(d)
                self.job(s, b"a.txt")
                s.wait_text("Creazione Split numero  1 ...", timeout=30)
                pid = harness.program_pid(s)
                self.assertIsNotNone(pid)
                os.kill(pid, getattr(signal, "SIG" + sig))
                s.exit_status(timeout=10)
                # Half a job is left: the journal, its messages, the operator's
                # template under a hidden name.
                self.assertIn("ulvex.job", d.listdir())
                self.assertNotIn("FORMAT.DEF", d.listdir("upload"))
                self.assertGreaterEqual(len(harness.message_files(d)[0]), 2)

                s2 = self.session(d)
                self.job(s2, b"b.txt")
                shot = self.finish(s2)
                self.assertEqual(parts_shown(shot), [1])
                messages = self.sent_messages(d)
                self.assertEqual(len(messages), 2, "only the new job's messages")
                self.assertIn(b"(Ulvex)B.TXT INFO File\r\n", messages[0])
                self.assertTrue(messages[1].startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)1/1 B.TXT\r\n"))
                self.assertEqual(d.listdir("upload"), ["FORMAT.DEF", "a.txt", "b.txt"])
                self.assertEqual(d.read("upload", "FORMAT.DEF"), b"the operator's template\r\n")
                self.assertEqual(leftovers(d), [])
                s.close()
                s2.close()

    def test_a_second_program_in_the_same_start_directory_stays_out(self):
        d = self.start_dir()
        d.upload("a.txt", file_data(300))
        first = self.session(d)
        self.to_main_screen(first)
        second = self.session(d)
        self.assertEqual(second.exit_status(), 1)
        self.assertIn("Ulvex e' gia' in esecuzione in questa directory: attendi che finisca e riprova.",
                      second.raw_capture().replace("\n", " "))
        self.assertTrue(second.stty_restored())
        # The first one's job goes on untouched.
        harness.answer_dialogue(first, b"a.txt")
        self.finish(first)
        self.assertEqual(len(self.sent_messages(d)), 2)
        # Once it has ended, the start directory is free again.
        third = self.session(d)
        self.to_main_screen(third)
        third.type("0")
        third.keys("Enter")
        self.assertEqual(third.exit_status(), 0)

    def test_a_name_beginning_with_a_dash_is_a_file(self):
        d = self.start_dir()
        d.upload("-x.zip", file_data(300))
        s = self.session(d)
        self.to_main_screen(s)
        # Typed as it stands (tmux itself would take it for an option), then
        # Enter and the rest of the dialogue.
        s._tmux("send-keys", "-t", "0", "-l", "--", "-x.zip")
        harness.answer_dialogue(s, b"")
        shot = self.finish(s)
        self.assertEqual(parts_shown(shot), [1])
        messages = self.sent_messages(d)
        self.assertIn(b"(Ulvex)-X.ZIP INFO File\r\n", messages[0])
        self.assertTrue(messages[1].startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)1/1 -X.ZIP\r\n"), messages[1][:60])


if __name__ == "__main__":
    unittest.main()
