# SPDX-License-Identifier: GPL-3.0-or-later
"""Delivery over a user's telnet session with Debian's F6FBB BBS: whole jobs of the
built ulvex sent with --deliver=telnet:127.0.0.1:PORT to a private BBS whose telnet
port lets local users in, read back from its store; between them, where a test needs
it, a relay that passes the bytes and can change a line or cut the connection."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import fbb_bbs
import harness
from harness import E2ETest
from test_fbb_sandbox import console, sandbox

OK_LINE = "Premi < ESC > per terminare."


def rule_data(n, seed=3):
    return bytes((i * 7 + seed) % 256 for i in range(n))


def third_message_with_first_bid():
    """A relay's filter: the third message goes out with the first one's BID,
    which the BBS holds, so the BBS refuses it."""
    bids = []

    def same_bid_again(number, line):
        m = re.match(rb"S[BPT] \S+ @ \S+ \$(\S+)\r\n", line)
        if m:
            bids.append(m.group(1))
            if len(bids) == 3:
                return line.replace(m.group(1), bids[0])
        return line

    return same_bid_again


class Relay:
    """Listens on a free port of 127.0.0.1 and relays each connection to `port`.
    `edit(number, line)` sees every line the program sends (number: the
    connection, from 1) and gives the bytes to pass on, None to cut the
    connection there after passing the line on and holding back the BBS's
    answer, or Relay.DROP to cut it without passing the line on."""

    DROP = object()

    def __init__(self, port, edit=None, answer=None, hold=1.0):
        """`answer(data)`, when given, sees the BBS's bytes and gives the ones to pass on.
        `hold`: the seconds a cut connection's BBS side is kept open, for the BBS
        to take in what it was given."""
        self.port_to = port
        self.hold = hold
        self.edit = edit or (lambda number, line: line)
        self.answer = answer or (lambda data: data)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            bbs = socket.create_connection(("127.0.0.1", self.port_to))
            held = threading.Event()
            threading.Thread(target=self._answers, args=(bbs, client, held, self.answer), daemon=True).start()
            threading.Thread(target=self._lines, args=(self.connections, client, bbs, held), daemon=True).start()

    @staticmethod
    def _answers(bbs, client, held, answer):
        try:
            while True:
                data = bbs.recv(4096)
                if not data:
                    break
                if not held.is_set():
                    client.sendall(answer(data))
        except OSError:
            pass
        Relay._end(client, bbs, close=False)

    @staticmethod
    def _end(client, bbs, close):
        for s in (client, bbs):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            if close:
                s.close()

    def _lines(self, number, client, bbs, held):
        pending = b""
        try:
            while True:
                data = client.recv(4096)
                if not data:
                    break
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    out = self.edit(number, line + b"\n")
                    if out is Relay.DROP:
                        held.set()
                        raise OSError("cut")
                    if out is None:
                        held.set()
                        bbs.sendall(line + b"\n")
                        time.sleep(self.hold)  # the BBS stores it; its answer is not passed on
                        raise OSError("cut")
                    bbs.sendall(out)
        except OSError:
            pass
        Relay._end(client, bbs, close=True)


class TelnetDelivery(fbb_bbs.BbsTest):
    scratch_prefix = "ulvex-telnet-"

    def running_bbs(self):
        self.bbs = fbb_bbs.PrivateBBS(os.path.join(self.scratch, "bbs"), local_users=True)
        self.bbs.start()
        return self.bbs

    def job(self, d, port, name="test.zip", data=None, env=None):
        """A job of `name` (3 parts) in tmux, delivered to 127.0.0.1:port; gives the session."""
        d.upload(name, data if data is not None else rule_data(12000))
        env = dict(env or {})
        env.setdefault("ULVEX_BBS_TIMEOUT", "10")
        s = self.session(d, args=[f"--deliver=telnet:127.0.0.1:{port}"], env=env)
        self.to_main_screen(s)
        harness.answer_dialogue(s, name, description=b"Prova di invio")
        return s

    def window(self, shot):
        return " ".join(shot.text(r).strip() for r in range(17, 26))

    def decode(self, bodies, name):
        """The file that the stored part bodies decode to, with ulvex-7plus --decode."""
        return fbb_bbs.decode_parts(harness.bundled_encoder(), bodies, name, tempfile.mkdtemp(dir=self.scratch))

    def stored_whole(self, bbs, data, name="test.zip"):
        """The BBS holds the job's four messages once each, alive, addressed as
        the job's, and the parts decode to the file sent, under its name in upload/."""
        stored = [m for m in bbs.messages()]
        self.assertEqual([m.title for m in stored],
                         [b"(Ulvex)TEST.ZIP INFO File"] + [b"(Ulvex)%d/3 TEST.ZIP" % n for n in (1, 2, 3)])
        for m in stored:
            self.assertEqual((m.type, m.to, m.route, m.sender), ("B", b"SPLIT", b"ITA", b"IW2ABC"), m)
            self.assertNotEqual(m.status, "K", m)
        self.assertEqual(len({m.bid for m in stored}), 4)
        self.assertEqual(self.decode([m.body for m in stored[1:]], name), data)
        return stored

    def test_a_job_is_delivered_over_the_session_and_read_back(self):
        bbs = self.running_bbs()
        d = self.start_dir()
        data = rule_data(12000)
        s = self.job(d, bbs.telnet_port, data=data)
        shot = s.wait_text(OK_LINE, timeout=60)
        self.assertIn("La BBS ha accettato il messaggio 4/4 ((Ulvex)3/3 TEST.ZIP)", self.window(shot))
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        self.stored_whole(bbs, data)
        self.assertEqual(d.listdir("upload"), ["test.zip"])
        self.assertEqual(d.listdir("mail", "send"), [])
        log = d.read("ulvex-bbs.log")
        self.assertIn(b"-- Collegato alla BBS come IW2ABC\n", log)
        self.assertIn(b"<< Callsign : ", log)
        self.assertIn(b">> IW2ABC\n", log)
        self.assertEqual(log.count(b">> /EX\n"), 4)

    def send(self, d, *args):
        """ulvex send in the start directory as a script runs it: no terminal."""
        env = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        env["ULVEX_BBS_TIMEOUT"] = "10"
        return subprocess.run([harness.ULVEX, "send", *args], cwd=d.path, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              start_new_session=True)

    def test_ulvex_send_delivers_over_the_session_and_names_each_bid(self):
        bbs = self.running_bbs()
        d = self.start_dir()
        data = rule_data(12000)
        d.upload("test.zip", data)
        r = self.send(d, "test.zip", "--description", "Prova di invio",
                      f"--deliver=telnet:127.0.0.1:{bbs.telnet_port}")
        self.assertEqual(r.returncode, 0, r.stderr)
        stored = self.stored_whole(bbs, data)
        bids = [line.rsplit(" ", 1)[-1] for line in r.stdout.decode().splitlines()]
        self.assertEqual(bids, [m.bid.decode() for m in stored])
        self.assertEqual(d.listdir("upload"), ["test.zip"])
        self.assertEqual(d.listdir("mail", "send"), [])

    def test_ulvex_send_to_a_bbs_that_is_not_listening_delivers_nothing_with_status_1(self):
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        r = self.send(d, "test.zip", "--description", "Prova di invio",
                      f"--deliver=telnet:127.0.0.1:{fbb_bbs.free_port()}")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertNotEqual(r.stderr.strip(), b"")
        self.assertEqual(d.listdir("upload"), ["test.zip"])
        self.assertEqual(d.listdir("mail", "send"), [])

    def test_a_message_refused_in_the_middle_has_the_earlier_ones_killed(self):
        bbs = self.running_bbs()
        self.relay = Relay(bbs.telnet_port, third_message_with_first_bid())
        d = self.start_dir()
        s = self.job(d, self.relay.port)
        shot = s.wait_text("Premi un tasto...", timeout=60)
        text = self.window(shot)
        self.assertIn("la BBS ha rifiutato il messaggio 3/4", text)
        self.assertIn("has been cancelled", text)
        self.assertNotIn(OK_LINE, text)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 1)
        stored = bbs.messages()
        self.assertEqual([(m.title, m.status) for m in stored],
                         [(b"(Ulvex)TEST.ZIP INFO File", "K"), (b"(Ulvex)1/3 TEST.ZIP", "K")])
        self.assertEqual(d.listdir("upload"), ["test.zip"])

    def test_a_connection_cut_in_the_middle_is_made_again_and_nothing_is_stored_twice(self):
        bbs = self.running_bbs()
        ends = []

        def cut_after_third_end(number, line):
            # Connection 1 is the look at the BBS before the split.
            if number == 2 and line.startswith(b"/EX"):
                ends.append(line)
                if len(ends) == 3:
                    return None
            return line

        self.relay = Relay(bbs.telnet_port, cut_after_third_end)
        d = self.start_dir()
        data = rule_data(12000)
        s = self.job(d, self.relay.port, data=data)
        shot = s.wait_text(OK_LINE, timeout=60)
        text = self.window(shot)
        self.assertIn("Mi ricollego alla BBS", text)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        self.assertEqual(self.relay.connections, 3)
        self.stored_whole(bbs, data)

    def stalled_at_third_message(self, bbs):
        """A relay whose first connection of the delivery (the second: the first
        is the look at the BBS before the split) never passes on the third S
        line: the program waits for an answer that does not come."""
        commands = []

        def stall(number, line):
            if number == 2 and re.match(rb"S[BPT] ", line):
                commands.append(line)
                if len(commands) >= 3:
                    return b""
            return line

        self.relay = Relay(bbs.telnet_port, stall)
        return self.relay

    def test_an_interruption_during_the_session_kills_what_was_sent(self):
        bbs = self.running_bbs()
        relay = self.stalled_at_third_message(bbs)
        d = self.start_dir()
        s = self.job(d, relay.port, env={"ULVEX_BBS_TIMEOUT": "60"})
        s.wait_text("La BBS ha accettato il messaggio 2/4", timeout=60)
        time.sleep(0.5)
        s.keys("C-c")
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = self.window(shot)
        self.assertIn("consegna interrotta", text)
        self.assertIn("(Ulvex)1/3 TEST.ZIP: inviato e cancellato di nuovo", text)
        self.assertIn("(Ulvex)2/3 TEST.ZIP: non inviato", text)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 1)
        self.assertEqual([(m.title, m.status) for m in bbs.messages()],
                         [(b"(Ulvex)TEST.ZIP INFO File", "K"), (b"(Ulvex)1/3 TEST.ZIP", "K")])
        self.assertEqual(d.listdir("upload"), ["test.zip"])

    def test_sigterm_during_the_session_kills_what_was_sent_and_gives_the_terminal_back(self):
        bbs = self.running_bbs()
        relay = self.stalled_at_third_message(bbs)
        d = self.start_dir()
        s = self.job(d, relay.port, env={"ULVEX_BBS_TIMEOUT": "60"})
        s.wait_text("La BBS ha accettato il messaggio 2/4", timeout=60)
        time.sleep(0.5)
        s.signal("TERM")
        self.assertEqual(s.exit_status(timeout=30), 128 + 15)
        self.assertTrue(s.stty_restored())
        self.assertEqual([(m.title, m.status) for m in bbs.messages()],
                         [(b"(Ulvex)TEST.ZIP INFO File", "K"), (b"(Ulvex)1/3 TEST.ZIP", "K")])

    def test_what_the_bbs_would_refuse_is_told_before_the_split_and_nothing_is_sent(self):
        # A listener that would see any connection.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(0.1)
        self.addCleanup(listener.close)
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        s = self.session(d, args=[f"--deliver=telnet:127.0.0.1:{listener.getsockname()[1]}"])
        self.to_main_screen(s)
        harness.answer_dialogue(s, "test.zip", answers=(b"", b"lontanissimo", b"", b""))
        shot = s.wait_text("Premi un tasto...", timeout=30)
        text = self.window(shot)
        self.assertIn("Per la BBS: il destinatario 'LONTANISSIMO' supera i 6 caratteri", text)
        self.assertNotIn("Creazione Split", text)
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 1)
        with self.assertRaises(socket.timeout):
            listener.accept()

    def test_a_bbs_that_is_not_listening_is_told_and_nothing_is_delivered(self):
        d = self.start_dir()
        s = self.job(d, fbb_bbs.free_port())
        shot = s.wait_text("Premi un tasto...", timeout=60)
        text = self.window(shot)
        self.assertIn("connessione rifiutata", text)
        self.assertIn("Nessuna parte e' stata fatta", text)
        self.assertNotIn("Esecuzione 7PLUS", text.split("Verifico la BBS")[-1], "stopped before the encoder")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 1)
        self.assertEqual(d.listdir("upload"), ["test.zip"])
        self.assertEqual(d.listdir("mail", "send"), [])

    def test_a_first_try_against_the_sandbox_bbs(self):
        # As the README tells it: the sandbox script, then a job over its telnet port.
        folder = os.path.join(self.scratch, "sandbox")
        made = sandbox(folder)
        try:
            self.assertEqual(made.returncode, 0, made.stderr)
            port = re.search(r"ulvex --deliver=telnet:127\.0\.0\.1:(\d+)", made.stderr).group(1)
            d = self.start_dir()
            s = self.job(d, port)
            s.wait_text(OK_LINE, timeout=60)
            s.keys("Escape")
            self.assertEqual(s.exit_status(), 0)
            listing = console(folder, ["OP", "L", "B"])
        finally:
            sandbox("--stop", folder)
        titles = re.findall(r"^\d+ +B\S* +\d+ SPLIT +@ITA +IW2ABC +\S+ (.*)$", listing, re.M)
        self.assertEqual(sorted(titles), ["(Ulvex)1/3 TEST.ZIP", "(Ulvex)2/3 TEST.ZIP", "(Ulvex)3/3 TEST.ZIP",
                                          "(Ulvex)TEST.ZIP INFO File"], listing)

    def test_an_answer_to_an_empty_title_is_not_taken_for_the_bbs_having_the_message(self):
        # The third message's text is cut before its end (nothing stored, the
        # message in doubt); sent again, its title reaches the BBS empty. F6FBB
        # then gives the line it also gives to a BID it has: here it is a refusal.
        bbs = self.running_bbs()
        state = {"ends": 0, "title_next": False}

        def cut_then_empty_title(number, line):
            if number == 2 and line.startswith(b"/EX"):
                state["ends"] += 1
                if state["ends"] == 3:
                    return Relay.DROP
            if number == 3:
                if state["title_next"]:
                    state["title_next"] = False
                    return b"\r\n"
                if re.match(rb"S[BPT] ", line):
                    state["title_next"] = True
            return line

        self.relay = Relay(bbs.telnet_port, cut_then_empty_title)
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        r = self.send(d, "test.zip", "--description", "Prova di invio", f"--deliver=telnet:127.0.0.1:{self.relay.port}")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, b"")
        err = r.stderr.decode()
        self.assertIn("la BBS ha rifiutato il messaggio 3/4", err)
        self.assertNotIn("aveva gia'", err)
        self.assertEqual([(m.title, m.status) for m in bbs.messages()],
                         [(b"(Ulvex)TEST.ZIP INFO File", "K"), (b"(Ulvex)1/3 TEST.ZIP", "K")])

    def test_the_kills_of_a_withdrawal_go_at_the_prompt_past_the_bbs_pager(self):
        # Enough messages of others on the BBS that its list comes in pages (a new
        # user has 20 lines a page); the job's are found in it and killed.
        self.bbs = fbb_bbs.PrivateBBS(os.path.join(self.scratch, "bbs"), local_users=True)
        with open(self.bbs.import_file, "w") as f:
            for n in range(30):
                f.write(f"SB ALL @ WW < F1ZZZ $NEWS{n:04d}F1Z\nNews number {n}\nline of the news\n/EX\n")
        self.bbs.start()
        bbs = self.bbs
        bbs.wait_imported(30)
        self.relay = Relay(bbs.telnet_port, third_message_with_first_bid())
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        r = self.send(d, "test.zip", "--description", "Prova di invio", f"--deliver=telnet:127.0.0.1:{self.relay.port}")
        self.assertEqual(r.returncode, 1, r.stderr)
        ours = [(m.title, m.status) for m in bbs.messages() if m.sender == b"IW2ABC"]
        self.assertEqual(ours, [(b"(Ulvex)TEST.ZIP INFO File", "K"), (b"(Ulvex)1/3 TEST.ZIP", "K")])
        self.assertTrue(all(m.status != "K" for m in bbs.messages() if m.sender == b"F1ZZZ"))
        log = d.read("ulvex-bbs.log")
        # The job's messages are found by reading them back, past the pager of
        # a long message; every kill goes at the prompt.
        self.assertRegex(log, rb"<< ENTER = continue, A = Abort, (R/V # = Read message # ->|N = Next, C = remove paging -->)")
        lines = log.split(b"\n")
        kills = [i for i, line in enumerate(lines) if line.startswith(b">> K ")]
        self.assertEqual(len(kills), 2)
        for i in kills:
            heard = [line for line in lines[:i] if line.startswith(b"<< ")]
            self.assertTrue(heard[-1].endswith(b"BBS (H for help) >"), heard[-1])
        self.assertNotIn(b">> OP", log)
        err = r.stderr.decode().splitlines()
        self.assertIn("Nessun messaggio e' rimasto sulla BBS (cancellati di nuovo i messaggi 1-2 di 4)", err[-1])

    def test_the_last_line_tells_what_is_on_the_bbs_after_a_signal_even_when_quiet(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                if self.bbs is not None:
                    self.bbs.stop()
                if self.relay is not None:
                    self.relay.close()
                self.bbs = fbb_bbs.PrivateBBS(os.path.join(self.scratch, f"bbs-{sig.name}"), local_users=True)
                self.bbs.start()
                relay = self.stalled_at_third_message(self.bbs)
                d = self.start_dir()
                d.upload("test.zip", rule_data(12000))
                env = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
                env["ULVEX_BBS_TIMEOUT"] = "60"
                p = subprocess.Popen([harness.ULVEX, "send", "--quiet", "test.zip", "--description", "Prova di invio",
                                      f"--deliver=telnet:127.0.0.1:{relay.port}"], cwd=d.path, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
                deadline = time.time() + 60
                while len(self.bbs.records()) < 2 and time.time() < deadline:
                    time.sleep(0.1)
                time.sleep(0.5)
                p.send_signal(sig)
                out, err = p.communicate(timeout=60)
                self.assertNotEqual(p.returncode, 0, err)
                self.assertEqual(out, b"")
                last = err.decode().rstrip("\n").splitlines()[-1]
                self.assertIn("Nessun messaggio e' rimasto sulla BBS (cancellati di nuovo i messaggi 1-2 di 4)", last)
                self.assertEqual([(m.title, m.status) for m in self.bbs.messages()],
                                 [(b"(Ulvex)TEST.ZIP INFO File", "K"), (b"(Ulvex)1/3 TEST.ZIP", "K")])

    def test_a_quiet_run_names_the_messages_left_on_the_bbs_in_its_last_lines(self):
        # The third message is refused, and every kill of the withdrawal goes to a
        # number the BBS does not have: both messages stay.
        bbs = self.running_bbs()
        refuse_third = third_message_with_first_bid()

        def refuse_third_and_miss_the_kills(number, line):
            if re.match(rb"K \d+\r\n", line):
                return b"K 9999\r\n"
            return refuse_third(number, line)

        self.relay = Relay(bbs.telnet_port, refuse_third_and_miss_the_kills)
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        r = self.send(d, "--quiet", "test.zip", "--description", "Prova di invio",
                      f"--deliver=telnet:127.0.0.1:{self.relay.port}")
        self.assertEqual(r.returncode, 1, r.stderr)
        err = r.stderr.decode().splitlines()
        self.assertEqual(err[-1], "ulvex send: ATTENZIONE: restano sulla BBS i messaggi 1-2 di 4: "
                                  "controlla la BBS e cancella a mano quelli rimasti")
        stored = bbs.messages()
        self.assertEqual(err[-3:-1], ["ulvex send:   (Ulvex)TEST.ZIP INFO File: RIMASTO SULLA BBS: cancellalo a mano "
                                      f"(n. 101, BID {stored[0].bid.decode()})",
                                      "ulvex send:   (Ulvex)1/3 TEST.ZIP: RIMASTO SULLA BBS: cancellalo a mano "
                                      f"(n. 102, BID {stored[1].bid.decode()})"])
        self.assertEqual([m.title for m in stored], [b"(Ulvex)TEST.ZIP INFO File", b"(Ulvex)1/3 TEST.ZIP"])
        self.assertTrue(all(m.status != "K" for m in stored), stored)

    def test_control_bytes_the_bbs_sends_reach_standard_error_as_visible_escapes(self):
        # The third command is refused, and the refusal reaches the program with
        # terminal controls in it.
        bbs = self.running_bbs()
        commands = []

        def third_command_unknown(number, line):
            if re.match(rb"S[BPT] ", line):
                commands.append(line)
                if len(commands) == 3:
                    return b"XYZZY\r\n"
            return line

        self.relay = Relay(bbs.telnet_port, third_command_unknown,
                           answer=lambda data: data.replace(b"XYZZY", b"\x1b]0;OWNED-BY-BBS\x07\x1b[?1049h"))
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        r = self.send(d, "test.zip", "--description", "Prova di invio", f"--deliver=telnet:127.0.0.1:{self.relay.port}")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"[\\x1B]0;OWNED-BY-BBS\\x07\\x1B[?1049h] is not a valid command", r.stderr)
        self.assertNotIn(b"\x1b", r.stderr)
        self.assertNotIn(b"\x07", r.stderr)
        self.assertNotIn(b"\x1b", d.read("ulvex-bbs.log"))


if __name__ == "__main__":
    unittest.main()
