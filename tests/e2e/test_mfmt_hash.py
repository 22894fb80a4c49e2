"""MFMT (setting a modification time) and HASH with OPTS HASH (a file's
digest, computed off the event loop) with [general] extensions=1."""
import calendar
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import unittest
import zlib

from harness import DataListener, Server, TIMEOUT, wait_for
from test_transfer import NOT_LOGGED_IN, write

SYNTAX = "501 Syntax error in MFMT parameters."
NOT_SET = "550 Could not set file modification time."
NO_HASH = "550 Could not get file hash."
DENIED = "550 Permission denied."
UNKNOWN = "504 Unknown algorithm."
NOOP = "200 No operation completed successfully"
STAMP = calendar.timegm((2020, 1, 2, 3, 4, 5))
SECOND = 10 ** 9
BIG_SIZE = 5 * 1024 * 1024 + 12345   # several steps of the digest, the last one short
HUGE_SIZE = 64 << 30                 # sparse: far more than a test would wait for
ALGORITHMS = [
    ("SHA-256", lambda d: hashlib.sha256(d).hexdigest()),
    ("SHA-1", lambda d: hashlib.sha1(d).hexdigest()),
    ("MD5", lambda d: hashlib.md5(d).hexdigest()),
    ("CRC32", lambda d: "%08x" % zlib.crc32(d)),
]


def hash_line(selected):
    return " HASH " + ";".join(name + ("*" if name == selected else "")
                               for name, _ in ALGORITHMS)


def features(selected="SHA-256"):
    return "\n".join(["211-Features:", " EPRT", " EPSV", hash_line(selected), " MDTM",
                      " MFMT", " MLST type*;size*;modify*;perm*;UNIX.mode*;", " PASV",
                      " REST STREAM", " SIZE", " TVFS", " UTF8", "211 End"])


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def holds_open(server, path):
    """True while the server has the file open."""
    for fd in os.listdir("/proc/%d/fd" % server.proc.pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (server.proc.pid, fd)) == path:
                return True
        except OSError:
            pass
    return False


def abort_connection(client):
    """Closes with a reset, as a client that vanishes does."""
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.close()


class Tree(unittest.TestCase):
    """home: five, dir/, big (random), huge (sparse), jail/inner for the
    restricted user r, and secret beside the jail; anonymous may not write."""
    threads = None

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-mfmt-"))
        cls.home = os.path.join(cls.base, "home")
        os.makedirs(os.path.join(cls.home, "dir"))
        os.makedirs(os.path.join(cls.home, "jail"))
        write(cls.path("five"), b"12345")
        write(cls.path("jail/inner"), b"inner")
        write(cls.path("secret"), b"secret")
        os.symlink(cls.path("secret"), cls.path("jail/out"))
        cls.big = os.urandom(BIG_SIZE)
        write(cls.path("big"), cls.big)
        sparse(cls.path("huge"), HUGE_SIZE)
        general = {"extensions": 1}
        if cls.threads:
            general["threads"] = cls.threads
        cls.server = Server({
            "general": general,
            "secure": {"secure": 0, "allow_anon": 1, "anon_write": 0},
            "homes": {"bob": cls.home, "anonymous": cls.home, "r": cls.path("jail")},
            "restricted": {"bob": 0, "anonymous": 0, "r": 1},
            "logging": {"commands": 1},
        }).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.base, True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.home, name)

    def login(self, user="bob"):
        c = self.server.login(user, "x@example.com")
        self.addCleanup(c.close)
        return c

    def commands_logged(self):
        return [l[9:] for l in self.server.log_lines() if l.startswith("[C ")]

    def assertLogged(self, text):
        wait_for(lambda: text in self.commands_logged())
        self.assertIn(text, self.commands_logged())

    def assertReleased(self, name):
        self.assertTrue(wait_for(lambda: not holds_open(self.server, self.path(name))),
                        "the server still holds %s open" % name)


