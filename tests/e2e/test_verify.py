# SPDX-License-Identifier: GPL-3.0-or-later
"""Before delivering, the job decodes its own part messages and compares them with
the file sent. An encoder that leaves a damaged or cut output, or loses a part,
gets nothing delivered: the operator is told, the job's messages are removed
and the program ends with a non-zero status. A good job is delivered as always,
and what it delivered decodes back to the file sent."""

import os
import re
import subprocess
import unittest

import harness
from harness import E2ETest


def file_data(n):
    return bytes((i * 29 + 11) % 256 for i in range(n))


# Python run on the encoder's output file by the fake encoders below.
DAMAGE = {
    # The output ends two thirds of the way through.
    "cut": "data = data[: len(data) * 2 // 3]",
    # One symbol of a code line in the second part is changed.
    "symbol": (
        "at = data.index(b' go_7+. 002')\n"
        "at = data.index(b'\\r', at) + 10\n"
        "data = data[:at] + bytes([data[at] + 1 if data[at] < 0x7E else 0x21]) + data[at + 1:]"
    ),
    # The second part is lost, "/ex" and all.
    "lost part": (
        "parts = data.split(b'/ex\\r')\n"
        "data = b'/ex\\r'.join(parts[:1] + parts[2:])"
    ),
    # A code line of the last part is cut short.
    "short line": (
        "at = data.rindex(b' stop_7+.')\n"
        "line = data.rindex(b'\\r', 0, data.rindex(b'\\r', 0, at))\n"
        "data = data[:line + 30] + data[line + 69:]"
    ),
}


def damaging_encoder(d, damage):
    """A 7plus that runs the bundled encoder and then damages its output."""
    script = os.path.join(d.root, "damage.py")
    with open(script, "w") as f:
        f.write("import glob\n"
                "for name in glob.glob('*.upl'):\n"
                "    data = open(name, 'rb').read()\n"
                + "".join("    " + line + "\n" for line in DAMAGE[damage].splitlines())
                + "    open(name, 'wb').write(data)\n")
    harness.fake_encoder(d, f"{harness.shq(harness.bundled_encoder())} \"$@\" || exit\n"
                            f"exec python3 {harness.shq(script)}")


class VerifiedDelivery(E2ETest):
    def job(self, s, name=b"a.bin"):
        self.to_main_screen(s)
        harness.answer_dialogue(s, name, answers=(b"", b"", b"", b"2000"), description=b"Prova")

    def window(self, shot):
        return "\n".join(shot.text(r) for r in range(17, 24))

    def test_damaged_encoder_output_is_not_delivered(self):
        for damage in DAMAGE:
            with self.subTest(damage=damage):
                d = self.start_dir()
                data = file_data(6000)
                d.upload("a.bin", data)
                damaging_encoder(d, damage)
                s = self.session(d)
                self.job(s)
                shot = s.wait_text("Premi un tasto...", timeout=30)
                text = self.window(shot)
                self.assertIn("L'uscita di 7PLUS per il file A.BIN e' danneggiata !",
                              text, shot.dump())
                self.assertIn("Nessun messaggio e' stato inviato: controlla 7PLUS e ripeti il lavoro", text)
                self.assertNotIn("Ok   !!!", text, shot.dump())
                s.keys("Enter")
                self.assertEqual(s.exit_status(timeout=20), 1)
                self.assertTrue(s.stty_restored())
                up, sent = harness.message_files(d)
                self.assertEqual(sent, [], "nothing is delivered")
                self.assertEqual(up, [], "the job's messages are removed")
                self.assertEqual(d.read("upload", "a.bin"), data)
                self.assertEqual(sorted(n for n in d.listdir("upload") if n != "7plus"), ["a.bin"])
                s.close()

    def test_good_job_through_an_outside_encoder_is_delivered_and_decodes(self):
        d = self.start_dir()
        data = file_data(6000)
        d.upload("a.bin", data)
        harness.fake_encoder(d, f"exec {harness.shq(harness.bundled_encoder())} \"$@\"")
        s = self.session(d)
        self.job(s)
        shot = s.wait_text("Premi < ESC > per terminare.", timeout=30)
        text = self.window(shot)
        self.assertEqual(re.findall(r"Creazione Split numero +(\d+) \.\.\.", text), ["1", "2", "3", "4"], text)
        self.assertNotIn("danneggiat", text)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)
        up, sent = harness.message_files(d)
        self.assertEqual(up, [])
        self.assertEqual(len(sent), 5, sent)
        out = os.path.join(d.root, "received")
        os.makedirs(out)
        run = subprocess.run([harness.bundled_encoder(), "--decode", "--output", out]
                             + [os.path.join(d.path, "mail", "send", n) for n in reversed(sent)],
                             capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        # The outside encoder was given the file's path, so the original name
        # is the one on disk.
        self.assertEqual(os.listdir(out), ["a.bin"])
        with open(os.path.join(out, "a.bin"), "rb") as f:
            self.assertEqual(f.read(), data)


if __name__ == "__main__":
    unittest.main()
