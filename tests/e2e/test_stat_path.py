"""STAT with a name under [general] extensions=1: the LIST lines of a file
or a directory as a 213 reply on the control connection, a large directory
written in steps while other sessions are served, every line delivered to a
client that reads late, the next command only after the reply, confined
users inside their virtual root, TLS, and jsftp's ls(), which asks STAT.
Without the key STAT with any parameter stays the session's status."""
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import unittest

import test_ftps_protocol as ftps
from clients_common import node_modules
from harness import Client, DataListener, Server, TIMEOUT, wait_for
from test_extended_listing import HIDDEN, UTF8_NAME, VISIBLE, ls_line, make_tree, shown
from test_stathelp import stat_text
from test_transfer import idle_fds, write

HEADER = "213-Status follows:"
END = "213 End of status"
MISSING = "550 No such file or directory."
NOOP = "200 No operation completed successfully"
NOT_LOGGED_IN = "530 Not logged in yet - need a USER and PASS command"
BIG_COUNT = 20000
HERE = os.path.dirname(os.path.abspath(__file__))


def big_name(i):
    return "entry-%05d-with-a-long-name-to-fill-the-buffers.txt" % i


def make_big(directory):
    os.mkdir(directory)
    for i in range(BIG_COUNT):
        open(os.path.join(directory, big_name(i)), "wb").close()


def status(lines):
    """The whole 213 reply of these lines, as Client.reply joins it."""
    return "\n".join([HEADER] + lines + [END])


def sorted_body(reply):
    """(first line, the lines between sorted, last line) of a reply."""
    lines = reply.split("\n")
    return lines[0], sorted(lines[1:-1]), lines[-1]


