"""LIST and NLST against the real server."""
import os
import shutil
import socket
import stat
import tempfile
import time
import unittest

from harness import BIN, DataListener, Server, TIMEOUT
from test_descriptor_limit import greeted
from test_transfer import DONE, Served, reset, wait_for, write

MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec"
NO_LISTING = "550 Cannot create the listing"
MANY = 20000


def list_line(path, name):
    st = os.stat(path)
    t = time.localtime(st.st_mtime)
    if t.tm_year < time.localtime().tm_year:
        when = " %4d " % t.tm_year
    else:
        when = "%2d:%02d " % (t.tm_hour, t.tm_min)
    return "%sr-xr-xr-x   1 noone    nogroup %8d %s %2d %s%s" % (
        "d" if stat.S_ISDIR(st.st_mode) else "-", st.st_size,
        MONTHS[3 * (t.tm_mon - 1):3 * t.tm_mon], t.tm_mday, when, name)


def set_time(path, year, month, day, hour, minute):
    t = time.mktime((year, month, day, hour, minute, 0, 0, 0, -1))
    os.utime(path, (t, t))


class Listing:
    def listing(self, c, command):
        """(150 reply, lines, final reply); lines None without a 150."""
        l = self.port(c)
        first = c.cmd(command)
        if not first.startswith("150"):
            return first, None, None
        data = l.read_all().decode("latin-1")
        self.assertTrue(data == "" or data.endswith("\r\n"), data)
        return first, data.split("\r\n")[:-1], c.reply()

    def names(self, c, command):
        first, lines, end = self.listing(c, command)
        self.assertEqual((first, end), ("150 File listing follows in ASCII mode", DONE))
        return sorted(lines)


class List(Served, Listing):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lodan-scratch-")
        cls.env = {"TMPDIR": cls.tmp}
        super().setUpClass()
        h = cls.home
        os.mkdir(os.path.join(h, "sub"))
        write(os.path.join(h, "sub", "inner.txt"), b"in")
        write(os.path.join(h, "README.TXT"), b"x" * 12)
        write(os.path.join(h, "notes.txt"), b"")
        write(os.path.join(h, "Mixed.Case"), b"abc")
        write(os.path.join(h, "noext"), b"n")
        write(os.path.join(h, ".hidden"), b"h")
        os.mkdir(os.path.join(h, ".hiddendir"))
        write(os.path.join(h, "readonly"), b"r")
        os.chmod(os.path.join(h, "readonly"), 0o444)
        with open(os.path.join(h, "huge"), "wb") as f:
            f.truncate(5 << 30)   # sparse
        year = time.localtime().tm_year
        set_time(os.path.join(h, "README.TXT"), year, 1, 5, 9, 7)
        set_time(os.path.join(h, "notes.txt"), year - 1, 12, 31, 23, 59)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.tmp, True)

    def tearDown(self):
        self.assertTrue(wait_for(lambda: os.listdir(self.tmp) == []), os.listdir(self.tmp))

    def test_list_of_everything(self):
        c = self.login()
        year = time.localtime().tm_year
        visible = ["sub", "README.TXT", "notes.txt", "Mixed.Case", "noext", "readonly", "huge"]
        expected = sorted([list_line(os.path.join(self.home, n), n) for n in visible + [".", ".."]])
        for command in ["LIST", "LIST *.*", "LIST *"]:
            with self.subTest(command=command):
                self.assertEqual(self.names(c, command), expected)
        self.assertLastLogged("C", "LIST *")
        lines = self.names(c, "LIST")
        self.assertLastLogged("C", "LIST ")
        self.assertIn("-r-xr-xr-x   1 noone    nogroup       12 Jan  5  9:07 README.TXT", lines)
        self.assertIn("-r-xr-xr-x   1 noone    nogroup        0 Dec 31  %d notes.txt" % (year - 1),
                      lines)
        self.assertTrue(any(l.startswith("-r-xr-xr-x   1 noone    nogroup 5368709120 ")
                            for l in lines))
        self.assertTrue(any(l.startswith("dr-xr-xr-x") and l.endswith(" sub") for l in lines))

    def test_patterns(self):
        c = self.login()
        cases = [
            ("NLST *.txt", ["notes.txt"]),
            ("NLST *.TXT", ["README.TXT"]),
            ("NLST ?ub", ["sub"]),
            ("NLST sub", ["sub"]),
            ("NLST sub/*.*", [".", "..", "inner.txt"]),
            ("NLST *.*", sorted([".", "..", "sub", "README.TXT", "notes.txt", "Mixed.Case",
                                 "noext", "readonly", "huge"])),
            ("NLST .hidden", []),
            ("NLST .*", [".", ".."]),
            ("NLST -l", []),
            ("LIST -la", []),
            ("NLST nothing*", []),
            ("NLST missing/*.*", []),
        ]
        for command, names in cases:
            with self.subTest(command=command):
                self.assertEqual(self.names(c, command), sorted(names))

    def test_directory_name_gives_its_own_entry(self):
        c = self.login()
        self.assertEqual(self.names(c, "LIST sub"), [list_line(os.path.join(self.home, "sub"), "sub")])
        self.assertEqual(self.names(c, "LIST sub/inner.txt"),
                         [list_line(os.path.join(self.home, "sub", "inner.txt"), "inner.txt")])


