# SPDX-License-Identifier: GPL-3.0-or-later
"""A radio amateur's passes through Ulvex in a real terminal: a typical job, a
misspelt name, refused descriptions, and the configuration faults."""

import os
import time
import unittest

import screens
from harness import E2ETest


def rule_data(n):
    return bytes((i * 7 + 3) % 256 for i in range(n))


class Job(E2ETest):
    def test_typical_pass_delivers_the_messages(self):
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        s = self.session(d)
        self.to_main_screen(s)
        s.type("test.zip")
        s.keys("Enter")
        s.wait_text("Tipo (P=Personale")
        for prompt in ("Destinatario", "Route o BBS", "Dimensione degli split", "Descrizione (max.40"):
            s.keys("Enter")
            s.wait_text(prompt)
        s.type("Prova di invio")
        s.keys("Enter")
        shot = s.wait_text("Tutto OK ? (S/N)")
        self.assertEqual(screens.diff(screens.dialogue(), shot), [], shot.dump())
        s.type("s")
        s.keys("Enter")
        shot = s.wait_text("Premi < ESC > per terminare.", timeout=30)
        text = "\n".join(shot.text(r) for r in range(17, 24))
        self.assertIn("Creazione Split numero  3 ...", text)
        self.assertEqual(shot.text(16).rstrip(), "Tutto OK ? (S/N)? s")
        # Rows above the job's window stay as they were.
        self.assertEqual(screens.diff(screens.dialogue(), shot, rows=range(1, 16)), [])
        s.keys("x")  # any other key is discarded
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        self.assertTrue(s.stty_restored())
        sent = d.listdir("mail", "send")
        self.assertEqual(len(sent), 4, sent)
        self.assertTrue(all(n.endswith(".txt") and len(n) == 12 for n in sent), sent)
        self.assertEqual(d.listdir("upload"), ["test.zip"])
        info = d.read("mail", "send", sent[0])
        self.assertTrue(info.startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)TEST.ZIP INFO File\r\n"), info)
        self.assertIn(b"File uploaded by IW2ABC     ", info)
        self.assertTrue(info.endswith(b"TEST.ZIP\r\nProva di invio\r\n\r\n"), info)
        for n, name in enumerate(sent[1:], start=1):
            part = d.read("mail", "send", name)
            self.assertTrue(part.startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)%d/3 TEST.ZIP\r\n" % n), part[:60])
            self.assertTrue(part.endswith(b" \r\n73 de IW2ABC\r\n"), part[-40:])

    def test_misspelt_name_recovers_to_the_main_screen(self):
        d = self.start_dir()
        s = self.session(d)
        self.to_main_screen(s)
        s.type("nothere.zip")
        s.keys("Enter")
        for prompt in ("Destinatario", "Route o BBS", "Dimensione degli split", "Descrizione (max.40"):
            s.wait_text("?")
            s.keys("Enter")
            s.wait_text(prompt)
        s.type("descr")
        s.keys("Enter")
        s.wait_text("Tutto OK")
        s.type("S")
        s.keys("Enter")
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = [shot.text(r) for r in range(17, 24)]
        joined = "\n".join(text)
        self.assertIn("Il file NOTHERE.ZIP non esiste nella directory di lavoro !", joined)
        self.assertIn("Controlla se il nome e' esatto e se si trova nella directory C:\\WINPACK\\UPLOAD", joined)
        row = next(r for r in range(17, 24) if "Il file NOTHERE.ZIP" in shot.text(r))
        self.assertEqual(shot.cell(row, 1)[1], 14, "the recovery lines are yellow")
        s.type("x")
        s.keys("Enter")
        # The question is on the old screen too (row 4): wait for the whole new screen.
        s.wait_for(lambda sc: screens.diff(screens.main_screen(), sc) == [], what="the main screen")
        self.assertEqual(d.listdir("upload"), [])
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)

    def test_refused_descriptions_and_answers_zero_and_one(self):
        d = self.start_dir()
        d.upload("a.txt", b"hello\r\n")
        s = self.session(d)
        self.to_main_screen(s)
        s.keys("Enter")  # empty name: a beep and the main screen again
        s.wait_text("Nome del file da splittare")
        s.type("a.txt")
        s.keys("Enter")
        for _ in range(5):
            s.wait_text("?")
            s.keys("Enter")
        shot = s.wait_text("La Descrizione e' OBBLIGATORIA!")
        self.assertEqual(shot.text(10).rstrip(), "La Descrizione e' OBBLIGATORIA!")
        shot = s.wait_for(lambda sc: "Tipo" not in sc.text(5), what="main screen again")
        self.assertEqual(screens.diff(screens.main_screen(), shot), [], shot.dump())
        # The listing of the upload folder and back with Esc.
        s.type("1")
        s.keys("Enter")
        shot = s.wait_text("Premi < ESC > per tornare a Ulvex")
        listing = "\n".join(shot.text(r) for r in range(1, 26))
        self.assertIn("A        TXT", listing.upper())
        s.keys("Escape")
        s.wait_text("Nome del file da splittare")
        s.type(" 0 ")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        self.assertTrue(s.stty_restored())

    def test_missing_configuration_is_reported_with_status_255(self):
        d = self.start_dir(callsign=None)
        s = self.session(d)
        shot = s.wait_text("Premere qualsiasi tasto per tornare al sistema")
        text = s.raw_capture().replace("\n", "")
        self.assertIn("File non trovato nel riga Manca il numero di riga in modulo ULVEX    all'indirizzo ", text)
        time.sleep(0.5)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 255)
        self.assertTrue(s.stty_restored())

    def test_interruption_at_the_main_screen(self):
        d = self.start_dir()
        s = self.session(d)
        self.to_main_screen(s)
        s.type("abc")
        s.wait_text("? abc")
        s.keys("C-c")
        shot = s.wait_text("*Interruzione*")
        self.assertIn("? abc*Interruzione*", shot.text(4))
        s.wait_text("Premere qualsiasi tasto per tornare al sistema")
        time.sleep(0.5)  # keys typed before the prompt waits do not answer it
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.cursor()[0])


if __name__ == "__main__":
    unittest.main()
