"""Transfer parameters, the data connection, ABOR and RETR against the real server."""
import os
import re
import shutil
import socket
import struct
import tempfile
import time
import unittest

from harness import BIN, DataListener, free_port, Server, TIMEOUT, TRACE_BIN, wait_for

NOT_LOGGED_IN = "530 Not logged in yet - need a USER and PASS command"
NO_FILE = "550 Some error occurred trying to open the file."
DONE = "226 Transfer Complete"
LOGGING = {"commands": 1, "gets": 1, "puts": 1}


def make_home(test):
    home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-xfer-"))
    test.addCleanup(shutil.rmtree, home, True)
    return home


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def limited_binary(directory, blocks):
    """A wrapper that runs the server with a file size limit of `blocks`
    512-byte blocks, past which writes fail as on a full disk."""
    wrapper = os.path.join(directory, "limited")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\ntrap "" XFSZ\nulimit -f %d\nexec "%s" "$@"\n'
                % (blocks, os.path.abspath(BIN)))
    os.chmod(wrapper, 0o700)
    return wrapper


def idle_fds(server):
    """The server's descriptors with no session: once the listening socket
    is the only socket left (the start-up probe's session may linger)."""
    fd_dir = "/proc/%d/fd" % server.proc.pid

    def sockets():
        links = []
        for name in os.listdir(fd_dir):
            try:
                links.append(os.readlink(os.path.join(fd_dir, name)))
            except OSError:
                pass
        return sum(link.startswith("socket:") for link in links)

    assert wait_for(lambda: sockets() == 1), "sessions remain"
    return server.fd_count()