class LargeListing(Served, Listing):
    """A directory of 20,000 entries with long names: about 5 MiB of listing,
    more than any socket buffer the kernel gives a loopback connection."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lodan-scratch-")
        cls.env = {"TMPDIR": cls.tmp}
        super().setUpClass()
        cls.many = os.path.join(cls.home, "many")
        os.mkdir(cls.many)
        for i in range(MANY):
            write(os.path.join(cls.many, "%05d-" % i + "n" * 200), b"x" * (i % 7))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.tmp, True)

    def tearDown(self):
        # No scratch file, at any time: checked during the listings too.
        self.assertEqual(os.listdir(self.tmp), [])

    def test_large_directory_is_listed_whole_in_directory_order(self):
        c = self.login()
        order = os.listdir(self.many)   # the order the directory gives its entries
        lines = {"LIST": [list_line(os.path.join(self.many, n), n) for n in order],
                 "NLST": order}
        for verb in ["LIST", "NLST"]:
            with self.subTest(verb=verb):
                first, got, end = self.listing(c, verb + " many/*")
                self.assertEqual((first, end), ("150 File listing follows in ASCII mode", DONE))
                dots = [l for l in got if l.split(" ")[-1] in (".", "..")]
                self.assertEqual(len(dots), 2)
                self.assertTrue([l for l in got if l not in dots] == lines[verb])

    def directory_held(self):
        """Whether the server holds the many directory open."""
        fd_dir = "/proc/%d/fd" % self.server.proc.pid
        for name in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, name)) == self.many:
                    return True
            except OSError:
                pass
        return False

    def unsent_bytes(self, conn):
        """The server's unsent bytes of the data connection (its send queue)."""
        server_port, client_port = conn.getpeername()[1], conn.getsockname()[1]
        with open("/proc/net/tcp") as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                if (int(fields[1].split(":")[1], 16) == server_port
                        and int(fields[2].split(":")[1], 16) == client_port):
                    return int(fields[4].split(":")[0], 16)
        return None

    def wait_stalled(self, conn):
        """Waits until the server has given the socket all it takes: its send
        queue holds data and stays the same over several looks."""
        seen = []

        def stalled():
            seen.append(self.unsent_bytes(conn))
            return len(seen) >= 5 and seen[-1] and len(set(seen[-5:])) == 1
        self.assertTrue(wait_for(lambda: stalled() or time.sleep(0.02)), seen[-5:])

    def test_unread_listing_holds_little_memory_and_no_file(self):
        base = self.server.fd_count()
        c = self.login()
        l = self.listener()
        l.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.port(c, l)
        rss = self.server.rss_kib()
        self.assertTrue(c.cmd("LIST many/*.*").startswith("150"))
        conn = l.accept()
        self.wait_stalled(conn)
        # The listing is far larger than what the socket took; the rest is
        # made only as the client reads.  Nothing of it is stored.
        self.assertLess(self.server.rss_kib() - rss, 1024)
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertTrue(self.directory_held())
        self.assertTrue(c.cmd("QUIT").startswith("221"))
        self.assertTrue(c.closed())
        self.assertTrue(wait_for(lambda: not self.directory_held()))
        self.settled_fds(base)

    def test_directory_released_however_the_listing_ends(self):
        """Connecting (the client's listener answers no SYN), or sending to a
        client that does not read; ended by QUIT, ABOR, or the client
        closing the data connection."""
        cases = [("connecting", "QUIT"), ("connecting", "ABOR"), ("sending", "QUIT"),
                 ("sending", "ABOR"), ("sending", "close")]
        for state, end in cases:
            with self.subTest(state=state, end=end):
                base = self.server.fd_count()
                c = self.login()
                if state == "connecting":
                    full = socket.socket()
                    self.addCleanup(full.close)
                    full.bind(("127.0.0.1", 0))
                    full.listen(0)
                    filler = socket.create_connection(full.getsockname())
                    self.addCleanup(filler.close)
                    port = full.getsockname()[1]
                    self.assertEqual(c.cmd("PORT 127,0,0,1,%d,%d" % (port >> 8, port & 255)),
                                     "200 PORT command okay")
                    c.send("LIST many/*\r\n")
                else:
                    l = self.listener()
                    l.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    self.port(c, l)
                    self.assertTrue(c.cmd("LIST many/*").startswith("150"))
                    conn = l.accept()
                    self.wait_stalled(conn)
                self.assertTrue(wait_for(self.directory_held))
                self.assertEqual(os.listdir(self.tmp), [])
                if end == "QUIT":
                    self.assertTrue(c.cmd("QUIT").startswith("221"))
                    self.assertTrue(c.closed())
                elif end == "ABOR":
                    self.assertEqual(c.cmd("ABOR"), "426 Transfer aborted.")
                    self.assertEqual(c.reply(), "226 Abort successful.")
                else:
                    reset(conn)
                    l.conn = None
                    self.assertEqual(c.reply(), "451 Error in network - try again?")
                self.assertTrue(wait_for(lambda: not self.directory_held()))
                if end != "QUIT":
                    self.assertEqual(c.cmd("QUIT")[:3], "221")
                    self.assertTrue(c.closed())
                self.settled_fds(base)


