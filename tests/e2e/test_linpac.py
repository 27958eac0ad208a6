# SPDX-License-Identifier: GPL-3.0-or-later
"""ulvex-7plus as the `7plus` of Debian's LinPac: the package's own send-file
script, run as it is with `7plus` on PATH pointing at the built ulvex-7plus and
a stand-in for LinPac's `lpapi`, makes one message of every part, and the
messages decode back to the file; parts as LinPac's automatic saving leaves
them (NAME.p01 ... with CR LF lines) are rebuilt by `7plus NAME`."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import bundled_encoder

SENDFILE = sorted(glob.glob("/usr/lib/*/linpac/sendfile"))

# LinPac's lpapi, as far as the send-file script uses it: "lpapi 0" (is LinPac
# running), "lpapi 0 get BLOCK7P" (the part size), and "lpapi [CHN] do
# 'compose TYPE ADDR SUBJECT FILE'", which here writes the message at once
# (the script removes its folder afterwards) as a file of its own: the subject
# line, the address line, then the file's bytes. The subject and the file are
# the last two words: with a number of messages the script leaves TYPE empty.
LPAPI = r"""#!/bin/bash
if [ "$1" = 0 ] && [ $# -eq 1 ]; then exit 0; fi
if [ "$1" = 0 ] && [ "$2" = get ]; then
  [ "$3" = BLOCK7P ] && printf '%s' "${LPAPI_BLOCK:-}"; exit 0
fi
[ "$1" = do ] || shift
[ "$1" = do ] && [ "$2" = compose ] || { echo "lpapi: $*" >&2; exit 3; }
n=$(( $(ls "$LPAPI_OUT" | wc -l) + 1 ))
out=$(printf '%s/%03d.msg' "$LPAPI_OUT" "$n")
shift 2
file=${@: -1}
subject=${@: -2:1}
{ printf 'Subject: %s\nTo: %s\n\n' "$subject" "${*:1:$#-2}"; cat "$file"; } > "$out"
"""


def rule_bytes(n, seed=3):
    return bytes(((i * 7 + seed) & 255) for i in range(n))


@unittest.skipUnless(SENDFILE, "Debian's linpac package is not installed")
class SendFileScript(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ulvex-linpac-")
        self.bin = os.path.join(self.root, "bin")
        self.out = os.path.join(self.root, "messages")
        self.home = os.path.join(self.root, "home")
        self.work = os.path.join(self.root, "work")
        for d in (self.bin, self.out, self.home, self.work):
            os.makedirs(d)
        os.symlink(os.path.abspath(bundled_encoder()), os.path.join(self.bin, "7plus"))
        with open(os.path.join(self.bin, "lpapi"), "w") as f:
            f.write(LPAPI)
        os.chmod(os.path.join(self.bin, "lpapi"), 0o755)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def sendfile(self, name, data, *args, block=""):
        with open(os.path.join(self.work, name), "wb") as f:
            f.write(data)
        env = dict(os.environ, PATH=self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"), HOME=self.home,
                   LPAPI_OUT=self.out, LPAPI_BLOCK=block, LC_ALL="C")
        run = subprocess.run(["bash", SENDFILE[0], "p", name, "IK0ABC@I0XYZ", *args], cwd=self.work, env=env,
                             capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(b"Sending done.", run.stdout)
        return sorted(os.listdir(self.out))

    def decode(self, messages):
        received = os.path.join(self.root, "received")
        run = subprocess.run([bundled_encoder(), "--decode", "--output", received] +
                             [os.path.join(self.out, m) for m in messages], capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return received

    def check(self, name, data, messages, parts):
        self.assertEqual(len(messages), parts)
        for k, m in enumerate(messages, 1):
            with open(os.path.join(self.out, m), "rb") as f:
                text = f.read()
            self.assertTrue(text.startswith(("Subject: %s part %d/%d (7pl)\n" % (name, k, parts)).encode()), text[:80])
            # One part in every message, the k-th.
            self.assertEqual(text.count(b" go_7+. "), 1)
            self.assertIn(b" go_7+. %03d of %03d " % (k, parts), text)
            self.assertNotIn(b"\r", text)  # LF line ends, as on Linux
        received = self.decode(messages)
        self.assertEqual(os.listdir(received), [name])
        with open(os.path.join(received, name), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_parts_of_the_size_linpac_asks_for(self):
        data = rule_bytes(25000)
        # -sb 5120: 70 lines of 62 bytes a part, 6 parts.
        self.check("foto.jpg", data, self.sendfile("foto.jpg", data, block="5120"), 6)

    def test_the_default_size_of_the_script(self):
        data = rule_bytes(12000, 5)
        # No BLOCK7P: the script's 5120.
        self.check("Radio_Log.txt", data, self.sendfile("Radio_Log.txt", data), 3)

    def test_a_number_of_messages(self):
        data = rule_bytes(25000, 9)
        # -sp 3: three parts of 135, 135 and 134 lines.
        self.check("archive.tar.gz", data, self.sendfile("archive.tar.gz", data, "3"), 3)

    def test_a_small_file_is_one_message(self):
        data = rule_bytes(300)
        messages = self.sendfile("note.txt", data, block="5120")
        self.check("note.txt", data, messages, 1)


class AutomaticSaving(unittest.TestCase):
    """`7plus NAME` beside NAME.p01 ... as LinPac's automatic saving leaves them."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ulvex-linpac-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_saved_parts_with_cr_lf_lines_are_rebuilt(self):
        encode = os.path.join(self.root, "encode")
        save = os.path.join(self.root, "save")
        os.makedirs(encode)
        os.makedirs(save)
        data = rule_bytes(20000, 11)
        with open(os.path.join(encode, "foto.jpg"), "wb") as f:
            f.write(data)
        run = subprocess.run([bundled_encoder(), "-sb", "5120", "foto.jpg"], cwd=encode, capture_output=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        parts = sorted(n for n in os.listdir(encode) if n.startswith("foto.p"))
        self.assertEqual(len(parts), 5)
        # Saved as received: CR LF lines, with what the BBS put around each part.
        for p in parts:
            with open(os.path.join(encode, p), "rb") as f:
                body = f.read().replace(b"\n", b"\r\n")
            with open(os.path.join(save, p), "wb") as f:
                f.write(b"From: IK0ABC\r\n\r\n" + body + b"\r\n73\r\n")
        run = subprocess.run([bundled_encoder(), "foto"], cwd=save, capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        with open(os.path.join(save, "foto.jpg"), "rb") as f:
            self.assertEqual(f.read(), data)
        # Once more: the file is there, and is replaced only with --force.
        with open(os.path.join(save, "foto.jpg"), "wb") as f:
            f.write(b"the operator's")
        again = subprocess.run([bundled_encoder(), "foto"], cwd=save, capture_output=True)
        self.assertEqual(again.returncode, 2, again.stdout + again.stderr)
        with open(os.path.join(save, "foto.jpg"), "rb") as f:
            self.assertEqual(f.read(), b"the operator's")
        forced = subprocess.run([bundled_encoder(), "foto", "--force"], cwd=save, capture_output=True)
        self.assertEqual(forced.returncode, 0, forced.stdout + forced.stderr)
        with open(os.path.join(save, "foto.jpg"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_nothing_there_is_said_and_fails(self):
        run = subprocess.run([bundled_encoder(), "foto"], cwd=self.root, capture_output=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"foto.p01", run.stderr)
        self.assertEqual(os.listdir(self.root), [])


if __name__ == "__main__":
    unittest.main()
