"""Hostile clients: resets at every stage of a transfer, data connections
that never connect, PORT storms, floods without reading, huge and binary
lines, thousands of connections dropped.  After each, the server holds no
more descriptors than when idle, its memory stays flat, and a witness
session in the middle of it all is served as before."""
import os
import random
import shutil
import socket
import struct
import tempfile
import time
import unittest

from harness import BIN, Client, DataListener, Server, TIMEOUT, wait_for

NOOP_OK = "200 No operation completed successfully"
BIG = 8 << 20


def sanitized():
    """The server under test is built with AddressSanitizer or
    ThreadSanitizer (quarantine and shadow memory grow with use, so resident
    size says nothing there)."""
    with open(BIN, "rb") as f:
        binary = f.read()
    return b"__asan_init" in binary or b"__tsan_init" in binary


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def silent_listener():
    """A listener whose backlog is full: connections to it never complete."""
    full = socket.socket()
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    return full, [socket.create_connection(full.getsockname())]


def port_of(listener):
    """The PORT command towards a listening socket or a DataListener."""
    p = getattr(listener, "sock", listener).getsockname()[1]
    return "PORT 127,0,0,1,%d,%d" % (p >> 8, p & 255)


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-hard-"))
        with open(os.path.join(cls.home, "big"), "wb") as f:
            f.write(os.urandom(BIG))
        os.mkdir(os.path.join(cls.home, "many"))
        for i in range(3000):
            open(os.path.join(cls.home, "many", "file%04d.txt" % i), "w").close()
        cls.server = Server({"secure": {"secure": 0}, "homes": {"bob": cls.home},
                             "logging": {"commands": 1}}).start()
        # Idle: the listening socket is the only socket (the start-up probe has gone).
        assert wait_for(lambda: cls.server.socket_count() == 1)
        cls.idle = cls.server.fd_count()

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        stderr = cls.server.read_stderr()
        cls.server.close()
        shutil.rmtree(cls.home, True)
        # A crash or a sanitizer report shows in the way the server ended.
        assert status == 0 and "Sanitizer" not in stderr, (status, stderr)

    def setUp(self):
        self.witness = self.login()

    def tearDown(self):
        self.assertEqual(self.witness.cmd("NOOP"), NOOP_OK)
        self.witness.close()
        self.assertTrue(wait_for(lambda: self.server.fd_count() == self.idle),
                        "server holds %d descriptors, idle %d"
                        % (self.server.fd_count(), self.idle))

    def login(self):
        return self.server.login("bob", "x")

    def assertServes(self, c):
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)

    # -- transfers --------------------------------------------------------

    def start(self, c, verb, listener):
        """Sends PORT towards the listener, then RETR big, STOR up or LIST many/*."""
        self.assertEqual(c.cmd(port_of(listener)), "200 PORT command okay")
        command = {"RETR": "RETR big", "STOR": "STOR up", "LIST": "LIST many/*"}[verb]
        c.send(command + "\r\n")

    def midway(self, verb, conn):
        if verb == "STOR":
            conn.sendall(os.urandom(100000))
        else:
            got = 0
            while got < 1000:
                chunk = conn.recv(65536)
                self.assertTrue(chunk)   # far more is on its way
                got += len(chunk)

    def test_resets_at_every_stage_of_every_transfer(self):
        stages = ["connecting", "opened", "midway"]
        for verb in ["RETR", "STOR", "LIST"]:
            for stage in stages:
                for victim in ["data", "control"]:
                    if stage == "connecting" and victim == "data":
                        continue   # there is no data connection yet
                    with self.subTest(verb=verb, stage=stage, victim=victim):
                        self.reset_during(verb, stage, victim)

    def reset_during(self, verb, stage, victim):
        c = self.login()
        if stage == "connecting":
            full, fillers = silent_listener()
            self.start(c, verb, full)
            self.assertTrue(c.quiet())   # no 150: the connection never comes up
            reset(c.sock)
            for s in [full] + fillers:
                s.close()
            return
        l = DataListener()
        try:
            self.start(c, verb, l)
            conn = l.accept()
            self.assertTrue(c.reply().startswith("150"))
            if stage == "midway":
                self.midway(verb, conn)
            if victim == "data":
                reset(conn)
                final = c.reply()
                self.assertRegex(final, r"^(226|426|451|550) ")
                self.assertServes(c)
                c.close()
            else:
                reset(c.sock)
                conn.settimeout(TIMEOUT)
                try:   # the server ends the transfer with its session
                    while conn.recv(65536):
                        pass
                except ConnectionResetError:
                    pass
        finally:
            l.close()

    def test_data_connection_that_never_connects(self):
        c = self.login()
        full, fillers = silent_listener()
        try:
            for verb in ["RETR", "STOR", "LIST"]:
                self.start(c, verb, full)
                self.assertTrue(c.quiet())
                self.assertEqual(c.cmd("ABOR"), "426 Transfer aborted.")
                self.assertEqual(c.reply(), "226 Abort successful.")
            # A new transfer replaces one still connecting.
            self.start(c, "RETR", full)
            l = DataListener()
            self.start(c, "LIST", l)
            l.read_all()
            self.assertTrue(c.reply().startswith("150"))
            self.assertEqual(c.reply(), "226 Transfer Complete")
            l.close()
            self.start(c, "RETR", full)
            self.assertEqual(c.cmd("QUIT"), "221 Ondrel's FTP Server giving up on you")
            self.assertTrue(c.closed())
        finally:
            for s in [full] + fillers:
                s.close()

    def test_port_storm(self):
        c = self.login()
        l = DataListener()
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))   # bound, never listening: refuses
        n = 3000
        burst = "".join("%s\r\n" % port_of(l) if i % 3 else "PORT 10,0,0,1,4,1\r\n"
                        for i in range(n))
        c.send(burst)
        for i in range(n):
            r = c.reply()
            self.assertEqual(r[:3], "200" if i % 3 else "504", (i, r))
        # Transfers towards a port that refuses, one after the other.
        c.cmd(port_of(closed))
        for i in range(300):
            self.assertEqual(c.cmd(["LIST", "RETR big", "STOR up"][i % 3]),
                             "425 Unable to open data connection - error=10061")
        closed.close()
        l.close()
        self.assertServes(c)
        c.close()

    # -- the control connection -------------------------------------------

    def test_huge_binary_and_nul_lines(self):
        c = self.login()
        rng = random.Random(1)
        cases = [
            (b"A" * 100000 + b"\r\n", ["500 Command line too long"]),
            (b"NOOP " + b"x" * 99995 + b"\n", ["500 Command line too long"]),
            (b"\x00" * 100000 + b"\r\n", ["500 Unidentified command "]),
            # Telnet bytes are skipped in front of a line, but these fill the buffer.
            (b"\xff\xf4\xff\xf2" * 25000 + b"NOOP\r\n", ["500 Command line too long"]),
            (bytes(range(1, 10)) + bytes(range(11, 256)) + b"\r\n", None),
            (bytes(rng.randrange(256) for _ in range(100000)).replace(b"\n", b"") + b"\n", None),
        ]
        for data, expected in cases:
            with self.subTest(data=data[:20], size=len(data)):
                c.send(data)
                c.send(b"NOOP\r\n")
                got = []
                while True:
                    line = c.reply()
                    if line == NOOP_OK and (expected is None or len(got) >= len(expected)):
                        break
                    got.append(line)
                if expected is not None:
                    self.assertEqual(got, expected)
                for line in got:
                    self.assertRegex(line, r"^(500|501|530) ")
        c.close()

    def test_flood_without_reading_then_reset(self):
        for round in range(2):
            flooders = []
            for _ in range(20):
                f = Client(self.server.port)
                f.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                f.sock.setblocking(False)
                flooders.append(f)
            line = b"HELP\r\nSTAT\r\nNOOP\r\n" * 2000
            deadline = time.monotonic() + TIMEOUT
            for f in flooders:
                sent = 0
                while sent < len(line) and time.monotonic() < deadline:
                    try:
                        sent += f.sock.send(line[sent:])
                    except BlockingIOError:
                        break   # the server stopped reading: its output is full
                # Meanwhile everyone else is served at once.
                self.assertServes(self.witness)
            for f in flooders:
                reset(f.sock)
            self.assertTrue(wait_for(lambda: self.server.socket_count() == 2))
            if round == 0:
                before = self.server.rss_kib()
        if not sanitized():
            self.assertLess(self.server.rss_kib() - before, 2048)

    def test_thousands_of_connections_opened_and_dropped(self):
        rng = random.Random(5)
        sizes = []
        for round in range(2):
            for i in range(1500):
                s = socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT)
                kind = i % 5
                if kind == 1:
                    s.sendall(b"USER bob\r\nPASS x\r\nCWD many\r\nLIST")
                elif kind == 2:
                    s.sendall(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 700))))
                elif kind == 3:
                    s.sendall(b"NOOP\r\n" * 50)
                if kind in (0, 2):
                    reset(s)
                else:
                    s.close()
                if i % 300 == 0:
                    self.assertServes(self.witness)
            self.assertTrue(wait_for(lambda: self.server.socket_count() == 2))
            sizes.append(self.server.rss_kib())
        if not sanitized():
            self.assertLess(sizes[1] - sizes[0], 2048)


if __name__ == "__main__":
    unittest.main()
