"""Descriptor exhaustion: the server runs with a small descriptor limit.  At
the limit a pending connection is taken and closed at once, the server does
not spin on its listening socket, a data connection that cannot get a socket
is answered 425, and once descriptors are free everything works again."""
import os
import shutil
import socket
import tempfile
import time
import unittest

from harness import BIN, DataListener, Server, TIMEOUT, wait_for

LIMIT = 40
NOOP_OK = "200 No operation completed successfully"


def greeted(sock):
    """True when the server greets the connection, False when it closes it."""
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                return False
            data += chunk
    except ConnectionResetError:
        return False
    return data.startswith(b"220 ")


class Exhaustion(unittest.TestCase):
    def setUp(self):
        self.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-fds-"))
        self.addCleanup(shutil.rmtree, self.home, True)
        with open(os.path.join(self.home, "file"), "wb") as f:
            f.write(b"contents\n")
        self.server = Server({"secure": {"secure": 0}, "homes": {"bob": self.home}},
                             binary="/usr/bin/prlimit",
                             args=["--nofile=%d:%d" % (LIMIT, LIMIT), BIN, "h"]).start()
        self.addCleanup(self.server.close)
        self.held = []
        self.addCleanup(lambda: [s.close() for s in self.held])

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT)
        return s

    def fill(self):
        """Opens connections until the server refuses one; returns how many
        connections were refused in a row after that."""
        for _ in range(LIMIT + 10):
            s = self.connect()
            if not greeted(s):
                s.close()
                break
            self.held.append(s)
        else:
            self.fail("no connection was refused at %d descriptors" % LIMIT)
        refused = 0
        for _ in range(20):
            s = self.connect()
            refused += not greeted(s)
            s.close()
        return refused

    def retr(self, c):
        l = DataListener()
        try:
            self.assertEqual(c.cmd(l.port_command()), "200 PORT command okay")
            first = c.cmd("RETR file")
            if not first.startswith("150"):
                return first
            self.assertEqual(l.read_all(), b"contents\n")
            return c.reply()
        finally:
            l.close()

    def test_refused_at_the_limit_then_served_again(self):
        witness = self.server.login("bob", "x")
        self.assertEqual(self.fill(), 20)
        # Nothing is waiting any more: the server sleeps.
        before = self.server.cpu_ticks()
        self.assertTrue(witness.quiet(0.5))
        self.assertLess(self.server.cpu_ticks() - before, 20)
        self.assertEqual(witness.cmd("NOOP"), NOOP_OK)
        self.assertEqual(self.retr(witness), "550 Some error occurred trying to open the file.")

        # One descriptor free: the file opens, the data socket cannot be made.
        count = self.server.fd_count()
        self.held.pop().close()
        self.assertTrue(wait_for(lambda: self.server.fd_count() == count - 1))
        self.assertEqual(self.retr(witness), "425 Unable to open data connection - error=10024")
        # The file is closed again (right after the reply went out).
        self.assertTrue(wait_for(lambda: self.server.fd_count() == count - 1))

        held = len(self.held)
        for s in self.held:
            s.close()
        self.held = []
        # Once the server has seen the closes, everything works again.
        self.assertTrue(wait_for(lambda: self.server.fd_count() == count - 1 - held))
        self.assertEqual(self.retr(witness), "226 Transfer Complete")
        fresh = self.server.login("bob", "x")
        self.assertEqual(fresh.cmd("NOOP"), NOOP_OK)
        fresh.close()
        witness.close()

    def test_exhaustion_again_and_again(self):
        idle = None
        for round in range(3):
            self.assertEqual(self.fill(), 20)
            for s in self.held:
                s.close()
            self.held = []
            # Once the server has seen the closes, it greets again.
            self.assertTrue(wait_for(lambda: self.server.socket_count() == 1))
            c = self.server.connect()
            self.assertEqual(c.line(), "220 Service ready for new user")
            self.assertEqual(c.cmd("QUIT"), "221 Ondrel's FTP Server giving up on you")
            self.assertTrue(c.closed())
            c.close()
            self.assertTrue(wait_for(lambda: self.server.socket_count() == 1))
            if idle is None:
                idle = self.server.fd_count()
            self.assertEqual(self.server.fd_count(), idle, "round %d" % round)


if __name__ == "__main__":
    unittest.main()