def reset(sock):
    """Closes with a reset instead of the orderly close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Served(unittest.TestCase):
    """One server per class; bob logs in with any password (security off)
    and works in `home`."""
    profile = {}
    binary = None
    env = None

    @classmethod
    def setUpClass(cls):
        cls.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-xfer-"))
        profile = {"secure": {"secure": 0}, "homes": {"bob": cls.home}, "logging": dict(LOGGING)}
        for section, keys in cls.profile.items():
            profile.setdefault(section, {}).update(keys)
        cls.server = Server(profile, binary=cls.binary, env=cls.env).start()
        cls.idle = idle_fds(cls.server)

    def setUp(self):
        # Sessions of earlier tests are gone, with everything they held.
        self.settled_fds(self.idle)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.home, True)

    def login(self):
        c = self.server.login("bob", "x")
        self.addCleanup(c.close)
        return c

    def listener(self):
        l = DataListener()
        self.addCleanup(l.close)
        return l

    def port(self, c, listener=None):
        listener = listener or self.listener()
        self.assertEqual(c.cmd(listener.port_command()), "200 PORT command okay")
        return listener

    def retr(self, c, name):
        """(150 reply, data, final reply); data and final are None without a 150."""
        l = self.port(c)
        first = c.cmd("RETR " + name)
        if not first.startswith("150"):
            return first, None, None
        data = l.read_all()
        return first, data, c.reply()

    def settled_fds(self, expected):
        self.assertTrue(wait_for(lambda: self.server.fd_count() == expected),
                        "server holds %d descriptors, expected %d"
                        % (self.server.fd_count(), expected))

    def log_texts(self, category):
        return [l[9:] for l in self.server.log_lines() if l.startswith("[%s " % category)]

    def assertLastLogged(self, category, text):
        """Log lines may follow the reply they belong to: waits for it."""
        wait_for(lambda: self.log_texts(category)[-1:] == [text])
        self.assertEqual(self.log_texts(category)[-1:], [text])


class Parameters(Served):
    def test_type_mode_stru_replies_and_log_lines(self):
        cases = [
            ("TYPE A", "200 - Type is ASCII", "TYPE A N"),
            ("TYPE A N", "200 - Type is ASCII", "TYPE A N"),
            ("TYPE a t", "200 - Type is ASCII", "TYPE a t"),
            ("TYPE I", "200 - Type is Image", "TYPE I N"),
            ("TYPE A X", "200 - Type is ASCII", "TYPE A X"),
            ("TYPE E", "504 Only Image and ASCII are supported", "TYPE E N"),
            ("TYPE L 8", "504 Only Image and ASCII are supported", "TYPE L 8"),
            ("MODE Stream", "200 - Mode is Stream", "MODE S"),
            ("MODE B", "504 - Only Stream mode is supported", "MODE B"),
            ("STRU f", "200 - Structure is File", "STRU f"),
            ("STRU R", "504 - Only structure allowed is File.", "STRU R"),
        ]
        c = self.login()
        for command, reply, line in cases:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), reply)
                self.assertLastLogged("C", line)

    def test_type_decides_the_mode_word(self):
        write(os.path.join(self.home, "t.txt"), b"a\nb\n")
        c = self.login()
        path = os.path.join(self.home, "t.txt")
        for command, word in [("TYPE I", "IMAGE"), ("TYPE A X", "IMAGE"), ("TYPE A", "ASCII"),
                              ("TYPE A C", "ASCII"), ("TYPE Image", "IMAGE")]:
            with self.subTest(command=command):
                c.cmd(command)
                first, data, end = self.retr(c, "t.txt")
                self.assertEqual(first, "150 File %s ready to send 4 bytes in %s mode" % (path, word))
                self.assertEqual((data, end), (b"a\nb\n", DONE))

    def test_port_accepted_and_refused(self):
        cases = [
            ("PORT 127,0,0,1,4,1", "200 PORT command okay", "PORT 127.0.0.1 - 1025 (4,1)"),
            ("PORT 127, 0, 0, 1, 255, 255", "200 PORT command okay",
             "PORT 127.0.0.1 - 65535 (255,255)"),
            ("PORT 383,0,256,1,4,0", "200 PORT command okay", "PORT 383.0.256.1 - 1024 (4,0)"),
            ("PORT 127,0,0,1,3,255", "504 PORT refused: port below 1024", None),
            ("PORT 127,0,0,1,0,21", "504 PORT refused: port below 1024", None),
            ("PORT 10,0,0,1,4,1", "504 PORT refused: address is not the client's own", None),
            ("PORT 127,0,0,2,4,1", "504 PORT refused: address is not the client's own", None),
            ("PORT 1,2,3,4,5", "501 Syntax error - strange parameters to PORT command.", None),
            ("PORT 127 ,0,0,1,4,1", "501 Syntax error - strange parameters to PORT command.",
             None),
        ]
        c = self.login()
        for command, reply, line in cases:
            with self.subTest(command=command):
                c.cmd("NOOP")   # any line of the earlier command is written by now
                before = self.log_texts("C")
                self.assertEqual(c.cmd(command), reply)
                c.cmd("NOOP")
                after = self.log_texts("C")
                if line:
                    self.assertLastLogged("C", line)
                else:
                    self.assertEqual(after, before)

    def test_refused_port_keeps_the_previous_address(self):
        write(os.path.join(self.home, "keep"), b"kept")
        c = self.login()
        l = self.port(c)
        self.assertTrue(c.cmd("PORT 10,0,0,1,4,1").startswith("504"))
        self.assertTrue(c.cmd("PORT 127,0,0,1,0,20").startswith("504"))
        self.assertTrue(c.cmd("RETR keep").startswith("150"))
        self.assertEqual(l.read_all(), b"kept")
        self.assertEqual(c.reply(), DONE)

    def test_guarded_before_login(self):
        c = self.server.connect()
        c.reply()
        for command in ["TYPE I", "MODE S", "STRU F", "PORT 127,0,0,1,4,1", "RETR x", "STOR x",
                        "LIST", "NLST x"]:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), NOT_LOGGED_IN)
        self.assertEqual(c.cmd("ABOR"), "226 Abort successful.")
        c.close()


class Retr(Served):
    def test_files_arrive_byte_exact_with_their_size(self):
        sizes = [0, 1, 16383, 16384, 16385, 5 * 1024 * 1024 + 7]
        c = self.login()
        c.cmd("TYPE I")
        for size in sizes:
            with self.subTest(size=size):
                data = os.urandom(size)
                path = os.path.join(self.home, "f%d.bin" % size)
                write(path, data)
                first, got, end = self.retr(c, "f%d.bin" % size)
                self.assertEqual(first, "150 File %s ready to send %d bytes in IMAGE mode"
                                 % (path, size))
                self.assertEqual(got, data)
                self.assertEqual(end, DONE)
        self.assertLastLogged("G", "Got file %s" % path)
        self.assertLastLogged("C", "RETR f%d.bin" % sizes[-1])

    def test_names_that_cannot_be_sent(self):
        os.makedirs(os.path.join(self.home, "sub"), exist_ok=True)
        write(os.path.join(self.home, "a.txt"), b"a")
        c = self.login()
        l = self.listener()
        self.port(c, l)
        l.sock.settimeout(0.3)
        for name in ["missing", "sub", ".", "*.txt", "a.tx?", "sub/../missing"]:
            with self.subTest(name=name):
                self.assertEqual(c.cmd("RETR " + name), NO_FILE)
                self.assertRaises(socket.timeout, l.sock.accept)   # no connection tried
        self.assertNotIn("RETR missing", self.log_texts("C"))

    def test_hidden_files_and_paths_with_a_slash(self):
        os.makedirs(os.path.join(self.home, "sub"), exist_ok=True)
        write(os.path.join(self.home, ".hidden"), b"secret")
        write(os.path.join(self.home, "sub", "in.txt"), b"inside")
        c = self.login()
        for name, path, data in [(".hidden", ".hidden", b"secret"),
                                 ("sub/in.txt", "sub/in.txt", b"inside"),
                                 ("./sub/../sub/in.txt", "sub/in.txt", b"inside")]:
            with self.subTest(name=name):
                first, got, end = self.retr(c, name)
                self.assertEqual(first, "150 File %s ready to send %d bytes in ASCII mode"
                                 % (os.path.join(self.home, path), len(data)))
                self.assertEqual((got, end), (data, DONE))

    def test_read_failure_is_shown_to_the_operator_and_the_transfer_ends(self):
        # The first page of a process's memory image cannot be read.
        c = self.login()
        first, got, end = self.retr(c, "/proc/self/mem")
        self.assertEqual(first, "150 File /proc/%d/mem ready to send 0 bytes in ASCII mode"
                         % self.server.proc.pid)
        self.assertEqual((got, end), (b"", DONE))
        self.assertTrue(wait_for(lambda: "File exception" in self.server.read_stderr()))
        self.assertIn("Debug", self.server.read_stderr())


class DataConnection(Served):
    def test_client_that_does_not_listen_gets_425_and_can_go_on(self):
        write(os.path.join(self.home, "f"), b"data")
        c = self.login()
        base = self.server.fd_count()
        p = free_port()
        self.assertEqual(c.cmd("PORT 127,0,0,1,%d,%d" % (p >> 8, p & 255)),
                         "200 PORT command okay")
        for command in ["RETR f", "STOR new", "LIST", "NLST"]:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), "425 Unable to open data connection - error=10061")
                self.settled_fds(base)
        self.assertEqual(os.path.getsize(os.path.join(self.home, "new")), 0)   # created, empty
        first, got, end = self.retr(c, "f")
        self.assertEqual((got, end), (b"data", DONE))
        self.settled_fds(base)

    def test_reset_during_retr_ends_it_with_451(self):
        write(os.path.join(self.home, "big"), os.urandom(8 << 20))
        c = self.login()
        base = self.server.fd_count()
        l = self.port(c)
        self.assertTrue(c.cmd("RETR big").startswith("150"))
        conn = l.accept()
        conn.recv(65536)
        reset(conn)
        l.conn = None
        self.assertEqual(c.reply(), "451 Error in network - try again?")
        self.settled_fds(base)
        self.assertEqual(c.cmd("NOOP"), "200 No operation completed successfully")

    def test_abor_during_retr(self):
        size = 8 << 20
        data = os.urandom(size)
        write(os.path.join(self.home, "long"), data)
        c = self.login()
        base = self.server.fd_count()
        l = self.port(c)
        self.assertTrue(c.cmd("RETR long").startswith("150"))
        conn = l.accept()
        head = conn.recv(16384)
        self.assertEqual(c.cmd("ABOR"), "426 Transfer aborted.")
        self.assertEqual(c.reply(), "226 Abort successful.")
        rest = l.read_all()
        self.assertLess(len(head) + len(rest), size)
        self.assertEqual(head + rest, data[:len(head) + len(rest)])
        self.settled_fds(base)
        self.assertLastLogged("C", "ABOR")
        self.assertLastLogged("G", "Got file %s" % os.path.join(self.home, "long"))
        self.assertEqual(c.cmd("ABOR"), "226 Abort successful.")   # nothing left to abort

    def test_new_transfer_ends_the_earlier_one_silently(self):
        write(os.path.join(self.home, "long2"), os.urandom(8 << 20))
        write(os.path.join(self.home, "short"), b"short")
        c = self.login()
        base = self.server.fd_count()
        l1 = self.port(c)
        self.assertTrue(c.cmd("RETR long2").startswith("150"))
        first, got, end = self.retr(c, "short")   # no reply for the first one
        self.assertEqual((got, end), (b"short", DONE))
        l1.read_all()   # the earlier data connection was closed
        self.settled_fds(base)
        # The file it was sending is free again: it can be stored over.
        l = self.port(c)
        self.assertTrue(c.cmd("STOR long2").startswith("150"))
        conn = l.accept()
        conn.sendall(b"new")
        conn.close()
        self.assertEqual(c.reply(), DONE)
        self.settled_fds(base)

    def test_quit_during_retr_releases_everything(self):
        write(os.path.join(self.home, "q"), os.urandom(8 << 20))
        base = self.server.fd_count()
        c = self.login()
        l = self.port(c)
        self.assertTrue(c.cmd("RETR q").startswith("150"))
        l.accept()
        self.assertTrue(c.cmd("QUIT").startswith("221"))
        self.assertTrue(c.closed())
        l.read_all()
        self.settled_fds(base)


class RetrRestricted(unittest.TestCase):
    """Anonymous users are confined to their home, also through links."""

    def test_files_outside_the_home_are_refused(self):
        base = make_home(self)
        home = os.path.join(base, "home")
        os.mkdir(home)
        os.mkdir(os.path.join(base, "outside"))
        write(os.path.join(base, "outside", "theirs"), b"t")
        write(os.path.join(home, "mine"), b"m")
        os.symlink(os.path.join(base, "outside"), os.path.join(home, "out"))
        os.symlink(os.path.join(base, "outside", "theirs"), os.path.join(home, "alias"))
        with Server({"secure": {"allow_anon": 1}, "homes": {"anonymous": home}}) as server:
            c = server.login()
            l = DataListener()
            self.addCleanup(l.close)
            c.cmd(l.port_command())
            for name in ["../outside/theirs", "out/theirs", "alias",
                         os.path.join(base, "outside", "theirs"), "/etc/hostname"]:
                with self.subTest(name=name):
                    self.assertEqual(c.cmd("RETR " + name), NO_FILE)
            self.assertTrue(c.cmd("RETR mine").startswith("150"))
            self.assertEqual(l.read_all(), b"m")
            self.assertEqual(c.reply(), DONE)
            c.close()


class NoHome(unittest.TestCase):
    def test_user_without_a_home_works_in_the_current_directory(self):
        with Server({"secure": {"secure": 0}}) as server:
            write(os.path.join(server.root, "here"), b"here")
            c = server.login("eve", "x")
            l = DataListener()
            self.addCleanup(l.close)
            c.cmd(l.port_command())
            self.assertEqual(c.cmd("RETR here"), "150 File %s ready to send 4 bytes in ASCII mode"
                             % os.path.join(os.path.realpath(server.root), "here"))
            self.assertEqual(l.read_all(), b"here")
            self.assertEqual(c.reply(), DONE)
            c.close()


@unittest.skipUnless(TRACE_BIN, "needs the tracing build")
class TraceLines(Served):
    binary = TRACE_BIN

    def trace(self):
        out = []
        for line in self.server.log_lines():
            m = re.match(r"\[\? ffff\] (Conn|View) - Error (-?\d+) Line (\d+) doing (\S+) on", line)
            if m and int(m.group(3)) >= 392:
                out.append((m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)))
        return out

    def test_retr_stor_and_list_trace_their_call_sites(self):
        write(os.path.join(self.home, "small"), b"x" * 100)
        c = self.login()
        self.retr(c, "small")
        l = self.port(c)
        c.cmd("STOR up")
        conn = l.accept()
        conn.sendall(b"y" * 10)
        conn.close()
        c.reply()
        l = self.port(c)
        c.cmd("LIST small")
        l.read_all()
        c.reply()
        c.cmd("QUIT")
        c.closed()
        lines = self.trace()
        retr = [("Conn", 0, 473, "socket"), ("Conn", 0, 483, "bind"),
                ("Conn", 0, 488, "setsockopt"), ("Conn", 10035, 496, "connect"), ("View", 16, 392, "[signal]"),
                ("Conn", 0, 544, "select"), ("View", 2, 392, "[signal]"),
                ("Conn", 0, 1070, "send"), ("Conn", 0, 1184, "setsockopt"),
                ("Conn", 0, 1187, "closesocket")]
        self.assertEqual(lines[:len(retr)], retr)
        stor = lines[len(retr):]
        self.assertEqual([n for _, _, n, _ in stor[:6]], [604, 614, 618, 627, 392, 544])
        self.assertIn(("Conn", 0, 1095, "recv"), stor)
        self.assertIn(("Conn", 0, 1156, "setsockopt"), stor)
        self.assertIn(("Conn", 0, 1161, "closesocket"), stor)
        listing = [n for _, _, n, _ in stor if n in (783, 793, 798, 807)]
        self.assertEqual(listing, [783, 793, 798, 807])


if __name__ == "__main__":
    unittest.main()
