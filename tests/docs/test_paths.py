#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every file or folder of the repository that ARCHITECTURE.md names (in
backticks) is there: a path from the top (`src/job/`, `bench/run.sh`), from
src/ (`platform/dos_fs.hpp`) or from src/platform (`toolkit/io.hpp`), or a
bare file name (`interpreter.cpp`) that some folder of the sources holds. What
the build makes (`build/...`, `version.hpp` from its `.in`) and a name with a
NAME in it (`support/NAME.hpp`) stand for something else and are passed over.
README.md, which names the operator's files too (`upload/esempio.txt`), is
held to its paths from the top of the repository."""

import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Each document, and whether all it names counts or only paths from the top.
DOCUMENTS = [("ARCHITECTURE.md", False), ("README.md", True)]
TOPS = ("src/", "tests/", "bench/", "scripts/", "cmake/", "man/", "doc/", "packaging/")
LAYERS = ("platform/", "services/", "job/", "flow/", "console/", "app/", "encoder/", "toolkit/", "support/")
FILE = re.compile(r"\.(cpp|hpp|h|c|md|cmake|in|sh|py|txt)$")
BASES = ["", "src", os.path.join("src", "platform"), "tests"]


def named_paths(text, from_top_only=False):
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    for token in set(re.findall(r"`([^`\n]+)`", text)):
        if " " in token or token.startswith(("build/", ".", "/")) or "NAME" in token:
            continue
        if token.startswith(TOPS) or (not from_top_only and (token.startswith(LAYERS) or FILE.search(token))):
            yield token


def source_files():
    names = set()
    for folder in ("src", "tests", "bench", "scripts", "cmake", "man", "packaging"):
        for _, _, files in os.walk(os.path.join(ROOT, folder)):
            names.update(files)
    return names


def exists(token, files):
    path = token.rstrip("/")
    if "/" not in path:
        return path in files or os.path.exists(os.path.join(ROOT, path)) or path + ".in" in files
    return any(os.path.exists(os.path.join(ROOT, base, path)) or
               os.path.exists(os.path.join(ROOT, base, path + ".in")) for base in BASES)


class NamedPaths(unittest.TestCase):
    def test_every_path_named_is_there(self):
        files = source_files()
        for document, from_top_only in DOCUMENTS:
            with open(os.path.join(ROOT, document), encoding="utf-8") as f:
                text = f.read()
            missing = sorted(t for t in named_paths(text, from_top_only) if not exists(t, files))
            self.assertEqual(missing, [], document)

    def test_a_path_that_is_not_there_is_told(self):
        files = source_files()
        text = "`src/job/pipeline.cpp`, `platform/gone.hpp`, `nowhere.cpp`, `build/x`, `support/NAME.hpp`"
        self.assertEqual(sorted(t for t in named_paths(text) if not exists(t, files)),
                         ["nowhere.cpp", "platform/gone.hpp"])
        self.assertEqual(sorted(named_paths("`upload/esempio.txt`, `src/gone/`, `gone.cpp`", True)), ["src/gone/"])


if __name__ == "__main__":
    unittest.main()
