# SPDX-License-Identifier: GPL-3.0-or-later
"""cmake --install --strip into a scratch prefix: both programs in bin/, stripped,
both manual pages gzip-compressed in share/man/man1/, the copyright and the
changelog in share/doc/ulvex/; the programs run from there, and the pages render
without a warning (man, groff -ww; mandoc's lint too where it is installed)."""

import gzip

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["ULVEX_BUILD_DIR"]
CMAKE = os.environ.get("ULVEX_CMAKE", "cmake")
VERSION = os.environ["ULVEX_VERSION"]

PAGES = {
    "ulvex.1": ["START DIRECTORY", "ulvex.cfg", "Tutto OK ? (S/N)", "KEYS", "DRIVES", "ULVEX_DRIVE_C", "FILES",
                "mail/send/DDHHMMSS.txt", "EXIT STATUS", "255", "ulvex-7plus(1)"],
    "ulvex-7plus.1": ["OPTIONS", "-sb SIZE", "-sp PARTS", "-tb [TEMPLATE]", "-r LIST", "--decode", "--output", "EXIT STATUS", "20", "ulvex(1)"],
}


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="ulvex-install-")
        r = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix, "--strip"], capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_files(self):
        found = set()
        for root, _, files in os.walk(self.prefix):
            for f in files:
                found.add(os.path.relpath(os.path.join(root, f), self.prefix))
        self.assertEqual(found, {"bin/ulvex", "bin/ulvex-7plus", "share/man/man1/ulvex.1.gz",
                                 "share/man/man1/ulvex-7plus.1.gz", "share/doc/ulvex/copyright",
                                 "share/doc/ulvex/changelog.Debian.gz", "share/lintian/overrides/ulvex"})
        for program in ("ulvex", "ulvex-7plus"):
            path = os.path.join(self.prefix, "bin", program)
            self.assertTrue(os.access(path, os.X_OK), program)
            sections = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True,
                                      check=True).stdout
            self.assertNotIn(".symtab", sections, program + " is stripped")
            self.assertNotIn(".debug_info", sections, program + " is stripped")
        with gzip.open(os.path.join(self.prefix, "share/doc/ulvex/changelog.Debian.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith(f"ulvex ({VERSION}-"))
        with open(os.path.join(self.prefix, "share/doc/ulvex/copyright"), encoding="utf-8") as f:
            self.assertIn("License: GPL-3+", f.read())

    def test_programs_run_from_the_prefix(self):
        for program, said in (("ulvex-7plus", f"ulvex-7plus {VERSION}\n"), ("ulvex", f"ulvex {VERSION}")):
            r = subprocess.run([os.path.join(self.prefix, "bin", program), "--version"], capture_output=True,
                               text=True, timeout=30)
            self.assertEqual(r.returncode, 0, program)
            self.assertTrue(r.stdout.startswith(said), r.stdout)

    def test_pages_render_cleanly(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
        for page, contents in PAGES.items():
            with self.subTest(page):
                path = os.path.join(self.prefix, "share", "man", "man1", page + ".gz")
                r = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True, env=env,
                                   timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                text = r.stdout.replace("\u2010", "-").replace("\u2212", "-")
                for needed in contents:
                    self.assertIn(needed, text)
                self.assertIn(VERSION, text)
                with gzip.open(path, "rt", encoding="utf-8") as f:
                    source = f.read()
                self.assertNotIn("@ULVEX_", source, "every placeholder filled in")
                g = subprocess.run(["groff", "-ww", "-z", "-man"], input=source, capture_output=True, text=True,
                                   env=env)
                self.assertEqual((g.returncode, g.stderr), (0, ""))
                if shutil.which("mandoc"):
                    m = subprocess.run(["mandoc", "-T", "lint", "-W", "warning"], input=source, capture_output=True,
                                       text=True)
                    self.assertEqual(m.stdout + m.stderr, "")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