def slow_reader(server):
    """A raw client whose receive buffer is small, so that the server's
    writes stop soon while it does not read."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(TIMEOUT)
    sock.connect((server.host, server.port))
    c = Client.__new__(Client)
    c.sock, c.buf = sock, b""
    return c


def login(c, user="bob", password="x"):
    c.reply()
    c.cmd("USER " + user)
    assert c.cmd("PASS " + password).startswith("230")
    return c


def read_big_listing(test, c):
    """Reads a STAT of the big directory to its end: every entry once."""
    test.assertEqual(c.line(), HEADER)
    names = set()
    for _ in range(BIG_COUNT + 1):
        line = c.line()
        if line == END:
            break
        names.add(line.rsplit(" ", 1)[1])
    else:
        test.fail("no end after %d lines" % BIG_COUNT)
    test.assertEqual(names, {big_name(i) for i in range(BIG_COUNT)})


class StatPath(unittest.TestCase):
    """bob (not confined) at home in the tree of test_extended_listing, with
    big/ of BIG_COUNT entries; r confined to home/ (seen as "/")."""

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-statpath-"))
        cls.tree = os.path.join(cls.base, "tree")
        os.mkdir(cls.tree)
        make_tree(cls.tree)
        write(os.path.join(cls.tree, "line\nbreak\r.txt"), b"n")
        make_big(os.path.join(cls.tree, "big"))
        cls.home = os.path.join(cls.base, "home")
        os.makedirs(os.path.join(cls.home, "sub"))
        write(os.path.join(cls.home, "sub", "file"), b"inside")
        write(os.path.join(cls.home, "top.txt"), b"top")
        os.makedirs(os.path.join(cls.base, "outside"))
        write(os.path.join(cls.base, "outside", "secret"), b"secret")
        cls.server = Server({
            "general": {"extensions": 1},
            "secure": {"secure": 0},
            "homes": {"bob": cls.tree, "r": cls.home},
            "restricted": {"r": 1},
            "logging": {"commands": 1},
        }).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.base, True)

    def session(self, user="bob"):
        c = self.server.login(user, "x")
        self.addCleanup(c.close)
        return c

    def lines(self, directory, names):
        return [ls_line(os.path.join(directory, n), n) for n in names]

    def test_names_files_directories_and_options(self):
        c = self.session()
        t = self.tree
        visible = VISIBLE + ["line\nbreak\r.txt", "big"]
        masked = {"line\nbreak\r.txt": "line?break?.txt"}

        def listing(directory, names):
            return [l.replace(shown(n), masked.get(n, shown(n)))
                    for l, n in zip(self.lines(directory, names), names)]

        cases = [
            ("STAT sub", listing(os.path.join(t, "sub"), ["inner.txt"])),
            ("STAT -la sub", listing(os.path.join(t, "sub"), ["inner.txt", ".innerdot"])),
            ("STAT README.TXT", listing(t, ["README.TXT"])),
            ("STAT " + shown("with space.txt"), listing(t, ["with space.txt"])),
            ("STAT *.txt", listing(t, ["notes.txt", "with space.txt", "line\nbreak\r.txt",
                                       UTF8_NAME])),
            ("STAT empty", []),
            ("STAT .", listing(t, visible)),
            ("STAT -l", listing(t, visible)),
            ("STAT -a .", listing(t, visible + HIDDEN)),
            ("STAT " + t + "/sub", listing(os.path.join(t, "sub"), ["inner.txt"])),
            ("STAT missing", None),
            ("STAT sub/missing", None),
            ("STAT *.none", None),
        ]
        for command, lines in cases:
            with self.subTest(command):
                got = c.cmd(command)
                if lines is None:
                    self.assertEqual(got, MISSING)
                else:
                    self.assertEqual(sorted_body(got), (HEADER, sorted(lines), END))
        # Without a name STAT stays the session's status.
        self.assertEqual(c.cmd("STAT"), stat_text(socket.gethostname(), "bob", "ASCII"))
        self.assertEqual(c.cmd("NOOP"), NOOP)
        logged = [l[9:] for l in self.server.log_lines() if l[9:].startswith("STAT")]
        self.assertIn("STAT -la sub", logged)

    def test_needs_a_login(self):
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        self.assertEqual(c.cmd("STAT sub"), NOT_LOGGED_IN)
        c.cmd("USER bob")
        self.assertEqual(c.cmd("STAT /"), NOT_LOGGED_IN)

    def test_confined_user_sees_the_virtual_root(self):
        c = self.session("r")
        root = self.lines(self.home, ["sub", "top.txt"])
        for command in ["STAT /", "STAT ../..", "STAT /../../..", "STAT -la ..", "STAT sub/../.."]:
            with self.subTest(command):
                self.assertEqual(sorted_body(c.cmd(command)), (HEADER, sorted(root), END))
        self.assertEqual(c.cmd("STAT /sub/file"),
                         status(self.lines(os.path.join(self.home, "sub"), ["file"])))
        for command in ["STAT ../outside", "STAT /../outside/secret", "STAT " + self.base]:
            with self.subTest(command):
                self.assertEqual(c.cmd(command), MISSING)

    def test_during_a_transfer_the_session_status(self):
        # The transfer's own replies never fall between a listing's lines.
        c = self.session()
        listener = DataListener()
        self.addCleanup(listener.close)
        # A small window keeps the listing's transfer open while it is not read.
        listener.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.cmd(listener.port_command())
        self.assertTrue(c.cmd("LIST big").startswith("150"))
        self.assertEqual(c.cmd("STAT README.TXT"),
                         stat_text(socket.gethostname(), "bob", "ASCII"))
        listener.read_all()
        self.assertTrue(c.reply().startswith("226"))

    def test_big_directory_while_another_session_is_served(self):
        slow = login(slow_reader(self.server))
        self.addCleanup(slow.close)
        other = self.session()
        # The slow client reads nothing until the other one was answered,
        # and the command it sent behind STAT runs only after the listing.
        slow.send("STAT big\r\nNOOP\r\n")
        for _ in range(3):
            self.assertEqual(other.cmd("NOOP"), NOOP)
        read_big_listing(self, slow)
        self.assertEqual(slow.reply(), NOOP)
        self.assertTrue(slow.cmd("QUIT").startswith("221 "))

    def test_commands_sent_behind_wait_for_the_whole_reply(self):
        c = self.session()
        c.send("STAT big\r\nSTAT README.TXT\r\nSTAT big\r\nQUIT\r\n")
        read_big_listing(self, c)
        self.assertEqual(c.reply(), status(self.lines(self.tree, ["README.TXT"])))
        read_big_listing(self, c)
        self.assertTrue(c.reply().startswith("221 "))
        self.assertTrue(c.closed())

    def test_session_ending_mid_reply_releases_the_directory(self):
        baseline = idle_fds(self.server)
        for ending in ["reset", "quit"]:
            with self.subTest(ending):
                c = login(slow_reader(self.server))
                c.send("STAT big\r\n" + ("QUIT\r\n" if ending == "quit" else ""))
                self.assertEqual(c.line(), HEADER)
                c.line()
                if ending == "reset":
                    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                c.close()
                self.assertTrue(wait_for(lambda: self.server.fd_count() == baseline),
                                "the session's descriptors remain")
        self.assertEqual(self.session().cmd("NOOP"), NOOP)


class WithoutExtensions(unittest.TestCase):
    def test_stat_with_a_name_is_the_session_status(self):
        with Server({"secure": {"secure": 0}}) as server:
            write(os.path.join(server.root, "README.TXT"), b"x")
            c = server.login("bob", "x")
            for command in ["STAT README.TXT", "STAT .", "STAT -la", "STAT missing"]:
                self.assertEqual(c.cmd(command), stat_text(socket.gethostname(), "bob", "ASCII"))
            c.close()


class OverTls(unittest.TestCase):
    """The same steps through the TLS socket layer of the control connection."""

    @classmethod
    def setUpClass(cls):
        ftps.setUpModule()
        cls.home = tempfile.mkdtemp(prefix="lodan-statpath-tls-")
        make_big(os.path.join(cls.home, "big"))
        cls.server = Server(ftps.tls_profile(homes={"bob": cls.home})).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.home, True)
        ftps.tearDownModule()

    def test_big_directory_over_tls(self):
        c = ftps.protected_login(self.server)
        self.addCleanup(c.close)
        other = self.server.login("anonymous", "me@example.com")
        self.addCleanup(other.close)
        c.send("STAT big\r\nNOOP\r\n")
        self.assertEqual(other.cmd("NOOP"), NOOP)
        read_big_listing(self, c)
        self.assertEqual(c.reply(), NOOP)


class Jsftp(unittest.TestCase):
    """jsftp@2.1.3 in its default settings: ls() asks STAT and parses its lines."""

    @classmethod
    def setUpClass(cls):
        cls.node_path = node_modules("jsftp")
        cls.home = tempfile.mkdtemp(prefix="lodan-jsftp-")
        os.makedirs(os.path.join(cls.home, "dir \u00fc", "inner"))
        write(os.path.join(cls.home, "dir \u00fc", "caf\u00e9.bin"), b"c" * 1234)
        write(os.path.join(cls.home, "dir \u00fc", "empty.txt"), b"")
        cls.server = Server({"general": {"extensions": 1}, "secure": {"secure": 0},
                             "homes": {"alice": cls.home}, "restricted": {"alice": 1}}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.home, True)

    def test_ls_shows_the_entries(self):
        r = subprocess.run(["node", os.path.join(HERE, "jsftp_client.js"), "127.0.0.1",
                            str(self.server.port), "alice", "x", "/dir \u00fc",
                            "/dir \u00fc/caf\u00e9.bin"],
                           capture_output=True, timeout=120, stdin=subprocess.DEVNULL,
                           env=dict(os.environ, NODE_PATH=self.node_path))
        self.assertEqual(r.returncode, 0, r.stderr.decode()[-2000:])
        out = json.loads(r.stdout.decode())
        self.assertEqual(sorted(map(tuple, out["dir"])),
                         [("caf\u00e9.bin", 0, 1234), ("empty.txt", 0, 0),
                          ("inner", 1, os.stat(os.path.join(self.home, "dir \u00fc",
                                                            "inner")).st_size)])
        self.assertEqual(out["file"], [["caf\u00e9.bin", 0, 1234]])
        self.assertFalse(out["usedList"])


if __name__ == "__main__":
    unittest.main()
