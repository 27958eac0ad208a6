# SPDX-License-Identifier: GPL-3.0-or-later
"""The splash screen and the way out of it, in a real terminal."""

import time
import unittest

import screens
from harness import E2ETest


class Splash(E2ETest):
    def test_splash_screen_cell_for_cell_then_main_screen(self):
        d = self.start_dir()
        s = self.session(d)
        s.wait_text("Premi INVIO")
        # The note is drawn before the last rows of the splash: wait for the
        # whole picture, then compare it.
        want = screens.splash()
        try:
            shot = s.wait_for(lambda sh: not screens.diff(want, sh), timeout=10.0, what="the whole splash")
        except AssertionError:
            shot = s.capture()
        self.assertEqual(screens.diff(want, shot), [], shot.dump())
        visible, _, _ = s.cursor()
        self.assertFalse(visible, "the cursor stays hidden on the splash screen")
        # Keys other than Enter are read and discarded.
        s.keys("x", "F1", "Escape")
        time.sleep(0.2)  # a lone Esc, not the start of an Alt combination
        shot = s.capture()
        self.assertEqual(screens.diff(screens.splash(), shot), [])
        s.keys("Enter")
        shot = s.wait_text("Nome del file da splittare")
        self.assertEqual(screens.diff(screens.main_screen(), shot), [], shot.dump())
        s.type("0")
        s.keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        self.assertTrue(s.stty_restored())
        visible, _, _ = s.cursor()
        self.assertTrue(visible, "the cursor is shown again at the end")


if __name__ == "__main__":
    unittest.main()
