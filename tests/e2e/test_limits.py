"""[limits]: idle and data timeouts, connection limits, login throttling and
the refusal when descriptors run short.  Each limit's exact reply, the close,
its 'X' log line, and everyone else served meanwhile.  Timer values are a
second or less; every wait is bounded."""
import ftplib
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import (BIN, TIMEOUT, DataListener, Server, connect_from, wait_for,
                     write_profile)

NOOP_OK = "200 No operation completed successfully"
PORT_OK = "200 PORT command okay"
GREETING = "220 Service ready for new user"
GIVE = "331 Give me a password, please"
ANON_GIVE = "\n".join(["331- Anonymous user access allowed - please enter your email",
                       "331- address as the password:", GIVE])
LOGGED_IN = "230 Logged in successfully"
WRONG = "530 Not logged in - password incorrect"
TIMEOUT_421 = "421 Timeout."
DATA_426 = "426 Data connection timed out."
BUSY = "421 Too many connections, try later."
BUSY_ADDRESS = "421 Too many connections from your address."
FAILED_LOGINS = "421 Too many failed logins."
BIG = 16 << 20   # larger than what the socket buffers of one connection hold


def limit_lines(server):
    """The 'X' lines of the log without their session numbers."""
    return [l[9:] for l in server.log_lines() if l.startswith("[X ")]


def wait_limit_line(server, text):
    """True once the log has the 'X' line text (bounded)."""
    return wait_for(lambda: text in limit_lines(server))


def serve(cleanup, limits):
    """A started server with the limits; anonymous users share one home with
    the files 'small' and 'big'.  cleanup registers its end (addCleanup or
    addClassCleanup)."""
    home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-limits-"))
    cleanup(shutil.rmtree, home, True)
    with open(os.path.join(home, "small"), "wb") as f:
        f.write(b"small file\n")
    with open(os.path.join(home, "big"), "wb") as f:
        f.truncate(BIG)
    server = Server({"secure": {"secure": 1, "allow_anon": 1}, "homes": {"anonymous": home},
                     "limits": limits})
    cleanup(server.close)
    server.start()
    # The harness's probe connection has gone once only the listener is left.
    wait_for(lambda: server.socket_count() == 1)
    server.home = home
    return server


def login(server):
    return server.login("anonymous", "me@example.com")


def store(c, name, data):
    """STOR of data; (first reply, last reply or None)."""
    l = DataListener()
    try:
        assert c.cmd(l.port_command()) == PORT_OK
        first = c.cmd("STOR " + name)
        if not first.startswith("150"):
            return first, None
        conn = l.accept()
        conn.sendall(data)
        conn.close()
        return first, c.reply()
    finally:
        l.close()


def retrieve(c, name):
    """RETR; (first reply, data, last reply)."""
    l = DataListener()
    try:
        assert c.cmd(l.port_command()) == PORT_OK
        first = c.cmd("RETR " + name)
        if not first.startswith("150"):
            return first, None, None
        return first, l.read_all(), c.reply()
    finally:
        l.close()


class IdleTimeout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = serve(cls.addClassCleanup, {"idle_timeout": 1})

    def test_idle_sessions_are_closed(self):
        line = "%s (idle_timeout=1, 127.0.0.1)" % TIMEOUT_421
        before = limit_lines(self.server).count(line)
        cases = [("before login", []),
                 ("after USER", [("USER anonymous", ANON_GIVE)]),
                 ("logged in", [("USER anonymous", ANON_GIVE), ("PASS me@x", LOGGED_IN)]),
                 ("after an unknown command", [("XYZZY", "500 Unidentified command XYZZY")])]
        clients = []
        for name, steps in cases:   # all at once: they time out together
            c = self.server.connect()
            self.addCleanup(c.close)
            self.assertEqual(c.reply(), GREETING)
            for sent, want in steps:
                self.assertEqual(c.cmd(sent), want, name)
            clients.append((name, c))
        for name, c in clients:
            with self.subTest(name):
                self.assertEqual(c.line(), TIMEOUT_421)
                self.assertTrue(c.closed())
        self.assertTrue(wait_for(lambda: limit_lines(self.server).count(line)
                                 == before + len(cases)))

    def test_commands_keep_a_session(self):
        c = login(self.server)
        self.addCleanup(c.close)
        for _ in range(8):   # 2 s in all, a command every quarter of the timeout
            time.sleep(0.25)
            self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        self.assertEqual(c.line(), TIMEOUT_421)
        self.assertTrue(c.closed())

    def test_no_timeout_while_a_transfer_runs(self):
        c = login(self.server)
        self.addCleanup(c.close)
        l = DataListener()
        self.addCleanup(l.close)
        l.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.assertEqual(c.cmd(l.port_command()), PORT_OK)
        self.assertTrue(c.cmd("RETR big").startswith("150 "))
        l.accept()
        # Stalled for twice the timeout, the receiver not reading: nothing.
        self.assertTrue(c.quiet(2.0))
        self.assertEqual(len(l.read_all()), BIG)
        self.assertEqual(c.reply(), "226 Transfer Complete")
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        self.assertEqual(c.line(), TIMEOUT_421)   # idle again once it is over
        self.assertTrue(c.closed())


