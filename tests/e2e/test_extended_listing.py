"""The listings of [general] extensions=1 against the real server: LIST and
NLST options and directories, ls -l lines, MLSD and MLST; and the same
commands without the key."""
import calendar
import filecmp
import ftplib
import grp
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from harness import Server, TIMEOUT, free_port
from test_transfer import DONE, Served, idle_fds, wait_for, write
from test_transfer_list import Listing, MONTHS, list_line, set_time

FOLLOWS = "150 File listing follows in ASCII mode"
NO_LISTING = "550 Cannot create the listing"
CHRISTMAS_EVE = calendar.timegm((2026, 12, 24, 3, 10, 0))   # 20261224031000 UTC
UNKNOWN_ID = 4123456789
UTF8_NAME = "gr\u00fc\u00dfe \u20ac.txt"
CLIENT_TIMEOUT = 120


def shown(name):
    """A file name as the listing's bytes show it, read as Latin-1."""
    return name.encode("utf-8").decode("latin-1")


def account(lookup, number):
    try:
        return lookup(number)[0]
    except KeyError:
        return str(number)


def ls_line(path, name, follow=True):
    """The line ls -l shows (with a two-digit hour and the year rule of LIST)."""
    st = os.stat(path) if follow else os.lstat(path)
    t = time.localtime(st.st_mtime)
    if t.tm_year < time.localtime().tm_year:
        when = " %4d" % t.tm_year
    else:
        when = "%02d:%02d" % (t.tm_hour, t.tm_min)
    return "%s %4d %-8s %-8s %8d %s %2d %s %s" % (
        stat.filemode(st.st_mode), st.st_nlink, account(pwd.getpwuid, st.st_uid),
        account(grp.getgrgid, st.st_gid), st.st_size, MONTHS[3 * (t.tm_mon - 1):3 * t.tm_mon],
        t.tm_mday, when, shown(name))


def facts(path, writable, follow=True):
    st = os.stat(path) if follow else os.lstat(path)
    directory = stat.S_ISDIR(st.st_mode)
    perm = ("cdeflmp" if writable else "el") if directory else ("adfrw" if writable else "r")
    return "type=%s;size=%d;modify=%s;perm=%s;UNIX.mode=%04o;" % (
        "dir" if directory else "file", st.st_size,
        time.strftime("%Y%m%d%H%M%S", time.gmtime(st.st_mtime)), perm, st.st_mode & 0o7777)


def make_tree(home):
    write(os.path.join(home, "README.TXT"), b"x" * 12)
    os.chmod(os.path.join(home, "README.TXT"), 0o644)
    write(os.path.join(home, "notes.txt"), b"")
    write(os.path.join(home, "with space.txt"), b"s")
    write(os.path.join(home, UTF8_NAME), b"u8")
    write(os.path.join(home, ".hidden"), b"h")
    os.mkdir(os.path.join(home, ".hiddendir"))
    write(os.path.join(home, ".hiddendir", "inside"), b"i")
    os.mkdir(os.path.join(home, "sub"))
    write(os.path.join(home, "sub", "inner.txt"), b"in")
    write(os.path.join(home, "sub", ".innerdot"), b"dot")
    os.chmod(os.path.join(home, "sub"), 0o755)
    write(os.path.join(home, "tool"), b"#!")
    os.chmod(os.path.join(home, "tool"), 0o4755)
    os.mkdir(os.path.join(home, "drop"))
    os.chmod(os.path.join(home, "drop"), 0o1777)
    os.mkdir(os.path.join(home, "empty"))
    write(os.path.join(home, "stranger"), b"?")
    if os.geteuid() == 0:
        os.chown(os.path.join(home, "stranger"), UNKNOWN_ID, UNKNOWN_ID)
    os.utime(os.path.join(home, "README.TXT"), (CHRISTMAS_EVE, CHRISTMAS_EVE))
    os.utime(os.path.join(home, "sub"), (CHRISTMAS_EVE, CHRISTMAS_EVE))
    year = time.localtime().tm_year
    set_time(os.path.join(home, "notes.txt"), year - 1, 12, 31, 23, 59)


VISIBLE = ["README.TXT", "notes.txt", "with space.txt", UTF8_NAME, "sub", "tool", "drop", "empty",
           "stranger"]
