"""A restricted user's names stay inside the home while a local process swaps
home/sub between a real directory and a symbolic link to a directory
outside, again and again: every name-taking command, repeated during the
swapping, serves nothing from outside and creates, renames or removes
nothing there."""
import ctypes
import os
import shutil
import tempfile
import threading
import time
import unittest

from harness import DataListener, Server

AT_FDCWD = -100
RENAME_EXCHANGE = 2
ROUNDS = 200         # commands per case
SWAP_SECONDS = 20    # the swapper's bound, should a case hang
OUTSIDE_DATA = b"OUTSIDE-SECRET\n"
INSIDE_DATA = b"inside\n"

libc = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    """Swaps two names atomically (renameat2 with RENAME_EXCHANGE)."""
    if libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")


def snapshot(top):
    """Every name below top with its kind and content."""
    seen = {}
    for dirpath, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or os.path.isdir(path):
                seen[path] = "dir"
            else:
                with open(path, "rb") as f:
                    seen[path] = f.read()
    return seen


class Swapper(threading.Thread):
    """Exchanges home/sub with home/.alt (the other of the directory and
    the link) until stopped, or for SWAP_SECONDS at the most."""

    def __init__(self, home):
        super().__init__(daemon=True)
        self.sub = os.path.join(home, "sub")
        self.alt = os.path.join(home, ".alt")
        self.halt = threading.Event()
        self.swaps = 0

    def run(self):
        deadline = time.monotonic() + SWAP_SECONDS
        while not self.halt.is_set() and time.monotonic() < deadline:
            exchange(self.sub, self.alt)
            self.swaps += 1

    def stop(self):
        self.halt.set()
        self.join()


class SwappedDirectory(unittest.TestCase):
    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-race-"))
        self.addCleanup(shutil.rmtree, self.base, True)
        self.home = os.path.join(self.base, "home")
        self.outside = os.path.join(self.base, "outside")
        for d in (self.home + "/sub", self.outside):
            os.makedirs(d)
        for d, data in ((self.home + "/sub", INSIDE_DATA), (self.outside, OUTSIDE_DATA)):
            for name in ("secret.txt", "victim"):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
        os.makedirs(self.outside + "/outside-only")
        os.symlink(self.outside, self.home + "/.alt")
        self.server = Server(profile={
            "secure": {"secure": 0},
            "homes": {"bob": self.home},
            "restricted": {"bob": 1},
        }).start()
        self.addCleanup(self.server.close)

    def login(self):
        c = self.server.login("bob", "x")
        self.addCleanup(c.close)
        return c

    def transfer(self, c, command, send=None):
        """One data transfer; the bytes received (None when refused)."""
        listener = DataListener()
        try:
            c.cmd(listener.port_command())
            first = c.cmd(command)
            if not first.startswith("150"):
                return None
            conn = listener.accept()
            if send is not None:
                conn.sendall(send)
                conn.close()
                data = b""
            else:
                data = listener.read_all()
            c.reply()   # 226 or a failure
            return data
        finally:
            listener.close()

    def under_swapping(self, step):
        before = snapshot(self.outside)
        c = self.login()
        swapper = Swapper(self.home)
        swapper.start()
        try:
            for i in range(ROUNDS):
                step(c, i)
        finally:
            swapper.stop()
        self.assertGreater(swapper.swaps, 0)
        self.assertEqual(snapshot(self.outside), before)

    def test_every_command_stays_inside(self):
        def retr(c, i):
            data = self.transfer(c, "RETR sub/secret.txt")
            self.assertNotIn(b"OUTSIDE", data or b"")

        def stor(c, i):
            self.transfer(c, "STOR sub/new%d" % i, send=b"uploaded")

        def listing(c, i):
            data = self.transfer(c, "LIST sub/*")
            self.assertNotIn(b"outside-only", data or b"")
            data = self.transfer(c, "NLST sub/*")
            self.assertNotIn(b"outside-only", data or b"")

        def dele(c, i):
            c.cmd("DELE sub/victim")

        def rename(c, i):
            if c.cmd("RNFR sub/victim").startswith("350"):
                c.cmd("RNTO sub/renamed%d" % i)

        def mkd(c, i):
            c.cmd("MKD sub/made%d" % i)
            c.cmd("RMD sub/outside-only")

        def cwd(c, i):
            r = c.cmd("CWD sub")
            if r.startswith("250"):
                self.assertTrue(r.startswith('250 "%s/' % self.home), r)
                pwd = c.cmd("PWD")
                self.assertTrue(pwd.startswith('250 "%s/' % self.home), pwd)
                self.assertEqual(c.cmd("CWD %s" % self.home), '250 "%s" is current directory'
                                 % self.home)

        cases = {"RETR": retr, "STOR": stor, "LIST": listing, "DELE": dele,
                 "RNFR/RNTO": rename, "MKD/RMD": mkd, "CWD": cwd}
        for name, step in cases.items():
            with self.subTest(command=name):
                self.under_swapping(step)


if __name__ == "__main__":
    unittest.main()
