# SPDX-License-Identifier: GPL-3.0-or-later
"""The mistakes of an operator's first hour, each told in one clear message
that names the remedy: a path typed where a file name goes (on the command line
and on the screens), a start in the wrong folder or without ulvex.cfg or
upload/, a file name given to `ulvex` without `send`, and a BBS that is down,
found before the file is split."""

import os
import subprocess
import time
import unittest

import fbb_bbs
import harness
from harness import E2ETest

DATA = bytes(range(256)) * 20  # 5120 bytes: the INFO message and two parts


def run(d, *args):
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(d.root, "state"))
    return subprocess.run([harness.ULVEX, *args], cwd=d.path, capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL, env=env)


def messages(d):
    return [n for n in d.listdir("mail", "send") if n.endswith(".txt")]


class CommandLineNames(E2ETest):
    """`ulvex send` takes a path to a file inside upload/ as that file, and
    refuses a path to a file anywhere else before anything is written."""

    def setUp(self):
        super().setUp()
        self.d = self.start_dir()
        self.d.upload("foto.jpg", DATA)
        self.outside = os.path.join(self.d.root, "altrove")
        os.mkdir(self.outside)
        with open(os.path.join(self.outside, "foto.jpg"), "wb") as f:
            f.write(DATA)
        os.symlink(self.d.path, os.path.join(self.d.root, "link-to-winpack"))

    def test_paths_as_typed(self):
        upload = os.path.join(self.d.path, "upload")
        accepted = [
            "upload/foto.jpg",
            "./upload/foto.jpg",
            "upload/../upload/foto.jpg",
            os.path.join(upload, "foto.jpg"),
            os.path.join(self.d.root, "link-to-winpack", "upload", "foto.jpg"),  # the same folder through a link
        ]
        refused = [
            "../altrove/foto.jpg",
            os.path.join(self.outside, "foto.jpg"),
            "./foto.jpg",  # the start directory, not upload/
            "mail/send/foto.jpg",
            "nowhere/foto.jpg",
            "upload/",
        ]
        for given in accepted:
            with self.subTest(given=given):
                before = len(messages(self.d))
                r = run(self.d, "send", given, "--description", "Prova", "--quiet")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                made = sorted(set(messages(self.d)))[before:]
                self.assertEqual(len(made), 3, r.stdout)
                info = self.d.read("mail", "send", made[0])
                self.assertIn(b"(Ulvex)FOTO.JPG INFO File", info, "the file of upload/ by its own name")
                self.assertEqual(self.d.read("upload", "foto.jpg"), DATA)
        for given in refused:
            with self.subTest(given=given):
                before = harness.tree(self.d.path)
                r = run(self.d, "send", given, "--description", "Prova")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn("il file da spedire deve stare nella cartella upload/ (" + upload + ")", r.stderr)
                self.assertIn("copialo li' e dai solo il suo nome", r.stderr)
                self.assertEqual(harness.tree(self.d.path), before, "nothing is written")

    def test_a_file_name_given_to_ulvex_itself_points_to_ulvex_send(self):
        r = run(self.d, "foto.jpg")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr.splitlines(), [
            "ulvex: argomento sconosciuto 'foto.jpg' (uso: ulvex --help)",
            "ulvex: per spedirlo: ulvex send foto.jpg --description TESTO"])
        r = run(self.d, "--bogus")
        self.assertEqual(r.stderr.splitlines(), ["ulvex: argomento sconosciuto '--bogus' (uso: ulvex --help)"],
                         "an unknown option gets no hint about files")


class ScreenNames(E2ETest):
    """On the screens a name with a folder in it is told as not found in the
    upload folder, never as damaged encoder output."""

    def test_a_name_with_a_folder_is_not_found_in_upload(self):
        d = self.start_dir()
        d.upload("foto.jpg", DATA)
        for typed in ("upload/foto.jpg", os.path.join(d.path, "upload", "foto.jpg"), "upload\\foto.jpg"):
            with self.subTest(typed=typed):
                before = harness.tree(d.path)
                s = self.session(d)
                self.to_main_screen(s)
                harness.answer_dialogue(s, typed.encode())
                s.wait_text("non esiste nella directory di lavoro !", timeout=30)
                text = "".join(s.raw_capture().split())  # a long name wraps
                self.assertIn("".join(f"Il file {typed.upper()} non esiste nella directory di lavoro !".split()), text)
                self.assertIn("C:\\WINPACK\\UPLOAD", text)
                self.assertNotIn("danneggiata", text)
                s.wait_text("Premi un tasto...")
                time.sleep(0.3)
                s.keys("Enter")
                s.wait_text("Nome del file da splittare")
                s.type("0")
                s.keys("Enter")
                self.assertEqual(s.exit_status(), 0)
                self.assertEqual(messages(d), [])
                self.assertEqual(harness.tree(d.path), before, "nothing is left")
                s.close()