HIDDEN = [".hidden", ".hiddendir"]


class ExtendedListing(unittest.TestCase, Listing):
    """bob (security off) may write; anonymous, in the same home, may only read."""
    port = Served.port
    listener = Served.listener

    @classmethod
    def setUpClass(cls):
        cls.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-xlist-"))
        make_tree(cls.home)
        cls.server = Server({"general": {"extensions": 1},
                             "secure": {"secure": 0, "allow_anon": 1, "anon_write": 0},
                             "homes": {"bob": cls.home, "anonymous": cls.home},
                             "logging": {"commands": 1}}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.home, True)

    def login(self, user="bob"):
        c = self.server.login(user, "x")
        self.addCleanup(c.close)
        return c

    def path(self, *names):
        return os.path.join(self.home, *names)

    def assertLastCommandLogged(self, text):
        # The line is written after the reply: wait for it.
        last = lambda: [l[9:] for l in self.server.log_lines() if l.startswith("[C ")][-1:]
        wait_for(lambda: last() == [text])
        self.assertEqual(last(), [text])

    def test_list_lines_show_each_entrys_own_data(self):
        c = self.login()
        lines = self.names(c, "LIST")
        self.assertEqual(lines, sorted(ls_line(self.path(n), n) for n in VISIBLE))
        readme = [l for l in lines if l.endswith(" README.TXT")][0]
        self.assertRegex(readme, r"^-rw-r--r--    1 \S+ +\S+ +12 Dec 2[34] \d\d:\d\d README.TXT$")
        self.assertIn("-rwsr-xr-x", [l[:10] for l in lines if l.endswith(" tool")])
        self.assertIn("drwxrwxrwt", [l[:10] for l in lines if l.endswith(" drop")])
        self.assertTrue(any(l.endswith(" Dec 31  %d notes.txt" % (time.localtime().tm_year - 1))
                            for l in lines), lines)
        if os.geteuid() == 0:
            self.assertTrue(any(" %d %d " % (UNKNOWN_ID, UNKNOWN_ID) in l for l in lines), lines)

    def test_options_and_directories(self):
        c = self.login()
        cases = [
            ("NLST", VISIBLE),
            ("NLST -l", VISIBLE),
            ("NLST -a", VISIBLE + HIDDEN),
            ("NLST -la", VISIBLE + HIDDEN),
            ("NLST -A", VISIBLE + HIDDEN),
            ("NLST .", VISIBLE),
            ("NLST sub", ["inner.txt"]),
            ("NLST sub/", ["inner.txt"]),
            ("NLST -la sub", ["inner.txt", ".innerdot"]),
            ("NLST -l -a sub", ["inner.txt", ".innerdot"]),
            ("NLST %s" % self.path("sub"), ["inner.txt"]),
            ("NLST .hiddendir", ["inside"]),
            ("NLST empty", []),
            ("NLST README.TXT", ["README.TXT"]),
            ("NLST with space.txt", ["with space.txt"]),
            ("NLST -a with space.txt", ["with space.txt"]),
            ("NLST *.txt", ["notes.txt", "with space.txt", UTF8_NAME]),
            ("NLST sub/*.txt", ["inner.txt"]),
            ("NLST -a .*", HIDDEN),
            ("NLST .*", []),
            ("NLST .hidden", []),
            ("NLST -a .hidden", [".hidden"]),
            ("NLST missing", []),
            ("NLST missing/*", []),
        ]
        for command, names in cases:
            with self.subTest(command=command):
                self.assertEqual(self.names(c, command), sorted(shown(n) for n in names))

    def test_list_of_a_directory_lists_its_contents(self):
        c = self.login()
        inner = ls_line(self.path("sub", "inner.txt"), "inner.txt")
        dot = ls_line(self.path("sub", ".innerdot"), ".innerdot")
        for command, lines in [("LIST sub", [inner]), ("LIST -la sub", sorted([dot, inner])),
                               ("LIST -a", sorted(ls_line(self.path(n), n)
                                                  for n in VISIBLE + HIDDEN)),
                               ("LIST sub/inner.txt", [inner]), ("LIST empty", [])]:
            with self.subTest(command=command):
                self.assertEqual(self.names(c, command), lines)
                self.assertLastCommandLogged(command)

    def test_mlsd_facts(self):
        cases = [("bob", True), ("anonymous", False)]
        for user, writable in cases:
            with self.subTest(user=user):
                c = self.login(user)
                lines = self.names(c, "MLSD")
                self.assertLastCommandLogged("MLSD ")
                self.assertEqual(lines, sorted("%s %s" % (facts(self.path(n), writable), shown(n))
                                               for n in VISIBLE + HIDDEN))
                size = os.stat(self.path("sub")).st_size
                expected = {
                    True: ["type=file;size=12;modify=20261224031000;perm=adfrw;UNIX.mode=0644;"
                           " README.TXT",
                           "type=dir;size=%d;modify=20261224031000;perm=cdeflmp;UNIX.mode=0755;"
                           " sub" % size],
                    False: ["type=file;size=12;modify=20261224031000;perm=r;UNIX.mode=0644;"
                            " README.TXT",
                            "type=dir;size=%d;modify=20261224031000;perm=el;UNIX.mode=0755;"
                            " sub" % size],
                }[writable]
                for line in expected:
                    self.assertIn(line, lines)
                self.assertEqual(self.names(c, "MLSD sub"),
                                 sorted("%s %s" % (facts(self.path("sub", n), writable), n)
                                        for n in ["inner.txt", ".innerdot"]))
                self.assertLastCommandLogged("MLSD sub")
                self.assertEqual(self.names(c, "MLSD empty"), [])

    def test_mlsd_refusals(self):
        c = self.login()
        for command, reply in [("MLSD README.TXT", "501 Not a directory."),
                               ("MLSD sub/inner.txt", "501 Not a directory."),
                               ("MLSD missing", NO_LISTING),
                               ("MLSD missing/sub", NO_LISTING)]:
            with self.subTest(command=command):
                l = self.port(c)
                self.assertEqual(c.cmd(command), reply)
                self.assertEqual(c.cmd("NOOP"), "200 No operation completed successfully")
        # Refused before the data connection: the next listing uses the PORT as usual.
        self.assertEqual(sorted(l.split(" ")[-1] for l in self.names(c, "MLSD sub")),
                         [".innerdot", "inner.txt"])
        p = free_port()
        self.assertEqual(c.cmd("PORT 127,0,0,1,%d,%d" % (p >> 8, p & 255)),
                         "200 PORT command okay")
        self.assertEqual(c.cmd("MLSD"), "425 Unable to open data connection - error=10061")
        self.assertEqual(len(self.names(c, "MLSD")), len(VISIBLE + HIDDEN))
        anonymous = self.server.connect()
        self.addCleanup(anonymous.close)
        anonymous.reply()
        self.assertEqual(anonymous.cmd("MLSD"), "530 Not logged in yet - need a USER and PASS command")
        self.assertEqual(anonymous.cmd("MLST"), "530 Not logged in yet - need a USER and PASS command")

    def test_mlst(self):
        c = self.login()
        cases = [("README.TXT", self.path("README.TXT")), ("sub/", self.path("sub")),
                 ("", self.home), (self.path("sub", "inner.txt"), self.path("sub", "inner.txt"))]
        for name, path in cases:
            with self.subTest(name=name):
                self.assertEqual(c.cmd(("MLST " + name).strip()),
                                 "250-Listing %s\n %s %s\n250 End." % (path, facts(path, True), path))
                self.assertLastCommandLogged("MLST " + name)
        self.assertEqual(c.cmd("MLST README.TXT").split("\n")[1],
                         " type=file;size=12;modify=20261224031000;perm=adfrw;UNIX.mode=0644; %s"
                         % self.path("README.TXT"))
        for name in ["missing", "sub/missing", "README.TXT/x"]:
            with self.subTest(name=name):
                self.assertEqual(c.cmd("MLST " + name), "550 No such file or directory.")
                self.assertLastCommandLogged("MLST " + name)

    def test_opts_mlst_selects_the_facts_shown(self):
        c = self.login()
        readme = self.path("README.TXT")
        cases = [
            ("type;size;", "type=file;size=12;", " MLST type*;size*;modify;perm;UNIX.mode;"),
            ("UNIX.mode;Modify", "modify=20261224031000;UNIX.mode=0644;",
             " MLST type;size;modify*;perm;UNIX.mode*;"),
            ("", "", " MLST type;size;modify;perm;UNIX.mode;"),
            ("type;size;modify;perm;UNIX.mode;",
             "type=file;size=12;modify=20261224031000;perm=adfrw;UNIX.mode=0644;",
             " MLST type*;size*;modify*;perm*;UNIX.mode*;"),
        ]
        for selection, shown_facts, feature in cases:
            with self.subTest(selection=selection):
                self.assertTrue(c.cmd(("OPTS MLST " + selection).strip()).startswith("200 MLST OPTS"))
                self.assertEqual(c.cmd("MLST README.TXT").split("\n")[1],
                                 " %s %s" % (shown_facts, readme))
                self.assertIn(shown_facts + " README.TXT", self.names(c, "MLSD"))
                self.assertIn(feature, c.cmd("FEAT").split("\n"))
        # Each session has its own selection.
        self.assertEqual(self.login().cmd("MLST README.TXT").split("\n")[1],
                         " %s %s" % (cases[-1][1], readme))

    def test_mlst_of_a_confined_session(self):
        """Anonymous is confined to the home, its root: paths are shown from
        there, the facts are read-only."""
        c = self.login("anonymous")
        for name, shown_path in [("sub/inner.txt", "/sub/inner.txt"), ("/sub", "/sub"),
                                 ("", "/"), ("..", "/")]:
            with self.subTest(name=name):
                path = os.path.join(self.home, shown_path.lstrip("/"))
                self.assertEqual(c.cmd(("MLST " + name).strip()), "250-Listing %s\n %s %s\n250 End."
                                 % (shown_path, facts(path, False), shown_path))
        self.assertEqual(c.cmd("MLST /etc/passwd"), "550 No such file or directory.")


