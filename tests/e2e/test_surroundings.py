"""What surrounds a job as the operator meets it: which encoder runs (never a
program received in upload/)."""

import os
import time
import unittest

import harness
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


if __name__ == "__main__":
    unittest.main()
