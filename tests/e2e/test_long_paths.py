"""Long paths: names of 255 bytes at a depth of more than 260 bytes, and paths
of up to 4095 bytes, in every command, reply, listing and log line with the
extensions on; without them the 259-character paths and the 512-byte command
line stay, and nothing is answered with success that the next command cannot
use.  Raw protocol for the exact replies, lftp and rclone as clients."""
import ctypes
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from clients_common import CLIENT_TIMEOUT, needs, same_tree
from harness import DataListener, Server, read_all

NAME = "n" * 251 + ".bin"                      # 255 bytes: the longest name
UTF8_NAME = "\u00e9" * 126 + "abc"             # 255 bytes of UTF-8
DEEP = ["d" * 100, "\u00fc" * 50 + "e" * 10, "f" * 90]   # 302 bytes below the home


def entry_of(password):
    """A yescrypt entry made by libcrypt."""
    lib = ctypes.CDLL("libcrypt.so.1")
    lib.crypt_gensalt.restype = lib.crypt.restype = ctypes.c_char_p
    lib.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]
    lib.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    return lib.crypt(password.encode(), lib.crypt_gensalt(b"$y$", 0, None, 0)).decode()


def quoted(path):
    return path.replace('"', '""')


def encoded(text):
    """A text as it goes on the wire (the names are UTF-8; the harness sends
    latin-1, one byte a character)."""
    return text.encode("utf-8").decode("latin-1")


def epsv(c, command, upload=None):
    """A passive transfer: the command's first reply, the data received and
    the final reply."""
    reply = c.cmd("EPSV")
    port = int(re.search(r"\(\|\|\|(\d+)\|\)", reply).group(1))
    data = socket.create_connection(("127.0.0.1", port), timeout=10)
    first = c.cmd(command)
    if not first.startswith("150"):
        data.close()
        return first, b"", None
    if upload is not None:
        data.sendall(upload)
        data.close()
        got = b""
    else:
        got = read_all(data)
        data.close()
    return first, got, c.reply()


def make_path_of(base, length, letter):
    """A path below base of exactly length bytes, of names of the letter up
    to 255 bytes long (not made); the path."""
    path = base
    while len(path) < length:
        room = length - len(path) - 1
        path += "/" + letter * (room if room <= 255 else min(255, room - 2))
    assert len(path) == length
    return path


def first_below(base, path):
    """The first directory of path below base."""
    return os.path.join(base, os.path.relpath(path, base).split("/")[0])


def long_name(i):
    """The i-th name of 255 bytes, every other one of UTF-8 letters."""
    return "%02d" % i + ("\u00e9" * 126 + "a" if i % 2 else "n" * 249 + ".bin")


