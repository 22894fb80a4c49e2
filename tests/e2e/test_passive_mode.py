"""Passive mode (PASV, EPSV), EPRT and the life of the passive listener,
against the real server with [general] extensions=1."""
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from harness import BIN, DataListener, Server, TIMEOUT, TRACE_BIN, read_all, wait_for

DONE = "226 Transfer Complete"
NOT_LOGGED_IN = "530 Not logged in yet - need a USER and PASS command"
NOOP = "200 No operation completed successfully"
NO_CONNECTION = "425 Use PORT or PASV first."
CANCELLED = "425 Data connection cancelled."
EPSV_ONLY = "503 Only EPSV is accepted after EPSV ALL."
PASV_REPLY = re.compile(r"227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\.")
EPSV_REPLY = re.compile(r"229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)")
LOGGING = {"commands": 1, "gets": 1, "puts": 1}
TEXT = b"line one\r\nline two\r\n" * 500
BINARY = bytes(random.Random(7).randrange(256) for _ in range(300000))


def pasv_address(reply):
    """(host, port) of a 227 reply."""
    m = PASV_REPLY.fullmatch(reply)
    assert m, reply
    n = [int(x) for x in m.groups()]
    return "%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5]


def epsv_port(reply):
    m = EPSV_REPLY.fullmatch(reply)
    assert m, reply
    return int(m.group(1))


def connect_data(port, host="127.0.0.1", source=None):
    """A data connection to the server; source: the local address to send from."""
    s = socket.socket()
    try:
        s.settimeout(TIMEOUT)
        if source:
            s.bind((source, 0))
        s.connect((host, port))
    except OSError:
        s.close()
        raise
    return s


def closed_by_server(sock):
    """True when the server closes (or resets) the connection in time."""
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def refused(port):
    try:
        connect_data(port).close()
        return False
    except ConnectionRefusedError:
        return True


def free_range(count):
    """count consecutive ports below the ephemeral range that are free now."""
    rng = random.Random()
    for _ in range(200):
        low = rng.randrange(20000, 32000 - count)
        socks = []
        try:
            for port in range(low, low + count):
                s = socket.socket()
                socks.append(s)
                s.bind(("127.0.0.1", port))
            return low, low + count - 1
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free port range")


class PassiveServed(unittest.TestCase):
    """One server per class with the extensions on; bob logs in with any
    password and works in `home`, which holds a.txt, b.bin and sub/."""
    profile = {}
    server_args = {}

    @classmethod
    def setUpClass(cls):
        cls.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-pasv-"))
        with open(os.path.join(cls.home, "a.txt"), "wb") as f:
            f.write(TEXT)
        with open(os.path.join(cls.home, "b.bin"), "wb") as f:
            f.write(BINARY)
        os.mkdir(os.path.join(cls.home, "sub"))
        profile = {"general": {"extensions": 1}, "secure": {"secure": 0},
                   "homes": {"bob": cls.home}, "logging": dict(LOGGING)}
        for section, keys in cls.profile.items():
            profile.setdefault(section, {}).update(keys)
        cls.server = Server(profile, **cls.server_args).start()
        assert wait_for(lambda: cls.server.socket_count() == 1)
        cls.idle = cls.server.fd_count()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.home, True)

    def setUp(self):
        self.settled(self.idle)

    def settled(self, expected):
        self.assertTrue(wait_for(lambda: self.server.fd_count() == expected),
                        "server holds %d descriptors, expected %d"
                        % (self.server.fd_count(), expected))

    def login(self):
        c = self.server.login("bob", "x")
        self.addCleanup(c.close)
        return c

    def data(self, port, **where):
        d = connect_data(port, **where)
        self.addCleanup(d.close)
        return d

    def passive(self, c, verb):
        """Sends PASV or EPSV; the port announced."""
        reply = c.cmd(verb)
        if verb == "PASV":
            host, port = pasv_address(reply)
            self.assertEqual(host, "127.0.0.1")
            return port
        return epsv_port(reply)

    def wait_pending(self, c, command):
        """Sends a transfer command and proves it waits for the client: the
        NOOP sent behind it is answered before any 150."""
        c.send(command + "\r\nNOOP\r\n")
        self.assertEqual(c.reply(), NOOP)

    def run_transfer(self, c, d, upload):
        """(150 reply, data received, final reply) once d is connected and
        the command sent."""
        first = c.reply()
        if not first.startswith("150"):
            return first, None, None
        return self.finish_transfer(c, d, first, upload)

    def finish_transfer(self, c, d, first, upload):
        if upload is None:
            data = read_all(d)
        else:
            d.sendall(upload)
            data = None
        d.close()
        return first, data, c.reply()

    def passive_transfer(self, c, verb, command, upload=None, early=True):
        """A transfer over PASV or EPSV; early: the client connects before
        the command, else after the server waits for it."""
        port = self.passive(c, verb)
        if early:
            d = self.data(port)
            c.send(command + "\r\n")
        else:
            self.wait_pending(c, command)
            d = self.data(port)
        return self.run_transfer(c, d, upload)

    def active_transfer(self, c, command, upload=None):
        l = DataListener()
        self.addCleanup(l.close)
        self.assertEqual(c.cmd(l.port_command()), "200 PORT command okay")
        c.send(command + "\r\n")
        first = c.reply()
        if not first.startswith("150"):
            return first, None, None
        return self.finish_transfer(c, l.accept(), first, upload)

    def log_texts(self, category):
        return [l[9:] for l in self.server.log_lines() if l.startswith("[%s " % category)]


