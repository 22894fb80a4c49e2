"""What the tests of today's FTP clients share: a server with the extensions
on and two users, trees of files whose names have blanks and UTF-8 letters,
byte-exact tree comparison and bounded client runs."""
import filecmp
import os
import random
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import Server, TIMEOUT
from test_transfer import idle_fds, wait_for, write

CLIENT_TIMEOUT = 120
PASSWORD = "x"   # [secure] secure=0: any password is accepted
SERVER_ZONE = "LDN-5:45"   # UTC+5:45, a POSIX zone that needs no time zone data

# Names a client must carry unchanged: blanks, UTF-8 letters (none of whose
# bytes falls in 0x80-0x9F, which wget's default file-name rule escapes).
TRICKY_NAMES = ["plain.bin", "with blank.bin", "caf\u00e9 \u00fc.bin", "\u00f1and\u00fa.txt"]


def make_tree(root, count, seed):
    """count files of random sizes in nested directories (some empty), the
    names taken in turn from TRICKY_NAMES with a number."""
    rnd = random.Random(seed)
    dirs = [root]
    for i in range(6):
        d = os.path.join(rnd.choice(dirs), "dir %02d \u00e9" % i if i % 2 else "dir%02d" % i)
        os.mkdir(d)
        dirs.append(d)
    for i in range(count):
        size = rnd.choice([0, 1, 100, 16384, 16385, rnd.randrange(200000)])
        stem, ext = os.path.splitext(TRICKY_NAMES[i % len(TRICKY_NAMES)])
        write(os.path.join(rnd.choice(dirs), "%s %03d%s" % (stem, i, ext)), rnd.randbytes(size))


def same_tree(test, a, b, ignore=()):
    """Asserts that b holds exactly a's directories and files, byte for
    byte (names in ignore left out on b's side); the number of files."""
    compared = 0
    for dirpath, dirnames, filenames in os.walk(a):
        other = os.path.join(b, os.path.relpath(dirpath, a))
        test.assertEqual(sorted(n for n in os.listdir(other) if n not in ignore),
                         sorted(dirnames + filenames), dirpath)
        match, mismatch, errors = filecmp.cmpfiles(dirpath, other, filenames, shallow=False)
        test.assertEqual((mismatch, errors), ([], []), dirpath)
        compared += len(match)
    return compared


def utc_stamp(path):
    """A file's time as MDTM and MLSD give it: YYYYMMDDHHMMSS in UTC."""
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(os.stat(path).st_mtime))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ExtensionsServer(Server):
    """A server with the extensions on, listening on host: bob is free to go
    anywhere (home `bob`), alice is confined to hers (home `alice`).  The
    readiness probe connects to host, so `::1` works too."""

    def __init__(self, base, host="127.0.0.1", address=None):
        self.base = base
        self.homes = {u: os.path.join(base, u) for u in ("bob", "alice")}
        for home in self.homes.values():
            os.makedirs(home, exist_ok=True)
        # The server's zone is not the clients' (UTC): a time given in local
        # time where UTC belongs shows.
        super().__init__({"general": {"extensions": 1, "address": address or host},
                          "secure": {"secure": 0},
                          "homes": self.homes,
                          "restricted": {"alice": 1}}, env={"TZ": SERVER_ZONE}, host=host)

    def url(self, user, path=""):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "ftp://%s:%s@%s:%d/%s" % (user, PASSWORD, host, self.port, path)


class ClientTest(unittest.TestCase):
    """One server for the class; after each test it must be back to the
    descriptors it had with no session."""
    host = "127.0.0.1"
    address = None

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-clients-"))
        cls.server = ExtensionsServer(cls.base, cls.host, cls.address).start()
        cls.idle = idle_fds(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.base, True)

    def setUp(self):
        # Registered first, so run last: after the test's own cleanups
        # have closed its connections.
        self.addCleanup(self.check_idle)

    def check_idle(self):
        self.assertTrue(wait_for(lambda: self.server.fd_count() == self.idle),
                        "the server keeps descriptors after the client ended")

    def home(self, user, *parts):
        return os.path.join(self.server.homes[user], *parts)

    def scratch(self, name):
        """A fresh local path outside the homes, removed after the test."""
        path = os.path.join(self.base, "local", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.addCleanup(lambda: shutil.rmtree(path, True) if os.path.isdir(path)
                        else os.path.exists(path) and os.remove(path))
        return path

    def remote_dir(self, user, name):
        """A fresh directory in user's home, removed after the test."""
        path = self.home(user, name)
        os.mkdir(path)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def run_client(self, args, stdin=None, ok=True, cwd=None, env=None):
        """Runs a client, bounded in time; its result.  ok: the exit status
        must be 0 (the message names the command, its output and errors)."""
        r = subprocess.run(args, input=stdin, stdin=None if stdin is not None else
                           subprocess.DEVNULL, capture_output=True, timeout=CLIENT_TIMEOUT,
                           cwd=cwd, env=env)
        if ok:
            self.assertEqual(r.returncode, 0, "%s\nstdout: %s\nstderr: %s" % (
                " ".join(args), r.stdout.decode("utf-8", "replace")[-3000:],
                r.stderr.decode("utf-8", "replace")[-3000:]))
        return r


HERE = os.path.dirname(os.path.abspath(__file__))
INSTALL_NODE_CLIENTS = os.path.join(HERE, "..", "..", "scripts", "install-node-clients.sh")
NPM_UNREACHABLE = 3   # install-node-clients.sh: npm cannot reach its registry


def node_modules(package):
    """The node_modules directory that holds the npm package: the one
    scripts/install-node-clients.sh installs the Node clients into, or one of
    NODE_PATH.  Skips when node is missing or npm cannot reach its registry."""
    if not shutil.which("node"):
        raise unittest.SkipTest("node is not installed (scripts/install-deps.sh installs it)")
    r = subprocess.run(["sh", INSTALL_NODE_CLIENTS], capture_output=True, timeout=300,
                       stdin=subprocess.DEVNULL)
    if r.returncode == NPM_UNREACHABLE:
        raise unittest.SkipTest("npm cannot reach its registry: " + r.stderr.decode()[-500:])
    if r.returncode != 0:
        raise AssertionError("install-node-clients.sh failed: " + r.stderr.decode()[-2000:])
    candidates = [r.stdout.decode().strip()] + os.environ.get("NODE_PATH", "").split(os.pathsep)
    for directory in candidates:
        if directory and os.path.isfile(os.path.join(directory, package, "package.json")):
            return directory
    raise AssertionError("install-node-clients.sh did not install " + package)


def needs(*programs):
    """Skips a test when one of the client programs is not installed."""
    missing = [p for p in programs if not shutil.which(p)]
    return unittest.skipIf(missing, "not installed: %s (scripts/install-deps.sh installs it)"
                           % " ".join(missing))
