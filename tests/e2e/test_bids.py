# SPDX-License-Identifier: GPL-3.0-or-later
"""The BIDs of `ulvex send` as a BBS sees them: jobs of one callsign whose
counters are made anew (a state folder lost, a second account) never give a
BID twice, however quickly they follow one another."""

import os
import shutil
import subprocess
import tempfile

import harness
from harness import E2ETest


def rule_data(n, seed=5):
    return bytes((i * 13 + seed + i // 251) % 256 for i in range(n))


class Bids(E2ETest):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="ulvex-bids-")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def send(self, d, *args, env):
        environment = {k: v for k, v in os.environ.items() if k not in ("TERM", "ULVEX_DELIVER")}
        environment["TMPDIR"] = self.tmp
        environment.update(env)
        return subprocess.run([harness.ULVEX, "send", *args], cwd=d.path, env=environment,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              start_new_session=True)

    def test_two_jobs_with_counters_made_anew_never_share_a_bid(self):
        d = self.start_dir()
        d.upload("big.bin", rule_data(32000))
        bids = []
        for n in (1, 2):
            # Each job with a state folder of its own, as after the folder was
            # removed or on a second account, and an import file of its own.
            state = os.path.join(self.tmp, f"state{n}")
            bbs = os.path.join(self.tmp, f"bbs{n}")
            os.mkdir(bbs)
            r = self.send(d, "big.bin", "--description", "Prova", "--size", "1000",
                          f"--deliver=fbb:{bbs}/mail.in", env={"XDG_STATE_HOME": state})
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.decode().splitlines()
            self.assertGreater(len(lines), 30)
            bids += [line.rsplit(" ", 1)[1] for line in lines]
            with open(os.path.join(bbs, "mail.in"), "rb") as f:
                self.assertEqual(f.read().count(b" $"), len(lines))
        self.assertEqual(len(bids), len(set(bids)), sorted(b for b in bids if bids.count(b) > 1))
        for bid in bids:
            self.assertLessEqual(len(bid), 12)
            self.assertTrue(bid.endswith("IW2ABC"), bid)


if __name__ == "__main__":
    import unittest
    unittest.main()
