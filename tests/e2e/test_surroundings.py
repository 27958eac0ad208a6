# SPDX-License-Identifier: GPL-3.0-or-later
"""What surrounds a job as the operator meets it: which encoder runs (never a
program received in upload/), the listing of the start directory's own upload/
whatever it is called, keys typed while the terminal is too small, and names
with accented letters."""

import os
import subprocess
import tempfile
import time
import unittest

import harness
import screens
from harness import E2ETest

DONE = "Premi < ESC > per terminare."


class Surroundings(E2ETest):
    def deliver(self, d, s, name=b"a.txt"):
        """A whole job on `name`, ended with Esc; the messages sent."""
        self.to_main_screen(s)
        harness.answer_dialogue(s, name)
        s.wait_text(DONE, timeout=30)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0, s.capture().dump())
        up, sent = harness.message_files(d)
        self.assertEqual(up, [])
        return sent

    def test_programs_in_upload_are_never_run(self):
        # Executables that would pass for the encoder, in any case, with or
        # without a suffix, among the files received to be sent on. Each leaves
        # a mark when run; the first case has no 7plus on PATH (the bundled one
        # runs), the second one on PATH, which runs instead.
        for on_path in (False, True):
            with self.subTest(on_path=on_path):
                d = self.start_dir()
                d.upload("a.txt", b"Dati da spedire\r\n" * 40)
                marks = os.path.join(d.root, "marks")
                for name in ("7plus", "7PLUS", "7Plus.exe", "7plus.com"):
                    path = os.path.join(d.path, "upload", name)
                    with open(path, "w") as f:
                        f.write(f"#!/bin/sh\necho {name} >> {harness.shq(marks)}\n")
                    os.chmod(path, 0o755)
                if on_path:
                    harness.fake_encoder(
                        d, f"echo path >> {harness.shq(marks)}\nexec {harness.shq(harness.bundled_encoder())} \"$@\"")
                s = self.session(d)
                sent = self.deliver(d, s)
                self.assertEqual(len(sent), 2, sent)
                ran = []
                if os.path.exists(marks):
                    with open(marks) as f:
                        ran = f.read().split()
                self.assertEqual(ran, ["path"] if on_path else [])
                self.assertEqual(d.listdir("upload"), sorted(["7plus", "7PLUS", "7Plus.exe", "7plus.com", "a.txt"]))

    def test_keys_typed_while_the_terminal_is_too_small_are_discarded(self):
        d = self.start_dir()
        s = self.session(d)
        self.to_main_screen(s)
        s.type("ab")
        s.wait_for(lambda sc: screens.diff(screens.main_screen(answer=b"ab"), sc) == [], what="typed text")
        s.resize(60, 20)
        s.wait_text("Finestra troppo piccola")
        # "0" and Enter would end the program; the rest would change the answer.
        s.type("0")
        s.keys("Enter")
        s.keys("BSpace", "BSpace", "Escape")
        s.type("1")
        s.keys("Enter")
        time.sleep(1.0)
        s.resize(80, 25)
        shot = s.wait_for(lambda sc: screens.diff(screens.main_screen(answer=b"ab"), sc) == [],
                          what="the main screen as it was")
        self.assertEqual(s.cursor(), (True, 4, 62))
        self.assertFalse(os.path.exists(s.status_file), "the program goes on")
        # The question still takes what is typed now.
        s.keys("BSpace", "BSpace")
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0, shot.dump())

    def listing(self, s):
        s.type("1")
        s.keys("Enter")
        shot = s.wait_text("Premi < ESC > per tornare a Ulvex")
        return "\n".join(shot.text(r) for r in range(1, 26))

    def test_listing_shows_the_own_upload_folder_whatever_the_start_directory_is_called(self):
        for name in ("packet", "Stazione radio"):
            with self.subTest(name=name):
                d = self.start_dir(name=name)
                d.upload("lista.txt", b"x")
                # A folder called winpack beside it is not the one listed.
                os.makedirs(os.path.join(d.root, "winpack", "upload"))
                with open(os.path.join(d.root, "winpack", "upload", "altro.txt"), "wb") as f:
                    f.write(b"y")
                s = self.session(d)
                self.to_main_screen(s)
                listing = self.listing(s)
                self.assertIn(" Directory di C:\\WINPACK\\UPLOAD", listing)
                self.assertIn("LISTA    TXT", listing)
                self.assertNotIn("ALTRO", listing)
                self.assertNotIn("Percorso non valido", listing)
                s.keys("Escape")
                s.wait_for(lambda sc: screens.diff(screens.main_screen(), sc) == [], what="the main screen")
                s.type("0")
                s.keys("Enter")
                self.assertEqual(s.exit_status(), 0)
        # The job in such a start directory runs in C:\WINPACK\UPLOAD too.
        d = self.start_dir(name="packet")
        d.upload("a.txt", b"Dati\r\n" * 10)
        s = self.session(d)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"a.txt")
        shot = s.wait_text(DONE, timeout=30)
        self.assertIn("C:\\WINPACK\\UPLOAD>7PLUS A.TXT -t /ex", "".join(shot.text(r) for r in range(17, 24)))
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        self.assertEqual(len(harness.message_files(d)[1]), 2)

    def test_an_explicit_drive_c_still_wins(self):
        d = self.start_dir(name="packet")
        d.upload("lista.txt", b"x")
        other = os.path.join(d.root, "disco")
        os.makedirs(os.path.join(other, "winpack", "upload"))
        with open(os.path.join(other, "winpack", "upload", "altro.txt"), "wb") as f:
            f.write(b"y")
        s = self.session(d, env={"ULVEX_DRIVE_C": other})
        self.to_main_screen(s)
        listing = self.listing(s)
        self.assertIn("ALTRO    TXT", listing)
        self.assertNotIn("LISTA", listing)
        s.keys("Escape")
        s.wait_text("Nome del file da splittare")
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)

    def test_accented_names_are_found_as_typed(self):
        # (the name on disk, as typed; the INFO message's subject holds the
        # name upper-cased by the program, in code page 437)
        cases = [("città.zip", "città.zip", b"CITT\xb7.ZIP"), ("Été.txt", "éTÉ.txt", b"\x90T\x90.TXT")]
        for on_disk, typed, upper in cases:
            with self.subTest(on_disk=on_disk):
                d = self.start_dir()
                data = bytes((i * 31 + 7) % 256 for i in range(9000))
                d.upload(on_disk, data)
                s = self.session(d)
                sent = self.deliver(d, s, typed)
                self.assertEqual(len(sent), 3, sent)
                info = d.read("mail", "send", sent[0])
                self.assertTrue(info.startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)" + upper + b" INFO File\r\n"), info)
                self.assertEqual(d.listdir("upload"), [on_disk])
                # The parts rebuild the file under its own name.
                out = tempfile.mkdtemp(dir=d.root)
                paths = [os.path.join(d.path, "mail", "send", n) for n in sent[1:]]
                done = subprocess.run([harness.bundled_encoder(), "--decode", "--output", out, *paths],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(os.listdir(out), [on_disk])
                with open(os.path.join(out, on_disk), "rb") as f:
                    self.assertEqual(f.read(), data)


if __name__ == "__main__":
    unittest.main()