class IdleAfterADownload(unittest.TestCase):
    def test_idle_time_starts_once_the_client_has_the_data(self):
        # The server hands the last bytes to the kernel seconds before a slow
        # client has them: the idle time must not run meanwhile.
        server = serve(self.addCleanup, {"idle_timeout": 1})
        server.sections["general"]["extensions"] = 1
        write_profile(server.ini, server.sections)
        server.stop()
        server.start()
        c = login(server)
        self.addCleanup(c.close)
        host, port = ftplib.parse227(c.cmd("PASV"))
        conn = socket.socket()
        self.addCleanup(conn.close)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        conn.settimeout(TIMEOUT)
        conn.connect((host, port))
        self.assertTrue(c.cmd("RETR big").startswith("150 "))
        start, got = time.monotonic(), 0
        deadline = start + 60
        while time.monotonic() < deadline:   # about 4 MB/s: 4 s for the file
            chunk = conn.recv(65536)
            if not chunk:
                break
            got += len(chunk)
            while got > (time.monotonic() - start) * 4e6:
                time.sleep(0.002)
        self.assertEqual(got, BIG)
        self.assertEqual(c.reply(), "226 Transfer Complete")
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        self.assertEqual(c.line(), TIMEOUT_421)
        self.assertTrue(c.closed())


class DataTimeout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = serve(cls.addClassCleanup, {"data_timeout": 1})

    def stalled(self, c, command, listener, first):
        """Starts command on listener; its first reply is first (None: none
        comes, the data connection never being taken)."""
        self.assertEqual(c.cmd(listener.port_command()), PORT_OK)
        c.send(command + "\r\n")
        if first is not None:
            self.assertTrue(c.reply().startswith(first))

    def never_connects(self):
        """A listener whose queue is full: a connection to it never comes up."""
        l = DataListener()
        self.addCleanup(l.close)
        l.sock.listen(0)
        filler = socket.create_connection(("127.0.0.1", l.port), timeout=TIMEOUT)
        self.addCleanup(filler.close)
        return l, None

    def never_reads(self):
        l = DataListener()
        self.addCleanup(l.close)
        l.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        return l, "150 "

    def never_sends(self):
        l = DataListener()
        self.addCleanup(l.close)
        return l, "150 "

    def test_a_stalled_transfer_ends_and_its_file_is_free(self):
        line = "%s (data_timeout=1, 127.0.0.1)" % DATA_426
        cases = [("RETR, never connected", "RETR big", "big", self.never_connects, False),
                 ("RETR, receiver never reads", "RETR big", "big", self.never_reads, True),
                 ("STOR, sender never sends", "STOR held", "held", self.never_sends, True)]
        for name, command, file, setup, accepts in cases:
            with self.subTest(name):
                before = limit_lines(self.server).count(line)
                c = login(self.server)
                self.addCleanup(c.close)
                listener, first = setup()
                self.stalled(c, command, listener, first)
                if accepts:
                    listener.accept()
                self.assertEqual(c.reply(), DATA_426)
                self.assertEqual(c.cmd("NOOP"), NOOP_OK)   # the control connection stays
                self.assertTrue(wait_for(lambda: limit_lines(self.server).count(line)
                                         == before + 1))
                # Released: another session may store the file and fetch it.
                other = login(self.server)
                self.addCleanup(other.close)
                first, last = store(other, file, b"replaced\n")
                self.assertTrue(first.startswith("150 "), first)
                self.assertEqual(last, "226 Transfer Complete")
                self.assertEqual(retrieve(other, file)[1:], (b"replaced\n",
                                                             "226 Transfer Complete"))
                with open(os.path.join(self.server.home, "big"), "wb") as f:
                    f.truncate(BIG)

    def test_a_transfer_that_moves_is_not_cut(self):
        c = login(self.server)
        self.addCleanup(c.close)
        l = DataListener()
        self.addCleanup(l.close)
        self.assertEqual(c.cmd(l.port_command()), PORT_OK)
        self.assertTrue(c.cmd("STOR slow").startswith("150 "))
        conn = l.accept()
        for i in range(20):   # 2 s in all, a block every tenth of the timeout
            conn.sendall(b"%02d\n" % i)
            time.sleep(0.1)
        conn.close()
        self.assertEqual(c.reply(), "226 Transfer Complete")
        with open(os.path.join(self.server.home, "slow"), "rb") as f:
            self.assertEqual(f.read(), b"".join(b"%02d\n" % i for i in range(20)))


