# SPDX-License-Identifier: GPL-3.0-or-later
"""A job's messages are delivered whole or not at all, as the operator meets it:
in mail/send they show only once all of them are there whole, and a kill during
the last renames is completed by the next start; the BBS folder is left as it
was found by an interrupted wait or a kill while the lock is held."""

import os
import shutil
import signal
import time
import unittest

import harness
from record_support import COMPLETED, DELIVERED, MESSAGE_EXTENSION, WITHDRAWN, RecordTest, file_data


class DeliveryWhole(RecordTest):
    # --- delivery into mail/send -------------------------------------------------

    def reference_renames(self, d, name):
        """The renames (renameat2) of a whole job on `name` in a start directory
        like d, in order: (from, to) pairs as strace shows them."""
        ref = self.start_dir()
        for n in d.listdir("upload"):
            shutil.copy(os.path.join(d.path, "upload", n), os.path.join(ref.path, "upload", n))
        log = os.path.join(ref.root, "renames.log")
        s = self.traced(ref, ["-f", "-o", log, "-e", "trace=renameat2"])
        self.job(s, name=name)
        self.finish(s)
        renames = []
        with open(log, errors="replace") as f:
            for line in f:
                if "renameat2(" in line and line.rstrip().endswith("= 0"):
                    args = line.split("renameat2(", 1)[1].split(", ")
                    renames.append((args[1].strip('"'), args[3].strip('"')))
        return renames

    def test_messages_show_in_mail_send_only_whole_and_a_kill_in_the_last_renames_is_completed(self):
        data = file_data(3000)
        # (how, at which rename into .txt, what the next start finds): stopped
        # once the last message is in the send folder under its own name (and
        # killed there, before that is on record: withdrawn); killed before the
        # first and before the second rename into .txt (the renames are done).
        # The renames of the same job run to its end, counted.
        reference = self.start_dir()
        reference.upload("a.txt", data)
        renames = self.reference_renames(reference, b"a.txt")
        into_txt = [k for k, (_, to) in enumerate(renames, 1) if "/mail/send/" in to and to.endswith(".txt")]
        self.assertEqual(len(into_txt), 3, renames)
        for stop, at_txt, note in (("STOP", 1, WITHDRAWN), ("KILL", 1, COMPLETED), ("KILL", 2, COMPLETED)):
            with self.subTest(stop=stop, at=at_txt):
                d = self.start_dir()
                d.upload("a.txt", data)
                # A stop comes once the call is made, a kill before it.
                when = into_txt[at_txt - 1] - (1 if stop == "STOP" else 0)
                s = self.traced(d, ["-f", "-o", "/dev/null", "-e", "trace=renameat2",
                                    "-e", f"inject=renameat2:signal={stop}:when={when}"])
                self.job(s)
                send = os.path.join(d.path, "mail", "send")
                if stop == "STOP":
                    deadline = time.time() + 30
                    while len(os.listdir(send)) < 3 and time.time() < deadline:
                        time.sleep(0.05)
                    time.sleep(0.3)
                    pid = self.traced_pid(s)
                    # Every message is there whole, none under a name the packet
                    # program takes.
                    names = d.listdir("mail", "send")
                    self.assertEqual(len(names), 3, names)
                    self.assertTrue(all(n.endswith(MESSAGE_EXTENSION) for n in names), names)
                    for n in names:
                        body = d.read("mail", "send", n)
                        self.assertTrue(body.startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)"), body[:40])
                        self.assertTrue(body.endswith(b"\r\n"))
                    os.kill(pid, signal.SIGKILL)
                self.assertNotEqual(s.exit_status(timeout=30), 0)
                self.assertIn("ulvex.job", d.listdir())
                self.assertEqual(self.start_and_note(d), note)
                up, sent = harness.message_files(d)
                self.assertEqual(up, [])
                if note == WITHDRAWN:
                    self.assertEqual(sent, [])
                else:
                    self.assertEqual(len(sent), 3)
                    messages = [d.read("mail", "send", n) for n in sent]
                    self.assertEqual(sum(b"(Ulvex)A.TXT INFO File\r\n" in m for m in messages), 1)
                    self.assertEqual(sum(m.startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)") for m in messages), 3)
                self.assertEqual(self.leftovers(d), [])
                self.assertEqual(d.listdir("upload"), ["a.txt"])

    # --- the BBS folder -----------------------------------------------------------

    def bbs_job(self, d, folder, traced=None):
        args = [f"--deliver=fbb:{os.path.join(folder, 'MAIL.IN')}"]
        s = self.traced(d, traced, args=args) if traced else self.session(d, args=args)
        self.job(s, name=b"a.bin")
        return s

    def test_the_bbs_folder_is_left_as_found(self):
        older = b"SB ALL @ ITA < IK2XYZ\nolder batch\nbody\n/EX\n"
        for how in ("HUP", "KILL", "lock held", "batch in place"):
            with self.subTest(how):
                d = self.start_dir()
                d.upload("a.bin", file_data(200))
                folder = os.path.join(d.root, "bbs")
                os.mkdir(folder)
                lock = os.path.join(folder, "mail.lck")
                if how in ("HUP", "KILL"):
                    # Interrupted while it waits for the BBS to take an older batch.
                    with open(os.path.join(folder, "MAIL.IN"), "wb") as f:
                        f.write(older)
                    s = self.bbs_job(d, folder)
                    s.wait_text("Attendo che la BBS importi il file MAIL.IN precedente...", timeout=30)
                    os.kill(harness.program_pid(s), getattr(signal, "SIG" + how))
                    expected_after_kill, note = ["MAIL.IN"], None
                elif how == "lock held":
                    # Killed with the lock taken, before the batch got its name.
                    # (Only the links made in the BBS folder are counted.)
                    s = self.bbs_job(d, folder, ["-f", "-o", "/dev/null", "-P", folder, "-e", "trace=linkat",
                                                 "-e", "inject=linkat:signal=KILL:when=2"])
                    expected_after_kill, note = ["mail.lck"], WITHDRAWN
                else:
                    # Killed with the batch in place, before the lock went.
                    s = self.bbs_job(d, folder, ["-f", "-o", "/dev/null", "-P", lock, "-e", "trace=unlink",
                                                 "-e", "inject=unlink:signal=KILL"])
                    expected_after_kill, note = ["MAIL.IN", "mail.lck"], DELIVERED
                s.exit_status(timeout=30)
                self.assertEqual(sorted(os.listdir(folder)), expected_after_kill)
                if note is None:
                    # A hangup ends the job in its own way; a kill leaves it to the next start.
                    note = WITHDRAWN if "ulvex.job" in d.listdir() else ""
                self.assertEqual(self.start_and_note(d, args=[f"--deliver=fbb:{folder}/MAIL.IN"]), note)
                self.assertEqual(sorted(os.listdir(folder)), [n for n in expected_after_kill if n != "mail.lck"])
                if how in ("HUP", "KILL"):
                    with open(os.path.join(folder, "MAIL.IN"), "rb") as f:
                        self.assertEqual(f.read(), older)
                self.assertEqual(d.listdir("upload"), ["a.bin"])
                self.assertEqual(self.leftovers(d), [])

if __name__ == "__main__":
    unittest.main()