class StartDirectoryNotes(E2ETest):
    """After a report about the start directory the screen stays as it is, and
    once the program has ended one line names the start directory and what is
    missing there."""

    def ended_after_report(self, s):
        s.wait_text("Premere qualsiasi tasto per tornare al sistema", timeout=30)
        time.sleep(0.5)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 255)
        self.assertTrue(s.stty_restored())
        return "".join(s.raw_capture().split())  # a long line wraps

    def test_what_is_missing_is_named_after_the_report(self):
        cases = [
            # (how the start directory is spoilt, the report, what the line says)
            ("no ulvex.cfg", "File non trovato nel riga",
             "ulvex: manca ulvex.cfg in {}: avvia ulvex nella cartella di partenza, o crea li' ulvex.cfg col tuo "
             "nominativo"),
            ("empty ulvex.cfg", "Input oltre la fine del file nel riga",
             "ulvex: ulvex.cfg e' vuoto in {}: scrivi il tuo nominativo nella sua prima riga"),
            ("no upload/", "Percorso di ricerca non trovato nel riga",
             "ulvex: manca la cartella upload/ in {}: creala e mettici i file da spedire"),
        ]
        for case, report, note in cases:
            with self.subTest(case=case):
                d = self.start_dir(callsign=None if case == "no ulvex.cfg" else b"IW2ABC\r\n")
                if case == "empty ulvex.cfg":
                    open(os.path.join(d.path, "ulvex.cfg"), "wb").close()
                if case == "no upload/":
                    os.rmdir(os.path.join(d.path, "upload"))
                s = self.session(d)
                if case == "no upload/":
                    self.to_main_screen(s)
                    harness.answer_dialogue(s, b"a.txt")
                s.wait_text("Premere qualsiasi tasto per tornare al sistema", timeout=30)
                during = s.raw_capture()
                self.assertIn(report, during.replace("\n", ""))
                self.assertNotIn("ulvex: ", during, "the screen stays as it is while the program runs")
                text = self.ended_after_report(s)
                self.assertIn("".join(note.format(d.path).split()), text)
                self.assertEqual(text.count("ulvex:"), 1, "one line")
                s.close()

    def test_a_report_about_anything_else_adds_no_line(self):
        d = self.start_dir()
        s = self.session(d)
        self.to_main_screen(s)
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        self.assertNotIn("ulvex: ", s.raw_capture())


class BbsFirst(E2ETest):
    """With a session delivery the BBS is reached and logged into before the
    encoder runs: one that is down stops the job before any part is made, on
    the screens, with `ulvex send` and with --dry-run. A BBS delivery names
    where the job goes in the job's window."""

    def test_a_bbs_that_is_down_stops_the_job_before_the_split(self):
        d = self.start_dir()
        d.upload("foto.jpg", DATA)
        port = fbb_bbs.free_port()  # nothing answers there
        target = f"--deliver=telnet:127.0.0.1:{port}"
        before = harness.tree(d.path)
        for args in (["send", "foto.jpg", "--description", "Prova", target],
                     ["send", "foto.jpg", "--description", "Prova", "--dry-run", target]):
            with self.subTest(args=args):
                r = run(d, *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertIn(f"Consegna: BBS 127.0.0.1:{port}\n", r.stderr)
                self.assertIn(f"collegamento con la BBS 127.0.0.1:{port} non riuscito", r.stderr)
                self.assertIn("connessione rifiutata", r.stderr)
                self.assertIn("Nessuna parte e' stata fatta", r.stderr)
                self.assertNotIn("parte 1/", r.stderr, "no part was made")
                self.assertEqual(messages(d), [])
                self.assertEqual(harness.tree(d.path) - {"ulvex-bbs.log"}, before - {"ulvex-bbs.log"})
        s = self.session(d, args=[target])
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"foto.jpg")
        s.wait_text("Premi un tasto...", timeout=60)
        text = "".join(s.raw_capture().split())
        self.assertIn("".join(f"Consegna: BBS 127.0.0.1:{port}".split()), text)
        self.assertIn("connessionerifiutata", text)
        self.assertNotIn("Creazione", text, "no part was made")
        self.assertNotIn("-sb6000", text, "the encoder did not run")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 1)
        self.assertEqual(messages(d), [])
        self.assertEqual(d.listdir("upload"), ["foto.jpg"])

    def test_where_the_job_goes_is_named_for_a_bbs_only(self):
        d = self.start_dir()
        d.upload("foto.jpg", DATA)
        os.mkdir(os.path.join(d.path, "bbs"))
        import_file = os.path.join(d.path, "bbs", "mail.in")
        r = run(d, "send", "foto.jpg", "--description", "Prova", f"--deliver=fbb:{import_file}")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.splitlines()[0], f"Consegna: BBS F6FBB, file di importazione {import_file}")
        r = run(d, "send", "foto.jpg", "--description", "Prova")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("Consegna", r.stderr)


if __name__ == "__main__":
    unittest.main()
