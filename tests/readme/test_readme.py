# SPDX-License-Identifier: GPL-3.0-or-later
"""Every command block of README.md and doc/*.md, run as written, in order, as
a new user meets them: in a copy of the repository's files, typed into an
interactive bash in a real terminal (tmux), with a home folder of the test's
own (so `~/winpack`, `~/bbs` and `~/check` are the test's alone). The demo is
built and started and a job done in it, its messages decoded back; the sandbox
F6FBB is made, a job sent to it over telnet and one into its import file, and
read back on its console; Ulvex is built, installed and removed again, and
packed; a start directory is made as the README says and a job done in it on
the screens and with `ulvex send`.

Lines that would change the machine are run where that cannot harm it: the
installation into /usr/local inside a private mount namespace (a tmpfs over
/usr/local); the sysop's set-up of Debian's F6FBB, the operator's script that
delivers into it and the cron line, as root in private mount, network and
process namespaces, over copies of /etc, /home, /var/log and the BBS's data
folder; `apt install` and `apt remove` only under CI (CI=true, as root).
Where no such namespace can be made those blocks are not run, and the test
says so.

A command block is a fenced block marked `sh` or `crontab`, or an indented
block; every one must be run here (or be one of the few named in RUN_ELSEWHERE,
with the reason), so that a new block in a guide is not left untried.

Run by scripts/test.sh (CI), not by ctest: it builds the programs twice."""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import fbb_bbs  # noqa: E402
import harness  # noqa: E402

OK_LINE = "Premi < ESC > per terminare."

# Blocks that this test does not run, because what runs this test runs them.
RUN_ELSEWHERE = {
    ("README.md", "./scripts/test.sh"): "scripts/test.sh runs this test",
    ("doc/development.md", "cmake -S . -B build -G Ninja && cmake --build build"):
        "scripts/test.sh configures, builds and tests build/ before it runs this test",
    ("doc/development.md", "./scripts/lint.sh build"): "scripts/test.sh runs these three scripts after this test",
}


def command_blocks(root):
    """{(file, first line): block text} for every command block of README.md and doc/*.md."""
    blocks = {}
    files = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "doc", "*.md")))
    for path in files:
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found = [m.group(2) for m in re.finditer(r"(?ms)^```([\w-]*)\n(.*?)^```", text)
                 if m.group(1) in ("sh", "bash", "shell", "crontab", "")]
        # Indented blocks (after a blank line) outside the fenced ones.
        current, before = None, ""
        for line in re.sub(r"(?ms)^```.*?^```", "", text).splitlines() + [""]:
            if line.startswith("    ") and (current is not None or before.strip() == ""):
                current = (current or []) + [line[4:]]
            elif current is not None:
                found.append("\n".join(current))
                current = None
            before = line
        for block in found:
            lines = block.strip("\n").splitlines()
            blocks[(rel, lines[0])] = "\n".join(lines)
    return blocks


def copy_repository(target):
    """The repository's files (as they are in the working tree) into target."""
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout
    for rel in filter(None, listed.decode().split("\0")):
        src = os.path.join(SOURCE, rel)
        if not os.path.lexists(src):
            continue
        dst = os.path.join(target, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst, follow_symlinks=False)


