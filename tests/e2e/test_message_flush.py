# SPDX-License-Identifier: GPL-3.0-or-later
"""Each message is on disk before it is moved into mail/send: the order of the
program's calls, as strace shows them, for a whole job."""

import os
import re
import unittest

from record_support import RecordTest, file_data

SYNC = re.compile(r'^(?:\d+ +)?f(?:data)?sync\(\d+<(?P<path>[^>]*)>\) += 0')
RENAME = re.compile(r'^(?:\d+ +)?renameat2\([^,]*, "(?P<from>[^"]*)", [^,]*, "(?P<to>[^"]*)", [^)]*\) += 0')


class MessageFlush(RecordTest):
    def test_every_message_is_flushed_before_its_move_into_the_send_folder(self):
        d = self.start_dir()
        d.upload("a.txt", file_data(5000))
        log = os.path.join(d.root, "calls.log")
        s = self.traced(d, ["-f", "-y", "-o", log, "-e", "trace=fsync,fdatasync,renameat2"])
        self.job(s)
        self.finish(s)
        synced, moved = set(), []
        with open(log, errors="replace") as f:
            for line in f:
                if m := SYNC.match(line):
                    synced.add(m.group("path"))
                elif (m := RENAME.match(line)) and "/upload/" in m.group("from") and "/mail/send/" in m.group("to"):
                    moved.append(m.group("from"))
                    self.assertIn(m.group("from"), synced, "moved into mail/send before it was on disk")
        # The INFO message and the parts.
        self.assertGreaterEqual(len(moved), 3, moved)


if __name__ == "__main__":
    unittest.main()