class ConnectionLimits(unittest.TestCase):
    def test_sessions_and_sessions_per_address(self):
        server = serve(self.addCleanup, {"max_sessions": 3, "max_per_address": 2})
        held = []

        def open_from(source):
            c = connect_from(server.port, source)
            held.append(c)
            return c.line()

        self.addCleanup(lambda: [c.close() for c in held])
        self.assertEqual(open_from("127.0.0.1"), GREETING)
        self.assertEqual(open_from("127.0.0.1"), GREETING)
        self.assertEqual(open_from("127.0.0.1"), BUSY_ADDRESS)
        self.assertTrue(held[-1].closed())
        self.assertEqual(open_from("127.0.0.2"), GREETING)
        self.assertEqual(open_from("127.0.0.3"), BUSY)
        self.assertTrue(held[-1].closed())
        for c in held[:2] + held[3:4]:   # the sessions served still are
            self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        self.assertTrue(wait_for(lambda: limit_lines(server) == [
            "%s (max_per_address=2, 127.0.0.1)" % BUSY_ADDRESS,
            "%s (max_sessions=3, 127.0.0.3)" % BUSY]))
        # Once a session of the address has gone, the address is served again.
        held[0].close()
        self.assertTrue(wait_for(lambda: server.socket_count() == 3))
        self.assertEqual(open_from("127.0.0.1"), GREETING)


class LoginThrottle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = serve(cls.addClassCleanup, {"login_failures": 3, "login_delay_ms": 500})

    def test_failures_then_421(self):
        line = "%s (login_failures=3, 127.0.0.1)" % FAILED_LOGINS
        before = limit_lines(self.server).count(line)
        c = self.server.connect()
        self.addCleanup(c.close)
        self.assertEqual(c.reply(), GREETING)
        for attempt in range(3):
            self.assertEqual(c.cmd("USER bob"), GIVE)
            self.assertEqual(c.cmd("PASS wrong%d" % attempt), WRONG)
        self.assertEqual(c.line(), FAILED_LOGINS)
        self.assertTrue(c.closed())
        self.assertTrue(wait_for(lambda: limit_lines(self.server).count(line) == before + 1))

    def test_pipelined_commands_run_after_the_delayed_reply(self):
        c = self.server.connect()
        self.addCleanup(c.close)
        self.assertEqual(c.reply(), GREETING)
        c.send("USER bob\r\nPASS wrong\r\nNOOP\r\nUSER ftp\r\nPASS me@x\r\nPWD\r\n")
        self.assertEqual([c.reply() for _ in range(6)],
                         [GIVE, WRONG, NOOP_OK, ANON_GIVE, LOGGED_IN,
                          '250 "%s" is current directory' % self.server.home])
        self.assertEqual(c.cmd("QUIT"), "221 Ondrel's FTP Server giving up on you")

    def test_other_sessions_are_served_during_the_delay(self):
        waiting = self.server.connect()
        self.addCleanup(waiting.close)
        self.assertEqual(waiting.reply(), GREETING)
        self.assertEqual(waiting.cmd("USER bob"), GIVE)
        waiting.send("PASS wrong\r\n")
        other = login(self.server)
        self.addCleanup(other.close)
        for _ in range(5):
            self.assertEqual(other.cmd("NOOP"), NOOP_OK)
        self.assertTrue(waiting.quiet(0))   # its reply is still held
        self.assertEqual(waiting.reply(), WRONG)

    def test_a_session_gone_during_its_delay(self):
        for _ in range(3):
            c = self.server.connect()
            self.assertEqual(c.reply(), GREETING)
            self.assertEqual(c.cmd("USER bob"), GIVE)
            c.send("PASS wrong\r\nNOOP\r\n")
            c.close()
        self.assertTrue(wait_for(lambda: self.server.socket_count() == 1))
        c = login(self.server)
        self.addCleanup(c.close)
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        self.assertIsNone(self.server.proc.poll())