def namespaces_work():
    """Whether private mount, network and process namespaces can be made here (as root)."""
    if os.getuid() != 0 or shutil.which("unshare") is None:
        return False
    r = subprocess.run(["unshare", "-mn", "--fork", "--pid", "--mount-proc", "true"], capture_output=True)
    return r.returncode == 0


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
        self.blocks = command_blocks(self.repo)
        self.ran = set()
        self.shell = None

    def tearDown(self):
        if self.shell is not None:
            self.shell.close()
        bbs = os.path.join(self.home, "bbs")
        if os.path.isdir(bbs):
            subprocess.run([os.path.join(self.repo, "scripts", "fbb-sandbox.sh"), "--stop", bbs],
                           capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the blocks ------------------------------------------------------------------------
    def block(self, file, first):
        """The lines of the command block of `file` that begins with `first`,
        counted as run."""
        key = (file, first)
        self.assertIn(key, self.blocks, f"{file} shows a command block that begins with {first!r}")
        # The same block in another guide is run with it.
        self.ran.update(k for k, text in self.blocks.items() if text == self.blocks[key])
        return self.blocks[key].splitlines()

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

    def output_of(self, line, timeout=60.0):
        """Types a line with its standard output into a file, checks its status 0, gives the output."""
        out = os.path.join(self.work, "output")
        self.typed(f"{line} > {harness.shq(out)}", timeout=timeout)
        with open(out, encoding="utf-8", errors="replace") as f:
            return f.read()

    def do_job(self, name, description=b"Prova dal README"):
        """A job on the screens of the file `name`, all answers by default, up to Esc."""
        s = self.shell
        s.wait_text("Premi INVIO", timeout=600)
        s.keys("Enter")
        harness.answer_dialogue(s, name, description=description)
        s.wait_text(OK_LINE, timeout=90)
        s.keys("Escape")
        time.sleep(1)  # the Esc alone, not the start of a sequence with what the shell is typed next
        self.assertEqual(s.last_status(20), 0)

    def messages(self, folder):
        return sorted(n for n in os.listdir(folder) if n.endswith(".txt"))

    # --- the test --------------------------------------------------------------------------
    def test_every_command_block_as_written(self):
        self.shell = harness.InteractiveShell(Folder(self.work, self.repo))
        self.shell.run(f"export HOME={harness.shq(self.home)}")
        self.demo_and_reading_back()
        self.correction_worked_example()
        self.seven_plus_link()
        self.sandbox_bbs()
        self.install()
        self.start_directory_and_first_jobs()
        self.system_bbs_script_and_cron()
        not_run = sorted(set(self.blocks) - self.ran - set(RUN_ELSEWHERE))
        self.assertEqual(not_run, [], "command blocks that no part of this test runs")

    def demo_and_reading_back(self):
        # The README's first command: the demo, built and started; a job in it.
        [demo] = self.block("README.md", "./scripts/demo.sh")
        self.shell.run(demo)
        self.do_job("esempio.txt")
        sent = os.path.join(self.repo, "demo", "winpack", "mail", "send")
        self.demo_messages = len(self.messages(sent))
        self.assertGreaterEqual(self.demo_messages, 2, "the INFO message and the parts")
        # Reading the parts back: the decode example of the demo.
        [decode] = self.block("doc/receiving.md", "build-demo/ulvex-7plus --decode --output ~/check "
                                                  "demo/winpack/mail/send/*.txt")
        self.typed(decode)
        check = os.path.join(self.home, "check")
        # The parts carry the file's real name in upload/, and are decoded under it.
        self.assertEqual(os.listdir(check), ["esempio.txt"])
        with open(os.path.join(check, "esempio.txt"), "rb") as a, \
                open(os.path.join(self.repo, "demo", "winpack", "upload", "esempio.txt"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the decoded file is the file sent")
        shutil.rmtree(check)

    def correction_worked_example(self):
        # The worked example of the correction cycle, from the top of the
        # repository with the demo's build, each block typed in order into the
        # same shell: the receiving station keeps and reports, the sending
        # station answers, the correction makes the file whole.
        firsts = ["export TZ=UTC",
                  "$u --decode --output \"$rx\" $v/00_transmit/2_extract/test.p01 $v/b_two_lines/0_damage/test.p02 "
                  "$v/00_transmit/2_extract/test.p0[34]",
                  "python3 -c 'import sys; sys.stdout.buffer.write(bytes((7 * i + 3) % 256 for i in range(20000)))' "
                  "> \"$tx/TEST.ZIP\"",
                  "$u --decode --output \"$rx\" \"$tx/test.cor\""]
        blocks = [self.block("doc/receiving.md", first) for first in firsts]
        for block in blocks[:-1]:
            for line in block:
                # Keeping what came and reporting the lines missing ends with status 1.
                self.shell.run(line)
        self.shell.run("test -s \"$rx/test.err\" && test -s \"$tx/test.cor\"; echo \"report-and-correction=$?\"")
        self.shell.wait_for(lambda sh: any("report-and-correction=" in sh.text(r) and "echo" not in sh.text(r)
                                           for r in range(1, 26)), what="the report and the correction")
        self.assertIn("report-and-correction=0", "\n".join(self.shell.capture().text(r) for r in range(1, 26)))
        [decode, check] = blocks[-1]
        self.typed(decode)
        out = self.output_of(check)
        self.assertIn("TEST.ZIP", out)
        self.shell.run("rm -rf \"$rx\" \"$tx\"; unset TZ u v rx tx")

    def seven_plus_link(self):
        # The link that makes ulvex-7plus the 7plus of other programs, in this
        # test's own home: both forms, the last one standing.
        for first, target in (("mkdir -p ~/bin", "/usr/bin/ulvex-7plus"),
                              ("ln -sf /usr/local/bin/ulvex-7plus ~/bin/7plus", "/usr/local/bin/ulvex-7plus")):
            for line in self.block("doc/7plus.md", first):
                self.typed(line)
            self.assertEqual(os.readlink(os.path.join(self.home, "bin", "7plus")), target)
        shutil.rmtree(os.path.join(self.home, "bin"))

    def sandbox_bbs(self):
        if not fbb_bbs.installed():
            # scripts/deps.sh test installs fbb; without it the sandbox script would install it.
            self.fail("Debian's fbb is needed (scripts/deps.sh test installs it)")
        [make] = self.block("doc/bbs.md", "./scripts/fbb-sandbox.sh ~/bbs")
        printed = self.output_of(make, timeout=300)
        import_file = os.path.join(self.home, "bbs", "var", "import", "mail.in")
        self.assertEqual(printed.strip(), import_file)
        login = re.search(r"xfbbC -r -c -h 127\.0\.0\.1 -p (\d+) -i (\S+) -w (\S+)", self.shell.raw_capture())
        self.assertIsNotNone(login, self.shell.raw_capture())

        # Over a telnet session, with ulvex send.
        lines = self.block("doc/bbs.md", "port=$(sed -n 's/^telnet_port=//p' ~/bbs/sandbox.conf)")
        self.typed(lines[0])
        self.assertTrue(lines[1].startswith("cd demo/winpack && ../../build-demo/ulvex send "), lines[1])
        delivered = self.output_of(lines[1], timeout=180).splitlines()
        self.assertEqual(len(delivered), self.demo_messages, delivered)
        for line in delivered:
            self.assertRegex(line, r"^telnet:127\.0\.0\.1:\d+ \S+$")
        self.assertEqual(lines[2:], ["cat ulvex-bbs.log", "cd ../.."])
        self.assertIn(">>", self.output_of(lines[2]))
        self.typed(lines[3])

        # Into its import file, on the screens.
        lines = self.block("doc/bbs.md", "cd demo/winpack && ../../build-demo/ulvex "
                                         "--deliver=fbb:$HOME/bbs/var/import/mail.in")
        self.shell.run(lines[0])
        self.do_job("esempio.txt")
        self.assertEqual(lines[1:], ["cd ../.."])
        self.typed(lines[1])
        deadline = time.time() + 75
        while os.path.exists(import_file) and time.time() < deadline:
            time.sleep(0.5)
        self.assertFalse(os.path.exists(import_file), "imported within a minute")
        feed = subprocess.Popen(["sh", "-c", "sleep 1.5; for c in OP L B; do echo $c; sleep 0.7; done; sleep 1"],
                                stdout=subprocess.PIPE)
        listing = subprocess.run(["xfbbC", "-r", "-c", "-h", "127.0.0.1", "-p", login.group(1), "-i",
                                  login.group(2), "-w", login.group(3)], stdin=feed.stdout,
                                 capture_output=True, timeout=20).stdout.decode("latin-1")
        feed.stdout.close()
        feed.wait()
        self.assertEqual(listing.count("(Ulvex)ESEMPIO.TXT INFO File"), 2, listing)
        self.assertEqual(listing.count("(Ulvex)1/"), 2, listing)

        for line in self.block("doc/bbs.md", "./scripts/fbb-sandbox.sh --stop ~/bbs"):
            self.typed(line)
        self.assertFalse(os.path.exists(os.path.join(self.home, "bbs")))

    def install(self):
        lines = self.block("doc/operator.md", "./scripts/deps.sh run")
        self.assertEqual(lines[3], "cmake --install build --strip")
        for line in lines[:3]:
            self.typed(line, timeout=900)
        [remove] = self.block("doc/operator.md", "xargs rm < build/install_manifest.txt")
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True) if shutil.which("unshare") else None
        if probe is not None and probe.returncode == 0:
            script = (f"cd {harness.shq(self.repo)} && mount -t tmpfs tmpfs /usr/local && "
                      f"{lines[3]} >/dev/null && /usr/local/bin/ulvex --version && "
                      "test -f /usr/local/share/man/man1/ulvex.1.gz && "
                      "test -f /usr/local/share/doc/ulvex/operator.md.gz && "
                      f"{remove} && ! test -e /usr/local/bin/ulvex")
            r = subprocess.run(["unshare", "-m", "bash", "-c", script], capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertTrue(r.stdout.startswith("ulvex "), r.stdout)
        else:
            print("readme: no private mount namespace here; the install and remove lines were not run",
                  file=sys.stderr)
        package = self.block("doc/operator.md", "(cd build && cpack -G DEB)")
        self.assertEqual(package[1:], ["apt install ./build/ulvex_*.deb", "apt remove ulvex"])
        self.typed(package[0], timeout=300)
        if os.environ.get("CI") == "true" and os.getuid() == 0:
            self.typed(package[1], timeout=300)
            self.typed("ulvex --version")
            self.typed("man -w ulvex")
            self.typed(package[2], timeout=300, answer="[Y/n]")  # apt asks before it removes a package
            self.assertFalse(os.path.exists("/usr/bin/ulvex"))

    def start_directory_and_first_jobs(self):
        with open(os.path.join(self.repo, "photo.jpg"), "wb") as f:
            f.write(bytes(range(256)) * 40)
        for line in self.block("README.md", "mkdir -p ~/winpack/upload ~/winpack/mail/send"):
            self.typed(line)
        # The installed program, from a staged installation on PATH.
        stage = os.path.join(self.work, "stage")
        self.typed(f"DESTDIR={harness.shq(stage)} cmake --install build --strip > /dev/null")
        self.shell.run(f"export PATH={harness.shq(stage)}/usr/local/bin:$PATH")
        sent = os.path.join(self.home, "winpack", "mail", "send")

        [screens] = self.block("README.md", "cd ~/winpack && ulvex")
        self.shell.run(screens)
        self.do_job("photo.jpg", description=b"Prova")
        # 10 240 bytes at the default part size: the INFO message and three parts.
        self.assertEqual(len(self.messages(sent)), 4)
        [decode] = self.block("doc/receiving.md", "ulvex-7plus --decode --output ~/check ~/winpack/mail/send/*.txt")
        self.typed(decode)
        with open(os.path.join(self.home, "check", "photo.jpg"), "rb") as f:
            self.assertTrue(f.read() == bytes(range(256)) * 40)

        [send] = self.block("README.md", 'cd ~/winpack && ulvex send photo.jpg --description "Foto del contest"')
        printed = self.output_of(send).splitlines()
        self.assertEqual(len(printed), 4, printed)
        self.assertEqual(len(self.messages(sent)), 8)
        for path in printed:
            self.assertTrue(os.path.isfile(path), path)

    def system_bbs_script_and_cron(self):
        """The sysop's set-up of Debian's F6FBB as root, then the operator's
        script of doc/scripts.md delivering into it as the operator iw2abc, and
        the cron line run as cron runs it: in private namespaces, over copies
        of the folders they change."""
        sysop = [self.block("doc/bbs.md", first) for first in (
            "apt-get install -y fbb", "mkdir -p /var/lib/ax25/fbb/docs /var/lib/ax25/fbb/import",
            "cd /var/lib/ax25/fbb && yes Y | xfbbd -i")]
        script = self.block("doc/scripts.md", "#!/bin/bash")
        cron = self.block("doc/scripts.md", "PATH=/usr/local/bin:/usr/bin:/bin")
        if not namespaces_work() or not fbb_bbs.installed():
            print("readme: no private namespaces here (or no fbb); the F6FBB set-up, the script and the cron line "
                  "were not run", file=sys.stderr)
            return
        ns = os.path.join(self.work, "ns")
        for sub in ("etc", "home", "log", "fbb"):
            os.makedirs(os.path.join(ns, sub))
        with open(os.path.join(ns, "sysop.sh"), "w") as f:
            # The apt-get line is tried again while another apt holds dpkg's lock.
            apt = sysop[0][0]
            f.write("\n".join([f"for i in $(seq 30); do {apt} >/dev/null && break; sleep 10; done"] + sysop[0][1:] +
                              sysop[1] + sysop[2]) + "\n")
        with open(os.path.join(ns, "script.sh"), "w") as f:
            f.write("\n".join(script) + "\n")
        variables = [ln for ln in cron if re.match(r"^\w+=", ln)]
        [entry] = [ln for ln in cron if not re.match(r"^\w+=", ln)]
        fields = entry.split(None, 5)
        self.assertEqual(fields[:5], ["0", "3", "*", "*", "*"])
        q = harness.shq
        with open(os.path.join(ns, "cron.sh"), "w") as f:
            f.write(f"exec env -i HOME=/home/iw2abc LOGNAME=iw2abc SHELL=/bin/sh PATH=/usr/bin:/bin "
                    f"{' '.join(q(v) for v in variables)} /bin/sh -c {q(fields[5])}\n")
        setup = f"""
set -u
ns={q(ns)}
cp -a /etc/. "$ns/etc/" && mount --bind "$ns/etc" /etc
mount --bind "$ns/home" /home
mount --bind "$ns/log" /var/log
cp -a /var/lib/ax25/fbb/. "$ns/fbb/" && mount --bind "$ns/fbb" /var/lib/ax25/fbb
mount -t tmpfs tmpfs /usr/local
ip link set lo up
(cd {q(self.repo)} && cmake --install build --strip >/dev/null) || exit 10
useradd -m -s /bin/bash iw2abc || exit 11
# The sysop's set-up, as written.
(bash "$ns/sysop.sh" > "$ns/sysop.out" 2>&1)
grep -qx /var/lib/ax25/fbb/import/mail.in "$ns/sysop.out" || {{ cat "$ns/sysop.out"; exit 12; }}
# The operator's start directory, the script as written, run by the operator.
su - iw2abc -c 'mkdir -p ~/winpack/upload ~/winpack/mail/send && echo IW2ABC > ~/winpack/ulvex.cfg'
head -c 20000 /dev/urandom > /home/iw2abc/winpack/upload/photo.jpg
cp {q(os.path.join(self.repo, "photo.jpg"))} /home/iw2abc/winpack/upload/meteo.zip
chown iw2abc /home/iw2abc/winpack/upload/*
cp "$ns/script.sh" "$ns/cron.sh" /home/iw2abc/ && chown iw2abc /home/iw2abc/script.sh /home/iw2abc/cron.sh
su - iw2abc -c 'bash ~/script.sh' > "$ns/script.out" 2> "$ns/script.err"; echo "script $?"
cat "$ns/script.out"
# The BBS imports the batch within a minute; every message is stored, none held.
for i in $(seq 90); do [ -e /var/lib/ax25/fbb/import/mail.in ] || break; sleep 1; done
[ -e /var/lib/ax25/fbb/import/mail.in ] && echo "not imported"
python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import fbb_bbs
print("stored", sum(fbb_bbs.StoredMessage(r, b"").title.startswith(b"(Ulvex)")
                   for r in fbb_bbs.stored_records("/var/lib/ax25/fbb")))' {q(os.path.join(self.repo, "tests", "e2e"))}
# The same script once the BBS's import folder is gone: it fails, and says so.
mv /var/lib/ax25/fbb/import /var/lib/ax25/fbb/import.away
su - iw2abc -c 'bash ~/script.sh' > /dev/null 2> "$ns/failed.err"; echo "failed script $?"
# The cron line as cron runs it: its variables, then the command with sh, in
# cron's environment.
su - iw2abc -c 'bash ~/cron.sh'; echo "cron $?"
cat /home/iw2abc/meteo.log
"""
        r = subprocess.run(["unshare", "-mn", "--fork", "--pid", "--mount-proc", "bash", "-c", setup],
                           capture_output=True, text=True, timeout=600)
        out = r.stdout
        self.assertEqual(r.returncode, 0, out + r.stderr)
        with open(os.path.join(ns, "script.err")) as f:
            self.assertIn("script 0\n", out, out + r.stderr + f.read())
        # The INFO message and the parts, by their BIDs; every one stored by the BBS.
        delivered = re.findall(r"(?m)^consegnato (\S+)$", out)
        self.assertGreaterEqual(len(delivered), 3, out)
        self.assertNotIn("not imported", out)
        self.assertIn(f"stored {len(delivered)}\n", out, "every message of the job is in the BBS, none held")
        self.assertRegex(out, r"(?m)^failed script [1-9]", "the pipe's failure is the script's")
        with open(os.path.join(ns, "failed.err")) as f:
            self.assertIn("ulvex send: ", f.read())
        self.assertIn("cron 0\n", out, out + r.stderr)
        self.assertRegex(out, r"(?m)^/home/iw2abc/winpack/mail/send/\d{8}\.txt$", "the cron job's messages in its log")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
