"""Disk full and write faults, for real: the server (or lodan-passwd) runs in
a private mount namespace with small tmpfs file systems mounted in its
working directory.  Needs root; skipped otherwise.  Without root the file
size limit stands in: the server must survive that too."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BIN, BUILD_DIR, DataListener, Server, TIMEOUT, server_messages, write_profile

NOOP_OK = "200 No operation completed successfully"
DISK_FULL = "451 Local write error: disk is full"
DONE = "226 Transfer Complete"
UNSHARE = shutil.which("unshare")
ROOT = os.geteuid() == 0 and UNSHARE is not None


def mounting(script_tail, *argv):
    """The unshare command that mounts `full` (256 KiB) and `logfs` (8 KiB)
    in the working directory and then runs script_tail.  The log's file
    system is not writable by others (a tmpfs is 1777 by default), or the
    server would refuse the log there."""
    script = ("mount -t tmpfs -o size=256k lodan-full full && "
              "mount -t tmpfs -o size=8k,mode=0755 lodan-log logfs && " + script_tail)
    return [UNSHARE, "-m", "--propagation", "private", "/bin/sh", "-c", script] + list(argv)


def stor(test, c, name, data):
    """STOR with all of data sent; the replies after the 150 until the data
    connection is closed and the control connection is quiet."""
    l = DataListener()
    try:
        test.assertEqual(c.cmd(l.port_command()), "200 PORT command okay")
        first = c.cmd("STOR " + name)
        test.assertTrue(first.startswith("150"), first)
        conn = l.accept()
        conn.sendall(data)
        conn.close()
        replies = []
        while not c.quiet(0.3):
            replies.append(c.reply())
        return replies
    finally:
        l.close()


class ServerOnFullDisk(unittest.TestCase):
    greedy = 0

    def setUp(self):
        if not ROOT:
            self.skipTest("needs root and unshare for a private mount namespace")
        self.server = Server(log=False, binary=UNSHARE, args=mounting('exec "$0" h', BIN)[1:])
        self.addCleanup(self.server.close)
        for d in ("full", "logfs"):
            os.mkdir(os.path.join(self.server.root, d))
        # The log lies on the small file system too.
        self.logfile = os.path.join(self.server.root, "logfs", "server.log")
        write_profile(self.server.ini, {
            "secure": {"secure": 0},
            "general": {"greedy": self.greedy, "port": self.server.port, "address": "127.0.0.1",
                        "user": "root"},
            "logging": {"commands": 1, "puts": 1, "logfile": self.logfile}})
        self.server.start()
        self.seen = "/proc/%d/root" % self.server.proc.pid   # the server's view of the files

    def inside(self, path):
        with open(self.seen + path, "rb") as f:
            return f.read()

    def test_stor_on_a_full_disk_then_serving_on(self):
        witness = self.server.login("bob", "x")
        c = self.server.login("bob", "x")
        data = os.urandom(1 << 20)
        self.assertEqual(stor(self, c, "full/big", data), [DISK_FULL])
        self.assertEqual(witness.cmd("NOOP"), NOOP_OK)
        kept = self.inside(os.path.join(self.server.root, "full", "big"))
        self.assertTrue(0 < len(kept) < len(data), len(kept))
        self.assertEqual(kept, data[:len(kept)])   # exactly the first bytes sent
        # Room again: the same session stores normally.
        self.assertTrue(c.cmd("DELE full/big").startswith("250"), "DELE")
        self.assertEqual(stor(self, c, "full/small", b"x" * 5000), [DONE])
        self.assertEqual(self.inside(os.path.join(self.server.root, "full", "small")),
                         b"x" * 5000)
        c.close()
        witness.close()

    def test_log_on_a_full_disk_is_reported_once(self):
        c = self.server.connect()
        c.reply()
        n = 500
        c.send("".join("FROB %04d %s\r\n" % (i, "y" * 40) for i in range(n)))
        for i in range(n):
            self.assertEqual(c.reply(), "500 Unidentified command FROB %04d %s" % (i, "y" * 40))
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        c.close()
        self.assertEqual(self.server.stop(), 0)
        self.assertEqual(server_messages(self.server.read_stderr()),
                         "lodan: cannot write the log file %s: No space left on device\n"
                         % self.logfile)


class GreedyServerOnFullDisk(ServerOnFullDisk):
    greedy = 1


class FileSizeLimit(unittest.TestCase):
    """A file size limit makes writes fail like a full disk; the signal that
    comes with it must not end the server."""

    def test_stor_past_the_limit(self):
        home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-fsize-"))
        self.addCleanup(shutil.rmtree, home, True)
        server = Server({"secure": {"secure": 0}, "homes": {"bob": home}},
                        binary="/usr/bin/prlimit", args=["--fsize=65536", BIN, "h"])
        self.addCleanup(server.close)
        server.start()
        c = server.login("bob", "x")
        data = os.urandom(1 << 20)
        self.assertEqual(stor(self, c, "big", data), [DISK_FULL])
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        with open(os.path.join(home, "big"), "rb") as f:
            self.assertEqual(f.read(), data[:65536])
        c.close()
        self.assertEqual(server.stop(), 0)


class ProfileOnFullDisk(unittest.TestCase):
    def test_lodan_passwd_reports_and_keeps_the_old_profile(self):
        if not ROOT:
            self.skipTest("needs root and unshare for a private mount namespace")
        passwd = os.path.join(os.path.abspath(BUILD_DIR), "lodan-passwd")
        if not os.path.exists(passwd):
            self.skipTest("lodan-passwd not built")
        work = tempfile.mkdtemp(prefix="lodan-fullini-")
        self.addCleanup(shutil.rmtree, work, True)
        for d in ("full", "logfs"):
            os.mkdir(os.path.join(work, d))
        old = "[passwd]\nbob=abJnggxhB/yWI\n[homes]\nbob=/srv\n"
        # Copy the profile in, fill the file system, try to add a user, show what is left.
        tail = ('printf "%s" > full/LODAN.INI && '
                '(dd if=/dev/zero of=full/filler bs=4k 2>/dev/null; true) && '
                'echo secret | LODAN_INI=full/LODAN.INI "$0" add alice --home . --stdin; '
                'echo "rc=$?"; cat full/LODAN.INI; ls full' % old.replace("\n", "\\n"))
        r = subprocess.run(mounting(tail, passwd), cwd=work, capture_output=True,
                           text=True, timeout=TIMEOUT)
        self.assertIn("rc=1\n" + old + "LODAN.INI\nfiller\n", r.stdout)
        self.assertRegex(r.stderr, r"^lodan-passwd: cannot write full/LODAN.INI: "
                                   r"No space left on device\n$")


if __name__ == "__main__":
    unittest.main()
