# SPDX-License-Identifier: GPL-3.0-or-later
"""The edges of a job, from the command line and on the screens: a link in
upload/ that leads out of it, a report that standard output cannot take, and
the messages that must name the real cause (a link to nothing, a file changed
in place with its time put back)."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import E2ETest


def data(n, seed=5):
    return bytes((i * 11 + seed) % 256 for i in range(n))


class Edges(E2ETest):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="ulvex-edges-tmp-")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def send(self, d, *args, stdout=subprocess.PIPE):
        environment = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        environment["TMPDIR"] = self.tmp
        environment["XDG_STATE_HOME"] = os.path.join(d.root, "state")
        environment["PATH"] = os.path.join(d.root, "bin") + ":" + os.environ.get("PATH", "")
        return subprocess.run([harness.ULVEX, "send", *args], cwd=d.path, env=environment,
                              stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE, timeout=60,
                              start_new_session=True)

    def test_a_link_that_leads_out_of_upload_is_refused_with_its_reason(self):
        d = self.start_dir()
        secret = os.path.join(d.root, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"not for the radio\r\n" * 50)
        up = os.path.join(d.path, "upload")
        os.symlink(secret, os.path.join(up, "pw.txt"))
        os.symlink("../../secret.txt", os.path.join(up, "rel.txt"))
        d.upload("mine.txt", data(2000))
        os.symlink("mine.txt", os.path.join(up, "alias.txt"))
        for name in ("pw.txt", "rel.txt"):
            for dry in ((), ("--dry-run",)):
                with self.subTest(name=name, dry=dry):
                    r = self.send(d, name, "--description", "t", *dry)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stdout, b"")
                    self.assertIn(b"e' un collegamento che porta fuori dalla sua cartella", r.stderr)
                    self.assertEqual(harness.message_files(d), ([], []))
        self.assertEqual(os.listdir(self.tmp), [], "the dry run copied nothing")
        # A link that stays inside upload/ is the file it names.
        r = self.send(d, "alias.txt", "--description", "t")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(harness.message_files(d)[1]), 2)

        # On the screens: told in the job's window, nothing sent.
        d = self.start_dir()
        os.symlink(secret, os.path.join(d.path, "upload", "pw.txt"))
        s = self.session(d)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"pw.txt")
        shot = s.wait_text("collegamento che porta fuori", timeout=20)
        self.assertIn("PW.TXT", "\n".join(shot.text(r) for r in range(17, 25)))
        self.assertEqual(harness.message_files(d), ([], []))
        s.close()

    def test_on_the_screens_a_description_that_ends_a_message_is_refused(self):
        d = self.start_dir()
        d.upload("test.bin", data(3000))
        s = self.session(d)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"test.bin", description=b"/ex", confirm=None)
        shot = s.wait_text("Descrizione NON VALIDA")
        # On the row below the question, as the other refusals of the description.
        self.assertEqual(shot.text(9).rstrip(), "Descrizione (max.40 caratteri)? /ex")
        self.assertEqual(shot.text(10).rstrip(), "Descrizione NON VALIDA (/EX chiude il messaggio) !")
        s.wait_for(lambda sc: "Tipo (P=" not in sc.text(5), what="the main screen again", timeout=10)
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        self.assertEqual(harness.message_files(d), ([], []))

    def test_on_the_screens_a_part_size_is_one_word_for_the_encoder(self):
        d = self.start_dir()
        d.upload("test.bin", data(3000))
        s = self.session(d)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"test.bin", answers=(b"", b"", b"", b"500 -t /etc/passwd"))
        shot = s.wait_text("Premi < ESC > per terminare.", timeout=30)
        rows = "".join(shot.text(r) for r in range(1, 26))
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        _, sent = harness.message_files(d)
        # Parts of about 500 bytes, each a message of its own, none of /etc/passwd.
        self.assertGreater(len(sent), 3, rows)
        for name in sent:
            self.assertNotIn(b"root:", d.read("mail", "send", name))

    def test_a_report_that_standard_output_cannot_take_is_a_failure(self):
        d = self.start_dir()
        d.upload("test.bin", data(3000))
        with open("/dev/full", "wb") as full:
            r = self.send(d, "test.bin", "--description", "t", stdout=full)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn(b"i messaggi sono stati consegnati, ma il loro elenco non si e' potuto scrivere", r.stderr)
        self.assertIn(b"disco pieno", r.stderr)
        with open("/dev/full", "wb") as full:
            r = self.send(d, "test.bin", "--description", "t", "--dry-run", stdout=full)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"l'elenco dei messaggi non si e' potuto scrivere", r.stderr)

    def test_a_link_to_nothing_is_a_file_that_does_not_exist(self):
        d = self.start_dir()
        os.symlink(os.path.join(d.root, "gone.txt"), os.path.join(d.path, "upload", "gone.txt"))
        r = self.send(d, "gone.txt", "--description", "t")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"Il file GONE.TXT non esiste nella directory di lavoro !", r.stderr)
        self.assertNotIn(b"codice di uscita", r.stderr)

    def test_a_file_changed_in_place_with_its_time_put_back_is_told_as_changed(self):
        d = self.start_dir()
        d.upload("test.bin", data(3000))
        # The encoder runs, and then the file's bytes change with its size and
        # time put back as they were.
        harness.fake_encoder(d, f'f="$1"; t=$(stat -c %y "$f"); {harness.shq(harness.bundled_encoder())} "$@"; '
                                'rc=$?; printf Z | dd of="$f" bs=1 seek=100 conv=notrunc 2>/dev/null; '
                                'touch -d "$t" "$f"; exit $rc')
        r = self.send(d, "test.bin", "--description", "t")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"e' cambiato mentre 7PLUS lo divideva", r.stderr)
        self.assertNotIn(b"danneggiata", r.stderr)
        self.assertEqual(harness.message_files(d), ([], []))


if __name__ == "__main__":
    unittest.main()
