"""LIST and NLST against the real server."""
import os
import shutil
import socket
import stat
import tempfile
import time
import unittest

from harness import DataListener, Server
from test_transfer import DONE, Served, idle_fds, limited_binary, wait_for, write

MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec"
NO_LISTING = "550 Cannot create the listing"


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

    def test_quit_while_listing_leaves_no_scratch_file(self):
        many = os.path.join(self.home, "many")
        os.makedirs(many, exist_ok=True)
        # Larger than any socket buffer the kernel gives a loopback connection
        # (several MiB): about 5 MiB of listing.
        for i in range(20000):
            write(os.path.join(many, "%05d-" % i + "n" * 200), b"")
        self.addCleanup(shutil.rmtree, many, True)
        base = self.server.fd_count()
        # Sending: the client never reads a listing larger than the buffers.
        c = self.login()
        l = DataListener()
        self.addCleanup(l.close)
        l.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.port(c, l)
        self.assertTrue(c.cmd("LIST many/*.*").startswith("150"))
        self.assertEqual(len(os.listdir(self.tmp)), 1)
        self.assertTrue(c.cmd("QUIT").startswith("221"))
        self.assertTrue(c.closed())
        self.assertTrue(wait_for(lambda: os.listdir(self.tmp) == []))
        self.settled_fds(base)

    def test_quit_while_connecting_leaves_no_scratch_file(self):
        base = self.server.fd_count()
        # Connecting: the client's listener has a full backlog and answers no SYN.
        full = socket.socket()
        self.addCleanup(full.close)
        full.bind(("127.0.0.1", 0))
        full.listen(0)
        filler = socket.create_connection(full.getsockname())
        self.addCleanup(filler.close)
        c = self.login()
        port = full.getsockname()[1]
        self.assertEqual(c.cmd("PORT 127,0,0,1,%d,%d" % (port >> 8, port & 255)),
                         "200 PORT command okay")
        c.send("LIST\r\n")
        self.assertTrue(wait_for(lambda: len(os.listdir(self.tmp)) == 1))
        self.assertTrue(c.cmd("QUIT").startswith("221"))
        self.assertTrue(c.closed())
        self.assertTrue(wait_for(lambda: os.listdir(self.tmp) == []))
        self.settled_fds(base)


class ScratchTrouble(unittest.TestCase, Listing):
    """The listing's scratch file cannot be made, or cannot be written."""
    port = Served.port
    listener = Served.listener
    login = Served.login

    def start(self, tmp, binary=None):
        home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-list-"))
        self.addCleanup(shutil.rmtree, home, True)
        for i in range(600):
            write(os.path.join(home, "entry-%04d" % i), b"")
        self.server = Server({"secure": {"secure": 0}, "homes": {"bob": home}},
                             binary=binary, env={"TMPDIR": tmp})
        self.server.start()
        self.addCleanup(self.server.close)

    def test_refused_and_nothing_left(self):
        tmp = tempfile.mkdtemp(prefix="lodan-scratch-")
        self.addCleanup(shutil.rmtree, tmp, True)
        for binary, tmpdir in [(None, os.path.join(tmp, "missing")),
                               (limited_binary(tmp, 16), tmp)]:   # 8 KiB: too small a listing
            with self.subTest(binary=binary, tmpdir=tmpdir):
                self.start(tmpdir, binary)
                base = idle_fds(self.server) + 1
                c = self.login()
                first, lines, end = self.listing(c, "LIST")
                self.assertEqual(first, NO_LISTING)
                self.assertEqual(c.cmd("NOOP"), "200 No operation completed successfully")
                if binary:   # a small listing still fits
                    self.assertEqual(self.names(c, "NLST entry-000?"),
                                     ["entry-%04d" % i for i in range(10)])
                # The scratch file goes right after the reply is sent.
                self.assertTrue(wait_for(
                    lambda: [n for n in os.listdir(tmp) if n.startswith("lodan-")] == []))
                self.assertTrue(wait_for(lambda: self.server.fd_count() == base))
                self.server.close()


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
