"""[secure] anon_write: with 0, anonymous may read but changes nothing; with
1 (and absent) it may change files as before.  Named users are never held."""
import os
import shutil
import tempfile
import unittest

from harness import DataListener, Server

DENIED = "550 Permission denied."


def snapshot(top):
    seen = {}
    for dirpath, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(dirpath, name)
            seen[path] = None if os.path.isdir(path) else open(path, "rb").read()
    return seen


class AnonymousWrite(unittest.TestCase):
    def serve(self, anon_write):
        home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-anon-"))
        self.addCleanup(shutil.rmtree, home, True)
        for name, data in (("file", b"old"), ("victim", b"v")):
            with open(os.path.join(home, name), "wb") as f:
                f.write(data)
        os.mkdir(os.path.join(home, "empty"))
        secure = {"secure": 1, "allow_anon": 1, "anon_write": anon_write}
        server = Server(profile={"secure": secure, "homes": {"anonymous": home},
                                 "passwd": {}, "logging": {}})
        self.addCleanup(server.close)
        return server.start(), home

    def store(self, c, name):
        listener = DataListener()
        self.addCleanup(listener.close)
        c.cmd(listener.port_command())
        first = c.cmd("STOR " + name)
        if first.startswith("150"):
            conn = listener.accept()
            conn.sendall(b"new")
            conn.close()
            return first, c.reply()
        return first, None

    def test_read_only_anonymous_changes_nothing(self):
        server, home = self.serve(0)
        before = snapshot(home)
        c = server.login("anonymous", "me@example.com")
        self.assertEqual(self.store(c, "file"), (DENIED, None))
        self.assertEqual(self.store(c, "new"), (DENIED, None))
        for command in ["DELE victim", "RNFR victim", "RNTO other", "MKD made", "XMKD made",
                        "RMD empty", "XRMD empty"]:
            self.assertEqual(c.cmd(command), DENIED, command)
        self.assertEqual(c.cmd("PWD"), '250 "%s" is current directory' % home)
        listener = DataListener()
        c.cmd(listener.port_command())
        self.assertTrue(c.cmd("RETR file").startswith("150"))
        self.assertEqual(listener.read_all(), b"old")
        self.assertEqual(c.reply(), "226 Transfer Complete")
        listener.close()
        c.close()
        self.assertEqual(snapshot(home), before)

    def test_writable_anonymous_as_before(self):
        for anon_write in (1, None):   # None: the key absent
            with self.subTest(anon_write=anon_write):
                server, home = self.serve(anon_write)
                c = server.login("ftp", "me@example.com")
                first, last = self.store(c, "file")
                self.assertTrue(first.startswith("150"), first)
                self.assertEqual(last, "226 Transfer Complete")
                self.assertEqual(c.cmd("DELE victim"), "250 File deleted from remote host.")
                self.assertEqual(c.cmd("MKD made"), "200 Directory made created")
                self.assertEqual(c.cmd("RMD empty"), "200 Directory empty removed")
                c.close()
                with open(os.path.join(home, "file"), "rb") as f:
                    self.assertEqual(f.read(), b"new")


if __name__ == "__main__":
    unittest.main()