class PassiveReplies(PassiveServed):

    def test_replies_of_pasv_epsv_and_eprt(self):
        c = self.login()
        with socket.socket() as spare:
            spare.bind(("127.0.0.1", 0))
            own = spare.getsockname()[1]
        table = [
            ("PASV", PASV_REPLY),
            ("PASV 1", "501 This command takes no parameters"),
            ("EPSV", EPSV_REPLY),
            ("EPSV 1", EPSV_REPLY),
            ("epsv 1", EPSV_REPLY),
            ("EPSV 2", "522 Network protocol not supported, use (1)"),
            ("EPSV 3", "522 Network protocol not supported, use (1)"),
            ("EPSV x", "501 Syntax error in EPSV parameter."),
            ("EPSV 1 2", "501 Syntax error in EPSV parameter."),
            ("EPRT |1|127.0.0.1|%d|" % own, "200 EPRT command okay"),
            ("EPRT !1!127.0.0.1!%d!" % own, "200 EPRT command okay"),
            ("EPRT |1|127.0.0.2|5000|", "504 EPRT refused: address is not the client's own"),
            ("EPRT |2|::1|5000|", "504 EPRT refused: address is not the client's own"),
            ("EPRT |1|127.0.0.1|1023|", "504 EPRT refused: port below 1024"),
            ("EPRT |1|127.0.0.1|0|", "504 EPRT refused: port below 1024"),
            ("EPRT |3|127.0.0.1|5000|", "522 Network protocol not supported, use (1)"),
            ("EPRT", "501 This command requires a parameter"),
        ]
        malformed = ["|1|127.0.0.1|5000", "1|127.0.0.1|5000|", "|1|127.0.0.1|70000|",
                     "|1|::1|5000|", "|1|127.0.0.1|5000|x", "|x|127.0.0.1|5000|",
                     "||127.0.0.1|5000|", "|1|127.0.0.1||", "|1|localhost|5000|",
                     "|1|127.0.0.1|50 0|", "\x7f1\x7f127.0.0.1\x7f5000\x7f", "|1|127.0.0.1!5000!"]
        table += [("EPRT " + p, "501 Syntax error in EPRT parameters.") for p in malformed]
        for command, expected in table:
            with self.subTest(command=command):
                reply = c.cmd(command)
                if isinstance(expected, str):
                    self.assertEqual(reply, expected)
                else:
                    self.assertRegex(reply, "^%s$" % expected.pattern)
        c.cmd("QUIT")
        lines = self.server.wait_log("QUIT")
        texts = [l[9:] for l in lines if l.startswith("[C ")]
        for text in ["PASV", "EPSV", "EPRT |1|127.0.0.1|%d|" % own,
                     "EPRT !1!127.0.0.1!%d!" % own]:
            self.assertIn(text, texts)
        self.assertFalse([t for t in texts if "5000" in t], "refused EPRTs are not logged")

    def test_login_first(self):
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        for command in ["PASV", "EPSV", "EPSV ALL", "EPRT |1|127.0.0.1|5000|"]:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), NOT_LOGGED_IN)

    def test_epsv_all_leaves_only_epsv(self):
        c = self.login()
        self.assertEqual(c.cmd("EPSV ALL"), "200 EPSV ALL command successful.")
        for command in ["PASV", "PORT 127,0,0,1,20,0", "EPRT |1|127.0.0.1|5120|"]:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), EPSV_ONLY)
        self.assertEqual(self.passive_transfer(c, "EPSV", "RETR a.txt")[1], TEXT)
        c.cmd("QUIT")
        self.assertIn("EPSV ALL", [l[9:] for l in self.server.wait_log("QUIT")])


