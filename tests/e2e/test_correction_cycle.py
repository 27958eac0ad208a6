# SPDX-License-Identifier: GPL-3.0-or-later
"""The correction cycle between two stations over Debian's F6FBB: a file sent
with `ulvex send` whose second part never reaches the other station; that
station's error report, made by `ulvex-7plus` from the parts that arrived and
sent back with `ulvex send` as it is; the correction made with
`ulvex send --correction` from the original, read from the BBS and applied, so
that the file is whole. Then the refusals of both, and a dry run."""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import fbb_bbs
import harness
from harness import E2ETest

SENDER, RECEIVER = b"IW2ABC", b"IK2XYZ"


def photo(n=12000):
    return bytes((i * 13 + (i >> 7)) % 256 for i in range(n))


class CorrectionCycle(fbb_bbs.BbsTest):
    scratch_prefix = "ulvex-cor-"

    def send(self, d, *args, deliver=None):
        env = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        env["TMPDIR"] = self.scratch
        if deliver:
            args = (*args, f"--deliver={deliver}")
        return subprocess.run([harness.ULVEX, "send", *args], cwd=d.path, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120, start_new_session=True)

    def encoder(self, *args, cwd):
        return subprocess.run([harness.bundled_encoder(), *args], cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)

    def imported(self, count):
        """Starts the BBS on its import file, waits for `count` messages in all, stops it."""
        self.bbs.start()
        stored = self.bbs.wait_imported(count)
        self.bbs.stop()
        return stored

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_a_part_lost_on_the_way_is_mended_by_the_correction_sent_back(self):
        if not fbb_bbs.installed():
            self.skipTest("Debian's fbb package is not installed (scripts/deps.sh installs it)")
        self.bbs = fbb_bbs.PrivateBBS(os.path.join(self.scratch, "bbs"))
        fbb = f"fbb:{self.bbs.import_file}"
        sender = self.start_dir(callsign=SENDER + b"\r\n")
        receiver = self.start_dir(callsign=RECEIVER + b"\r\n")
        data = photo()
        sender.upload("foto.jpg", data)

        # The file, to the receiving station: the INFO message and three parts.
        r = self.send(sender, "foto.jpg", "--description", "Una foto", "--to", RECEIVER.decode(),
                      "--type", "P", "--route", "", deliver=fbb)
        self.assertEqual(r.returncode, 0, r.stderr)
        stored = self.imported(4)
        parts = [m for m in stored if m.title.startswith(b"(Ulvex)") and b"INFO" not in m.title]
        self.assertEqual(len(parts), 3, stored)

        # Part 2 is lost: the receiver keeps parts 1 and 3 as its terminal saves them.
        rx = os.path.join(self.scratch, "rx")
        os.mkdir(rx)
        self.write(os.path.join(rx, "foto.p01"), parts[0].body)
        self.write(os.path.join(rx, "foto.p03"), parts[2].body)
        dec = self.encoder("foto", cwd=rx)
        self.assertNotEqual(dec.returncode, 0, "a part is missing")
        self.assertFalse(os.path.exists(os.path.join(rx, "foto.jpg")))
        report = self.read(os.path.join(rx, "foto.err"))
        self.assertIn(b"7PLUS error report: FOTO.JPG", report)

        # The report goes back to the sender as it is, as a personal message.
        receiver.upload("foto.err", report)
        r = self.send(receiver, "foto.err", "--to", SENDER.decode(), "--route", "", deliver=fbb)
        self.assertEqual(r.returncode, 0, r.stderr)
        stored = self.imported(5)
        back = stored[-1]
        self.assertEqual((back.type, back.to, back.sender, back.title),
                         ("P", SENDER, RECEIVER, b"(Ulvex)FOTO.ERR"), back)
        self.assertIn(report.replace(b"\n", b"\r\n"), back.body)
        self.assertEqual(receiver.listdir("upload"), ["foto.err"])

        # The sender saves it where it likes and answers it from the original in upload/.
        self.write(os.path.join(sender.path, "from-ik2xyz.txt"), back.body)
        r = self.send(sender, "--correction", "from-ik2xyz.txt", "--to", RECEIVER.decode(), "--route", "",
                      deliver=fbb)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sender.listdir("upload"), ["foto.jpg"], "nothing of the correction stays behind")
        stored = self.imported(6)
        cor = stored[-1]
        self.assertEqual((cor.type, cor.to, cor.sender, cor.title),
                         ("P", RECEIVER, SENDER, b"(Ulvex)FOTO.COR"), cor)

        # Read from the BBS and applied: the file is whole.
        self.write(os.path.join(rx, "foto.cor"), cor.body)
        fixed = self.encoder("foto.cor", cwd=rx)
        self.assertEqual(fixed.returncode, 0, fixed.stdout + fixed.stderr)
        self.assertEqual(self.read(os.path.join(rx, "foto.jpg")), data)


