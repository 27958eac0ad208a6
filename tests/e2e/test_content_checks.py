# SPDX-License-Identifier: GPL-3.0-or-later
"""What a job sends is checked before anything goes out: the file sent is the
file named, whatever its name and however many spellings of it there are; a
part that a BBS would cut short is caught right after the encoder; the names in
the messages are in code page 437; and each failure is told with its own
cause."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import E2ETest

OK_LINE = "Premi < ESC > per terminare."
MAIN = "Nome del file da splittare"


def random_data(n, seed):
    return random.Random(seed).randbytes(n)


def symbol(byte):
    """The value of a byte of the 7PLUS alphabet ('!'..')' are 0-8, '+'..'~' 9-92)."""
    return byte - 0x21 if byte <= 0x29 else byte - 0x2B + 9


def block_start(line_start: bytes, high=7) -> bytes:
    """The first four bytes of a 62-byte block whose code line begins with the
    three bytes `line_start`: the line's first three symbols are the three low
    base-216 digits of the block's first 31 bits."""
    a, b, c = line_start
    v = symbol(a) + 216 * symbol(b) + 216 * 216 * symbol(c) + 216 ** 3 * high
    return (v << 1).to_bytes(4, "big")


def window(shot):
    return " ".join(shot.text(r).strip() for r in range(17, 24))