class Mfmt(Tree):
    def test_times_set_and_refused(self):
        cases = [
            ("MFMT 20200102030405 five", "213 Modify=20200102030405; five", "five",
             STAMP * SECOND),
            ("MFMT 20200102030405.250 five", "213 Modify=20200102030405.250; five", "five",
             STAMP * SECOND + 250000000),
            ("MFMT 19991231235959 dir", "213 Modify=19991231235959; dir", "dir",
             calendar.timegm((1999, 12, 31, 23, 59, 59)) * SECOND),
            ("MFMT 20200102030405 %s" % self.path("five"),
             "213 Modify=20200102030405; %s" % self.path("five"), "five", STAMP * SECOND),
            ("MFMT 20200102030405 nosuch", NOT_SET, None, None),
            ("MFMT 2020010203040 five", SYNTAX, "five", None),
            ("MFMT 20201301000000 five", SYNTAX, "five", None),
            ("MFMT 20200230000000 five", SYNTAX, "five", None),
            ("MFMT 20200102240000 five", SYNTAX, "five", None),
            ("MFMT 20200102030405. five", SYNTAX, "five", None),
            ("MFMT 20200102030405five", SYNTAX, "five", None),
            ("MFMT 20200102030405", SYNTAX, None, None),
            ("MFMT 20200102030405 ", SYNTAX, None, None),
            ("MFMT five", SYNTAX, "five", None),
            ("MFMT", "501 This command requires a parameter", None, None),
        ]
        c = self.login()
        for command, reply, name, stamp in cases:
            with self.subTest(command=command):
                if name:
                    os.utime(self.path(name), (1000, 1000))
                self.assertEqual(c.cmd(command), reply)
                if name:
                    got = os.stat(self.path(name)).st_mtime_ns
                    self.assertEqual(got, stamp or 1000 * SECOND)
                    self.assertEqual(os.stat(self.path(name)).st_atime, 1000)
        self.assertEqual(c.cmd("MDTM five"), "213 19700101001640")
        self.assertLogged("MFMT 20200102030405 five")

    def test_guards(self):
        os.utime(self.path("five"), (1000, 1000))
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        self.assertEqual(c.cmd("MFMT 20200102030405 five"), NOT_LOGGED_IN)
        anonymous = self.login("anonymous")
        self.assertEqual(anonymous.cmd("MFMT 20200102030405 five"), DENIED)
        r = self.login("r")
        for name in ["/secret", "../secret", "out", self.path("secret")]:
            with self.subTest(name=name):
                self.assertEqual(r.cmd("MFMT 20200102030405 " + name), NOT_SET)
        self.assertEqual(r.cmd("MFMT 20200102030405 /inner"), "213 Modify=20200102030405; /inner")
        self.assertEqual(os.stat(self.path("jail/inner")).st_mtime, STAMP)
        self.assertEqual(os.stat(self.path("five")).st_mtime, 1000)
        self.assertNotEqual(os.stat(self.path("secret")).st_mtime, STAMP)


class Hash(Tree):
    def test_each_algorithm(self):
        c = self.login()
        self.assertEqual(c.cmd("OPTS HASH"), "200 SHA-256")
        self.assertEqual(c.cmd("HASH big"), "213 SHA-256 0-%d %s big"
                         % (BIG_SIZE, hashlib.sha256(self.big).hexdigest()))
        write(self.path("empty"), b"")
        for name, digest in ALGORITHMS:
            for data, file in [(self.big, "big"), (b"12345", "five"), (b"", "empty")]:
                with self.subTest(algorithm=name, file=file):
                    self.assertEqual(c.cmd("OPTS HASH " + name.lower()), "200 " + name)
                    self.assertEqual(c.cmd("HASH " + file), "213 %s 0-%d %s %s"
                                     % (name, len(data), digest(data), file))
        self.assertLogged("HASH big")

    def test_options_and_refusals(self):
        write(self.path("tab\tname"), b"x")
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        cases = [
            ("FEAT", features()),
            ("HASH five", NOT_LOGGED_IN),
            ("OPTS HASH MD5", "200 MD5"),
            ("OPTS HASH", "200 MD5"),
            ("FEAT", features("MD5")),
            ("OPTS HASH SHA-512", UNKNOWN),
            ("OPTS HASH SHA256", UNKNOWN),
            ("OPTS HASH MD5 SHA-1", UNKNOWN),
            ("OPTS HASH", "200 MD5"),
            ("OPTS HASH crc32", "200 CRC32"),
            ("USER bob", "331 Give me a password, please"),
            ("PASS x", "230 Logged in successfully"),
            ("HASH dir", NO_HASH),
            ("HASH nosuch", NO_HASH),
            ("HASH", "501 This command requires a parameter"),
            ("HASH tab\tname", "213 CRC32 0-1 8cdc1683 tab\\x09name"),
            ("FEAT", features("CRC32")),
        ]
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), reply)
        self.assertLogged("HASH tab\\x09name")

    def test_confined(self):
        r = self.login("r")
        for name in ["/secret", "../secret", "out", self.path("secret")]:
            with self.subTest(name=name):
                self.assertEqual(r.cmd("HASH " + name), NO_HASH)
        self.assertEqual(r.cmd("HASH /inner"), "213 SHA-256 0-5 %s /inner"
                         % hashlib.sha256(b"inner").hexdigest())

    def test_file_being_uploaded(self):
        """The sharing rule of RETR: a file another session writes is refused."""
        writer = self.login()
        listener = DataListener()
        self.addCleanup(listener.close)
        writer.cmd(listener.port_command())
        self.assertTrue(writer.cmd("STOR growing").startswith("150"))
        conn = listener.accept()
        conn.sendall(b"part")
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("growing"))))
        self.assertEqual(self.login().cmd("HASH growing"), NO_HASH)
        conn.close()
        self.assertEqual(writer.reply(), "226 Transfer Complete")
        self.assertEqual(self.login().cmd("HASH growing"), "213 SHA-256 0-4 %s growing"
                         % hashlib.sha256(b"part").hexdigest())

    def test_commands_after_hash_wait_for_it(self):
        """Commands sent behind a HASH are answered after it, QUIT too; the
        file is closed once the session ends."""
        c = self.login()
        c.send("HASH big\r\nNOOP\r\nQUIT\r\n")
        self.assertEqual(c.reply(), "213 SHA-256 0-%d %s big"
                         % (BIG_SIZE, hashlib.sha256(self.big).hexdigest()))
        self.assertEqual(c.reply(), NOOP)
        self.assertTrue(c.reply().startswith("221"))
        self.assertTrue(c.closed())
        self.assertReleased("big")

    def test_session_gone_during_hash(self):
        """A session that disconnects (or is reset) during the HASH of a huge
        file ends its digest: the file is closed long before it could be read."""
        for end in [lambda c: c.close(), abort_connection]:
            c = self.server.login("bob", "x")
            c.send("HASH huge\r\n")
            self.assertTrue(wait_for(lambda: holds_open(self.server, self.path("huge"))))
            end(c)
            self.assertReleased("huge")
        self.assertEqual(self.login().cmd("NOOP"), NOOP)


