# SPDX-License-Identifier: GPL-3.0-or-later
"""Faults during a job: a full disk, a send folder that cannot be written or is
missing, no upload folder, a file named like the encoder output left in the
upload folder, a file to send that goes away, an encoder that fails, is killed
or hangs; and before any job, a ulvex.cfg that is not a regular file. Each is
told as what it is, nothing is sent but a whole job, and nothing of the
operator's is lost: the file to send is unchanged, and a failed job leaves none
of its message files anywhere."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import harness
from harness import E2ETest


def file_data(n):
    return bytes((i * 31 + 7) % 256 for i in range(n))


def is_root():
    return os.geteuid() == 0


class FaultTest(E2ETest):
    def job(self, d, s, name=b"a.txt", size=b"2000", description=b"Prova"):
        self.to_main_screen(s)
        harness.answer_dialogue(s, name, answers=(b"", b"", b"", size), description=description)

    def parts_shown(self, shot):
        text = "\n".join(shot.text(r) for r in range(17, 24))
        return [int(n) for n in re.findall(r"Creazione Split numero +(\d+) \.\.\.", text)]

    def assert_messages_kept(self, d, parts, name=b"A.TXT", cut_short=False):
        """The INFO message and `parts` part messages, each either delivered or
        still in upload/; with cut_short one part message may have been cut off
        anywhere, even before its first byte. Returns (in upload, delivered)."""
        up, sent = harness.message_files(d)
        self.assertEqual(len(up) + len(sent), 1 + parts, (up, sent))
        contents = [d.read("upload", n) for n in up] + [d.read("mail", "send", n) for n in sent]
        infos = [c for c in contents if b"(Ulvex)" + name + b" INFO File\r\n" in c]
        self.assertEqual(len(infos), 1, "one INFO message")
        header = b"B\r\nSPLIT\r\nITA\r\n(Ulvex)"
        whole = [c for c in contents if c.startswith(header)]
        self.assertGreaterEqual(len(whole), len(contents) - (1 if cut_short else 0), [c[:40] for c in contents])
        return up, sent

    def wait_encoder_pid(self, d, timeout=10):
        path = os.path.join(d.root, "encoder.pid")
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.05)
        self.fail("the encoder did not start")

    def hanging_encoder(self, d):
        harness.fake_encoder(d, f"echo $$ > {harness.shq(os.path.join(d.root, 'encoder.pid'))}\nexec sleep 30")

        def kill():
            path = os.path.join(d.root, "encoder.pid")
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    try:
                        os.kill(int(text), signal.SIGKILL)
                    except ProcessLookupError:
                        pass

        self.addCleanup(kill)


class FullDisk(FaultTest):
    def tearDown(self):
        for s in getattr(self, "sessions", []):
            s.close()
        for mount in getattr(self, "mounts", []):
            subprocess.run(["umount", "-l", mount], capture_output=True)
        super().tearDown()

    def check_report_after_full_disk(self, d, s, data):
        # Error 61 is reported ("Disco pieno" and where), the job's half-made
        # messages are removed, and the program ends with status 255.
        shot = s.wait_text("Premere qualsiasi tasto per tornare al sistema", timeout=30)
        text = s.raw_capture().replace("\n", "")
        self.assertRegex(text, r"Disco pieno nel riga Manca il numero di riga in modulo ULVEX    "
                               r"all'indirizzo [0-9A-F]{4}:[0-9A-F]{4}")
        screen = "\n".join(shot.text(r) for r in range(1, 26))
        self.assertNotIn("Ok   !!!", screen)
        self.assertGreaterEqual(len(self.parts_shown(shot)), 1, shot.dump())
        time.sleep(0.4)
        s.keys("Enter")
        self.assertEqual(s.exit_status(timeout=30), 255)
        self.assertTrue(s.stty_restored())
        self.assertEqual(d.read("upload", "a.txt"), data)
        self.assertEqual(harness.message_files(d), ([], []), "nothing half-made is left, nothing sent")
        self.assertEqual(d.listdir("upload"), ["a.txt"])
        self.assertNotIn("ulvex.job", d.listdir())

    def test_full_disk_while_the_parts_are_written(self):
        # A small file system of its own under the start directory; after the
        # encoder has run, a filler takes the rest of its room.
        if not is_root():
            self.skipTest("mounting a small tmpfs needs root")
        d = self.start_dir()
        probe = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", d.path], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("mount -t tmpfs does not work here: " + probe.stderr.decode(errors="replace"))
        self.mounts = [d.path]
        os.makedirs(os.path.join(d.path, "upload"))
        os.makedirs(os.path.join(d.path, "mail", "send"))
        with open(os.path.join(d.path, "ulvex.cfg"), "wb") as f:
            f.write(b"IW2ABC\r\n")
        data = file_data(5000)
        d.upload("a.txt", data)
        harness.fake_encoder(d, f"{harness.shq(harness.bundled_encoder())} \"$@\" || exit\n"
                                "dd if=/dev/zero of=../filler bs=4096 2>/dev/null\nexit 0")
        s = self.session(d)
        self.job(d, s)
        self.check_report_after_full_disk(d, s, data)

    def test_file_size_limit_acts_as_a_full_disk(self):
        # Without a file system of its own: a limit on the size of the files the
        # program writes (SIGXFSZ ignored) makes writes fail as on a full disk.
        # The encoder lifts the limit for itself.
        d = self.start_dir()
        data = file_data(8000)
        d.upload("a.txt", data)
        harness.fake_encoder(d, f"ulimit -S -f unlimited\nexec {harness.shq(harness.bundled_encoder())} \"$@\"")
        launcher = harness.write_launcher(d, ["ulimit -S -f 4", "trap '' XFSZ"])
        s = harness.ProgramSession(d, launcher)
        self.sessions.append(s)
        self.job(d, s, size=b"6000")
        self.check_report_after_full_disk(d, s, data)


    def test_full_disk_in_the_start_directory_while_the_messages_are_delivered(self):
        # The start directory on a small file system of its own (1 KB blocks).
        # Once the last part message is written to its end (the pause after it
        # has begun), a helper fills it, holding the
        # encoder's output open so that its removal frees nothing: the job's
        # record of the delivery has no room, and that is told as a full disk.
        if not is_root():
            self.skipTest("mounting a small file system needs root")
        if shutil.which("mkfs.ext2") is None:
            self.skipTest("mkfs.ext2 is needed for a file system of 1 KB blocks")
        d = self.start_dir()
        image = os.path.join(d.root, "disk.img")
        with open(image, "wb") as f:
            f.truncate(1 << 20)
        made = subprocess.run(["mkfs.ext2", "-q", "-b", "1024", "-m", "0", "-F", image], capture_output=True)
        probe = subprocess.run(["mount", "-o", "loop", image, d.path], capture_output=True)
        if made.returncode != 0 or probe.returncode != 0:
            self.skipTest("a loop mount does not work here: " + (made.stderr + probe.stderr).decode(errors="replace"))
        self.mounts = [d.path]
        os.makedirs(os.path.join(d.path, "upload"))
        os.makedirs(os.path.join(d.path, "mail", "send"))
        with open(os.path.join(d.path, "ulvex.cfg"), "wb") as f:
            f.write(b"IW2ABC\r\n")
        parts = 24  # two code lines a part at the part size 300
        data = file_data(124 * parts)
        d.upload("a.txt", data)
        helper = (
            f"while [ $(ls | grep -c '{harness.MESSAGE_EXTENSION}$') -lt {parts + 1} ]; do sleep 0.05; done\n"
            f"last=$(ls | grep '{harness.MESSAGE_EXTENSION}$' | sort | tail -n 1)\n"
            "until tail -c 14 \"$last\" | grep -q '73 de IW2ABC'; do sleep 0.02; done\n"
            "dd if=/dev/zero of=../filler bs=1024 2>/dev/null\n"
            # Until the job is over.
            "while [ -e ../ulvex.job ]; do sleep 0.1; done\n")
        # The output is opened before the encoder ends (the helper inherits it):
        # opened by the helper itself, it could already be renamed by then.
        harness.fake_encoder(d, f"{harness.shq(harness.bundled_encoder())} \"$@\" || exit\n"
                                f"exec 3< a.upl\n( {helper} ) </dev/null >/dev/null 2>&1 &\nexit 0")
        s = self.session(d)
        self.job(d, s, size=b"300")
        shot = s.wait_text("Premi un tasto...", timeout=90)
        text = " ".join(shot.text(r).strip() for r in range(17, 24))
        self.assertIn("I messaggi non sono stati consegnati: il disco e' pieno !", text)
        self.assertIn("libera spazio sul disco", text)
        self.assertNotIn("non esiste", text)
        self.assertEqual(d.listdir("mail", "send"), [], "nothing is left half-delivered")
        s.keys("Enter")
        self.assertEqual(s.exit_status(timeout=30), 1)
        self.assertEqual(d.read("upload", "a.txt"), data)
        self.assertEqual(harness.message_files(d), ([], []))

class SendFolder(FaultTest):
    def refused(self, d, reason, parts_expected=2, first=None, advice_rows=None):
        """A job whose delivery fails: told in the job's window (first: the
        whole first line, when not the delivery's own; advice_rows: the rows of
        the second line, when it takes more than one), status 1, and nothing of
        the job is left anywhere."""
        data = file_data(2500)
        d.upload("a.txt", data)
        s = self.session(d)
        self.job(d, s)
        shot = s.wait_text("Premi un tasto...", timeout=30)
        self.assertEqual(self.parts_shown(shot), list(range(1, parts_expected + 1)), shot.dump())
        text = "\n".join(shot.text(r) for r in range(17, 24))
        self.assertIn(first or "I messaggi non sono stati consegnati: " + reason + " !", text)
        self.assertIn("Nessun messaggio e' stato inviato:", text)
        if advice_rows:
            rows = "\n".join(shot.text(r).rstrip() for r in range(17, 24))
            self.assertIn("\n".join(advice_rows), rows, shot.dump())
        self.assertNotIn("Ok   !!!", text)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 1)
        self.assertTrue(s.stty_restored())
        self.assertEqual(d.read("upload", "a.txt"), data)
        self.assertEqual(harness.message_files(d), ([], []))
        self.assertNotIn("ulvex.job", d.listdir())
        return s

    def test_send_folder_that_cannot_be_written(self):
        # As root a folder's permissions do not stop writes, so the folder is made
        # immutable instead (chattr +i); otherwise it is made read-only.
        d = self.start_dir()
        self.addCleanup(d.cleanup)  # again, once the folder can be removed
        send = os.path.join(d.path, "mail", "send")
        if is_root():
            if subprocess.run(["chattr", "+i", send], capture_output=True).returncode != 0:
                self.skipTest("chattr +i does not work on this file system")
            self.addCleanup(subprocess.run, ["chattr", "-i", send], capture_output=True)
        else:
            os.chmod(send, 0o555)
            self.addCleanup(os.chmod, send, 0o755)
        self.refused(d, "la directory MAIL\\SEND non e' scrivibile")
        self.assertEqual(os.listdir(send), [])

    def test_missing_send_folder(self):
        # Also with an encoder output without parts: that is found before the
        # delivery is tried (the parts do not give back the file), and told as such.
        damaged = "L'uscita di 7PLUS per il file A.TXT e' danneggiata !"
        for missing, encoder, parts in ((("mail", "send"), None, 2), (("mail",), None, 2),
                                        (("mail", "send"), ": > a.upl", 0), (("mail",), ": > a.upl", 0)):
            with self.subTest(f"{'/'.join(missing)}, {parts} parts"):
                d = self.start_dir()
                os.rmdir(os.path.join(d.path, "mail", "send"))
                if missing == ("mail",):
                    os.rmdir(os.path.join(d.path, "mail"))
                if encoder:
                    harness.fake_encoder(d, encoder)
                # Too long for one row, the advice goes on at a word.
                advice = None if encoder else ["Nessun messaggio e' stato inviato: crea la directory MAIL\\SEND e ripeti il",
                                               "lavoro"]
                s = self.refused(d, "la directory MAIL\\SEND non esiste", parts, damaged if encoder else None, advice)
                self.assertFalse(os.path.exists(os.path.join(d.path, *missing)), "nothing is made in its place")
                s.close()


class JobFaults(FaultTest):
    def test_missing_upload_folder_is_reported(self):
        d = self.start_dir()
        os.rmdir(os.path.join(d.path, "upload"))
        before = harness.tree(d.path)
        s = self.session(d)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"a.txt")
        shot = s.wait_text("Premere qualsiasi tasto per tornare al sistema")
        text = s.raw_capture().replace("\n", "")
        self.assertRegex(text, r"Percorso di ricerca non trovato nel riga Manca il numero di riga in "
                               r"modulo ULVEX    all'indirizzo [0-9A-F]{4}:[0-9A-F]{4}")
        time.sleep(0.4)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 255)
        self.assertTrue(s.stty_restored())
        self.assertEqual(harness.tree(d.path), before, "nothing was written")

    def test_ulvex_cfg_that_is_not_a_regular_file(self):
        # A FIFO would wait for a writer for ever, before the first screen and
        # with the start directory's lock held; a device would be read without
        # end. Each is refused at once with the report of error 75, and the
        # lock is free again.
        for what in ("fifo", "device"):
            with self.subTest(what):
                d = self.start_dir(callsign=None)
                cfg = os.path.join(d.path, "ulvex.cfg")
                if what == "fifo":
                    os.mkfifo(cfg)
                else:
                    os.symlink("/dev/zero", cfg)
                s = self.session(d)
                s.wait_text("Premere qualsiasi tasto per tornare al sistema", timeout=5)
                text = s.raw_capture().replace("\n", "")
                self.assertRegex(text, r"Errore di accesso al file/percorso di ricerca nel riga Manca il numero di "
                                       r"riga in modulo ULVEX    all'indirizzo [0-9A-F]{4}:[0-9A-F]{4}")
                time.sleep(0.4)
                s.keys("Enter")
                self.assertEqual(s.exit_status(), 255)
                self.assertTrue(s.stty_restored())
                os.remove(cfg)
                with open(cfg, "wb") as f:
                    f.write(b"IW2ABC\r\n")
                again = self.session(d)
                self.to_main_screen(again)

    def test_leftover_encoder_output_is_not_split(self):
        # A file named upload.$$$ (any case) is set aside while the job runs:
        # the job splits its own output and the older file comes back as it was.
        d = self.start_dir()
        data = file_data(300)
        d.upload("a.txt", data)
        old = (b"B\r\nSPLIT\r\nITA\r\n(Ulvex)1/2 OLD.ZIP\r\nold one\r\n/ex\r\n"
               b"B\r\nSPLIT\r\nITA\r\n(Ulvex)2/2 OLD.ZIP\r\nold two\r\n/ex\r\n")
        d.upload("UPLOAD.$$$", old)
        s = self.session(d)
        self.job(d, s)
        shot = s.wait_text("Premi < ESC > per terminare.", timeout=30)
        self.assertEqual(self.parts_shown(shot), [1])
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        up, sent = self.assert_messages_kept(d, 1)
        self.assertEqual(up, [])
        part = d.read("mail", "send", sent[1])
        self.assertTrue(part.startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)1/1 A.TXT\r\n"), part[:60])
        self.assertEqual(d.listdir("upload"), ["UPLOAD.$$$", "a.txt"])
        self.assertEqual(d.read("upload", "UPLOAD.$$$"), old)
        self.assertEqual(d.read("upload", "a.txt"), data)

    def recover(self, s, name=b"A.TXT"):
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = "\n".join(shot.text(r) for r in range(17, 24))
        self.assertIn("Il file " + name.decode() + " non esiste nella directory di lavoro !", text)
        s.keys("Enter")
        return s.wait_for(lambda sc: "Nome del file da splittare" in sc.text(4) and "Tipo" not in sc.text(5),
                          what="the main screen again")

    def end_at_main(self, s):
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.cursor()[0])

    def encoder_failure(self, s, first, second):
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = "\n".join(shot.text(r) for r in range(17, 24))
        self.assertIn(first, text)
        self.assertIn(second, text)
        self.assertNotIn("non esiste nella directory di lavoro", text)
        s.keys("Enter")
        return s.wait_for(lambda sc: "Nome del file da splittare" in sc.text(4) and "Tipo" not in sc.text(5),
                          what="the main screen again")

    def test_encoder_failures_are_told_as_such(self):
        # (the encoder, the part size, the first line, the second line): an
        # outside encoder that fails, one killed half-way through its output,
        # the bundled one refusing more than 255 parts.
        cases = [
            ("exit 1", b"2000", "7PLUS non e' riuscito a dividere il file A.TXT (codice di uscita 1) !",
             "Errore di scrittura: controlla lo spazio libero"),
            ("exit 3", b"2000", "(codice di uscita 3) !", "Nessun messaggio e' stato inviato: controlla 7PLUS"),
            (f"{harness.shq(harness.bundled_encoder())} \"$@\"\nhead -c 500 a.upl > cut && mv cut a.upl\n"
             "kill -9 $$", b"2000", "7PLUS e' stato interrotto (segnale 9) mentre divideva il file A.TXT !",
             "Nessun messaggio e' stato inviato"),
            ("exit 0", b"2000", "7PLUS non ha prodotto niente per il file A.TXT (codice di uscita 0) !",
             "Nessun messaggio e' stato inviato"),
            (None, b"500", "(codice di uscita 8) !",
             "Piu' di 255 parti: scegli una dimensione delle parti piu' grande"),
        ]
        for body, size, first, second in cases:
            with self.subTest(first):
                d = self.start_dir()
                data = file_data(100000 if size == b"500" else 3000)
                d.upload("a.txt", data)
                d.upload("old.upl", b"the operator's\r\n")
                if body:
                    harness.fake_encoder(d, body)
                s = self.session(d)
                self.job(d, s, size=size)
                self.encoder_failure(s, first, second)
                self.assertEqual(d.listdir("upload"), ["a.txt", "old.upl"], "the job's files are removed")
                self.assertEqual(d.read("upload", "old.upl"), b"the operator's\r\n")
                self.assertEqual(d.listdir("mail", "send"), [])
                self.assertEqual(d.read("upload", "a.txt"), data)
                self.end_at_main(s)
                s.close()

    def test_encoder_stopped_by_the_file_size_limit(self):
        # The limit on the size of the files written applies to the encoder too:
        # killed by SIGXFSZ, it is told with what to look at.
        d = self.start_dir()
        data = file_data(8000)
        d.upload("a.txt", data)
        s = harness.ProgramSession(d, harness.write_launcher(d, ["ulimit -S -f 4"]))
        self.sessions.append(s)
        self.job(d, s, size=b"6000")
        self.encoder_failure(s, "7PLUS e' stato interrotto (segnale 25) mentre divideva il file A.TXT !",
                             "File troppo grande per il limite di dimensione dei file (ulimit -f)")
        self.assertEqual(d.listdir("upload"), ["a.txt"])
        self.assertEqual(d.listdir("mail", "send"), [])
        self.end_at_main(s)

    def test_hanging_encoder_ended_with_ctrl_c(self):
        d = self.start_dir()
        data = file_data(300)
        d.upload("a.txt", data)
        self.hanging_encoder(d)
        s = self.session(d)
        self.job(d, s)
        pid = self.wait_encoder_pid(d)
        time.sleep(1.0)
        # The program waits for the command as long as it runs.
        shot = s.capture()
        self.assertIn("Esecuzione 7PLUS , attendi...", shot.text(17))
        self.assertNotIn("Premi un tasto", "\n".join(shot.text(r) for r in range(17, 24)))
        self.assertTrue(os.path.exists(f"/proc/{pid}"))
        # The interrupt key reaches the encoder, which ends; the program tells
        # so, and the key does not count as an interruption of the program.
        s.keys("C-c")
        shot = self.encoder_failure(s, "7PLUS e' stato interrotto (segnale 2) mentre divideva il file A.TXT !",
                                    "Nessun messaggio e' stato inviato")
        deadline = time.time() + 5
        while os.path.exists(f"/proc/{pid}") and time.time() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "the encoder was ended")
        self.assertEqual(sorted(d.listdir("upload")), ["a.txt"])
        self.assertEqual(d.read("upload", "a.txt"), data)
        self.end_at_main(s)

    def test_file_to_send_removed_before_the_confirmation(self):
        # The program never reads the file itself, only the encoder does: gone
        # before the encoder runs, it is the missing file of the recovery.
        d = self.start_dir()
        d.upload("a.txt", file_data(300))
        s = self.session(d)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"a.txt", confirm=None)
        s.wait_text("Tutto OK ? (S/N)")
        os.remove(os.path.join(d.path, "upload", "a.txt"))
        s.type("S")
        s.keys("Enter")
        self.recover(s)
        self.assertEqual(d.listdir("upload"), [])
        self.assertEqual(d.listdir("mail", "send"), [])
        self.end_at_main(s)

    def test_file_to_send_removed_after_the_encoder_read_it(self):
        # Gone once the encoder has read it: the job does not need it any more.
        d = self.start_dir()
        d.upload("a.txt", file_data(2500))
        harness.fake_encoder(d, f"{harness.shq(harness.bundled_encoder())} \"$@\"\nrm -f a.txt")
        s = self.session(d)
        self.job(d, s)
        shot = s.wait_text("Premi < ESC > per terminare.", timeout=30)
        self.assertEqual(self.parts_shown(shot), [1, 2])
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        up, sent = self.assert_messages_kept(d, 2)
        self.assertEqual((up, len(sent)), ([], 3))
        self.assertEqual(d.listdir("upload"), [])


if __name__ == "__main__":
    unittest.main()
