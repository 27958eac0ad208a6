# SPDX-License-Identifier: GPL-3.0-or-later
"""Whole screens, character for character and colour for colour: the summary
with answers that wrap, the job's rows as its window scrolls, the recovery (also
with a long name), the directory listing and the reports."""

import os
import re
import shutil
import time
import unittest

import harness
import screens
from harness import E2ETest


def file_data(n):
    return bytes((i * 13 + 5) % 256 for i in range(n))


class Screens(E2ETest):
    def assert_screen(self, want, shot, rows=range(1, 26)):
        self.assertEqual(screens.diff(want, shot, rows), [], shot.dump())

    def test_summary_with_a_recipient_of_60_bytes(self):
        d = self.start_dir()
        s = self.session(d)
        self.to_main_screen(s)
        recipient = b"abcdefghij" * 6
        answers = (b"p", recipient, b"ita", b"")
        harness.answer_dialogue(s, b"a.txt", answers=answers, description=b"Prova", confirm=None)
        shot = s.wait_text("Tutto OK ? (S/N)")
        want, _ = screens.dialogue_screen(b"a.txt", answers, b"Prova", confirm=b"")
        self.assert_screen(want, shot)
        # The fit rule: the header row ends with the space after the type, and
        # the recipient starts the next row.
        self.assertEqual(shot.text(12).rstrip(), "Intestazione dei messaggi 7Plus: SP")
        self.assertEqual(shot.text(13).rstrip(), "ABCDEFGHIJ" * 6 + " @ ITA")
        s.type("n")
        s.keys("Enter")
        shot = s.wait_for(lambda sc: "Tipo" not in sc.text(5), what="the main screen again")
        self.assert_screen(screens.main_screen(), shot)
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)

    def test_job_rows_scroll_inside_their_window(self):
        d = self.start_dir()
        d.upload("a.txt", file_data(2500))
        s = self.session(d)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"a.txt", answers=(b"", b"", b"", b"800"))
        shot = s.wait_text("Premi < ESC > per terminare.", timeout=30)
        parts = len(harness.message_files(d)[1]) - 1  # delivered before the final line
        want, _ = screens.dialogue_screen(b"a.txt", (b"", b"", b"", b"800"), b"Prova", size_number=b" .8 ")
        lines = [(b"Esecuzione 7PLUS , attendi...", 10)] + [(t, 10) for t in screens.encoder_echo(b"A.TXT", b"800")]
        lines += [(screens.part_line(n), 10) for n in range(1, parts + 1)] + [(screens.OK_LINE, 10)]
        self.assertGreater(len(lines), 7, "the window scrolled")
        screens.put_window(want, lines)
        self.assert_screen(want, shot)
        # The final line's own line feed scrolled the window once more.
        self.assertEqual(s.cursor(), (False, 23, 1))
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        self.assertEqual(harness.message_files(d)[0], [], "nothing left in upload/")

    def test_recovery_screens(self):
        # A name of 34 characters wraps the main screen's answer, so every row
        # of the dialogue moves one row down and the confirmation is on row 17,
        # where the job's window begins; "Il file " and the name leave fewer
        # than 39 columns, so the rest of the sentence starts the next row.
        long_name = b"abcdefghijklmnopqrstuvwxyz0123.zip"
        for typed in (b"nothere.zip", long_name):
            with self.subTest(typed.decode()):
                d = self.start_dir()
                s = self.session(d)
                self.to_main_screen(s)
                harness.answer_dialogue(s, typed, description=b"Prova di invio")
                shot = s.wait_text("Premi un tasto...", timeout=30)
                time.sleep(0.2)
                shot = s.capture()
                name = typed.upper()
                want, _ = screens.dialogue_screen(typed)
                missing = b"Il file " + name
                tail = b" non esiste nella directory di lavoro !"
                if len(missing) + len(tail) > 80:
                    missing = missing.ljust(80)
                lines = [(b"Esecuzione 7PLUS , attendi...", 10)] + [(t, 10) for t in screens.encoder_echo(name)]
                lines += [(b"File non trovato", 10), (missing + tail, 14),
                          (b"Controlla se il nome e' esatto e se si trova nella directory C:\\WINPACK\\UPLOAD", 14),
                          (b"Premi un tasto...", 14)]
                screens.put_window(want, lines, open_last=True)
                self.assert_screen(want, shot)
                if typed == b"nothere.zip":
                    self.assert_screen(screens.recovery(), shot)
                self.assertEqual(s.cursor(), (True, 23, 18))
                s.keys("Enter")
                # A long name wraps the old screen's answer, so its "Tipo" is not on row 5
                # either: only the whole screen tells the new one from the old.
                s.wait_for(lambda sc: screens.diff(screens.main_screen(), sc) == [], what="the main screen again")
                s.close()

    def listing_screen(self, shot, last_row):
        """The listing screen as it must look when the listing's last line is on
        `last_row`: the listing's own rows as captured, all in colour 10."""
        want = screens.blank_screen()
        for r in range(1, last_row + 1):
            for c in range(1, 81):
                ch = shot.cell(r, c)[0]
                screens.put(want, r, c, ch, 10)
        screens.put(want, last_row + 1, 1, b"                 Premi < ESC > per tornare a Ulvex", 10)
        screens.put(want, last_row + 2, 1, b"\xdc" * 80, 10)
        return want

    def test_directory_listing_screen(self):
        d = self.start_dir()
        d.upload("a.txt", b"x" * 100)
        d.upload("b.zip", b"x" * 12345)
        # Known times for every entry, so that each row of the listing is known.
        when = time.mktime((2026, 5, 4, 9, 7, 0, 0, 0, -1))
        for path in ("upload/a.txt", "upload/b.zip", "upload", "."):
            os.utime(os.path.join(d.path, path), (when, when))
        s = self.session(d)
        self.to_main_screen(s)
        s.type("1")
        s.keys("Enter")
        shot = s.wait_text("Premi < ESC > per tornare a Ulvex")
        # The rule leaves the cursor on column 80 of row 1, and the listing's
        # first line break brings it to row 2.
        serial = re.fullmatch(r" Numero di serie del volume: [0-9A-F]{4}-[0-9A-F]{4} *", shot.text(3))
        free = re.fullmatch(r" +[0-9.]+ byte disponibili *", shot.text(11))
        self.assertTrue(serial and free, shot.dump())
        rows = [b" Il volume nell'unit\x85 C \x8a ULVEX", shot.text(3).rstrip().encode(),
                b" Directory di C:\\WINPACK\\UPLOAD", b"",
                b".            <DIR>         05-04-26   9:07",
                b"..           <DIR>         05-04-26   9:07",
                b"A        TXT           100 05-04-26   9:07",
                b"B        ZIP        12.345 05-04-26   9:07",
                b"        2 file(s)         12.445 byte"]
        want = screens.blank_screen()
        screens.put(want, 1, 1, b"\xdc" * 80, 10)
        for row, text in enumerate(rows, start=2):
            screens.put(want, row, 1, text, 10)
        screens.put(want, 11, 1, shot.text(11).rstrip(), 10)
        screens.put(want, 12, 1, b"                 Premi < ESC > per tornare a Ulvex", 10)
        screens.put(want, 13, 1, b"\xdc" * 80, 10)
        self.assert_screen(want, shot)
        s.keys("x", "Enter")  # only Esc returns
        time.sleep(0.3)
        self.assert_screen(want, s.capture())
        s.keys("Escape")
        shot = s.wait_for(lambda sc: "Nome del file" in sc.text(4), what="the main screen again")
        self.assert_screen(screens.main_screen(), shot)
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)

    def test_directory_listing_that_fills_the_screen(self):
        # Paged by more; afterwards the return line and the rule follow the
        # listing's end, scrolling the text window (rows 1 to 24): row 25 stays blank.
        d = self.start_dir()
        for i in range(30):
            d.upload("f%02d.txt" % i, b"x" * i)
        s = self.session(d)
        self.to_main_screen(s)
        s.type("1")
        s.keys("Enter")
        s.wait_text("-- Continua --")
        s.keys("Space")
        shot = s.wait_text("Premi < ESC > per tornare a Ulvex")
        self.assertIn("byte disponibili", shot.text(22))
        self.assertIn("F29      TXT", "\n".join(shot.text(r) for r in range(1, 23)))
        self.assert_screen(self.listing_screen(shot, 22), shot)
        s.keys("Escape")
        s.wait_for(lambda sc: "Nome del file" in sc.text(4), what="the main screen again")
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)

    def test_untrapped_error_reports(self):
        address = r"[0-9A-F]{4}:[0-9A-F]{4}"
        report = "nel riga Manca il numero di riga in modulo ULVEX    all'indirizzo "
        # Missing ulvex.cfg: nothing of the program's screen yet; the report and
        # the closing prompt go to the terminal as it is, in its own colours.
        d = self.start_dir(callsign=None)
        s = self.session(d)
        shot = s.wait_text("Premere qualsiasi tasto per tornare al sistema")
        text = shot.text(2) + shot.text(3)
        m = re.fullmatch("File non trovato " + report + "(" + address + ") *", text)
        self.assertTrue(m, shot.dump())
        want = screens.blank_screen()
        line = ("File non trovato " + report + m.group(1)).encode()
        screens.put(want, 2, 1, line[:80], 7)
        screens.put(want, 3, 1, line[80:], 7)
        screens.put(want, 5, 1, b"Premere qualsiasi tasto per tornare al sistema", 7)
        self.assert_screen(want, shot)
        self.assertEqual(s.cursor(), (True, 5, 47))
        time.sleep(0.4)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 255)
        # The end leaves all of it standing; below the prompt, once the program
        # has ended, the line that names the start directory and the file.
        note = (f"ulvex: manca ulvex.cfg in {d.path}: avvia ulvex nella cartella di partenza, o crea li' "
                "ulvex.cfg col tuo nominativo").encode()
        for at in range(0, len(note), 80):
            screens.put(want, 6 + at // 80, 1, note[at:at + 80], 7)
        self.assert_screen(want, s.capture())
        self.assertEqual(s.cursor(), (True, 6 + (len(note) + 79) // 80, 1))
        s.close()

        # No upload folder: the report at the program's cursor, below the
        # confirmation, over the program's screen.
        d = self.start_dir()
        d.upload("a.txt", b"x")
        shutil.rmtree(os.path.join(d.path, "upload"))
        s = self.session(d)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"a.txt")
        shot = s.wait_text("Premere qualsiasi tasto per tornare al sistema")
        text = shot.text(18) + shot.text(19)
        m = re.fullmatch("Percorso di ricerca non trovato " + report + "(" + address + ") *", text)
        self.assertTrue(m, shot.dump())
        want, _ = screens.dialogue_screen(b"a.txt", description=b"Prova")
        line = ("Percorso di ricerca non trovato " + report + m.group(1)).encode()
        screens.put(want, 18, 1, line[:80], 10)
        screens.put(want, 19, 1, line[80:], 10)
        screens.put(want, 21, 1, b"Premere qualsiasi tasto per tornare al sistema", 10)
        self.assert_screen(want, shot)
        # The cursor is shown behind the prompt while it waits.
        self.assertEqual(s.cursor(), (True, 21, 47))
        time.sleep(0.4)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 255)

    def test_interruption_message(self):
        d = self.start_dir()
        s = self.session(d)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"a.txt", confirm=None)
        s.wait_text("Tutto OK ? (S/N)")
        s.type("S")
        s.wait_text("Tutto OK ? (S/N)? S")
        s.keys("C-c")
        shot = s.wait_text("Premere qualsiasi tasto per tornare al sistema")
        want, _ = screens.dialogue_screen(b"a.txt", description=b"Prova", confirm=b"S*Interruzione*")
        screens.put(want, 17, 1, b"Premere qualsiasi tasto per tornare al sistema", 10)
        self.assert_screen(want, shot)
        self.assertEqual(s.cursor(), (True, 17, 47))
        time.sleep(0.4)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        self.assertEqual(d.listdir("upload"), [], "the job did not start")


if __name__ == "__main__":
    unittest.main()
