# SPDX-License-Identifier: GPL-3.0-or-later
"""cmake --install into a scratch prefix: both programs in bin/, both manual pages
in share/man/man1/, the programs run from there, and the pages render without a
warning (man, groff -ww; mandoc's lint too where it is installed)."""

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
    "ulvex-7plus.1": ["OPTIONS", "-sb SIZE", "-tb TEMPLATE", "--decode", "--output", "EXIT STATUS", "20", "ulvex(1)"],
}


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="ulvex-install-")
        r = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix], capture_output=True, text=True)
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
        self.assertEqual(found, {"bin/ulvex", "bin/ulvex-7plus", "share/man/man1/ulvex.1",
                                 "share/man/man1/ulvex-7plus.1"})
        for program in ("ulvex", "ulvex-7plus"):
            self.assertTrue(os.access(os.path.join(self.prefix, "bin", program), os.X_OK), program)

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
                path = os.path.join(self.prefix, "share", "man", "man1", page)
                r = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True, env=env,
                                   timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                text = r.stdout.replace("\u2010", "-").replace("\u2212", "-")
                for needed in contents:
                    self.assertIn(needed, text)
                self.assertIn(VERSION, text)
                with open(path, encoding="utf-8") as f:
                    self.assertNotIn("@ULVEX_", f.read(), "every placeholder filled in")
                g = subprocess.run(["groff", "-ww", "-z", "-man", path], capture_output=True, text=True, env=env)
                self.assertEqual((g.returncode, g.stderr), (0, ""))
                if shutil.which("mandoc"):
                    m = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", path], capture_output=True, text=True)
                    self.assertEqual(m.stdout + m.stderr, "")

    def test_debian_package(self):
        # cpack -G DEB packs the same files, with the dependencies of the programs.
        cpack = os.path.join(os.path.dirname(CMAKE), "cpack")
        out = tempfile.mkdtemp(prefix="ulvex-deb-")
        try:
            r = subprocess.run([cpack, "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                               capture_output=True, text=True, timeout=240)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            debs = [f for f in os.listdir(out) if f.endswith(".deb")]
            self.assertEqual(len(debs), 1, os.listdir(out))
            deb = os.path.join(out, debs[0])
            listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
            files = {line.split()[-1] for line in listing.splitlines() if not line.startswith("d")}
            self.assertEqual(files, {"./usr/bin/ulvex", "./usr/bin/ulvex-7plus", "./usr/share/man/man1/ulvex.1",
                                     "./usr/share/man/man1/ulvex-7plus.1"})
            fields = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"], capture_output=True,
                                    text=True, check=True).stdout
            self.assertIn("Package: ulvex", fields)
            self.assertIn("Version: " + VERSION, fields)
            self.assertIn("libc6", fields)
        finally:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
