# SPDX-License-Identifier: GPL-3.0-or-later
"""What the operator types (file name, type, recipient, route, part size,
description) and the callsign in ulvex.cfg can neither run a command, nor
redirect one, nor write anything outside the start directory's folders through
the command lines that Ulvex runs. Each text is tried in every answer at once;
the job either runs normally or fails cleanly."""

import concurrent.futures
import glob
import os
import re
import time
import unittest

import harness
from harness import E2ETest

MARK = f"uvxmark{os.getpid()}"

# The metacharacters of the program's command interpreter and of a shell. The
# name-changing answers are upper-cased, so the markers are looked for in any
# letter case, and relative ones land in the folder the command would run in.
PAYLOADS = [
    f">{MARK}a",
    f">>{MARK}b",
    "<ulvex.cfg",
    f"|touch {MARK}c",
    "nul",
    f"x >nul | dir >{MARK}d",
    f";touch {MARK}e",
    f"&& touch {MARK}f",
    f"$(touch {MARK}g)",
    f"`touch {MARK}h`",
    f"$(touch /tmp/{MARK}i)",
    "*",
    f"~/{MARK}j",
    "%PATH%",
    f"..\\..\\{MARK}k",
    "..\\ulvex.cfg",
]

OUTCOMES = {
    "recovery": "Premi un tasto...",
    "done": "Premi < ESC > per terminare.",
    "report": "Premere qualsiasi tasto per tornare al sistema",
}


def marker_paths(root):
    found = [p for p in harness.tree(root) if MARK in p.lower()]
    for place in ("/tmp", os.path.expanduser("~")):
        found += [p for p in glob.glob(os.path.join(place, "*")) if MARK in os.path.basename(p).lower()]
    return found


def encoder_lines(shot):
    """The encoder's command lines as the interpreter echoed them in the job's rows."""
    text = "".join(shot.text(r) for r in range(17, 24))
    return re.findall(r"UPLOAD>(7PLUS .*?) >> nul", text)


def outcome(s, lines, timeout=30):
    """Which way the job went: a key of OUTCOMES, or "ended" when the program ended
    by itself. The echoed encoder command lines are added to `lines`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        screen = s.raw_capture()
        for name, text in OUTCOMES.items():
            if text in screen:
                lines += encoder_lines(s.capture())
                return name
        if os.path.exists(s.status_file) and open(s.status_file).read().strip():
            return "ended"
        time.sleep(0.1)
    raise AssertionError("no outcome; screen was:\n" + s.raw_capture())


def drive(d, s, payload):
    """Job 1 on a file named by the payload, job 2 on a real file with the payload
    in every other answer; returns the outcomes and the exit status."""
    text = payload.encode()
    seen, lines = [], []
    s.wait_text("Premi INVIO")
    s.keys("Enter")
    harness.answer_dialogue(s, text, description=b"Prova")
    seen.append(outcome(s, lines))
    if seen[-1] == "recovery":
        s.keys("Enter")
        s.wait_for(lambda sc: any("Nome del file da splittare" in sc.text(r) for r in (4, 5))
                   and not any("Tipo (P=" in sc.text(r) for r in range(5, 7)), what="main screen")
        harness.answer_dialogue(s, b"a.txt", answers=(text, text, text, text), description=text[:40])
        seen.append(outcome(s, lines))
        if seen[-1] == "recovery":
            s.keys("Enter")
            s.wait_text("Nome del file da splittare")
            time.sleep(0.2)
            s.type("0")
            s.keys("Enter")
    if seen[-1] == "done":
        s.keys("Escape")
    elif seen[-1] == "report":
        time.sleep(0.4)
        s.keys("Enter")
    return seen, lines, s.exit_status(timeout=20)


class Safety(E2ETest):
    def test_operator_text_stays_text(self):
        runs = []
        for payload in PAYLOADS:
            d = self.start_dir(callsign=payload.encode() + b"\r\n")
            d.upload("a.txt", b"hello\r\n")
            before = harness.tree(d.root)
            runs.append((payload, d, self.session(d), before))
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            futures = [pool.submit(drive, d, s, p) for p, d, s, _ in runs]
            results = []
            for f in futures:
                try:
                    results.append(f.result())
                except Exception as e:  # reported below, with the payload
                    results.append(e)
        for (payload, d, s, before), result in zip(runs, results):
            with self.subTest(payload):
                if isinstance(result, Exception):
                    raise result
                seen, lines, status = result
                # The encoder's line holds no redirection or pipe of the operator's.
                self.assertEqual(len(lines), len(seen), lines)
                for line in lines:
                    self.assertNotRegex(line, r"[<>|]", seen)
                self.assertEqual(marker_paths(d.root), [], "nothing was run or redirected")
                self.assertIn(status, (0, 255), seen)
                self.assertTrue(s.stty_restored())
                # Only what a job leaves: its messages in mail/send, and the
                # harness's own files beside the start directory.
                new = harness.tree(d.root) - before
                unexpected = [p for p in new if not (p.startswith("winpack/mail/send/") and p.endswith(".txt"))
                              and os.path.dirname(p) != ""]
                self.assertEqual(unexpected, [], seen)
                self.assertEqual(d.read("upload", "a.txt"), b"hello\r\n")
                self.assertEqual(d.read("ulvex.cfg"), payload.encode() + b"\r\n")
                if seen[-1] == "done":
                    up, sent = harness.message_files(d)
                    self.assertEqual(up, [])
                    self.assertGreaterEqual(len(sent), 2)


if __name__ == "__main__":
    unittest.main()
