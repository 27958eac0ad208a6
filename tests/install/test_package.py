# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package: `cpack -G DEB` of the build folder gives a package that
lintian passes without an error or a warning, with the files, fields and
documents a Debian package carries; and two builds of this source in two
folders give the same programs, the same manual pages and the same package,
byte for byte, dated by the release and not by the clock."""

import datetime
import email.utils
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["ULVEX_BUILD_DIR"]
SOURCE = os.environ["ULVEX_SOURCE_DIR"]
GUIDE_NAMES = ["README.md"] + sorted(n for n in os.listdir(os.path.join(SOURCE, "doc")) if n.endswith(".md"))
CMAKE = os.environ.get("ULVEX_CMAKE", "cmake")
CPACK = os.path.join(os.path.dirname(CMAKE), "cpack")
VERSION = os.environ["ULVEX_VERSION"]


def changelog_head():
    """The newest entry's version and date, as packaging/changelog gives them."""
    with open(os.path.join(SOURCE, "packaging", "changelog"), encoding="utf-8") as f:
        text = f.read()
    version = re.match(r"ulvex \(([^)]+)\)", text).group(1)
    date = re.search(r"^ -- .+ <.+>  (.+)$", text, re.M).group(1)
    return version, email.utils.parsedate_to_datetime(date)


def make_package(build, out):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    r = subprocess.run([CPACK, "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")],
                       capture_output=True, text=True, timeout=240, env=env)
    if r.returncode != 0:
        raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    if len(debs) != 1:
        raise AssertionError(f"one package expected in {out}: {os.listdir(out)}")
    return os.path.join(out, debs[0])


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ulvex-deb-")
        cls.deb = make_package(BUILD, cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_lintian_finds_nothing(self):
        r = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb], capture_output=True, text=True,
                           timeout=240)
        self.assertEqual(r.stdout, "", "lintian's findings")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_files(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True, check=True).stdout
        files = {line.split()[-1] for line in listing.splitlines() if not line.startswith("d")}
        self.assertEqual(files, {"./usr/bin/ulvex", "./usr/bin/ulvex-7plus", "./usr/share/man/man1/ulvex.1.gz",
                                 "./usr/share/man/man1/ulvex-7plus.1.gz", "./usr/share/doc/ulvex/copyright",
                                 "./usr/share/doc/ulvex/changelog.Debian.gz",
                                 "./usr/share/lintian/overrides/ulvex"} |
                        {f"./usr/share/doc/ulvex/{n}.gz" for n in GUIDE_NAMES})

    def test_fields(self):
        version, _ = changelog_head()
        fields = subprocess.run(["dpkg-deb", "-f", self.deb], capture_output=True, text=True, check=True).stdout
        self.assertIn("Package: ulvex\n", fields)
        self.assertEqual(version.split("-")[0], VERSION, "packaging/changelog's newest entry is this version")
        self.assertIn(f"Version: {version}\n", fields)
        self.assertIn("Section: hamradio\n", fields)
        self.assertRegex(fields, r"\nMaintainer: [^<\n]+ <[^@>\s]+@[^>\s]+>\n")
        self.assertRegex(fields, r"\nDepends: .*libc6")
        description = re.search(r"^Description: .*\n((?: .*\n)+)", fields, re.M)
        self.assertIsNotNone(description, "an extended description")
        self.assertIn("7PLUS", description.group(1))
        self.assertIn("telnet", description.group(1))


class Reproducible(unittest.TestCase):
    """Two fresh builds, in folders of different names and depths, without
    SOURCE_DATE_EPOCH: the programs (not stripped, debug information and all),
    the manual pages and the package come out the same."""

    def test_two_builds_are_identical(self):
        work = tempfile.mkdtemp(prefix="repro-", dir=BUILD)
        try:
            env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
            folders = [os.path.join(work, "a"), os.path.join(work, "second", "b")]
            debs = []
            for folder in folders:
                subprocess.run([CMAKE, "-S", SOURCE, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                                "-DULVEX_BUILD_TESTS=OFF"], check=True,
                               capture_output=True, env=env)
                subprocess.run([CMAKE, "--build", folder], check=True, capture_output=True, env=env)
                debs.append(make_package(folder, os.path.join(folder, "package")))
            for built in ("ulvex", "ulvex-7plus", "man/ulvex.1.gz", "man/ulvex-7plus.1.gz",
                          "packaging/changelog.Debian.gz"):
                with self.subTest(built):
                    with open(os.path.join(folders[0], built), "rb") as a, open(os.path.join(folders[1], built),
                                                                                "rb") as b:
                        self.assertTrue(a.read() == b.read(), built + " differs between the two builds")
            with open(debs[0], "rb") as a, open(debs[1], "rb") as b:
                self.assertTrue(a.read() == b.read(), "the packages differ")

            # The dates are the release's: the manual pages' and every file's of the package.
            _, released = changelog_head()
            with gzip.open(os.path.join(folders[0], "man", "ulvex.1.gz"), "rt", encoding="utf-8") as f:
                self.assertIn(f'.TH ULVEX 1 "{released:%Y-%m-%d}" "ulvex {VERSION}"', f.read())
            ar = subprocess.run(["ar", "tv", debs[0]], capture_output=True, text=True, check=True,
                                env=dict(env, TZ="UTC")).stdout
            when = released.astimezone(datetime.timezone.utc)
            for line in ar.splitlines():
                self.assertIn(f"{when:%b} {when.day:2d} {when:%H:%M} {when:%Y}", line)
            contents = subprocess.run(["dpkg-deb", "-c", debs[0]], capture_output=True, text=True, check=True,
                                      env=dict(env, TZ="UTC")).stdout
            for line in contents.splitlines():
                self.assertIn(f" {when:%Y-%m-%d %H:%M} ./", line)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