class LoginFailuresWithoutDelay(unittest.TestCase):
    def test_421_right_after_the_last_reply(self):
        server = serve(self.addCleanup, {"login_failures": 2})
        c = server.connect()
        self.addCleanup(c.close)
        self.assertEqual(c.reply(), GREETING)
        # A good login in between counts for nothing; only wrong passwords do.
        steps = [("USER bob", GIVE), ("PASS a", WRONG), ("USER ftp", ANON_GIVE),
                 ("PASS me@x", LOGGED_IN), ("USER bob", GIVE), ("PASS b", WRONG)]
        for sent, want in steps:
            self.assertEqual(c.cmd(sent), want, sent)
        self.assertEqual(c.line(), FAILED_LOGINS)
        self.assertTrue(c.closed())
        self.assertTrue(wait_limit_line(server, "%s (login_failures=2, 127.0.0.1)"
                                        % FAILED_LOGINS))


class DescriptorHeadroom(unittest.TestCase):
    LIMIT = 40

    def test_a_client_refused_for_want_of_descriptors_is_told(self):
        # The 421 always; its log line only where limits are in use, so that a
        # profile without them keeps its log as it was.
        for limits, logged in [({}, False), ({"max_sessions": 1000}, True)]:
            with self.subTest(limits=limits):
                server = Server({"secure": {"secure": 0}, "limits": limits},
                                binary="/usr/bin/prlimit",
                                args=["--nofile=%d:%d" % (self.LIMIT, self.LIMIT), BIN, "h"])
                self.refused_when_descriptors_run_out(server.start(), logged)

    def refused_when_descriptors_run_out(self, server, logged):
        self.addCleanup(server.close)
        held = []
        self.addCleanup(lambda: [c.close() for c in held])
        refused = None
        for _ in range(self.LIMIT + 10):
            c = server.connect()
            held.append(c)
            first = c.line()
            if first != GREETING:
                refused = (first, c.closed())
                break
        self.assertEqual(refused, (BUSY, True))
        self.assertEqual(held[0].cmd("NOOP"), NOOP_OK)   # the others are still served
        line = "%s (descriptors or memory short, 127.0.0.1)" % BUSY
        x_lines = lambda: [l[9:] for l in server.log_lines() if l.startswith("[X ffff]")]
        if logged:
            self.assertTrue(wait_for(lambda: line in x_lines()))
        else:
            self.assertEqual(x_lines(), [])


class Settings(unittest.TestCase):
    def test_values_that_cannot_be_used_end_the_start(self):
        d = tempfile.mkdtemp(prefix="lodan-limits-ini-")
        self.addCleanup(shutil.rmtree, d, True)
        ini = os.path.join(d, "LODAN.INI")
        for key, value in [("idle_timeout", "abc"), ("data_timeout", "-1"),
                           ("max_sessions", "1000001"), ("login_delay_ms", "1.5"),
                           ("max_per_address", "ten"), ("login_failures", "0x10")]:
            with self.subTest(key=key, value=value):
                write_profile(ini, {"general": {"port": 1, "address": "192.0.2.1"},
                                    "limits": {key: value}})
                r = subprocess.run([BIN, "h"], env=dict(os.environ, LODAN_INI=ini),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, timeout=TIMEOUT)
                self.assertEqual((r.returncode, r.stderr.decode("latin-1")),
                                 (2, "lodan: %s: [limits] %s=%s is not a whole number 0-1000000\n"
                                  % (ini, key, value)))

    def test_zero_and_empty_are_no_limit(self):
        server = serve(self.addCleanup, {"idle_timeout": 0, "data_timeout": "", "max_sessions": 0,
                                         "max_per_address": 0, "login_failures": 0,
                                         "login_delay_ms": 0})
        c = server.connect()
        self.addCleanup(c.close)
        self.assertEqual(c.reply(), GREETING)
        for attempt in range(5):
            self.assertEqual(c.cmd("USER bob"), GIVE)
            self.assertEqual(c.cmd("PASS wrong"), WRONG)
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        self.assertEqual(limit_lines(server), [])


if __name__ == "__main__":
    unittest.main()
