"""Crash safety of the settings: lodan-passwd killed with SIGKILL in the
middle of a burst of profile writes never leaves a profile that lost an
entry written before the burst.  (The server writes the profile only from
the operator window, through the same profile calls; the unit test
ProfileWrites.KilledInTheMiddleOfABurstLosesNothingWrittenBefore kills a
writer of those calls.)"""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import BUILD_DIR, TIMEOUT

USERS = 30


def parse(text):
    """{(section, key): value} of a profile text, first occurrence winning."""
    entries, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and "]" in line:
            section = line[1:line.index("]")].strip().lower()
        elif "=" in line and section is not None and not line.startswith(";"):
            key, value = line.split("=", 1)
            entries.setdefault((section, key.strip().lower()), value.strip())
    return entries


class KilledWriter(unittest.TestCase):
    def setUp(self):
        self.passwd = os.path.join(os.path.abspath(BUILD_DIR), "lodan-passwd")
        if not os.path.exists(self.passwd):
            self.skipTest("lodan-passwd not built")
        self.dir = tempfile.mkdtemp(prefix="lodan-crash-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.ini = os.path.join(self.dir, "LODAN.INI")
        self.env = dict(os.environ, LODAN_INI=self.ini)

    def run_passwd(self, *args, stdin=None):
        return subprocess.run([self.passwd] + list(args), env=self.env, input=stdin,
                              capture_output=True, text=True, timeout=TIMEOUT)

    def empty_line(self):
        path = os.path.join(os.path.dirname(self.dir), os.path.basename(self.dir) + ".nl")
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write("\n")
            self.addCleanup(os.unlink, path)
        return path

    def temp_files(self):
        return [n for n in os.listdir(self.dir) if n.startswith("LODAN.INI.")]

    def test_sigkill_during_a_burst(self):
        for i in range(USERS):
            r = self.run_passwd("add", "user%d" % i, "--home", self.dir, "--stdin",
                                stdin="pw%d\n" % i)
            self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.ini) as f:
            before = parse(f.read())
        self.assertEqual(len([k for k in before if k[0] == "passwd"]), USERS)

        mid_write = 0
        for round in range(40):
            # One writer of the burst: a new user, a changed one or a deleted one.
            args = [["add", "burst%d" % (round % 5), "--home", self.dir, "--stdin"],
                    ["add", "user%d" % (round % USERS), "--restrict", "--stdin"],
                    ["del", "burst%d" % ((round + 2) % 5)]][round % 3]
            # An empty password line keeps the old password.
            feed = os.open(os.devnull if args[0] == "del" else self.empty_line(), os.O_RDONLY)
            p = subprocess.Popen([self.passwd] + args, env=self.env, stdin=feed,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(feed)
            # Kill it while one of its writes is under way (its temporary file exists).
            deadline = time.monotonic() + TIMEOUT
            while p.poll() is None and not self.temp_files() and time.monotonic() < deadline:
                pass
            p.send_signal(signal.SIGKILL)
            p.wait()
            leftovers = self.temp_files()
            mid_write += bool(leftovers)
            for name in leftovers:
                os.unlink(os.path.join(self.dir, name))
            with open(self.ini) as f:
                after = parse(f.read())
            for (section, key), value in before.items():
                if section == "restricted" and key.startswith("user"):
                    continue   # the burst may change these
                self.assertEqual(after.get((section, key)), value, (round, section, key))
        self.assertGreater(mid_write, 0, "no kill landed in the middle of a write")
        r = self.run_passwd("list")
        self.assertEqual(r.returncode, 0, r.stderr)
        for i in range(USERS):
            self.assertIn("user%d" % i, r.stdout)


if __name__ == "__main__":
    unittest.main()