class LinksOutOfAConfinedHome(unittest.TestCase, Listing):
    """A symbolic link that leads out of a confined home lists as the link
    itself: nothing of what lies outside shows.  Links that stay inside, and
    every link of an unconfined session, show their targets."""
    port = Served.port
    listener = Served.listener

    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-xlist-"))
        self.addCleanup(shutil.rmtree, self.base, True)
        self.home = os.path.join(self.base, "home")
        os.makedirs(os.path.join(self.home, "sub"))
        write(os.path.join(self.home, "sub", "inner.txt"), b"in")
        os.makedirs(os.path.join(self.base, "outside"))
        write(os.path.join(self.base, "outside", "secret"), b"s" * 1000)
        os.symlink(os.path.join(self.base, "outside"), os.path.join(self.home, "out"))
        os.symlink("sub", os.path.join(self.home, "inlink"))
        self.server = Server({"general": {"extensions": 1},
                              "secure": {"secure": 0, "allow_anon": 1},
                              "homes": {"bob": self.home, "anonymous": self.home}}).start()
        self.addCleanup(self.server.close)

    def login(self, user):
        c = self.server.login(user, "x")
        self.addCleanup(c.close)
        return c

    def test_links(self):
        out, inlink, sub = (os.path.join(self.home, n) for n in ["out", "inlink", "sub"])
        cases = [("bob", True), ("anonymous", False)]
        for user, follows in cases:
            with self.subTest(user=user):
                c = self.login(user)
                self.assertEqual(self.names(c, "LIST"), sorted(
                    [ls_line(out, "out", follows), ls_line(inlink, "inlink"),
                     ls_line(sub, "sub")]))
                self.assertEqual(self.names(c, "MLSD"), sorted(
                    ["%s out" % facts(out, True, follows), "%s inlink" % facts(inlink, True),
                     "%s sub" % facts(sub, True)]))
                self.assertEqual(self.names(c, "NLST inlink"), ["inner.txt"])
                if follows:
                    self.assertEqual(self.names(c, "NLST out"), ["secret"])
                else:
                    self.assertTrue(ls_line(out, "out", False).startswith("lrwxrwxrwx"))
                    self.assertEqual(self.names(c, "NLST out"), [])
                    self.assertEqual(self.names(c, "LIST -a out"), [])
                    self.assertEqual(c.cmd("MLSD out"), NO_LISTING)
                    self.assertEqual(c.cmd("MLST out"), "550 No such file or directory.")