class PassiveTransfers(PassiveServed):

    def test_transfers_as_in_active_mode(self):
        """RETR, STOR, LIST and NLST over PASV and EPSV, with the client
        connecting before and after the command: the same replies and bytes
        as over PORT."""
        c = self.login()
        self.assertEqual(c.cmd("TYPE I"), "200 - Type is Image")
        cases = [("RETR b.bin", None), ("RETR a.txt", None), ("LIST", None), ("NLST", None),
                 ("STOR up", BINARY)]
        n = 0
        for command, upload in cases:
            want = self.active_transfer(c, command.replace("up", "active-up"), upload)
            self.assertTrue(want[0].startswith("150"), want)
            for verb in ("PASV", "EPSV"):
                for early in (True, False):
                    with self.subTest(command=command, verb=verb, early=early):
                        n += 1
                        name = "up%d" % n
                        got = self.passive_transfer(c, verb, command.replace("up", name),
                                                    upload, early)
                        if upload is None:
                            self.assertEqual(got[0], want[0])
                            self.assertEqual(got[1], want[1])
                        else:
                            self.assertEqual(got[0], want[0].replace("active-up", name))
                            with open(os.path.join(self.home, name), "rb") as f:
                                self.assertEqual(f.read(), upload)
                        self.assertEqual(got[2], DONE)
        with open(os.path.join(self.home, "active-up"), "rb") as f:
            self.assertEqual(f.read(), BINARY)
        self.assertEqual(self.passive_transfer(c, "PASV", "RETR b.bin")[1], BINARY)

    def test_log_lines_as_in_active_mode(self):
        c = self.login()
        self.passive_transfer(c, "PASV", "RETR a.txt")
        self.passive_transfer(c, "EPSV", "STOR logged.txt", b"x")
        c.cmd("QUIT")
        lines = self.server.wait_log("QUIT")
        session = lines[-1][3:7]
        mine = [l[9:] for l in lines if l[3:7] == session and l[1] in "CGP"]
        self.assertEqual(mine[mine.index("PASV"):], [
            "PASV", "RETR a.txt", "Got file %s/a.txt" % self.home,
            "EPSV", "STOR logged.txt", "Put file %s/logged.txt successfully" % self.home,
            "QUIT"])

    def test_one_connection_per_passive_command(self):
        c = self.login()
        for verb in ("PASV", "EPSV"):
            with self.subTest(verb=verb):
                self.assertEqual(self.passive_transfer(c, verb, "RETR a.txt")[1], TEXT)
                self.assertEqual(c.cmd("RETR a.txt"), NO_CONNECTION)
                self.assertEqual(c.cmd("LIST"), NO_CONNECTION)
        self.assertEqual(self.active_transfer(c, "RETR a.txt")[1], TEXT)
        self.assertEqual(self.active_transfer(c, "RETR a.txt")[1], TEXT)   # PORT stays

    def test_connection_from_another_host_is_closed(self):
        c = self.login()
        for source, early in [("127.0.0.2", True), ("127.0.0.3", False)]:
            with self.subTest(source=source, early=early):
                port = self.passive(c, "PASV")
                if not early:
                    self.wait_pending(c, "RETR a.txt")
                intruder = self.data(port, source=source)
                self.assertTrue(closed_by_server(intruder))
                if early:
                    c.send("RETR a.txt\r\n")
                else:   # the intruder started nothing
                    self.assertEqual(c.cmd("NOOP"), NOOP)
                d = self.data(port)
                first, data, final = self.run_transfer(c, d, None)
                self.assertTrue(first.startswith("150 File "), first)
                self.assertEqual((data, final), (TEXT, DONE))

    def test_waiting_transfer_cancelled_by_next_data_command(self):
        c = self.login()
        l = DataListener()
        self.addCleanup(l.close)
        for closer, reply in [("PASV", PASV_REPLY.pattern), ("EPSV", EPSV_REPLY.pattern),
                              (l.port_command(), "200 PORT command okay"),
                              ("EPRT |1|127.0.0.1|%d|" % l.port, "200 EPRT command okay")]:
            with self.subTest(closer=closer):
                port = self.passive(c, "EPSV")
                self.wait_pending(c, "RETR a.txt")
                c.send(closer + "\r\n")
                self.assertEqual(c.reply(), CANCELLED)
                self.assertRegex(c.reply(), "^%s$" % reply)
                self.assertTrue(refused(port))