class HashOnOneLoop(Tree):
    threads = 1

    def test_other_sessions_served_meanwhile(self):
        hashing = self.server.login("bob", "x")
        hashing.send("HASH huge\r\n")
        self.assertTrue(wait_for(lambda: holds_open(self.server, self.path("huge"))))
        other = self.login()
        for _ in range(3):
            self.assertEqual(other.cmd("NOOP"), NOOP)
        self.assertEqual(other.cmd("SIZE five"), "213 5")
        self.assertTrue(holds_open(self.server, self.path("huge")), "the digest ended early")
        self.assertTrue(hashing.quiet(0))
        hashing.close()
        self.assertReleased("huge")


class WithoutExtensions(unittest.TestCase):
    def test_verbs_unknown(self):
        with Server({"secure": {"secure": 0}}) as server:
            c = server.login("bob", "x")
            self.addCleanup(c.close)
            for command in ["MFMT 20200102030405 x", "HASH x", "OPTS HASH"]:
                with self.subTest(command=command):
                    self.assertEqual(c.cmd(command), "500 Unidentified command " + command)


RCLONE = shutil.which("rclone")


@unittest.skipUnless(RCLONE, "rclone is not installed")
class Rclone(Tree):
    def rclone(self, *args):
        config = os.path.join(self.base, "rclone.conf")
        open(config, "w").close()
        env = dict(os.environ, RCLONE_CONFIG=config)
        password = subprocess.run([RCLONE, "obscure", "x"], capture_output=True, text=True,
                                  env=env, timeout=TIMEOUT * 6).stdout.strip()
        remote = ":ftp,host=127.0.0.1,port=%d,user=bob,pass=%s:" % (self.server.port, password)
        args = [a.replace("REMOTE:", remote) for a in args]
        return subprocess.run([RCLONE, "--retries", "1", "--low-level-retries", "1", "-v"]
                              + args, capture_output=True, text=True, env=env,
                              timeout=TIMEOUT * 6)

    def test_copy_keeps_modification_times(self):
        source = os.path.join(self.base, "source")
        os.makedirs(os.path.join(source, "sub"))
        times = {"a.txt": calendar.timegm((2021, 3, 4, 5, 6, 7)),
                 "sub/b.txt": calendar.timegm((2019, 1, 2, 3, 4, 5))}
        for name, stamp in times.items():
            write(os.path.join(source, name), name.encode())
            os.utime(os.path.join(source, name), (stamp, stamp))
        copied = self.rclone("copy", source, "REMOTE:copied")
        self.assertEqual(copied.returncode, 0, copied.stderr)
        self.assertNotIn("SetModTime is not supported", copied.stderr)
        listed = self.rclone("lsl", "REMOTE:copied")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        want = sorted("%9d %s.000000000 %s" % (len(name), _utc(stamp), name)
                      for name, stamp in times.items())
        self.assertEqual(sorted(listed.stdout.splitlines()), want)
        for name, stamp in times.items():
            self.assertEqual(os.stat(self.path("copied/" + name)).st_mtime, stamp)


def _utc(stamp):
    import time
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(stamp))


if __name__ == "__main__":
    unittest.main()