REPORT = (b" go_text. TEST.ERR\n7PLUS error report: TEST.ZIP 052 /TEST.ZIP/ 20000\n02\n00A 028 FFF\n"
          b"[FE005D914BC6]\n00\nCRC F3B2\n stop_text.\n")


class ReportOverTelnet(fbb_bbs.BbsTest):
    scratch_prefix = "ulvex-cor-"

    def test_a_report_goes_as_it_is_over_the_bbs_session(self):
        self.bbs = fbb_bbs.PrivateBBS(os.path.join(self.scratch, "bbs"), local_users=True)
        self.bbs.start()
        d = self.start_dir(callsign=RECEIVER + b"\r\n")
        d.upload("test.err", REPORT)
        env = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        env["ULVEX_BBS_TIMEOUT"] = "10"
        r = subprocess.run([harness.ULVEX, "send", "test.err", "--to", SENDER.decode(), "--route", "",
                            f"--deliver=telnet:127.0.0.1:{self.bbs.telnet_port}"], cwd=d.path, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120, start_new_session=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        stored = self.bbs.messages()
        self.assertEqual([(m.type, m.to, m.sender, m.title) for m in stored],
                         [("P", SENDER, RECEIVER, b"(Ulvex)TEST.ERR")])
        self.assertIn(REPORT.replace(b"\n", b"\r\n"), stored[0].body)
        self.assertEqual(len(r.stdout.decode().splitlines()), 1)
        self.assertEqual(d.listdir("upload"), ["test.err"])


class CorrectionRefusals(E2ETest):
    """Refused with the reason, nothing delivered, nothing left behind."""

    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="ulvex-cor-")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def send(self, d, *args):
        env = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        env["TMPDIR"] = self.scratch
        return subprocess.run([harness.ULVEX, "send", *args], cwd=d.path, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60, start_new_session=True)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_a_correction_to_mail_send_and_its_dry_run(self):
        d = self.start_dir()
        data = photo()
        d.upload("foto.jpg", data)
        os.utime(os.path.join(d.path, "upload", "foto.jpg"), (1700000000, 1700000000))
        self.write(os.path.join(d.path, "foto.err"), self.report_of_file(d, "foto.jpg"))
        dry = self.send(d, "--correction", "foto.err", "--to", "IK2XYZ", "--dry-run")
        self.assertEqual(dry.returncode, 0, dry.stderr)
        self.assertIn(b"(Ulvex)FOTO.COR", dry.stdout)
        self.assertIn(b"totale: 1 messaggi, niente consegnato", dry.stdout)
        self.assertEqual(d.listdir("mail", "send"), [])
        r = self.send(d, "--correction", "foto.err", "--to", "IK2XYZ")
        self.assertEqual(r.returncode, 0, r.stderr)
        paths = r.stdout.decode().splitlines()
        self.assertEqual(len(paths), 1)
        body = self.read(paths[0])
        self.assertTrue(body.startswith(b"P\r\nIK2XYZ\r\nITA\r\n(Ulvex)FOTO.COR\r\n"), body[:60])
        self.assertIn(b"\r\n go_text. FOTO.COR\r\n7PLUS correction: FOTO.JPG 12000 ", body)
        self.assertEqual(d.listdir("upload"), ["foto.jpg"])
        self.assertEqual(d.listdir(), ["foto.err", "mail", "ulvex.cfg", "upload"])

    def report_of_file(self, d, name):
        with open(os.path.join(d.path, "upload", name), "rb") as f:
            data = f.read()
        st = os.stat(os.path.join(d.path, "upload", name))
        work = tempfile.mkdtemp(dir=self.scratch)
        self.write(os.path.join(work, name), data)
        os.utime(os.path.join(work, name), (st.st_atime, st.st_mtime))
        return self.report_from(work, name)

    def report_from(self, work, name):
        enc = subprocess.run([harness.bundled_encoder(), name, "-sb", "5000"], cwd=work, capture_output=True,
                             timeout=60)
        self.assertEqual(enc.returncode, 0, enc.stdout + enc.stderr)
        stem = name.split(".")[0]
        os.unlink(os.path.join(work, name))
        os.unlink(os.path.join(work, f"{stem}.p02"))
        dec = subprocess.run([harness.bundled_encoder(), stem], cwd=work, capture_output=True, timeout=60)
        self.assertNotEqual(dec.returncode, 0)
        return self.read(os.path.join(work, f"{stem}.err"))

    def test_refusals_name_their_reason_and_deliver_nothing(self):
        d = self.start_dir()
        data = photo()
        d.upload("foto.jpg", data)
        os.utime(os.path.join(d.path, "upload", "foto.jpg"), (1700000000, 1700000000))
        report = self.report_of_file(d, "foto.jpg")
        self.write(os.path.join(d.path, "foto.err"), report)
        self.write(os.path.join(d.path, "not-a-report.err"), b"hello\n")
        self.write(os.path.join(d.path, "cut.err"), report[:report.index(b"CRC ")])
        d.upload("fake.cor", b" go_text. FAKE.COR\nnothing else\n")
        d.upload("report.cor", report)
        d.upload("exit.err", report.replace(b" stop_text.", b"/EX\n stop_text."))
        cases = [
            (("--correction", "not-a-report.err", "--to", "IK2XYZ"), "il file non e' un rapporto d'errore 7PLUS"),
            (("--correction", "cut.err", "--to", "IK2XYZ"), "e' incompleto"),
            (("--correction", "missing.err", "--to", "IK2XYZ"), "missing.err"),
            (("--correction", "foto.err"), "manca la stazione"),
            (("--correction", "foto.err", "foto.jpg", "--to", "IK2XYZ"), "il file da spedire e' la correzione"),
            (("fake.cor", "--to", "IK2XYZ"), "Il file FAKE.COR non e' un file di correzione 7PLUS"),
            (("report.cor", "--to", "IK2XYZ"),
             "Il file REPORT.COR e' un rapporto d'errore 7PLUS, non un file di correzione 7PLUS"),
            (("exit.err", "--to", "IK2XYZ"), "comincia con '/EX', che chiude il messaggio"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                r = self.send(d, *args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(reason, r.stderr.decode(), r.stderr)
                self.assertEqual(d.listdir("mail", "send"), [])
        self.assertIn(b"--correction R.err", self.send(d, "--help").stdout)
        # The original of another version, or not there at all.
        os.utime(os.path.join(d.path, "upload", "foto.jpg"), (1700000600, 1700000600))
        r = self.send(d, "--correction", "foto.err", "--to", "IK2XYZ")
        self.assertEqual(r.returncode, 1)
        self.assertIn("un'altra versione", r.stderr.decode())
        self.write(os.path.join(d.path, "upload", "foto.jpg"), data + b"x")
        r = self.send(d, "--correction", "foto.err", "--to", "IK2XYZ")
        self.assertEqual(r.returncode, 1)
        self.assertIn("e' un altro file", r.stderr.decode())
        os.unlink(os.path.join(d.path, "upload", "foto.jpg"))
        r = self.send(d, "--correction", "foto.err", "--to", "IK2XYZ")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Il file originale FOTO.JPG non e' nella directory di lavoro", r.stderr.decode())
        self.assertEqual(d.listdir("mail", "send"), [])
        self.assertEqual(d.listdir("upload"), ["exit.err", "fake.cor", "report.cor"])

    def test_kills_at_random_then_a_fresh_start_leave_nothing_of_the_correction(self):
        d = self.start_dir()
        d.upload("foto.jpg", photo(60000))
        d.upload("FOTO.COR", b"the operator's own")
        self.write(os.path.join(d.path, "foto.err"), self.report_of_file(d, "foto.jpg"))
        env = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        env["TMPDIR"] = self.scratch
        args = [harness.ULVEX, "send", "--correction", "foto.err", "--to", "IK2XYZ"]
        started = time.monotonic()
        r = self.send(d, *args[2:])
        self.assertEqual(r.returncode, 0, r.stderr)
        longest = (time.monotonic() - started) * 1.2
        rng = random.Random(int.from_bytes(os.urandom(4), "little"))
        found = []
        for k in range(40):
            p = subprocess.Popen(args, cwd=d.path, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
            time.sleep(rng.uniform(0, longest))
            p.send_signal(signal.SIGKILL)
            p.wait(timeout=30)
            for _ in range(100):
                fresh = self.send(d, "nothere.bin", "--description", "x")
                if b"gia' in esecuzione" not in fresh.stderr:
                    break
                time.sleep(0.02)
            self.assertIn(b"NOTHERE.BIN non esiste", fresh.stderr)
            upload = d.listdir("upload")
            left = [n for n in os.listdir(d.path) if n.startswith("ulvex.job")]
            if upload != ["FOTO.COR", "foto.jpg"] or left:
                found.append((k, upload, left))
        self.assertEqual(found, [])
        self.assertEqual(d.read("upload", "FOTO.COR"), b"the operator's own")
        sent = d.listdir("mail", "send")
        self.assertTrue(all(n.endswith(".txt") for n in sent), sent)


if __name__ == "__main__":
    unittest.main()
