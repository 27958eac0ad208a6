# SPDX-License-Identifier: GPL-3.0-or-later
"""Delivery into Debian's F6FBB BBS: whole jobs of the built ulvex delivered with
--deliver=fbb:FILE into a private BBS set up in a scratch folder, which then
imports them; the stored messages are read back and their parts decoded."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import fbb_bbs
import harness
from harness import E2ETest

OK_LINE = "Premi < ESC > per terminare."
TITLE_LINE = b"      Split using Ulvex for WinPack  - v. 1.1 \xe1 by Bralvo"


def rule_data(n, seed=3):
    return bytes((i * 7 + seed) % 256 for i in range(n))


class FbbDelivery(fbb_bbs.BbsTest):
    scratch_prefix = "ulvex-fbb-"

    def private_bbs(self):
        self.bbs = fbb_bbs.PrivateBBS(os.path.join(self.scratch, "bbs"))
        return self.bbs

    def run_job(self, d, name, answers=(b"", b"", b"", b""), description=b"Prova", args=(), env=None,
                finish=True):
        """A whole job up to the Ok line (and Esc when finish), in tmux."""
        s = self.session(d, args=args, env=env)
        self.to_main_screen(s)
        harness.answer_dialogue(s, name, answers=answers, description=description)
        if finish:
            s.wait_text(OK_LINE, timeout=30)
            s.keys("Escape")
            self.assertEqual(s.exit_status(), 0)
        return s

    def decode(self, bodies, name):
        """The file that the stored part bodies decode to, with ulvex-7plus --decode."""
        return fbb_bbs.decode_parts(harness.bundled_encoder(), bodies, name, tempfile.mkdtemp(dir=self.scratch))

    def test_a_job_is_imported_whole_and_its_parts_decode_to_the_file(self):
        bbs = self.private_bbs()
        d = self.start_dir()
        data = rule_data(12000)
        d.upload("test.zip", data)
        self.run_job(d, "test.zip", description=b"Prova di invio", args=[f"--deliver=fbb:{bbs.import_file}"])
        # Delivered into the import file alone: nothing waits in upload/ or mail/send/.
        self.assertEqual(d.listdir("upload"), ["test.zip"])
        self.assertEqual(d.listdir("mail", "send"), [])
        self.assertEqual(sorted(os.listdir(os.path.dirname(bbs.import_file))),
                         ["mail.in"] + [f"mail{i}" for i in range(10)])

        bbs.start()
        stored = bbs.wait_imported(4)
        bbs.stop()
        self.assertEqual([m.title for m in stored],
                         [b"(Ulvex)TEST.ZIP INFO File"] + [b"(Ulvex)%d/3 TEST.ZIP" % n for n in (1, 2, 3)])
        for m in stored:
            self.assertEqual((m.type, m.to, m.route, m.sender), ("B", b"SPLIT", b"ITA", b"IW2ABC"), m)
            self.assertTrue(m.bid.endswith(b"IW2ABC") and len(m.bid) == 12, m.bid)
        self.assertEqual(len({m.bid for m in stored}), 4)
        info = stored[0].body
        self.assertTrue(info.startswith(TITLE_LINE + b"\r\n \r\nFile uploaded by IW2ABC     "), info)
        self.assertTrue(info.endswith(b"\r\nTEST.ZIP\r\nProva di invio\r\n\r\n"), info)
        for m in stored[1:]:
            self.assertTrue(m.body.startswith(b"\r\n" + TITLE_LINE + b"\r\n \r\n"), m.body[:80])
            self.assertTrue(m.body.endswith(b" \r\n73 de IW2ABC\r\n"), m.body[-40:])
        self.assertEqual(self.decode([m.body for m in stored[1:]], "test.zip"), data)

    def test_a_second_job_waits_until_the_first_batch_is_taken(self):
        bbs = self.private_bbs()
        first, second = self.start_dir(), self.start_dir(callsign=b"IK2XYZ\r\n")
        a, b = rule_data(300, 5), rule_data(400, 9)
        first.upload("a.bin", a)
        second.upload("b.bin", b)
        self.run_job(first, "a.bin", env={"ULVEX_DELIVER": f"fbb:{bbs.import_file}"})
        with open(bbs.import_file, "rb") as f:
            first_batch = f.read()

        # The option wins over the environment's choice (which would fail).
        s = self.run_job(second, "b.bin", answers=(b"p", b"iw2abc", b"iw2abc.#lom.ita.eu", b""),
                         args=[f"--deliver=fbb:{bbs.import_file}"], env={"ULVEX_DELIVER": "fbb:/nowhere/x"},
                         finish=False)
        s.wait_text("Attendo che la BBS importi il file mail.in precedente...", timeout=30)
        time.sleep(0.5)
        with open(bbs.import_file, "rb") as f:
            self.assertEqual(f.read(), first_batch, "nothing is added to a batch the BBS has not taken")
        self.assertFalse(any(OK_LINE in s.capture().text(r) for r in range(1, 26)))

        bbs.start()  # takes the first batch on its first pass
        s.wait_text(OK_LINE, timeout=30)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        self.assertEqual(len(bbs.wait_imported(2, import_file_gone=False)), 2)
        bbs.stop()
        bbs.start()  # and the second one on the first pass after a new start
        stored = bbs.wait_imported(4)
        bbs.stop()
        self.assertEqual([(m.type, m.to, m.route, m.sender, m.title) for m in stored], [
            ("B", b"SPLIT", b"ITA", b"IW2ABC", b"(Ulvex)A.BIN INFO File"),
            ("B", b"SPLIT", b"ITA", b"IW2ABC", b"(Ulvex)1/1 A.BIN"),
            ("P", b"IW2ABC", b"IW2ABC.#LOM.ITA.EU", b"IK2XYZ", b"(Ulvex)B.BIN INFO File"),
            ("P", b"IW2ABC", b"IW2ABC.#LOM.ITA.EU", b"IK2XYZ", b"(Ulvex)1/1 B.BIN"),
        ])
        self.assertEqual(self.decode([stored[1].body], "a.bin"), a)
        self.assertEqual(self.decode([stored[3].body], "b.bin"), b)
        self.assertEqual(second.listdir("upload"), ["b.bin"])

    def test_a_lock_held_by_the_bbs_is_waited_for(self):
        folder = os.path.join(self.scratch, "import")
        os.mkdir(folder)
        lock = os.path.join(folder, "mail.lck")
        open(lock, "w").close()
        d = self.start_dir()
        d.upload("a.bin", rule_data(200))
        s = self.run_job(d, "a.bin", args=["--deliver", f"fbb:{folder}/MAIL.IN"], finish=False)
        s.wait_text("Attendo che la BBS liberi il file mail.lck...", timeout=30)
        time.sleep(0.5)
        self.assertNotIn("MAIL.IN", os.listdir(folder))
        os.unlink(lock)
        s.wait_text(OK_LINE, timeout=10)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        self.assertEqual(os.listdir(folder), ["MAIL.IN"])
        with open(os.path.join(folder, "MAIL.IN"), "rb") as f:
            batch = f.read()
        self.assertEqual(batch.count(b"\n/EX\n"), 2)
        self.assertTrue(batch.startswith(b"SB SPLIT @ ITA < IW2ABC $"), batch[:40])

    def test_an_interruption_while_waiting_leaves_nothing_behind(self):
        folder = os.path.join(self.scratch, "import")
        os.mkdir(folder)
        with open(os.path.join(folder, "MAIL.IN"), "wb") as f:
            f.write(b"SB ALL @ ITA < IK2XYZ\nolder batch\nbody\n/EX\n")
        d = self.start_dir()
        d.upload("a.bin", rule_data(200))
        s = self.run_job(d, "a.bin", args=[f"--deliver=fbb:{folder}/MAIL.IN"], finish=False)
        s.wait_text("Attendo che la BBS importi il file MAIL.IN precedente...", timeout=30)
        s.keys("C-c")
        s.wait_text("Premere qualsiasi tasto per tornare al sistema", timeout=10)
        time.sleep(0.5)  # the prompt sets aside keys typed before it
        s.keys("Enter")
        s.exit_status()
        self.assertEqual(os.listdir(folder), ["MAIL.IN"])
        with open(os.path.join(folder, "MAIL.IN"), "rb") as f:
            self.assertEqual(f.read(), b"SB ALL @ ITA < IK2XYZ\nolder batch\nbody\n/EX\n")
        self.assertEqual(d.listdir("mail", "send"), [])

    def test_a_message_the_bbs_would_cut_is_not_delivered(self):
        folder = os.path.join(self.scratch, "import")
        os.mkdir(folder)
        d = self.start_dir()
        # A part whose file-name line the BBS reads as the end: "/EXIT.BIN///...".
        d.upload("exit.bin", b"data")
        s = self.run_job(d, "exit.bin", args=[f"--deliver=fbb:{folder}/MAIL.IN"], finish=False)
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = " ".join(shot.text(r).strip() for r in range(17, 24))
        self.assertIn("Nella parte 1 di 1 la riga 9 comincia con '/ex'", text)  # the long-name line: "/exit.bin..."
        self.assertIn("dai al file un altro nome", text)
        self.assertNotIn("Creazione Split", text, "told before the split")
        s.keys("Enter")
        self.assertNotEqual(s.exit_status(), 0)
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(d.listdir("mail", "send"), [])
        self.assertEqual(d.listdir("upload"), ["exit.bin"])

    def test_every_problem_the_bbs_would_have_is_named_at_once_before_the_split(self):
        folder = os.path.join(self.scratch, "import")
        os.mkdir(folder)
        d = self.start_dir()
        d.upload("exit.bin", rule_data(7000))
        s = self.run_job(d, "exit.bin", answers=(b"", b"lontanissimo", b"italiana", b""),
                         args=[f"--deliver=fbb:{folder}/MAIL.IN"], finish=False)
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = " ".join(shot.text(r).strip() for r in range(17, 24))
        self.assertIn("Per la BBS: il destinatario 'LONTANISSIMO' supera i 6 caratteri", text)
        self.assertIn("Per la BBS: la route 'ITALIANA' ha un elemento di oltre 6 caratteri", text)
        self.assertIn("Nella parte 1 di 2 la riga 9 comincia con '/ex'", text)  # the long-name line: "/exit.bin..."
        self.assertNotIn("Creazione Split", text, "told before the split")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 1)
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(d.listdir("upload"), ["exit.bin"])

    def test_two_start_directories_delivering_at_once_never_share_a_bid(self):
        # One operator, two start directories, the same callsign and the same
        # moment: every message gets a BID of its own, and the BBS keeps them all.
        bbs = self.private_bbs()
        state = os.path.join(self.scratch, "state")
        env = {"XDG_STATE_HOME": state}
        dirs = [self.start_dir(), self.start_dir()]
        data = [rule_data(7000, 5), rule_data(7000, 9)]
        sessions = []
        for d, content in zip(dirs, data):
            d.upload("a.bin", content)
            sessions.append(self.session(d, args=[f"--deliver=fbb:{bbs.import_file}"], env=env))
        for s in sessions:
            self.to_main_screen(s)
        for s in sessions:
            harness.answer_dialogue(s, "a.bin", confirm=None)
        for s in sessions:
            s.wait_text("Tutto OK ? (S/N)")
        for s in sessions:
            s.type("S")
            s.keys("Enter")
        # One batch is in place, the other waits for the BBS to take it.
        waiting = "Attendo che la BBS importi il file mail.in precedente..."
        deadline = time.time() + 30
        while time.time() < deadline:
            shots = [s.capture() for s in sessions]
            if any(any(waiting in sh.text(r) for r in range(1, 26)) for sh in shots):
                break
            time.sleep(0.1)
        bbs.start()
        for s in sessions:
            s.wait_text(OK_LINE, timeout=60)
            s.keys("Escape")
            self.assertEqual(s.exit_status(), 0)
        bbs.wait_imported(3, import_file_gone=False)
        bbs.stop()
        bbs.start()
        stored = bbs.wait_imported(6)
        bbs.stop()
        bids = [m.bid for m in stored]
        self.assertEqual(len(stored), 6, stored)
        self.assertEqual(len(set(bids)), 6, bids)
        self.assertTrue(all(b.endswith(b"IW2ABC") and len(b) == 12 for b in bids), bids)
        # Both files arrive whole, one batch after the other.
        self.assertEqual([m.title for m in stored],
                         [b"(Ulvex)A.BIN INFO File", b"(Ulvex)1/2 A.BIN", b"(Ulvex)2/2 A.BIN"] * 2)
        rebuilt = [self.decode([m.body for m in stored[k:k + 2]], "a.bin") for k in (1, 4)]
        self.assertEqual(sorted(rebuilt), sorted(data))

    def test_an_import_folder_that_cannot_be_written_is_refused_before_any_screen(self):
        d = self.start_dir()
        closed = os.path.join(self.scratch, "closed")
        os.mkdir(closed, 0o555)
        os.chmod(closed, 0o555)
        as_user = []
        if os.geteuid() == 0:  # the superuser may write anywhere: run as nobody
            if shutil.which("setpriv") is None:
                self.skipTest("setpriv is needed to run the program as an ordinary user")
            as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            for p in (self.scratch, d.root):
                os.chmod(p, 0o755)
        for target, said in ((f"{closed}/MAIL.IN", "non si possono creare file (permesso negato)"),
                             (os.path.join(self.scratch, "none", "MAIL.IN"), "non esiste")):
            r = subprocess.run(as_user + [harness.ULVEX, f"--deliver=fbb:{target}"], cwd=d.path,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
            self.assertEqual(r.returncode, 2, r)
            self.assertEqual(r.stdout, b"", "nothing is drawn")
            self.assertIn(said.encode(), r.stderr)
            self.assertIn(b"consegna alla BBS impossibile", r.stderr)


if __name__ == "__main__":
    unittest.main()