class PassiveListenerLife(PassiveServed):

    def test_listener_closed_by_the_next_data_command(self):
        c = self.login()
        self.assertEqual(c.cmd("NOOP"), NOOP)
        base = self.server.fd_count()
        l = DataListener()
        self.addCleanup(l.close)
        closers = [("PASV", True), ("EPSV", True), (l.port_command(), False),
                   ("EPRT |1|127.0.0.1|%d|" % l.port, False)]
        for closer, listens in closers:
            for connected in (False, True):
                with self.subTest(closer=closer, connected=connected):
                    port = self.passive(c, "PASV")
                    d = self.data(port) if connected else None
                    reply = c.cmd(closer)
                    self.assertRegex(reply, "^(227|229|200) ")
                    if d:   # the connection no transfer took goes too
                        self.assertTrue(closed_by_server(d))
                    new = (pasv_address(reply)[1] if closer == "PASV" else
                           epsv_port(reply) if closer == "EPSV" else None)
                    if new != port:
                        self.assertTrue(refused(port))
                    self.settled(base + (1 if listens else 0))
                    c.cmd("PORT 127,0,0,1,200,0")
                    self.settled(base)

    def test_listener_closed_with_the_session(self):
        ends = [("QUIT", "QUIT\r\n"), ("close", None)]
        for state in ("listening", "connected", "waiting"):
            for name, end in ends:
                with self.subTest(state=state, end=name):
                    c = self.server.login("bob", "x")
                    port = self.passive(c, "PASV")
                    d = self.data(port) if state == "connected" else None
                    if state == "waiting":
                        self.wait_pending(c, "RETR a.txt")
                    if end:
                        c.send(end)
                        self.assertTrue(c.closed())
                    c.close()
                    self.settled(self.idle)
                    if d:
                        self.assertTrue(closed_by_server(d))
                    self.assertTrue(refused(port))


