# SPDX-License-Identifier: GPL-3.0-or-later
"""`ulvex send` as a script uses it: a real process with no terminal at all
(pipes for its three streams, no controlling terminal, no TERM), its exit
statuses, its standard output parsed, its files compared with those of the
same job answered on the screens, a dry run that leaves nothing, a refusal for
each check, an interruption in the middle, and delivery into a private F6FBB BBS."""

import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import fbb_bbs
import harness
from harness import E2ETest

OK_LINE = "Premi < ESC > per terminare."
UPLOADED = re.compile(rb"File uploaded by (\S+) +\d\d-\d\d-\d{4} +\d\d:\d\d:\d\d\r\n")


def rule_data(n, seed=3):
    return bytes((i * 7 + seed) % 256 for i in range(n))


def snapshot(root):
    """Every entry below root with what would show a change: kind, size, inode, times."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            found[os.path.relpath(p, root)] = (st.st_mode, st.st_size, st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
    return found


class Send(E2ETest):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="ulvex-send-tmp-")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def send(self, d, *args, env=None, timeout=60):
        """ulvex send in the start directory, as a script runs it: no terminal."""
        environment = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        environment["TMPDIR"] = self.tmp
        environment.update(env or {})
        return subprocess.run([harness.ULVEX, "send", *args], cwd=d.path, env=environment,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              start_new_session=True)

    def test_a_job_is_delivered_and_each_message_named_on_standard_output(self):
        d = self.start_dir()
        data = rule_data(12000)
        d.upload("test.zip", data)
        r = self.send(d, "test.zip", "--description", "Prova di invio")
        self.assertEqual(r.returncode, 0, r.stderr)
        paths = r.stdout.decode().splitlines()
        send_dir = os.path.join(d.path, "mail", "send")
        self.assertEqual(sorted(paths), [os.path.join(send_dir, n) for n in d.listdir("mail", "send")])
        self.assertEqual(len(paths), 4)
        self.assertTrue(all(re.fullmatch(r"\d{8}\.txt", os.path.basename(p)) for p in paths), paths)
        # One line per part on standard error, nothing else.
        self.assertEqual(r.stderr.decode().splitlines(), ["parte 1/3", "parte 2/3", "parte 3/3"])
        with open(paths[0], "rb") as f:
            self.assertTrue(f.read().startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)TEST.ZIP INFO File\r\n"))
        for n, p in enumerate(paths[1:], start=1):
            with open(p, "rb") as f:
                self.assertTrue(f.read().startswith(b"B\r\nSPLIT\r\nITA\r\n(Ulvex)%d/3 TEST.ZIP\r\n" % n))
        # The parts decode to the file; upload/ is as it was; no record is left.
        out = os.path.join(self.tmp, "decoded")
        os.mkdir(out)
        dec = subprocess.run([harness.bundled_encoder(), "--decode", "--output", out, *paths[1:]],
                             capture_output=True, timeout=30)
        self.assertEqual(dec.returncode, 0, dec.stdout + dec.stderr)
        # Under the name it has in upload/, not the DOS name of the subject.
        with open(os.path.join(out, "test.zip"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(d.listdir("upload"), ["test.zip"])
        self.assertEqual(sorted(os.listdir(d.path)), ["mail", "ulvex.cfg", "upload"])

        # --quiet: the same job says nothing on standard error; its names are new ones.
        r = self.send(d, "test.zip", "--description=Ancora", "--quiet")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        again = r.stdout.decode().splitlines()
        self.assertEqual(len(again), 4)
        self.assertFalse(set(again) & set(paths))
        self.assertEqual(len(d.listdir("mail", "send")), 8)

    def test_on_a_terminal_the_parts_are_a_bar_on_one_line(self):
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        environment = {k: v for k, v in os.environ.items() if k != "ULVEX_DELIVER"}
        master, slave = pty.openpty()
        with subprocess.Popen([harness.ULVEX, "send", "test.zip", "--description", "d"], cwd=d.path,
                              env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=slave) as p:
            os.close(slave)
            out = p.stdout.read()
            p.wait(timeout=30)
        err = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            err += chunk
        os.close(master)
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(len(out.splitlines()), 4)
        bar = "#" * 40
        self.assertEqual(err.decode(), "\rparte 1/3 [" + bar[:13] + "." * 27 + "]\rparte 2/3 [" + bar[:26] +
                         "." * 14 + "]\rparte 3/3 [" + bar + "]\r\n")

    def test_a_hundred_parts_take_no_second_each(self):
        d = self.start_dir()
        # 5084 bytes a part at the default size.
        d.upload("big.bin", rule_data(100 * 5084 - 3000))
        t0 = time.monotonic()
        r = self.send(d, "big.bin", "--description", "Cento parti", "--quiet")
        elapsed = time.monotonic() - t0
        self.assertEqual(r.returncode, 0, r.stderr)
        names = [os.path.basename(p) for p in r.stdout.decode().splitlines()]
        self.assertEqual(len(names), 101)
        # Distinct names in the usual form, in the order made.
        self.assertEqual(len(set(names)), len(names))
        self.assertEqual(names, sorted(names))
        # Far from one second a part (the bench measures it properly).
        self.assertLess(elapsed, len(names) / 2)

    def test_the_files_are_those_of_the_same_job_on_the_screens(self):
        data = rule_data(9000, seed=11)
        answers = (b"p", b"iw2xyz", b"i0abc.ita", b"3000")
        screens_dir, send_dir = self.start_dir(), self.start_dir()
        for d in (screens_dir, send_dir):
            d.upload("Foto.jpg", data)
            os.utime(os.path.join(d.path, "upload", "Foto.jpg"), (1700000000, 1700000000))
        s = self.session(screens_dir)
        self.to_main_screen(s)
        harness.answer_dialogue(s, b"foto.jpg", answers=answers, description=b"Stesso lavoro")
        s.wait_text(OK_LINE, timeout=60)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)

        r = self.send(send_dir, "foto.jpg", "--type", "p", "--to", "iw2xyz", "--route", "i0abc.ita",
                      "--size", "3000", "--description", "Stesso lavoro")
        self.assertEqual(r.returncode, 0, r.stderr)

        def messages(d):
            out = []
            for n in d.listdir("mail", "send"):
                body = d.read("mail", "send", n)
                # The clock's own line is the one difference.
                out.append(UPLOADED.sub(lambda m: b"File uploaded by " + m.group(1) + b" <clock>\r\n", body))
            return out

        on_screens, by_send = messages(screens_dir), messages(send_dir)
        self.assertEqual(len(on_screens), 5)
        self.assertTrue(on_screens[0].startswith(b"P\r\nIW2XYZ\r\nI0ABC.ITA\r\n(Ulvex)FOTO.JPG INFO File\r\n"))
        self.assertIn(b"File uploaded by IW2ABC <clock>\r\nFOTO.JPG\r\nStesso lavoro\r\n", on_screens[0])
        self.assertEqual(by_send, on_screens)

    def test_a_dry_run_tells_what_it_would_deliver_and_leaves_nothing(self):
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        before = snapshot(d.root)
        r = self.send(d, "test.zip", "--description", "Prova", "--dry-run")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(snapshot(d.root), before)
        self.assertEqual(os.listdir(self.tmp), [])
        lines = [line.split("\t") for line in r.stdout.decode().splitlines()]
        self.assertEqual([subject for _, subject in lines],
                         ["(Ulvex)TEST.ZIP INFO File", "(Ulvex)1/3 TEST.ZIP", "(Ulvex)2/3 TEST.ZIP",
                          "(Ulvex)3/3 TEST.ZIP", "totale: 4 messaggi, niente consegnato"])
        sizes = [int(size) for size, _ in lines]
        self.assertEqual(sizes[-1], sum(sizes[:-1]))
        # With the BBS as target, what it would refuse is found, still leaving nothing.
        os.mkdir(os.path.join(d.root, "bbs"))
        bbs_file = os.path.join(d.root, "bbs", "mail.in")
        before = snapshot(d.root)
        r = self.send(d, "test.zip", "--description", "Prova", "--route", "TROPPOLUNGA", "--dry-run", "--quiet",
                      f"--deliver=fbb:{bbs_file}")
        self.assertEqual((r.returncode, r.stdout), (1, b""), r.stderr)
        self.assertEqual(r.stderr, b"ulvex send: I messaggi non sono stati consegnati:\n"
                                   b"ulvex send: Per la BBS: la route 'TROPPOLUNGA' ha un elemento di oltre 6 "
                                   b"caratteri\n"
                                   b"ulvex send: Nessun messaggio e' stato inviato: correggi e ripeti il lavoro\n")
        self.assertEqual(snapshot(d.root), before)
        self.assertEqual(os.listdir(self.tmp), [])
        # The sizes are those of the job really delivered.
        r = self.send(d, "test.zip", "--description", "Prova")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([os.path.getsize(p) for p in r.stdout.decode().splitlines()], sizes[:-1])

    def test_a_wrong_command_line_is_refused_in_one_line_with_status_2(self):
        d = self.start_dir()
        d.upload("test.zip", rule_data(3000))
        cases = [
            ((), "manca il file da spedire (FILE)"),
            (("test.zip",), "La Descrizione e' OBBLIGATORIA!"),
            (("test.zip", "--description", "   "), "La Descrizione e' OBBLIGATORIA!"),
            (("test.zip", "--description", "x" * 41), "Descrizione TROPPO LUNGA !"),
            (("test.zip", "other.zip", "--description", "d"), "un file per volta: 'test.zip' e 'other.zip'"),
            (("test.zip", "--description"), "manca il valore di --description"),
            (("test.zip", "--description", "d", "--to", "a", "--to=b"), "--to e' dato due volte"),
            (("test.zip", "--description", "d", "--colour"), "argomento sconosciuto '--colour'"),
            (("test.zip", "--description", "a,b"),
             "--description 'a,b': Cominciare da capo (una virgola va fra virgolette)"),
            (("test.zip", "--description", "a\tb"), "--description: caratteri di controllo non ammessi"),
            (("test.zip", "--description", "\u20ac uno"),
             "--description '? uno': un carattere non esiste nella code page 437"),
            (("test.zip", "--description", "d", "--to", "x" * 256), "--to: piu' di 255 caratteri"),
            (("test.zip", "--description", "d", "--size", "1e400"),
             "--size '1e400': la dimensione delle parti e' un numero di byte"),
            (("test.zip", "--description", "d", "--size", "500 -t /etc/passwd"),
             "--size '500 -t /etc/passwd': la dimensione delle parti e' un numero di byte"),
            (("test.zip", "--description", "d", "--size", "-sb"),
             "--size '-sb': la dimensione delle parti e' un numero di byte"),
            (("test.zip", "--description", "/EX"), "Descrizione NON VALIDA (/EX chiude il messaggio) !"),
            (("test.zip", "--description", "/ex fine"), "Descrizione NON VALIDA (/EX chiude il messaggio) !"),
            (("test.zip", "--description", "d", "--deliver=pigeon"),
             "consegna sconosciuta 'pigeon' (si usa winpack, fbb:FILE oppure telnet:HOST[:PORTA][/APPLICAZIONE])"),
            (("test.zip", "--description", "d", "--deliver=fbb:"),
             "manca il file di importazione della BBS dopo 'fbb:'"),
            (("test.zip", "--description", "d", "--deliver=fbb:/nowhere/mail.in"),
             "consegna alla BBS impossibile: la cartella /nowhere del file di importazione non esiste"),
        ]
        before = snapshot(d.root)
        for args, line in cases:
            r = self.send(d, *args)
            self.assertEqual((r.returncode, r.stdout), (2, b""), args)
            self.assertEqual(r.stderr.decode(), f"ulvex send: {line}\n", args)
        # The environment's choice is refused as such.
        r = self.send(d, "test.zip", "--description", "d", env={"ULVEX_DELIVER": "pigeon"})
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.startswith(b"ulvex send: ULVEX_DELIVER: consegna sconosciuta"), r.stderr)
        self.assertEqual(snapshot(d.root), before)

    def test_a_job_that_is_not_delivered_says_why_with_status_1(self):
        def no_cfg(d):
            os.remove(os.path.join(d.path, "ulvex.cfg"))

        def no_send_folder(d):
            shutil.rmtree(os.path.join(d.path, "mail"))

        cases = [
            ("nothere.zip", None, None,
             ["Il file NOTHERE.ZIP non esiste nella directory di lavoro !",
              "Controlla se il nome e' esatto e se si trova nella directory C:\\WINPACK\\UPLOAD"]),
            ("empty.bin", b"", None,
             ["7PLUS non e' riuscito a dividere il file EMPTY.BIN (codice di uscita 20) !",
              "Il file e' vuoto: non c'e' niente da spedire"]),
            ("test.zip", rule_data(3000), no_cfg, ["ulvex.cfg: File non trovato"]),
            ("test.zip", rule_data(3000), no_send_folder,
             ["I messaggi non sono stati consegnati: la directory MAIL\\SEND non esiste !",
              "Nessun messaggio e' stato inviato: crea la directory MAIL\\SEND e ripeti il lavoro"]),
        ]
        for name, data, spoil, lines in cases:
            d = self.start_dir()
            if data is not None:
                d.upload(name, data)
            if spoil:
                spoil(d)
            upload_before = d.listdir("upload")
            r = self.send(d, name, "--description", "d", "--quiet")
            self.assertEqual((r.returncode, r.stdout), (1, b""), name)
            self.assertEqual(r.stderr.decode().splitlines(), [f"ulvex send: {line}" for line in lines])
            self.assertEqual(d.listdir("upload"), upload_before, name)
            self.assertFalse(os.path.exists(os.path.join(d.path, "ulvex.job")), name)
            if os.path.isdir(os.path.join(d.path, "mail", "send")):
                self.assertEqual(d.listdir("mail", "send"), [], name)

    def test_one_job_at_a_time_in_a_start_directory(self):
        d = self.start_dir()
        d.upload("test.zip", rule_data(3000))
        s = self.session(d)
        s.wait_text("Premi INVIO")
        r = self.send(d, "test.zip", "--description", "d")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"ulvex send: Ulvex e' gia' in esecuzione in questa directory: "
                                   b"attendi che finisca e riprova.\n")
        self.assertEqual(d.listdir("mail", "send"), [])

    def signalled_job(self, d, sig, ignored=()):
        """`ulvex send` of a 200-part job, given `sig` once the INFO message and
        part 1 are there: standard error is a pipe filled to the brim, so the
        program stops at its first line, "parte 1/200", with the first part
        begun, and goes on when the pipe is read after the signal. The signals
        `ignored` are ignored from its start, as nohup leaves SIGHUP. Gives the
        exit status, standard error (less the filling) and standard output."""
        d.upload("big.bin", rule_data(200 * 5084))
        environment = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        r, w = os.pipe()
        os.set_blocking(w, False)
        try:
            while True:
                os.write(w, b"." * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(w, True)

        def ignore():
            for sig in ignored:
                signal.signal(sig, signal.SIG_IGN)

        p = subprocess.Popen([harness.ULVEX, "send", "big.bin", "--description", "d"], cwd=d.path,
                             env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=w, start_new_session=True, preexec_fn=ignore)
        os.close(w)
        deadline = time.monotonic() + 30
        while len(harness.message_files(d)[0]) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        with p:
            self.assertEqual(len(harness.message_files(d)[0]), 2, "the INFO message and part 1")
            p.send_signal(sig)
            with os.fdopen(r, "rb") as f:
                err = f.read().lstrip(b".")
            out = p.stdout.read()
            p.wait(timeout=60)
        return p.returncode, err, out

    def test_an_interrupted_job_leaves_nothing_and_is_not_delivered(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            d = self.start_dir()
            status, err, out = self.signalled_job(d, sig)
            self.assertEqual(status, 1, sig)
            self.assertEqual(out, b"")
            # The signal may come just before the line of part 1 or while it is written.
            told = b"ulvex send: *Interruzione*: nessun messaggio e' stato inviato\n"
            self.assertIn(err, (told, b"parte 1/200\n" + told))
            self.assertEqual(d.listdir("upload"), ["big.bin"])
            self.assertEqual(d.listdir("mail", "send"), [])
            self.assertFalse(os.path.exists(os.path.join(d.path, "ulvex.job")))

    def test_a_request_to_end_ignored_from_the_start_does_not_stop_the_job(self):
        # Under nohup (SIGHUP), or in the background of a script (SIGINT), the
        # job goes on to its end.
        for sig in (signal.SIGHUP, signal.SIGINT):
            d = self.start_dir()
            status, err, out = self.signalled_job(d, sig, ignored=(sig,))
            self.assertEqual(status, 0, (sig, err))
            self.assertEqual(len(out.splitlines()), 201, sig)
            self.assertEqual(len(d.listdir("mail", "send")), 201, sig)
            self.assertFalse(os.path.exists(os.path.join(d.path, "ulvex.job")))

    def test_delivery_into_a_private_bbs_names_each_bid(self):
        if not fbb_bbs.installed():
            self.skipTest("Debian's fbb package is not installed (scripts/deps.sh installs it)")
        scratch = tempfile.mkdtemp(prefix="ulvex-send-fbb-")
        bbs = fbb_bbs.PrivateBBS(os.path.join(scratch, "bbs"))
        try:
            d = self.start_dir()
            data = rule_data(12000)
            d.upload("test.zip", data)
            r = self.send(d, "test.zip", "--description", "Alla BBS", f"--deliver=fbb:{bbs.import_file}")
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = [line.rsplit(" ", 1) for line in r.stdout.decode().splitlines()]
            self.assertEqual(len(lines), 4)
            self.assertEqual({place for place, _ in lines}, {bbs.import_file})
            bids = [bid for _, bid in lines]
            self.assertEqual(d.listdir("mail", "send"), [])
            self.assertEqual(d.listdir("upload"), ["test.zip"])
            bbs.start()
            stored = bbs.wait_imported(4)
            bbs.stop()
            self.assertEqual([m.bid.decode() for m in stored], bids)
            self.assertEqual([m.title for m in stored],
                             [b"(Ulvex)TEST.ZIP INFO File"] + [b"(Ulvex)%d/3 TEST.ZIP" % n for n in (1, 2, 3)])
        finally:
            bbs.stop()
            subprocess.run(["chmod", "-R", "u+rwx", scratch], check=False)
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
