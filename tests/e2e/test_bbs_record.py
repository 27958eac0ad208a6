# SPDX-License-Identifier: GPL-3.0-or-later
"""`ulvex send` killed (SIGKILL) in the middle of its session with Debian's F6FBB,
at the moment a message's text has just been ended: the next start finds what
the killed job stored by its BIDs and kills exactly that on the BBS (an earlier
job of the same file, with the same titles, stays), or, when it does not reach
that BBS, tells which messages to delete; the rerun stores every message once."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import fbb_bbs
import harness
from harness import E2ETest
from test_telnet import Relay, rule_data

TITLES = [b"(Ulvex)TEST.ZIP INFO File"] + [b"(Ulvex)%d/3 TEST.ZIP" % n for n in (1, 2, 3)]


class KilledSession(fbb_bbs.BbsTest):
    scratch_prefix = "ulvex-bbs-record-"

    def setUp(self):
        super().setUp()
        self.bbs = fbb_bbs.PrivateBBS(os.path.join(self.scratch, "bbs"), local_users=True)
        self.bbs.start()

    def environment(self, d):
        env = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        env["ULVEX_BBS_TIMEOUT"] = "10"
        env["TMPDIR"] = self.scratch
        env["XDG_STATE_HOME"] = os.path.join(d.root, "state")
        return env

    def send(self, d, *deliver):
        return subprocess.run([harness.ULVEX, "send", "test.zip", "--description", "Prova", *deliver],
                              cwd=d.path, env=self.environment(d), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120, start_new_session=True)

    def killed_at_third_end(self, d):
        """A job through a relay that passes on the end of the third message's
        text, holds the BBS's answer back, and kills the program meanwhile: the
        BBS stores the message, and the program never hears it did."""
        program = []
        ends = []
        stored = len(self.bbs.records()) + 3

        def kill_once_stored():
            start = time.time()
            while len(self.bbs.records()) < stored and time.time() < start + 20:
                time.sleep(0.005)
            os.kill(program[0].pid, signal.SIGKILL)

        def kill_at_third_end(number, line):
            if number == 2 and line.startswith(b"/EX"):
                ends.append(line)
                if len(ends) == 3:
                    threading.Thread(target=kill_once_stored, daemon=True).start()
                    return None
            return line

        self.relay = Relay(self.bbs.telnet_port, kill_at_third_end, hold=30)
        p = subprocess.Popen([harness.ULVEX, "send", "test.zip", "--description", "Prova",
                              f"--deliver=telnet:127.0.0.1:{self.relay.port}"],
                             cwd=d.path, env=self.environment(d), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        program.append(p)
        self.assertEqual(p.wait(timeout=120), -signal.SIGKILL)
        self.assertEqual(len(self.bbs.records()), stored)
        self.assertTrue(os.path.exists(os.path.join(d.path, "ulvex.job")))

    def alive(self):
        return [m for m in self.bbs.messages() if m.status != "K"]

    def earlier_job(self, d):
        d.upload("test.zip", rule_data(12000))
        r = self.send(d, f"--deliver=telnet:127.0.0.1:{self.bbs.telnet_port}")
        self.assertEqual(r.returncode, 0, r.stderr)
        earlier = self.bbs.messages()
        self.assertEqual([m.title for m in earlier], TITLES)
        return earlier

    def test_the_next_start_kills_by_bid_what_the_killed_session_stored_and_the_rerun_stores_each_once(self):
        d = self.start_dir()
        earlier = self.earlier_job(d)
        self.killed_at_third_end(d)
        killed_job = [m for m in self.alive() if m.number not in {e.number for e in earlier}]
        self.assertEqual([m.title for m in killed_job], TITLES[:3])

        r = self.send(d, f"--deliver=telnet:127.0.0.1:{self.relay.port}")
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode("utf-8", "replace")
        self.assertIn("Lavoro interrotto: 3 suoi messaggi sono stati cancellati dalla BBS.", err)
        self.assertNotIn("nessun suo messaggio", err)
        stored = {m.number: m for m in self.bbs.messages()}
        # The killed job's three are killed; the earlier job's stay; the rerun's are there once each.
        self.assertEqual([stored[m.number].status for m in killed_job], ["K"] * 3)
        for m in earlier:
            self.assertNotEqual(stored[m.number].status, "K", m)
        alive = self.alive()
        self.assertEqual(sorted(m.title for m in alive), sorted(TITLES * 2))
        self.assertEqual(len({m.bid for m in alive} | {m.bid for m in killed_job}), 11)
        bids = [line.rsplit(" ", 1)[-1].encode() for line in r.stdout.decode().splitlines()]
        self.assertEqual(sorted(bids), sorted(m.bid for m in alive if m.number not in {e.number for e in earlier}))
        self.assertEqual(d.listdir("upload"), ["test.zip"])

    def test_a_start_that_does_not_reach_that_bbs_tells_each_message_to_delete(self):
        d = self.start_dir()
        self.earlier_job(d)
        self.killed_at_third_end(d)
        left = self.alive()[4:]
        # The next job goes into mail/send: the BBS is not reached, and the
        # messages of the killed job are told by their BIDs.
        r = self.send(d)
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode("utf-8", "replace")
        self.assertNotIn("nessun suo messaggio", err)
        self.assertIn("Lavoro interrotto: 3 messaggi forse sulla BBS: cancellali (ulvex-bbs.log).", err)
        self.assertIn(f"127.0.0.1:{self.relay.port}", err)
        # The first line is the one the screens show, on a row of its own.
        summary = next(line for line in err.splitlines() if "Lavoro interrotto" in line)
        self.assertLessEqual(len(summary[summary.index("Lavoro"):]), 79)
        for m in left:
            self.assertIn("BID " + m.bid.decode(), err)
        self.assertEqual(len(re.findall(r"RIMASTO SULLA BBS: cancellalo a mano", err)), 2, err)
        self.assertEqual(len(re.findall(r"forse ricevuto dalla BBS", err)), 1, err)
        self.assertEqual(len(self.alive()), 7)
        log = d.read("ulvex-bbs.log").decode("latin-1")
        for m in left:
            self.assertIn("BID " + m.bid.decode(), log)

    def test_a_start_that_cannot_read_its_callsign_still_tells_each_message_to_delete(self):
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        self.killed_at_third_end(d)
        left = self.alive()
        os.rename(os.path.join(d.path, "ulvex.cfg"), os.path.join(d.path, "ulvex.cfg.away"))
        r = self.send(d, f"--deliver=telnet:127.0.0.1:{self.relay.port}")
        self.assertEqual(r.returncode, 1, r.stderr)
        err = r.stderr.decode("utf-8", "replace")
        self.assertIn("Lavoro interrotto: 3 messaggi forse sulla BBS: cancellali (ulvex-bbs.log).", err)
        for m in left:
            self.assertIn("BID " + m.bid.decode(), err)
        self.assertEqual(len(self.alive()), 3)

    def test_the_screens_kill_at_start_what_the_killed_session_stored(self):
        d = self.start_dir()
        d.upload("test.zip", rule_data(12000))
        self.killed_at_third_end(d)
        s = self.session(d, args=[f"--deliver=telnet:127.0.0.1:{self.relay.port}"],
                         env={"ULVEX_BBS_TIMEOUT": "10"})
        shot = s.wait_text("Lavoro interrotto: 3 suoi messaggi sono stati cancellati dalla BBS.", timeout=60)
        self.assertIn("Premi INVIO", "\n".join(shot.text(r) for r in range(1, 26)))
        self.assertEqual([(m.title, m.status) for m in self.bbs.messages()],
                         [(t, "K") for t in TITLES[:3]])


if __name__ == "__main__":
    import unittest
    unittest.main()
