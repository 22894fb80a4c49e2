"""STOR against the real server."""
import os
import shutil
import tempfile
import unittest

from harness import DataListener, Server
from test_transfer import DONE, NO_FILE, Served, limited_binary, reset, wait_for, write

NETWORK_ERROR = "451 Error in network - try again?"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Storing:
    """Helpers for a test class derived from Served."""

    def start_stor(self, c, name):
        l = self.port(c)
        first = c.cmd("STOR " + name)
        self.assertTrue(first.startswith("150"), first)
        return first, l.accept()

    def stor(self, c, name, data):
        first, conn = self.start_stor(c, name)
        conn.sendall(data)
        conn.close()
        return first, c.reply()


class ByteExact(Storing):
    def test_new_files_and_a_shorter_one_over_a_longer_one(self):
        """Each upload is closed right after its last byte was sent, so the
        close may come while much of the data still waits to be read; the
        file holds exactly the bytes sent, in order."""
        c = self.login()
        cases = [("empty", b""), ("one", b"1"), ("exact", os.urandom(16384)),
                 ("over", os.urandom(16385)), ("large", os.urandom(3 << 20)),
                 ("large", b"short now"), ("many steps", os.urandom(40 << 20))]
        for name, data in cases:
            with self.subTest(name=name, size=len(data)):
                path = os.path.join(self.home, name)
                first, end = self.stor(c, name, data)
                self.assertEqual(first, "150 File %s ready to receive in ASCII mode" % path)
                self.assertEqual(end, DONE)
                self.assertEqual(read(path), data)
                self.assertLastLogged("P", "Put file %s successfully" % path)
                self.assertLastLogged("C", "STOR " + name)


class Stor(Served, ByteExact):
    def test_reset_by_the_client_gives_451(self):
        c = self.login()
        base = self.server.fd_count()
        data = os.urandom(200000)
        _, conn = self.start_stor(c, "reset")
        conn.sendall(data)
        reset(conn)
        self.assertEqual(c.reply(), NETWORK_ERROR)
        path = os.path.join(self.home, "reset")
        self.assertLastLogged("P", "Put file %s unsuccessfully" % path)
        self.assertEqual(read(path), data[:os.path.getsize(path)])
        self.settled_fds(base)

    def test_abor_keeps_what_was_received(self):
        c = self.login()
        base = self.server.fd_count()
        path = os.path.join(self.home, "partial")
        data = os.urandom(100000)
        _, conn = self.start_stor(c, "partial")
        conn.sendall(data)
        self.assertTrue(wait_for(lambda: os.path.getsize(path) == len(data)))
        self.assertEqual(c.cmd("ABOR"), "426 Transfer aborted.")
        self.assertEqual(c.reply(), "226 Abort successful.")
        conn.close()
        self.assertEqual(read(path), data)
        self.settled_fds(base)
        self.assertTrue(c.quiet())

    def test_file_being_stored_is_held_exclusively(self):
        write(os.path.join(self.home, "held"), b"old content")
        a = self.login()
        b = self.login()
        _, conn = self.start_stor(a, "held")
        conn.sendall(b"new")
        path = os.path.join(self.home, "held")
        self.assertTrue(wait_for(lambda: os.path.getsize(path) == 3))
        l = self.port(b)
        self.assertEqual(b.cmd("RETR held"), NO_FILE)
        self.assertEqual(b.cmd("STOR held"), NO_FILE)
        conn.sendall(b" content")
        conn.close()
        self.assertEqual(a.reply(), DONE)
        self.assertEqual(read(path), b"new content")
        self.assertTrue(b.cmd("RETR held").startswith("150"))
        self.assertEqual(l.read_all(), b"new content")
        self.assertEqual(b.reply(), DONE)

    def test_file_being_sent_cannot_be_stored_over(self):
        data = os.urandom(8 << 20)
        write(os.path.join(self.home, "sending"), data)
        a = self.login()
        b = self.login()
        la = self.port(a)
        self.assertTrue(a.cmd("RETR sending").startswith("150"))
        self.port(b)
        self.assertEqual(b.cmd("STOR sending"), NO_FILE)
        self.assertEqual(la.read_all(), data)   # not truncated under the sender
        self.assertEqual(a.reply(), DONE)

    def test_quit_during_stor_closes_the_file_with_what_was_received(self):
        base = self.server.fd_count()
        c = self.login()
        path = os.path.join(self.home, "quitter")
        data = os.urandom(50000)
        _, conn = self.start_stor(c, "quitter")
        conn.sendall(data)
        self.assertTrue(wait_for(lambda: os.path.getsize(path) == len(data)))
        self.assertTrue(c.cmd("QUIT").startswith("221"))
        self.assertTrue(c.closed())
        conn.close()
        self.settled_fds(base)
        self.assertEqual(read(path), data)
        d = self.login()
        self.assertEqual(self.stor(d, "quitter", b"again")[1], DONE)   # no longer held

    def test_names_that_cannot_be_created(self):
        os.makedirs(os.path.join(self.home, "adir"), exist_ok=True)
        c = self.login()
        base = self.server.fd_count()
        for name in ["nodir/x", "adir", "adir/", "/proc/none"]:
            with self.subTest(name=name):
                self.assertEqual(c.cmd("STOR " + name), NO_FILE)
                self.settled_fds(base)
        self.assertFalse(os.path.exists(os.path.join(self.home, "nodir")))


