# SPDX-License-Identifier: GPL-3.0-or-later
"""Pauses keep their time against keys typed before they began: an Esc that
came with the Enter of an empty description (telling a lone Esc from an escape
sequence takes a moment), and an Esc typed while the encoder ran."""

import os
import time
import unittest

import harness
from harness import E2ETest

# Well past the time that tells a lone Esc (25 ms), well short of the shortest
# pause (17 clock ticks, 0.93 s): a pause ended by the Esc is over by then.
LOOK_AFTER = 0.4


class Pauses(E2ETest):
    def test_an_esc_typed_with_the_enter_does_not_end_the_refusal_pause(self):
        d = self.start_dir()
        d.upload("a.txt", b"hello\r\n")
        s = self.session(d)
        self.to_main_screen(s)
        s.type("a.txt")
        s.keys("Enter")
        for _ in range(4):
            s.wait_text("?")
            s.keys("Enter")
        s.wait_text("Descrizione (max.40")
        s.keys("Enter", "Escape")  # one burst: CR and ESC
        s.wait_text("La Descrizione e' OBBLIGATORIA!")
        time.sleep(LOOK_AFTER)
        shot = s.capture()
        self.assertEqual(shot.text(10).rstrip(), "La Descrizione e' OBBLIGATORIA!", shot.dump())
        self.assertIn("Tipo", shot.text(5), "the pause is still on: the dialogue is still shown")
        # The pause ends by its time; the main screen asks again.
        s.wait_for(lambda sc: "Tipo" not in sc.text(5), what="main screen again")
        s.wait_text("Nome del file da splittare")
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)

    def test_an_esc_typed_while_the_encoder_runs_does_not_end_the_first_pause(self):
        d = self.start_dir()
        d.upload("a.bin", bytes((i * 13 + 5) % 256 for i in range(12000)))
        running = os.path.join(d.root, "encoder.running")
        go = os.path.join(d.root, "encoder.go")
        # The bundled encoder, started only once the test has typed its Esc.
        harness.fake_encoder(d, f": > {harness.shq(running)}\n"
                                f"i=0; while [ ! -e {harness.shq(go)} ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                                f"exec {harness.shq(harness.bundled_encoder())} \"$@\"")
        s = self.session(d)
        self.to_main_screen(s)
        s.type("a.bin")
        s.keys("Enter")
        for prompt in ("Destinatario", "Route o BBS", "Dimensione degli split", "Descrizione (max.40"):
            s.keys("Enter")
            s.wait_text(prompt)
        s.type("Prova")
        s.keys("Enter")
        s.wait_text("Tutto OK ? (S/N)")
        s.type("S")
        s.keys("Enter")
        deadline = time.monotonic() + 10
        while not os.path.exists(running) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(running), "the encoder did not start")
        s.keys("Escape")
        time.sleep(0.3)  # the key reaches the terminal while the encoder still waits
        open(go, "w").close()
        s.wait_text("Creazione Split numero  1 ...", timeout=20)
        time.sleep(LOOK_AFTER)
        shot = s.capture()
        text = "\n".join(shot.text(r) for r in range(17, 24))
        self.assertNotIn("Creazione Split numero  2", text, shot.dump())
        # The Esc stays in the buffer: the closing line's wait takes it, and the
        # program ends by itself once the parts are delivered.
        self.assertEqual(s.exit_status(timeout=30), 0)
        sent = d.listdir("mail", "send")
        self.assertEqual(len(sent), 4, sent)


if __name__ == "__main__":
    unittest.main()
