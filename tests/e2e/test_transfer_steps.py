"""One session's big transfer does not hold the server's one thread: other
sessions' commands are answered while the transfer runs."""
import os
import shutil
import tempfile
import threading
import unittest

from harness import DataListener, Server, TIMEOUT
from test_transfer import write

NOOP_OK = "200 No operation completed successfully"


class Load(threading.Thread):
    """A session repeating one transfer and reading its data as fast as it
    comes, until stopped.  `running` is set while a transfer's data flows;
    `ended` counts the transfers that ended."""

    def __init__(self, server, command):
        super().__init__(daemon=True)
        self.server, self.command = server, command
        self.running = threading.Event()
        self.stop = threading.Event()
        self.ended = 0
        self.error = None

    def run(self):
        try:
            c = self.server.login("bob", "x")
            c.cmd("TYPE I")
            for _ in range(500):
                if self.stop.is_set():
                    break
                self.transfer(c)
            c.cmd("QUIT")
            c.close()
        except Exception as e:   # reported by the test
            self.error = e
            self.running.clear()

    def transfer(self, c):
        l = DataListener()
        try:
            c.cmd(l.port_command())
            first = c.cmd(self.command)
            if not first.startswith("150"):
                raise AssertionError(first)
            conn = l.accept()
            while not self.stop.is_set():
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                self.running.set()
            self.running.clear()
            self.ended += 1
            conn.close()   # when stopped early: the server sees the reset
            l.conn = None
            c.reply()
        finally:
            l.close()


class Served(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-steps-"))
        with open(os.path.join(cls.home, "big.bin"), "wb") as f:
            f.truncate(4 << 30)   # sparse: read as fast as the socket goes
        os.mkdir(os.path.join(cls.home, "many"))
        for i in range(20000):
            write(os.path.join(cls.home, "many", "%05d-entry" % i), b"")
        cls.server = Server({"secure": {"secure": 0}, "homes": {"bob": cls.home}}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.home, True)

    def test_noops_are_answered_while_a_big_transfer_runs(self):
        for command in ["RETR big.bin", "LIST many/*"]:
            with self.subTest(command=command):
                load = Load(self.server, command)
                load.start()
                self.addCleanup(load.join, TIMEOUT)
                self.addCleanup(load.stop.set)
                self.assertTrue(load.running.wait(TIMEOUT), load.error)
                c = self.server.login("bob", "x")
                self.addCleanup(c.close)
                # A NOOP counts when one and the same transfer ran from before
                # it was sent until after its reply came.
                during = 0
                for _ in range(500):
                    ended, running = load.ended, load.running.is_set()
                    self.assertEqual(c.cmd("NOOP"), NOOP_OK)
                    during += running and load.running.is_set() and load.ended == ended
                    if during == 10:
                        break
                load.stop.set()
                load.join(TIMEOUT)
                self.assertIsNone(load.error)
                self.assertEqual(during, 10)


if __name__ == "__main__":
    unittest.main()