class PassiveAddress(PassiveServed):
    profile = {"general": {"passive_address": "127.0.0.2"}}

    def test_reply_names_the_passive_address(self):
        c = self.login()
        reply = c.cmd("PASV")
        host, port = pasv_address(reply)
        self.assertEqual(host, "127.0.0.2")
        # The listener is on every address: the client's reach of 127.0.0.2
        # still comes from 127.0.0.1, its own control address.
        d = self.data(port, host="127.0.0.2")
        c.send("RETR a.txt\r\n")
        self.assertEqual(self.run_transfer(c, d, None)[1:], (TEXT, DONE))
        self.assertEqual(self.passive_transfer(c, "EPSV", "RETR a.txt")[1:], (TEXT, DONE))


class PassivePorts(PassiveServed):

    @classmethod
    def setUpClass(cls):
        cls.low, cls.high = free_range(3)
        cls.profile = {"general": {"passive_ports": "%d-%d" % (cls.low, cls.high)}}
        super().setUpClass()

    def test_ports_from_the_range_until_none_is_free(self):
        ports = set()
        for verb in ("PASV", "EPSV", "PASV"):
            c = self.login()
            ports.add(self.passive(c, verb))
        self.assertEqual(ports, set(range(self.low, self.high + 1)))
        c = self.login()
        self.assertEqual(c.cmd("PASV"), "425 Cannot open passive connection.")
        self.assertEqual(c.cmd("EPSV"), "425 Cannot open passive connection.")
        self.assertEqual(c.cmd("RETR a.txt"), NO_CONNECTION)

    def test_a_port_is_free_again_after_its_transfer(self):
        c = self.login()
        for verb in ("PASV", "EPSV", "PASV", "EPSV"):
            first, data, final = self.passive_transfer(c, verb, "RETR a.txt")
            self.assertEqual((data, final), (TEXT, DONE))


class PassiveDataTimeout(PassiveServed):
    profile = {"limits": {"data_timeout": 1}}

    def test_listener_nobody_connects_to_closes_silently(self):
        c = self.login()
        self.assertEqual(c.cmd("NOOP"), NOOP)
        base = self.server.fd_count()
        limit_lines = self.log_texts("X")
        for state in ("listening", "connected"):
            with self.subTest(state=state):
                port = self.passive(c, "EPSV")
                d = self.data(port) if state == "connected" else None
                self.settled(base)
                if d:
                    self.assertTrue(closed_by_server(d))
                self.assertTrue(refused(port))
                self.assertEqual(c.cmd("RETR a.txt"), NO_CONNECTION)
        self.assertEqual(self.log_texts("X"), limit_lines)

    def test_transfer_waiting_for_the_client_times_out(self):
        c = self.login()
        limit_lines = self.log_texts("X")
        port = self.passive(c, "PASV")
        c.send("RETR a.txt\r\n")
        self.assertEqual(c.reply(), "426 Data connection timed out.")
        self.assertTrue(refused(port))
        self.assertEqual(self.log_texts("X")[len(limit_lines):],
                         ["426 Data connection timed out. (data_timeout=1, 127.0.0.1)"])
        self.assertEqual(self.passive_transfer(c, "PASV", "RETR a.txt")[1:], (TEXT, DONE))


@unittest.skipUnless(os.path.exists("/usr/bin/prlimit"), "prlimit is not installed")
class PassiveDescriptorsShort(PassiveServed):
    """A server with few descriptors: an accept that fails for want of one
    ends the wait instead of failing again at every notification.  One
    event loop: with several, a descriptor another loop frees meanwhile
    may let the accept succeed after all."""
    limit = 40
    profile = {"general": {"threads": 1}}

    @classmethod
    def setUpClass(cls):
        cls.server_args = dict(binary="/usr/bin/prlimit",
                               args=["--nofile=%d:%d" % (cls.limit, cls.limit), BIN, "h"])
        super().setUpClass()

    def fill(self):
        """Control connections until the server refuses one."""
        for _ in range(self.limit + 10):
            c = self.server.connect()
            self.addCleanup(c.close)
            try:
                if not c.reply().startswith("220"):
                    return
            except (EOFError, ConnectionResetError):
                return
        self.fail("no connection was refused at %d descriptors" % self.limit)

    def test_accept_without_a_descriptor(self):
        c = self.login()
        port = self.passive(c, "EPSV")
        self.wait_pending(c, "RETR a.txt")
        self.fill()
        try:
            d = self.data(port)
        except ConnectionResetError:   # the listener went before connect returned
            d = None
        self.assertEqual(c.reply(), "425 Unable to open data connection - error=10024")
        self.assertTrue(d is None or closed_by_server(d))
        self.assertTrue(refused(port))
        self.assertEqual(c.cmd("NOOP"), NOOP)


