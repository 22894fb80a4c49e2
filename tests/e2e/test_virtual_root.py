"""The virtual root of a restricted user with extensions=1: its home is "/",
every path it gives or is shown is relative to it, ".." never leads above
it, and no reply shows where the home lies on the server."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import DataListener, Server, TIMEOUT
from test_confinement_race import Swapper, snapshot

FILE_DATA = b"inside the home\n"
OUTSIDE_DATA = b"OUTSIDE-SECRET\n"


def here(path):
    return '250 "%s" is current directory' % path


def pwd(path):
    return '257 "%s" is current directory' % path


def created(path):
    return '257 "%s" created' % path


def unknown(name):
    return "550 Unknown directory: %s" % name


def refused(name, cwd):
    return "550 User is not allowed to change to %s - returning to %s." % (name, cwd)


class Recorder:
    """A control connection that keeps every reply it receives."""

    def __init__(self, client):
        self.client = client
        self.replies = []

    def reply(self):
        r = self.client.reply()
        self.replies.append(r)
        return r

    def cmd(self, text):
        self.client.send(text + "\r\n")
        return self.reply()


class VirtualRoot(unittest.TestCase):
    """Below base: home/sub/file, home/sub/deeper/, home/etc/,
    home/abs -> <home>/sub (absolute, inside), home/out -> base/outside,
    home/up -> ../outside; base/outside/secret."""

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-vroot-"))
        cls.home = home = os.path.join(cls.base, "home")
        cls.outside = os.path.join(cls.base, "outside")
        for d in ("home/sub/deeper", "home/etc", "outside"):
            os.makedirs(os.path.join(cls.base, d))
        with open(os.path.join(home, "sub", "file"), "wb") as f:
            f.write(FILE_DATA)
        with open(os.path.join(cls.outside, "secret"), "wb") as f:
            f.write(OUTSIDE_DATA)
        os.symlink(os.path.join(home, "sub"), os.path.join(home, "abs"))
        os.symlink(cls.outside, os.path.join(home, "out"))
        os.symlink("../outside", os.path.join(home, "up"))
        cls.server = Server({
            "general": {"extensions": 1},
            "secure": {"secure": 0},
            "homes": {"r": home},
            "restricted": {"r": 1},
            "logging": {"commands": 1},
        }).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.base, True)

    def session(self):
        """A logged-in session of r whose replies, the greeting and the
        login's included, are checked for the home's real path at the end."""
        client = self.server.connect()
        self.addCleanup(client.close)
        c = Recorder(client)
        c.reply()
        c.cmd("USER r")
        self.assertTrue(c.cmd("PASS x").startswith("230"))
        self.addCleanup(self.no_server_path, c)
        return c

    def no_server_path(self, c):
        for r in c.replies:
            self.assertNotIn(self.base, r)

    def steps(self, c, steps):
        for sent, want in steps:
            self.assertEqual(c.cmd(sent), want, sent)

    def transfer(self, c, command, send=None):
        """(first reply, bytes received, last reply); bytes None when refused."""
        listener = DataListener()
        try:
            self.assertTrue(c.cmd(listener.port_command()).startswith("200"))
            first = c.cmd(command)
            if not first.startswith("150"):
                return first, None, first
            if send is None:
                data = listener.read_all()
            else:
                listener.accept().sendall(send)
                listener.conn.close()
                data = b""
            return first, data, c.reply()
        finally:
            listener.close()

    def test_moving_around_stays_below_the_root(self):
        self.steps(self.session(), [
            ("PWD", pwd("/")),
            ("XPWD", pwd("/")),
            ("CWD sub", here("/sub")),
            ("PWD", pwd("/sub")),
            ("CDUP", here("/")),
            ("CWD sub/deeper", here("/sub/deeper")),
            ("CWD ..", here("/sub")),
            ("XCUP", here("/")),
            ("CWD ..", here("/")),
            ("CDUP", here("/")),
            ("CWD ../../..", here("/")),
            ("PWD", pwd("/")),
            ("CWD /sub", here("/sub")),
            ("XCWD /", here("/")),
            ("CWD /../../sub/./deeper/", here("/sub/deeper")),
            ("CWD ../../../etc", here("/etc")),
            ("CWD /../../etc", here("/etc")),
            ("CWD abs", unknown("abs")),
            ("CWD /abs", here("/sub")),
            ("CWD deeper", here("/sub/deeper")),
        ])

    def test_names_that_lead_out_or_nowhere_are_refused_without_server_paths(self):
        c = self.session()
        self.steps(c, [
            ("CWD sub", here("/sub")),
            ("CWD ../out", refused("../out", "/sub")),
            ("CWD /up/", refused("/up/", "/sub")),
            ("CWD nosuch", unknown("nosuch")),
            ("CWD file", unknown("file")),
            ("CWD %s" % self.home, unknown(self.home)),
            ("PWD", pwd("/sub")),
        ])
        c.replies.remove(unknown(self.home))   # the client's own text

    def test_transfers_take_names_below_the_root(self):
        c = self.session()
        self.assertEqual(c.cmd("TYPE I"), "200 - Type is Image")
        want = "150 File /sub/file ready to send %d bytes in IMAGE mode" % len(FILE_DATA)
        for cwd, name in [("/", "/sub/file"), ("/", "../../sub/file"), ("/", "sub/file"),
                          ("/sub/deeper", "../file"), ("/sub", "file"), ("/etc", "/abs/file")]:
            with self.subTest(cwd=cwd, name=name):
                self.assertEqual(c.cmd("CWD " + cwd), here(cwd))
                first, data, last = self.transfer(c, "RETR " + name)
                self.assertEqual((first, data, last), (want, FILE_DATA, "226 Transfer Complete"))
        self.assertEqual(c.cmd("CWD /"), here("/"))
        first, _, last = self.transfer(c, "STOR ../sub/new", send=b"stored")
        self.assertEqual((first, last), ("150 File /sub/new ready to receive in IMAGE mode",
                                         "226 Transfer Complete"))
        with open(os.path.join(self.home, "sub", "new"), "rb") as f:
            self.assertEqual(f.read(), b"stored")
        os.remove(os.path.join(self.home, "sub", "new"))
        for name in ["out/secret", "/up/secret", "../outside/secret"]:
            with self.subTest(name=name):
                first, data, _ = self.transfer(c, "RETR " + name)
                self.assertEqual((first, data),
                                 ("550 Some error occurred trying to open the file.", None))
        _, listing, _ = self.transfer(c, "NLST out/*")
        self.assertNotIn(b"secret", listing or b"")

    def test_other_replies_show_no_server_path(self):
        c = self.session()
        for sent in ["STAT", "HELP", "RNFR sub/file", "RNTO /sub/renamed", "RNFR ../sub/renamed",
                     "RNTO sub/file", "RNFR out/secret", "DELE out/secret", "DELE nosuch",
                     "MKD up/x", "RMD out", "RETR nosuch", "SIZE out/secret", "FEAT"]:
            c.cmd(sent)
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, "sub"))), ["deeper", "file"])
        self.assertEqual(os.listdir(self.outside), ["secret"])

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_fetches_and_stores_through_the_root(self):
        port = self.server.port
        curl = ["curl", "-sS", "-v", "--max-time", str(TIMEOUT), "--ftp-port", "127.0.0.1"]
        got = subprocess.run(curl + ["ftp://r:x@127.0.0.1:%d/sub/file" % port],
                             capture_output=True, timeout=TIMEOUT * 2)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(got.stdout, FILE_DATA)
        self.assertIn(b'257 "/" is current directory', got.stderr)
        self.assertNotIn(self.base.encode(), got.stderr)
        put = subprocess.run(curl + ["-T", "-", "ftp://r:x@127.0.0.1:%d/%%2Fsub/put" % port],
                             input=b"put by curl", capture_output=True, timeout=TIMEOUT * 2)
        self.assertEqual(put.returncode, 0, put.stderr)
        self.assertNotIn(self.base.encode(), put.stderr)
        path = os.path.join(self.home, "sub", "put")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"put by curl")
        os.remove(path)


class MovedHome(unittest.TestCase):
    def test_a_home_moved_during_the_session_still_shows_no_server_path(self):
        base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-vroot-moved-"))
        self.addCleanup(shutil.rmtree, base, True)
        home = os.path.join(base, "home")
        os.makedirs(os.path.join(home, "sub"))
        with open(os.path.join(home, "sub", "file"), "wb") as f:
            f.write(FILE_DATA)
        server = Server({"general": {"extensions": 1}, "secure": {"secure": 0},
                         "homes": {"r": home}, "restricted": {"r": 1}}).start()
        self.addCleanup(server.close)
        c = Recorder(server.login("r", "x"))
        self.addCleanup(c.client.close)
        self.assertEqual(c.cmd("CWD sub"), here("/sub"))
        os.rename(home, os.path.join(base, "moved"))
        self.assertEqual(c.cmd("PWD"), pwd("/sub"))
        self.assertEqual(c.cmd("CWD ../sub"), here("/sub"))
        listener = DataListener()
        self.addCleanup(listener.close)
        c.cmd(listener.port_command())
        self.assertEqual(c.cmd("RETR /sub/file"),
                         "150 File /sub/file ready to send %d bytes in ASCII mode"
                         % len(FILE_DATA))
        self.assertEqual(listener.read_all(), FILE_DATA)
        self.assertEqual(c.reply(), "226 Transfer Complete")
        self.assertEqual(c.cmd("MKD new"), created("/sub/new"))
        for r in c.replies:
            self.assertNotIn(base, r)


class SwappedBelowTheRoot(unittest.TestCase):
    """Names below the virtual root stay inside while home/sub is swapped
    with a symbolic link to a directory outside (as test_confinement_race)."""
    ROUNDS = 100

    def test_names_from_the_root_serve_and_change_nothing_outside(self):
        base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-vroot-race-"))
        self.addCleanup(shutil.rmtree, base, True)
        home, outside = os.path.join(base, "home"), os.path.join(base, "outside")
        for d, data in ((home + "/sub", FILE_DATA), (outside, OUTSIDE_DATA)):
            os.makedirs(d)
            with open(os.path.join(d, "file"), "wb") as f:
                f.write(data)
        os.symlink(outside, home + "/.alt")
        server = Server({"general": {"extensions": 1}, "secure": {"secure": 0},
                         "homes": {"r": home}, "restricted": {"r": 1}}).start()
        self.addCleanup(server.close)
        c = Recorder(server.login("r", "x"))
        self.addCleanup(c.client.close)
        before = snapshot(outside)
        swapper = Swapper(home)
        swapper.start()
        try:
            for i in range(self.ROUNDS):
                for name in ("/sub/file", "../../sub/./file"):
                    listener = DataListener()
                    try:
                        c.cmd(listener.port_command())
                        if c.cmd("RETR " + name).startswith("150"):
                            self.assertNotIn(b"OUTSIDE", listener.read_all())
                            c.reply()
                    finally:
                        listener.close()
                c.cmd("MKD /sub/made%d" % i)
                c.cmd("RMD ../sub/made%d" % i)
                if c.cmd("CWD /../sub").startswith("250"):
                    # The real directory, as the kernel names it now.
                    self.assertIn(c.cmd("PWD"), (pwd("/sub"), pwd("/.alt")))
                    self.assertEqual(c.cmd("CWD /"), here("/"))
        finally:
            swapper.stop()
        self.assertGreater(swapper.swaps, 0)
        self.assertEqual(snapshot(outside), before)
        for r in c.replies:
            self.assertNotIn(base, r)


if __name__ == "__main__":
    unittest.main()