class Extended(unittest.TestCase):
    """bob goes anywhere (home H/bob), alice is confined (home H/alice, a
    virtual root)."""

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-long-"))
        cls.homes = {u: os.path.join(cls.base, u) for u in ("bob", "alice")}
        for home in cls.homes.values():
            os.mkdir(home)
        cls.server = Server({"general": {"extensions": 1}, "secure": {"secure": 0},
                             "homes": cls.homes, "restricted": {"alice": 1},
                             "logging": {"commands": 1}}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.base, True)

    def session(self, user):
        c = self.server.login(user, "x")
        self.addCleanup(c.close)
        return c

    def shown(self, user, path):
        """The path as the user is shown it."""
        return path[len(self.homes["alice"]):] or "/" if user == "alice" else path

    def test_every_command_on_a_long_name_deep_down(self):
        for user in ("bob", "alice"):
            for name in (NAME, UTF8_NAME):
                with self.subTest(user=user, name=name[:3]):
                    self.one_deep_round(user, name)

    def one_deep_round(self, user, name):
        home = self.homes[user]
        self.addCleanup(shutil.rmtree, os.path.join(home, DEEP[0]), True)
        c = self.session(user)
        path = home
        for part in DEEP:   # MKD one level at a time, then CWD into it
            path = os.path.join(path, part)
            self.assertEqual(c.cmd("MKD " + encoded(self.shown(user, path))),
                             '257 "%s" created' % encoded(self.shown(user, path)))
        wire = encoded(self.shown(user, path))
        self.assertEqual(c.cmd("CWD " + wire), '250 "%s" is current directory' % wire)
        self.assertEqual(c.cmd("PWD"), '257 "%s" is current directory' % wire)
        file = encoded(name)
        full = wire.rstrip("/") + "/" + file
        data = os.urandom(70000)
        first, _, last = epsv(c, "STOR " + file, upload=data)
        self.assertEqual((first, last), ("150 File %s ready to receive in ASCII mode" % full,
                                         "226 Transfer Complete"))
        with open(os.path.join(path, name), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(c.cmd("TYPE I"), "200 - Type is Image")
        first, got, last = epsv(c, "RETR " + full)
        self.assertEqual((first, got, last), (
            "150 File %s ready to send 70000 bytes in IMAGE mode" % full, data,
            "226 Transfer Complete"))
        self.assertEqual(c.cmd("SIZE " + file), "213 70000")
        self.assertTrue(c.cmd("MDTM " + full).startswith("213 2"))
        mlst = c.cmd("MLST " + file).split("\n")
        self.assertEqual((mlst[0], mlst[1][1:].split(" ", 1)[1], mlst[2]),
                         ("250-Listing " + full, full, "250 End."))
        _, listing, last = epsv(c, "LIST")
        self.assertTrue(listing.decode("utf-8").endswith(" " + name + "\r\n"), listing[-300:])
        _, listing, _ = epsv(c, "MLSD " + wire)
        self.assertTrue(listing.decode("utf-8").endswith("; " + name + "\r\n"), listing[-300:])
        _, listing, _ = epsv(c, "NLST")
        self.assertEqual(listing.decode("utf-8"), name + "\r\n")
        other = encoded(name[:-1] + "2")
        self.assertEqual(c.cmd("RNFR " + full), "350 Enter the name to rename it to...")
        self.assertEqual(c.cmd("RNTO " + other), "250 File renamed successfully")
        self.assertEqual(c.cmd("DELE " + wire + "/" + other), "250 File deleted from remote host.")
        self.assertEqual(os.listdir(path), [])
        self.assertEqual(c.cmd("CDUP"), '250 "%s" is current directory'
                         % encoded(self.shown(user, os.path.dirname(path))))
        self.assertEqual(c.cmd("RMD " + wire), "250 Directory %s removed" % wire)
        self.assertIn("CWD " + encoded(path), [l[9:] for l in self.server.log_lines()])
        c.close()
        shutil.rmtree(os.path.join(home, DEEP[0]))

    def test_paths_of_4095_bytes_work_and_longer_ones_fail_cleanly(self):
        home = self.homes["bob"]
        longest = make_path_of(home, 4095, "p")
        parent, last = os.path.split(longest)
        os.makedirs(parent)
        self.addCleanup(shutil.rmtree, first_below(home, longest), True)
        c = self.session("bob")
        too_long = parent + "/" + last + "x"
        steps = [
            ("MKD " + too_long, "550 Directory %s could not be created" % too_long),
            ("MKD " + longest, '257 "%s" created' % longest),
            ("CWD " + longest, '250 "%s" is current directory' % longest),
            ("CWD ./../" + last, '250 "%s" is current directory' % longest),
            ("PWD", '257 "%s" is current directory' % longest),
            ("CWD " + longest + "/x", "550 Unknown directory: %s/x" % longest),
            ("MKD x", "550 Directory x could not be created"),
            ("CDUP", '250 "%s" is current directory' % parent),
            ("RMD " + last, "250 Directory %s removed" % last),
            ("STOR " + last + "x", "550 Some error occurred trying to open the file."),
            ("MKD other", '257 "%s/other" created' % parent),
            ("RNFR other", "350 Enter the name to rename it to..."),
            ("RNTO " + last + "x", "553 Sorry - rename failed."),
            ("RNFR other", "350 Enter the name to rename it to..."),
            ("RNTO " + last, "250 File renamed successfully"),
            ("CWD " + last, '250 "%s" is current directory' % longest),
            ("CDUP", '250 "%s" is current directory' % parent),
            ("RMD " + last, "250 Directory %s removed" % last),
        ]
        for command, want in steps:
            self.assertEqual(c.cmd(command), want, command[:40])
        self.assertEqual(os.listdir(parent), [])
        # A file of a 4095-byte path goes both ways; its name is in the log whole.
        first, _, end = epsv(c, "STOR " + last, upload=b"4095")
        self.assertEqual((first, end), ("150 File %s ready to receive in ASCII mode" % longest,
                                        "226 Transfer Complete"))
        self.assertEqual(epsv(c, "RETR " + longest)[1:], (b"4095", "226 Transfer Complete"))
        self.assertEqual(c.cmd("DELE " + longest), "250 File deleted from remote host.")
        self.assertIn("RETR " + longest, [l[9:] for l in self.server.log_lines()])

    def test_command_lines_of_4608_bytes(self):
        c = self.session("bob")
        path = "/" + "x" * 4601   # with "CWD " and CR LF: 4608 bytes
        self.assertEqual(c.cmd("CWD " + path), "550 Unknown directory: " + path)
        c.send("CWD " + path + "x\r\nNOOP\r\n")   # 4609 bytes
        self.assertEqual(c.line(), "500 Command line too long")
        self.assertEqual(c.line(), "200 No operation completed successfully")

    def test_a_long_password_is_not_cut_to_a_shorter_one(self):
        """A PASS line may be 4608 bytes long: a password longer than any
        entry takes is refused, never checked by its first 511 bytes."""
        password = "p" * 511
        with Server({"general": {"extensions": 1}, "secure": {"secure": 1},
                     "passwd": {"carol": entry_of(password)}, "homes": {"carol": self.base},
                     "limits": {"login_failures": 0}}) as server:
            for sent, want in [(password + "x", "530 Not logged in - password incorrect"),
                               (password, "230 Logged in successfully")]:
                c = server.connect()
                self.addCleanup(c.close)
                c.reply()
                c.cmd("USER carol")
                self.assertEqual(c.cmd("PASS " + sent), want, len(sent))

    def test_quoted_long_path_replies_while_the_client_does_not_read(self):
        """Replies of 8 KiB (a 4095-byte path of quotes doubled) are never
        dropped, however many commands come unread."""
        home = self.homes["bob"]
        path = make_path_of(home, 4095, "q")
        quotes = os.path.join(os.path.dirname(path), '"' * len(os.path.basename(path)))
        os.makedirs(quotes)
        self.addCleanup(shutil.rmtree, first_below(home, path), True)
        c = self.session("bob")
        self.assertEqual(c.cmd("CWD " + quotes), '250 "%s" is current directory' % quoted(quotes))
        count = 40
        c.send("PWD\r\n" * count)
        for _ in range(count):
            self.assertEqual(c.line(), '257 "%s" is current directory' % quoted(quotes))


class Classic(unittest.TestCase):
    """Without extensions a session's paths hold 259 characters: what MKD,
    STOR and RNTO would make beyond them is refused."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server({"secure": {"secure": 0}, "homes": {"bob": "@H@"}}, log=False)
        cls.root = os.path.realpath(cls.server.root)
        with open(cls.server.ini) as f:
            text = f.read().replace("@H@", cls.root)
        with open(cls.server.ini, "w") as f:
            f.write(text)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_nothing_is_made_that_the_next_command_cannot_use(self):
        deep = make_path_of(self.root, 200, "c")
        os.makedirs(deep)
        self.addCleanup(shutil.rmtree, first_below(self.root, deep), True)
        c = self.server.login("bob", "x")
        self.addCleanup(c.close)
        fits = "m" * (259 - len(deep) - 1)           # deep/fits: 259 characters
        beyond = fits + "m"
        here = lambda p: '250 "%s" is current directory' % p
        steps = [
            ("CWD " + deep, here(deep)),
            ("MKD " + beyond, "450 Directory %s could not be created" % beyond),
            ("MKD " + fits, "200 Directory %s created" % fits),
            ("CWD " + fits, here(deep + "/" + fits)),
            ("CWD ..", here(deep)),
            ("RMD " + fits, "200 Directory %s removed" % fits),
        ]
        for command, want in steps:
            self.assertEqual(c.cmd(command), want, command)
        self.assertEqual(os.listdir(deep), [])
        listener = DataListener()
        self.addCleanup(listener.close)
        for name, reply in [("./" + beyond, "550 Some error occurred trying to open the file."),
                            ("./" + fits, "150 File %s/%s ready to receive in ASCII mode"
                             % (deep, fits))]:
            self.assertEqual(c.cmd(listener.port_command()), "200 PORT command okay")
            self.assertEqual(c.cmd("STOR " + name), reply)
        listener.accept().sendall(b"259")
        listener.conn.close()
        self.assertEqual(c.reply(), "226 Transfer Complete")
        self.assertEqual(os.listdir(deep), [fits])
        self.assertEqual(c.cmd("RNFR " + fits), "350 Enter the name to rename it to...")
        self.assertEqual(c.cmd("RNTO " + beyond), "553 Sorry - rename failed.")
        listener = DataListener()
        self.addCleanup(listener.close)
        self.assertEqual(c.cmd(listener.port_command()), "200 PORT command okay")
        self.assertEqual(c.cmd("RETR " + fits),
                         "150 File %s/%s ready to send 3 bytes in ASCII mode" % (deep, fits))
        self.assertEqual(listener.read_all(), b"259")
        self.assertEqual(c.reply(), "226 Transfer Complete")

    def test_the_command_line_stays_512_bytes(self):
        c = self.server.login("bob", "x")
        self.addCleanup(c.close)
        c.send("CWD /" + "x" * 507 + "\r\nNOOP\r\n")   # 514 bytes with CR LF
        self.assertEqual(c.line(), "500 Command line too long")
        self.assertEqual(c.line(), "200 No operation completed successfully")


def deep_tree(root):
    """Ten files of 255-byte names in directories about 300 bytes below root
    (the names differ in their first bytes); the number of files."""
    dirs = [os.path.join(root, *DEEP), os.path.join(root, DEEP[0], "g" * 200, "h" * 100)]
    for d in dirs:
        os.makedirs(d)
    for i in range(10):
        with open(os.path.join(dirs[i % 2], long_name(i)), "wb") as f:
            f.write(os.urandom(i * 7001))
    return 10


class Clients(unittest.TestCase):
    """Today's clients in their default settings on a tree 300 bytes deep."""

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-long-clients-"))
        cls.homes = {u: os.path.join(cls.base, u) for u in ("bob", "alice")}
        for home in cls.homes.values():
            os.mkdir(home)
        cls.server = Server({"general": {"extensions": 1}, "secure": {"secure": 0},
                             "homes": cls.homes, "restricted": {"alice": 1}}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.base, True)

    def fresh(self, *parts):
        path = os.path.join(self.base, *parts)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def run_client(self, args, env=None):
        r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=CLIENT_TIMEOUT, env=env)
        self.assertEqual(r.returncode, 0, "%s\nstdout: %s\nstderr: %s" % (
            " ".join(args)[:200], r.stdout.decode("utf-8", "replace")[-3000:],
            r.stderr.decode("utf-8", "replace")[-3000:]))
        return r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8", "replace")

    @needs("lftp")
    def test_lftp_mirror_both_ways(self):
        for user in ("bob", "alice"):
            with self.subTest(user=user):
                local = self.fresh("local-lftp-" + user)
                count = deep_tree(os.path.join(local, "up"))
                remote = self.fresh(user, "lftp-tree")
                self.run_client([
                    "lftp", "-u", user + ",x", "-e",
                    "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
                    'mirror -R "%s/up" lftp-tree; mirror lftp-tree "%s/down"; quit'
                    % (local, local), "ftp://127.0.0.1:%d" % self.server.port])
                self.assertEqual(same_tree(self, os.path.join(local, "up"), remote), count)
                self.assertEqual(same_tree(self, remote, os.path.join(local, "down")), count)

    def rclone_env(self, user):
        obscured = subprocess.run(["rclone", "obscure", "x"], capture_output=True,
                                  timeout=CLIENT_TIMEOUT, check=True).stdout.decode().strip()
        return dict(os.environ, RCLONE_CONFIG=os.path.join(self.base, "rclone.conf"),
                    RCLONE_CONFIG_LONG_TYPE="ftp", RCLONE_CONFIG_LONG_HOST="127.0.0.1",
                    RCLONE_CONFIG_LONG_PORT=str(self.server.port),
                    RCLONE_CONFIG_LONG_USER=user, RCLONE_CONFIG_LONG_PASS=obscured)

    @needs("rclone")
    def test_rclone_copy_both_ways(self):
        for user in ("bob", "alice"):
            with self.subTest(user=user):
                env = self.rclone_env(user)
                local = self.fresh("local-rclone-" + user)
                count = deep_tree(os.path.join(local, "up"))
                remote = self.fresh(user, "rclone-tree")
                self.run_client(["rclone", "copy", os.path.join(local, "up"),
                                 "long:rclone-tree"], env)
                self.run_client(["rclone", "copy", "long:rclone-tree",
                                 os.path.join(local, "down")], env)
                self.assertEqual(same_tree(self, os.path.join(local, "up"), remote), count)
                self.assertEqual(same_tree(self, remote, os.path.join(local, "down")), count)

    @needs("rclone")
    def test_rclone_finds_names_of_255_bytes(self):
        self.fresh("bob", "info")
        out = self.run_client(["rclone", "test", "info", "--check-length", "long:info"],
                              self.rclone_env("bob"))
        self.assertRegex(out, r"maxFileLength = 255 // for 1 byte unicode characters")


if __name__ == "__main__":
    unittest.main()