@unittest.skipUnless(os.path.exists(TRACE_BIN), "needs the tracing build")
class PassiveTrace(PassiveServed):
    server_args = {"binary": TRACE_BIN}

    def trace(self):
        """(prefix, error, line, call) of the passive listener's trace lines."""
        out = []
        for line in self.server.log_lines():
            m = re.match(r"\[\? ffff\] (Conn|View) - Error (-?\d+) Line (\d+) doing (\S+) on", line)
            if m and int(m.group(3)) >= 2000:
                out.append((m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)))
        return out

    def wait_trace(self, count):
        self.assertTrue(wait_for(lambda: len(self.trace()) >= count), self.trace())

    def test_passive_calls_trace_their_sites(self):
        opened = [("Conn", 0, 2001, "socket"), ("Conn", 0, 2002, "bind"),
                  ("Conn", 0, 2003, "listen"), ("Conn", 0, 2004, "getsockname"),
                  ("Conn", 0, 2005, "select")]
        accepted = [("View", 8, 5024, "[signal]"), ("Conn", 0, 2021, "accept")]
        c = self.login()
        port = self.passive(c, "PASV")
        intruder = self.data(port, source="127.0.0.2")
        self.assertTrue(closed_by_server(intruder))
        self.passive_transfer(c, "EPSV", "RETR a.txt")
        port = self.passive(c, "EPSV")
        self.data(port)
        self.wait_trace(len(opened) * 3 + 3 * len(accepted) + 4 + 1)
        c.cmd("PORT 127,0,0,1,200,0")
        self.passive(c, "EPSV")
        c.cmd("QUIT")
        c.closed()
        self.wait_trace(len(opened) * 4 + 3 * len(accepted) + 7)
        self.assertEqual(self.trace(), opened + accepted + [("Conn", 0, 2022, "closesocket")] +
                         [("Conn", 0, 2011, "closesocket")] + opened + accepted +
                         [("Conn", 0, 2011, "closesocket"), ("Conn", 0, 2023, "setsockopt")] +
                         opened + accepted + [("Conn", 0, 2011, "closesocket"),
                                              ("Conn", 0, 2012, "closesocket")] +
                         opened + [("Conn", 0, 2011, "closesocket")])


class PassiveWithoutExtensions(unittest.TestCase):

    def test_original_command_set(self):
        with Server({"secure": {"secure": 0}}) as server:
            c = server.login("bob", "x")
            for command in ["PASV", "EPSV", "EPSV ALL", "EPRT |1|127.0.0.1|5000|"]:
                with self.subTest(command=command):
                    self.assertEqual(c.cmd(command), "500 Unidentified command " + command)
            self.assertEqual(c.cmd("PORT 127,0,0,1,20,0"), "200 PORT command okay")
            c.close()


class CurlPassive(PassiveServed):

    def curl(self, path, *options):
        url = "ftp://bob:x@127.0.0.1:%d/%s" % (self.server.port, path)
        r = subprocess.run(["curl", "-sS", "--max-time", "20"] + list(options) + [url],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_default_and_pasv(self):
        listing = self.curl("", "--ftp-port", "127.0.0.1")
        self.assertIn(b"a.txt", listing)
        for options in ([], ["--disable-epsv"]):
            with self.subTest(options=options):
                self.assertEqual(self.curl("b.bin", *options), BINARY)
                self.assertEqual(self.curl("", *options), listing)
        self.settled(self.idle)


if __name__ == "__main__":
    unittest.main()
