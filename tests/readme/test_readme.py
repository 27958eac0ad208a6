# SPDX-License-Identifier: GPL-3.0-or-later
"""The README's commands, run as written, in order, as a new user meets them:
in a copy of the repository's files, typed into an interactive bash in a real
terminal (tmux). The demo is built and started, a job is done in it and its
messages are decoded back with the README's decode example; the sandbox F6FBB
is made, a job is delivered into it and read back on its console; Ulvex is
built, installed and removed again as the Install section says, and packed.

Lines that would change the machine are run where that cannot harm it: the
installation into /usr/local inside a private mount namespace (a tmpfs over
/usr/local; skipped where none can be made), `apt install` and `apt remove`
only under CI (CI=true, as root). Fixed folders of the README (/tmp/check,
/tmp/bbs) are used only when they do not exist, and removed afterwards.

Run by scripts/test.sh (CI), not by ctest: it builds the programs twice."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import harness  # noqa: E402

OK_LINE = "Premi < ESC > per terminare."

# The README's lines that this test runs (each must be in the README as written).
DEMO = "./scripts/demo.sh [START-DIRECTORY]"
DECODE = "build-demo/ulvex-7plus --decode --output /tmp/check demo/winpack/mail/send/*.txt"
SANDBOX = "./scripts/fbb-sandbox.sh /tmp/bbs"
SANDBOX_JOB = "cd demo/winpack && ../../build-demo/ulvex --deliver=fbb:/tmp/bbs/var/import/mail.in"
INSTALL = [
    "./scripts/deps.sh run",
    "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVEX_BUILD_TESTS=OFF",
    "cmake --build build",
]
INSTALL_SYSTEM = ["cmake --install build --strip", "xargs rm < build/install_manifest.txt"]
PACKAGE = "(cd build && cpack -G DEB)"
APT = ["apt install ./build/ulvex_*.deb", "apt remove ulvex"]
PREPARE = ["mkdir -p ~/winpack/upload ~/winpack/mail/send", "echo IW2ABC > ~/winpack/ulvex.cfg",
           "cp photo.jpg ~/winpack/upload/"]
INSTALLED_RUN = "cd ~/winpack && ulvex"


def readme_commands():
    """Every line of the README's indented code blocks, without its indent."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        return {line[4:].rstrip() for line in f.read().splitlines() if line.startswith("    ")}


def copy_repository(target):
    """The repository's files (as they are in the working tree) into target."""
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], capture_output=True, check=True).stdout
    for rel in filter(None, listed.decode().split("\0")):
        src = os.path.join(SOURCE, rel)
        if not os.path.lexists(src):
            continue
        dst = os.path.join(target, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst, follow_symlinks=False)


class Folder:
    """What harness.InteractiveShell needs of a start directory."""

    def __init__(self, root, path):
        self.root, self.path = root, path