class NoDescriptors(unittest.TestCase, Listing):
    """The server runs out of descriptors: a listing whose directory cannot
    be opened is refused; with one descriptor free the directory opens but
    the data connection cannot be made, and the directory is closed again."""
    port = Served.port
    listener = Served.listener
    LIMIT = 40

    def setUp(self):
        self.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-list-"))
        self.addCleanup(shutil.rmtree, self.home, True)
        for i in range(30):
            write(os.path.join(self.home, "entry-%04d" % i), b"")
        self.server = Server({"secure": {"secure": 0}, "homes": {"bob": self.home}},
                             binary="/usr/bin/prlimit",
                             args=["--nofile=%d:%d" % (self.LIMIT, self.LIMIT), BIN, "h"]).start()
        self.addCleanup(self.server.close)
        self.held = []
        self.addCleanup(lambda: [s.close() for s in self.held])

    def fill(self):
        """Holds connections until the server turns one away."""
        for _ in range(self.LIMIT + 10):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT)
            if not greeted(s):
                s.close()
                return
            self.held.append(s)
        self.fail("no connection was turned away at %d descriptors" % self.LIMIT)

    def test_refused_then_425_then_listed(self):
        c = self.server.login("bob", "x")
        self.addCleanup(c.close)
        l = self.listener()
        self.port(c, l)
        self.fill()
        self.assertEqual(c.cmd("LIST"), NO_LISTING)
        self.assertEqual(c.cmd("NOOP"), "200 No operation completed successfully")
        count = self.server.fd_count()
        self.held.pop().close()
        self.assertTrue(wait_for(lambda: self.server.fd_count() == count - 1))
        self.assertEqual(c.cmd("NLST"), "425 Unable to open data connection - error=10024")
        self.assertTrue(wait_for(lambda: self.server.fd_count() == count - 1))
        for s in self.held:
            s.close()
        self.held = []
        self.assertTrue(wait_for(lambda: self.server.socket_count() == 2))
        self.assertEqual(self.names(c, "NLST entry-000?"), ["entry-%04d" % i for i in range(10)])


class ListRestricted(unittest.TestCase, Listing):
    port = Served.port
    listener = Served.listener

    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-list-"))
        self.addCleanup(shutil.rmtree, self.base, True)
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.home)
        write(os.path.join(self.home, "mine"), b"m")
        os.mkdir(os.path.join(self.base, "outside"))
        write(os.path.join(self.base, "outside", "theirs"), b"t")
        os.symlink(os.path.join(self.base, "outside"), os.path.join(self.home, "out"))
        self.server = Server({"secure": {"allow_anon": 1}, "homes": {"anonymous": self.home}})
        self.server.start()
        self.addCleanup(self.server.close)

    def test_directories_outside_the_home_list_as_empty(self):
        c = self.server.login()
        self.addCleanup(c.close)
        for command, names in [("NLST", [".", "..", "mine", "out"]), ("NLST ../*.*", []),
                               ("NLST out/*.*", []), ("NLST %s/*" % self.base, []),
                               ("NLST /*", []), ("NLST ../home/*", [".", "..", "mine", "out"])]:
            with self.subTest(command=command):
                self.assertEqual(self.names(c, command), sorted(names))


if __name__ == "__main__":
    unittest.main()