class RealClients(unittest.TestCase):
    """Python's ftplib and lftp, in active mode, read the listings."""

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-xlist-"))
        cls.home = os.path.join(cls.base, "home")
        os.mkdir(cls.home)
        make_tree(cls.home)
        cls.server = Server({"general": {"extensions": 1}, "secure": {"secure": 0},
                             "homes": {"bob": cls.home}}).start()
        cls.idle = idle_fds(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.base, True)

    def setUp(self):
        # Runs after the test's own cleanups: its sessions are gone by then.
        self.addCleanup(lambda: self.assertTrue(
            wait_for(lambda: self.server.fd_count() == self.idle)))

    def ftp(self):
        f = ftplib.FTP(encoding="utf-8")
        f.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        self.addCleanup(f.close)
        f.login("bob", "x")
        f.set_pasv(False)
        return f

    def test_ftplib(self):
        f = self.ftp()
        entries = dict(f.mlsd())
        self.assertEqual(sorted(entries), sorted(VISIBLE + HIDDEN))
        self.assertEqual(entries["README.TXT"], {"type": "file", "size": "12",
                                                 "modify": "20261224031000", "perm": "adfrw",
                                                 "unix.mode": "0644"})
        self.assertEqual(entries["sub"]["type"], "dir")
        self.assertEqual(dict(f.mlsd("sub"))["inner.txt"]["size"], "2")
        lines = []
        f.dir("sub", lines.append)
        self.assertEqual(lines, [ls_line(os.path.join(self.home, "sub", "inner.txt"),
                                         "inner.txt")])
        self.assertEqual(f.nlst("sub"), ["inner.txt"])

    def test_lftp_mirrors_dot_names_with_mlsd_and_with_list_a(self):
        settings = {"mlsd": "set ftp:use-mlsd on",
                    "LIST -a": "set ftp:use-mlsd off; set ftp:list-options -a"}
        for name, setting in settings.items():
            with self.subTest(listing=name):
                out = os.path.join(self.base, "mirror-" + name.replace(" ", ""))
                script = ("set ftp:passive-mode off; set net:max-retries 1; set net:timeout 10; "
                          "%s; mirror --no-perms . %s; quit" % (setting, out))
                r = subprocess.run(["lftp", "-u", "bob,x", "-p", str(self.server.port), "-e",
                                    script, "127.0.0.1"], capture_output=True, text=True,
                                   timeout=CLIENT_TIMEOUT)
                self.assertEqual(r.returncode, 0, r.stderr)
                for dirpath, dirnames, filenames in os.walk(self.home):
                    other = os.path.join(out, os.path.relpath(dirpath, self.home))
                    self.assertEqual(sorted(os.listdir(other)), sorted(dirnames + filenames))
                    _, mismatch, errors = filecmp.cmpfiles(dirpath, other, filenames,
                                                           shallow=False)
                    self.assertEqual((mismatch, errors), ([], []), dirpath)


class WithoutExtensions(Served, Listing):
    """Without the key: options are patterns, a directory gives its own entry,
    lines keep the fixed form, MLSD and MLST are unknown."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        make_tree(cls.home)
        write(os.path.join(cls.home, "-a"), b"dash")

    def test_the_original_listing(self):
        c = self.login()
        dash = list_line(os.path.join(self.home, "-a"), "-a")
        sub = list_line(os.path.join(self.home, "sub"), "sub")
        for command, lines in [("LIST -a", [dash]), ("LIST -la", []), ("NLST -a", ["-a"]),
                               ("LIST sub", [sub]), ("NLST sub", ["sub"]),
                               ("NLST sub/*", [".", "..", "inner.txt"])]:
            with self.subTest(command=command):
                self.assertEqual(self.names(c, command), lines)
        self.assertIn(list_line(os.path.join(self.home, "tool"), "tool"), self.names(c, "LIST"))
        for command in ["MLSD", "MLST README.TXT"]:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), "500 Unidentified command " + command)


if __name__ == "__main__":
    unittest.main()