class StorGreedy(Served, ByteExact):
    profile = {"general": {"greedy": 1}}


class StorRestricted(unittest.TestCase):
    """Anonymous users are confined to their home."""

    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-stor-"))
        self.addCleanup(shutil.rmtree, self.base, True)
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.home)
        os.mkdir(os.path.join(self.base, "outside"))
        os.symlink(os.path.join(self.base, "outside"), os.path.join(self.home, "out"))
        self.server = Server({"secure": {"allow_anon": 1}, "homes": {"anonymous": self.home}})
        self.server.start()
        self.addCleanup(self.server.close)

    def test_names_outside_the_home_are_refused(self):
        c = self.server.login()
        for name in ["../escape", "out/escape", os.path.join(self.base, "escape")]:
            with self.subTest(name=name):
                self.assertEqual(c.cmd("STOR " + name), NO_FILE)
        self.assertEqual(os.listdir(os.path.join(self.base, "outside")), [])
        self.assertEqual(sorted(os.listdir(self.base)), ["home", "outside"])
        l = DataListener()
        self.addCleanup(l.close)
        c.cmd(l.port_command())
        self.assertTrue(c.cmd("STOR inside").startswith("150"))
        conn = l.accept()
        conn.sendall(b"ok")
        conn.close()
        self.assertEqual(c.reply(), DONE)
        self.assertEqual(read(os.path.join(self.home, "inside")), b"ok")
        c.close()


class DiskFull(Served, Storing):
    """The server runs with a file size limit of 32 KiB, so writes past it
    fail as on a full disk."""

    @classmethod
    def setUpClass(cls):
        cls.wrapper_dir = tempfile.mkdtemp(prefix="lodan-limit-")
        cls.binary = limited_binary(cls.wrapper_dir, 64)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.wrapper_dir, True)

    def test_write_failure_then_the_rest_is_dropped(self):
        c = self.login()
        base = self.server.fd_count()
        _, conn = self.start_stor(c, "full")
        data = os.urandom(1 << 20)
        conn.sendall(data)
        self.assertEqual(c.reply(), "451 Local write error: disk is full")
        conn.sendall(data)   # still read and thrown away
        conn.close()
        self.settled_fds(base)
        self.assertTrue(c.quiet())
        self.assertEqual(c.cmd("NOOP"), "200 No operation completed successfully")
        path = os.path.join(self.home, "full")
        self.assertEqual(read(path), data[:32768])
        self.assertNotIn("Put file %s successfully" % path, self.log_texts("P"))


if __name__ == "__main__":
    unittest.main()