class ReadmeCommands(unittest.TestCase):
    def setUp(self):
        if shutil.which("tmux") is None:
            self.fail("tmux is needed")
        self.work = tempfile.mkdtemp(prefix="ulvex-readme-")
        self.repo = os.path.join(self.work, "ulvex")
        copy_repository(self.repo)
        self.home = os.path.join(self.work, "home")
        os.mkdir(self.home)
        self.made = []  # fixed folders of the README that this test made
        self.shell = None

    def tearDown(self):
        if self.shell is not None:
            self.shell.close()
        if os.path.isdir("/tmp/bbs") and "/tmp/bbs" in self.made:
            subprocess.run([os.path.join(self.repo, "scripts", "fbb-sandbox.sh"), "--stop", "/tmp/bbs"],
                           capture_output=True)
        for folder in self.made:
            shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def fixed_folder(self, path):
        if os.path.lexists(path):
            self.fail(f"{path} is there already; the README's example uses it: remove it and run again")
        self.made.append(path)

    def typed(self, line, timeout=60.0, answer=None):
        """Types a line into the shell, the note of its exit status on the same
        line (so that nothing is typed while it runs), answers its question Y
        when `answer` names it, and checks that it ended with status 0."""
        status = os.path.join(self.work, "status")
        if os.path.exists(status):
            os.remove(status)
        self.shell.run(f"{line}; echo $? > {harness.shq(status)}")
        if answer is not None:
            self.shell.wait_for(lambda screen: any(answer in screen.text(r) for r in range(1, 26)), timeout=timeout,
                                what=repr(answer))
            self.shell.type("Y")
            self.shell.keys("Enter")
        deadline = time.time() + timeout
        while not (os.path.exists(status) and os.path.getsize(status) > 0) and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(status), line + " did not end:\n" + self.shell.raw_capture())
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0", line + "\n" + self.shell.raw_capture())

    def do_job(self):
        """A job of the demo's sample file, all answers by default, up to Esc."""
        s = self.shell
        s.wait_text("Premi INVIO", timeout=600)
        s.keys("Enter")
        harness.answer_dialogue(s, "esempio.txt", description=b"Prova dal README")
        s.wait_text(OK_LINE, timeout=60)
        s.keys("Escape")
        time.sleep(1)  # the Esc alone, not the start of a sequence with what the shell is typed next
        self.assertEqual(s.last_status(20), 0)

    def test_the_readme_as_written(self):
        commands = readme_commands()
        for line in [DEMO, DECODE, SANDBOX, SANDBOX_JOB, PACKAGE, INSTALLED_RUN] + INSTALL + INSTALL_SYSTEM + APT + \
                PREPARE:
            self.assertIn(line, commands, "the README shows this line")
        self.shell = harness.InteractiveShell(Folder(self.work, self.repo))
        self.shell.run(f"export HOME={harness.shq(self.home)}")

        # Quick start: the demo, built and started; a job in it.
        self.shell.run(DEMO.split(" [")[0])
        self.do_job()
        sent = os.path.join(self.repo, "demo", "winpack", "mail", "send")
        self.assertTrue(os.listdir(sent))

        # Reading the parts back: the decode example after the demo.
        self.fixed_folder("/tmp/check")
        self.typed(DECODE)
        # The parts carry the file's real name in upload/, and are decoded under it.
        self.assertEqual(os.listdir("/tmp/check"), ["esempio.txt"])
        with open("/tmp/check/esempio.txt", "rb") as a, \
                open(os.path.join(self.repo, "demo", "winpack", "upload", "esempio.txt"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the decoded file is the file sent")

        # The sandbox F6FBB, a job delivered into it, its messages on the console.
        if shutil.which("xfbbd") or os.path.exists("/usr/sbin/xfbbd"):
            self.fixed_folder("/tmp/bbs")
            self.typed(SANDBOX, timeout=300)
            login = re.search(r"xfbbC -r -c -h 127\.0\.0\.1 -p (\d+) -i (\S+) -w (\S+)", self.shell.raw_capture())
            self.assertIsNotNone(login, self.shell.raw_capture())
            self.shell.run(SANDBOX_JOB)
            self.do_job()
            self.shell.run("cd ../..")
            deadline = time.time() + 75
            while os.path.exists("/tmp/bbs/var/import/mail.in") and time.time() < deadline:
                time.sleep(0.5)
            self.assertFalse(os.path.exists("/tmp/bbs/var/import/mail.in"), "imported within a minute")
            feed = subprocess.Popen(["sh", "-c", "sleep 1.5; for c in OP L B; do echo $c; sleep 0.7; done; sleep 1"],
                                    stdout=subprocess.PIPE)
            listing = subprocess.run(["xfbbC", "-r", "-c", "-h", "127.0.0.1", "-p", login.group(1), "-i",
                                      login.group(2), "-w", login.group(3)], stdin=feed.stdout,
                                     capture_output=True, timeout=20).stdout.decode("latin-1")
            feed.stdout.close()
            feed.wait()
            self.assertIn("(Ulvex)ESEMPIO.TXT INFO File", listing)
            self.assertIn("(Ulvex)1/", listing)
            self.typed("./scripts/fbb-sandbox.sh --stop /tmp/bbs")
            self.typed("rm -r /tmp/bbs")
            self.assertFalse(os.path.exists("/tmp/bbs"))

        # Install: the build, then the installation and its removal, the package.
        for line in INSTALL:
            self.typed(line, timeout=900)
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True) if shutil.which("unshare") else None
        if probe is not None and probe.returncode == 0:
            script = (f"cd {harness.shq(self.repo)} && mount -t tmpfs tmpfs /usr/local && "
                      f"{INSTALL_SYSTEM[0]} >/dev/null && /usr/local/bin/ulvex --version && "
                      "test -f /usr/local/share/man/man1/ulvex.1.gz && "
                      f"{INSTALL_SYSTEM[1]} && ! test -e /usr/local/bin/ulvex")
            r = subprocess.run(["unshare", "-m", "bash", "-c", script], capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertTrue(r.stdout.startswith("ulvex "), r.stdout)
        else:
            print("readme: no private mount namespace here; the install and remove lines were not run",
                  file=sys.stderr)
        self.typed(PACKAGE, timeout=300)
        if os.environ.get("CI") == "true" and os.getuid() == 0:
            self.typed(APT[0], timeout=300)
            self.typed("ulvex --version")
            self.typed(APT[1], timeout=300, answer="[Y/n]")  # apt asks before it removes a package
            self.assertFalse(os.path.exists("/usr/bin/ulvex"))

        # What to prepare, and a run of the installed program (from a staged
        # installation on PATH) in the folder made.
        with open(os.path.join(self.repo, "photo.jpg"), "wb") as f:
            f.write(bytes(range(256)) * 40)
        for line in PREPARE:
            self.typed(line)
        stage = os.path.join(self.work, "stage")
        self.typed(f"DESTDIR={harness.shq(stage)} cmake --install build --strip > /dev/null")
        self.shell.run(f"export PATH={harness.shq(stage)}/usr/local/bin:$PATH")
        self.shell.run(INSTALLED_RUN)
        s = self.shell
        s.wait_text("Premi INVIO", timeout=30)
        s.keys("Enter")
        harness.answer_dialogue(s, "photo.jpg", description=b"Prova")
        s.wait_text(OK_LINE, timeout=60)
        s.keys("Escape")
        time.sleep(1)  # the Esc alone, not the start of a sequence with what the shell is typed next
        self.assertEqual(s.last_status(20), 0)
        # 10 240 bytes at the default part size: the INFO message and three parts.
        self.assertEqual(len([n for n in os.listdir(os.path.join(self.home, "winpack", "mail", "send"))
                              if n.endswith(".txt")]), 4)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