class ContentChecks(E2ETest):
    def job(self, d, name, size=b"", env=None, args=()):
        s = self.session(d, env=env, args=args)
        self.to_main_screen(s)
        harness.answer_dialogue(s, name, answers=(b"", b"", b"", size))
        return s

    def back_at_main(self, s):
        s.keys("Enter")
        s.wait_for(lambda sc: MAIN in sc.text(4) and "Tipo" not in sc.text(5), what="the main screen again")
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)

    def assert_untouched(self, d, files):
        """upload/ holds the operator's files as they were, and nothing was sent."""
        self.assertEqual(d.listdir("upload"), sorted(files))
        for name, data in files.items():
            self.assertEqual(d.read("upload", name), data, name)
        self.assertEqual(d.listdir("mail", "send"), [])
        self.assertNotIn("ulvex.job", d.listdir())

    def decoded(self, d, name):
        """The file that the messages in mail/send decode to."""
        out = tempfile.mkdtemp(prefix="ulvex-decoded-")
        self.addCleanup(shutil.rmtree, out, True)
        send = os.path.join(d.path, "mail", "send")
        parts = [os.path.join(send, n) for n in sorted(os.listdir(send))]
        r = subprocess.run([harness.bundled_encoder(), "--decode", "--output", out, *parts],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(os.path.join(out, name), "rb") as f:
            return f.read()

    # --- the file sent is the file named ---------------------------------------------

    def test_a_file_under_one_of_the_jobs_own_names_is_refused_before_anything_is_written(self):
        for name in ("format.def", "FORMAT.DEF", "Encode.Bat", "upload.$$$"):
            with self.subTest(name=name):
                d = self.start_dir()
                data = random_data(3000, 1)
                d.upload(name, data)
                s = self.job(d, name.encode())
                shot = s.wait_text("Premi un tasto...", timeout=30)
                text = window(shot)
                self.assertIn(f"Il file {name.upper()} ha il nome di un file di lavoro di Ulvex !", text)
                self.assertIn("rinomina il file", text)
                self.assertNotIn("Creazione Split", text)
                self.assert_untouched(d, {name: data})
                self.back_at_main(s)
                self.assert_untouched(d, {name: data})

    def test_a_pipe_or_a_folder_to_send_is_refused_without_waiting(self):
        for kind in ("pipe", "folder"):
            with self.subTest(kind=kind):
                d = self.start_dir()
                path = os.path.join(d.path, "upload", "a.bin")
                if kind == "pipe":
                    os.mkfifo(path)
                else:
                    os.mkdir(path)
                s = self.job(d, b"a.bin")
                shot = s.wait_text("Premi un tasto...", timeout=30)
                self.assertIn("Il file A.BIN non e' un file normale", window(shot))
                self.assertEqual(d.listdir("upload"), ["a.bin"])
                self.assertEqual(d.listdir("mail", "send"), [])
                self.back_at_main(s)

    def test_the_spelling_typed_is_the_file_sent(self):
        d = self.start_dir()
        files = {n: random_data(700 + i, 10 + i) for i, n in enumerate(("foto.jpg", "FOTO.JPG", "Foto.jpg"))}
        for name, data in files.items():
            d.upload(name, data)
        for name, data in files.items():
            with self.subTest(name=name):
                s = self.job(d, name.encode())
                s.wait_text(OK_LINE, timeout=30)
                s.keys("Escape")
                self.assertEqual(s.exit_status(), 0)
                self.assertEqual(self.decoded(d, name), data)
                for sent in d.listdir("mail", "send"):
                    os.unlink(os.path.join(d.path, "mail", "send", sent))
        self.assertEqual(d.listdir("upload"), sorted(files))

    def test_parts_of_another_file_are_never_sent(self):
        # An encoder that reads another file under the name and then takes it
        # away: the parts are compared with the operator's own bytes.
        d = self.start_dir()
        data = random_data(2500, 3)
        d.upload("a.txt", data)
        harness.fake_encoder(d, "mv a.txt ../kept && head -c 2500 /dev/zero > a.txt\n"
                                f"{harness.shq(harness.bundled_encoder())} \"$@\"\nrc=$?\nrm -f a.txt\nexit $rc")
        s = self.job(d, b"a.txt", size=b"2000")
        shot = s.wait_text("Premi un tasto...", timeout=30)
        self.assertIn("Il file A.TXT e' stato spostato o sostituito mentre 7PLUS lo divideva !", window(shot))
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 1)
        self.assertEqual(harness.message_files(d), ([], []))

    # --- causes -------------------------------------------------------------------------

    def test_a_file_that_changes_while_it_is_encoded_says_so(self):
        d = self.start_dir()
        data = random_data(4000, 4)
        d.upload("a.txt", data)
        harness.fake_encoder(d, f"{harness.shq(harness.bundled_encoder())} \"$@\"\nrc=$?\n"
                                "printf more >> a.txt\nexit $rc")
        s = self.job(d, b"a.txt")
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = window(shot)
        self.assertIn("Il file A.TXT e' cambiato mentre 7PLUS lo divideva !", text)
        self.assertIn("attendi che il file sia completo", text)
        self.assertNotIn("danneggiata", text)
        self.back_at_main(s)
        self.assert_untouched(d, {"a.txt": data + b"more"})

    def test_a_file_too_large_for_any_part_size_names_the_largest_that_fits(self):
        d = self.start_dir()
        path = os.path.join(d.path, "upload", "big.bin")
        with open(path, "wb") as f:
            f.truncate(8094721)  # sparse: no room taken
        s = self.job(d, b"big.bin", size=b"30000")
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = window(shot)
        self.assertIn("(codice di uscita 8)", text)
        self.assertIn("File troppo grande: 7PLUS divide al massimo 8094720 byte", text)
        self.assertNotIn("scegli una dimensione", text)
        self.back_at_main(s)

    def test_a_file_that_cannot_be_read_says_so(self):
        d = self.start_dir()
        data = random_data(300, 5)
        d.upload("a.txt", data)
        os.chmod(os.path.join(d.path, "upload", "a.txt"), 0)
        as_user = []
        if os.geteuid() == 0:  # the superuser reads any file: run as nobody
            if shutil.which("setpriv") is None:
                self.skipTest("setpriv is needed to run the program as an ordinary user")
            as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", harness.ULVEX]
            os.chmod(d.root, 0o755)
            for dirpath, dirnames, filenames in os.walk(d.path):
                os.chown(dirpath, 65534, 65534)
                for n in filenames:
                    os.chown(os.path.join(dirpath, n), 65534, 65534)
        launcher = harness.write_launcher(d, [f"exec {' '.join(harness.shq(w) for w in as_user)} \"$@\""]
                                          if as_user else [])
        s = harness.ProgramSession(d, launcher)
        self.sessions.append(s)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"a.txt")
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = window(shot)
        self.assertIn("Il file A.TXT non si puo' leggere (permesso negato) !", text)
        self.assertNotIn("7PLUS", text)
        self.back_at_main(s)
        os.chmod(os.path.join(d.path, "upload", "a.txt"), 0o600)
        self.assert_untouched(d, {"a.txt": data})

    # --- parts a BBS would cut ------------------------------------------------------------

    def test_a_code_line_that_begins_with_slash_ex_stops_the_job_before_the_split(self):
        # (where the line is, as a 62-byte block of the file; how it begins;
        # the part and the line of the part's message; the file's size). At the
        # default part size a part holds 82 code lines; part 1 has the name line.
        cases = [
            (0, b"/EX", "Nella parte 1 di 1 la riga 10 comincia con '/EX'", 3000),
            (81, b"/eX", "Nella parte 1 di 2 la riga 91 comincia con '/eX'", 6000),
            (82, b"/ex", "Nella parte 2 di 2 la riga 9 comincia con '/ex'", 6000),
        ]
        for block, start, said, size in cases:
            with self.subTest(block=block):
                d = self.start_dir()
                data = bytearray(random_data(size, 6))
                data[block * 62:block * 62 + 4] = block_start(start)
                d.upload("a.bin", bytes(data))
                s = self.job(d, b"a.bin")
                shot = s.wait_text("Premi un tasto...", timeout=30)
                text = window(shot)
                self.assertIn(said, text)
                self.assertIn("che per la BBS chiude il messaggio", text)
                self.assertIn(f"lo fanno i byte del file dal byte {block * 62}", text)
                self.assertIn("ricomprimi il file, per esempio in un nuovo archivio", text)
                self.assertNotIn("Creazione Split", text)
                s.keys("Enter")
                self.assertEqual(s.exit_status(), 1)
                self.assert_untouched(d, {"a.bin": bytes(data)})

    def test_a_name_beginning_with_ex_is_told_as_the_cause(self):
        d = self.start_dir()
        data = random_data(500, 7)
        d.upload("exit.bin", data)
        s = self.job(d, b"exit.bin")
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = window(shot)
        # The long-name line carries the name as it is in upload/: "/exit.bin...".
        self.assertIn("Nella parte 1 di 1 la riga 9 comincia con '/ex'", text)
        self.assertIn("lo fa il nome del file; dai al file un altro nome", text)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 1)
        self.assert_untouched(d, {"exit.bin": data})

    # --- code page 437 --------------------------------------------------------------------

    def test_every_byte_of_every_message_is_code_page_437(self):
        d = self.start_dir()
        data = random_data(7000, 8)
        d.upload("città.zip", data)
        s = self.job(d, "città.zip")
        s.wait_text(OK_LINE, timeout=30)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        sent = d.listdir("mail", "send")
        self.assertEqual(len(sent), 3, sent)
        messages = [d.read("mail", "send", n) for n in sent]
        self.assertTrue(messages[0].startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)CITT\xb7.ZIP INFO File\r\n"))
        for k, m in enumerate(messages[1:], start=1):
            self.assertTrue(m.startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)%d/2 citt\x85.zip\r\n" % k), m[:40])
            self.assertNotIn("città".encode(), m)
        self.assertIn(b"\r\n/citt\x85.zip///", messages[1])


if __name__ == "__main__":
    unittest.main()
