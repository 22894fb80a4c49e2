"""Real FTP clients in active mode: curl, lftp and Python's ftplib."""
import filecmp
import ftplib
import io
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from harness import Server, TIMEOUT
from test_transfer import idle_fds, wait_for, write

CLIENT_TIMEOUT = 120


def make_tree(root, count, seed):
    """count files of random sizes in nested directories, some empty."""
    rnd = random.Random(seed)
    dirs = [root]
    for i in range(12):
        d = os.path.join(rnd.choice(dirs), "dir%02d" % i)
        os.mkdir(d)
        dirs.append(d)
    for i in range(count):
        size = rnd.choice([0, 1, 100, 16384, 16385, rnd.randrange(200000)])
        write(os.path.join(rnd.choice(dirs), "file%03d.bin" % i), rnd.randbytes(size))


def same_tree(test, a, b):
    compared = 0
    for dirpath, dirnames, filenames in os.walk(a):
        other = os.path.join(b, os.path.relpath(dirpath, a))
        test.assertEqual(sorted(os.listdir(other)), sorted(dirnames + filenames), dirpath)
        match, mismatch, errors = filecmp.cmpfiles(dirpath, other, filenames, shallow=False)
        test.assertEqual((mismatch, errors), ([], []), dirpath)
        compared += len(match)
    return compared


class Clients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-clients-"))
        cls.home = os.path.join(cls.base, "home")
        os.mkdir(cls.home)
        cls.server = Server({"secure": {"secure": 0}, "homes": {"bob": cls.home}}).start()
        cls.idle = idle_fds(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.base, True)

    def tearDown(self):
        self.assertTrue(wait_for(lambda: self.server.fd_count() == self.idle))

    def url(self, path=""):
        return "ftp://bob:x@127.0.0.1:%d/%s" % (self.server.port, path)

    def local(self, name):
        path = os.path.join(self.base, name)
        self.addCleanup(lambda: shutil.rmtree(path, True) if os.path.isdir(path)
                        else os.path.exists(path) and os.remove(path))
        return path

    def run_client(self, args):
        r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=CLIENT_TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr.decode("latin-1"))
        return r.stdout

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_download_upload_and_listing(self):
        curl = ["curl", "-sS", "--max-time", str(CLIENT_TIMEOUT), "--ftp-port", "127.0.0.1"]
        data = os.urandom(300000)
        write(os.path.join(self.home, "curl-down.bin"), data)
        got = self.local("curl-got.bin")
        self.run_client(curl + [self.url("curl-down.bin"), "-o", got])
        with open(got, "rb") as f:
            self.assertEqual(f.read(), data)
        self.run_client(curl + ["-T", got, self.url("curl-up.bin")])
        with open(os.path.join(self.home, "curl-up.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        listing = self.run_client(curl + [self.url()]).decode().splitlines()
        self.assertIn(["-r-xr-xr-x", "1", "noone", "nogroup", "300000", "curl-up.bin"],
                      [l.split()[:5] + l.split()[-1:] for l in listing])
        names = self.run_client(curl + ["--list-only", self.url()]).decode().split()
        self.assertIn("curl-down.bin", names)
        self.assertIn("curl-up.bin", names)

    @unittest.skipUnless(shutil.which("lftp"), "lftp is not installed")
    def test_lftp_mirrors_a_tree_both_ways(self):
        source = os.path.join(self.home, "tree")
        os.mkdir(source)
        make_tree(source, 300, seed=7)
        down = self.local("lftp-down")
        settings = ("set ftp:passive-mode off; set net:max-retries 1; set net:timeout 10; "
                    "set cmd:fail-exit yes; ")
        self.run_client(["lftp", "-u", "bob,x", "-e",
                         settings + "mirror tree %s; mirror -R %s uptree; quit" % (down, down),
                         "ftp://127.0.0.1:%d" % self.server.port])
        self.assertEqual(same_tree(self, source, down), 300)
        self.assertEqual(same_tree(self, down, os.path.join(self.home, "uptree")), 300)

    def test_ftplib_in_active_mode(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        ftp.login("bob", "x")
        ftp.set_pasv(False)
        data = os.urandom(100000)
        self.assertEqual(ftp.storbinary("STOR lib.bin", io.BytesIO(data)), "226 Transfer Complete")
        got = io.BytesIO()
        self.assertEqual(ftp.retrbinary("RETR lib.bin", got.write), "226 Transfer Complete")
        self.assertEqual(got.getvalue(), data)
        lines = []
        ftp.dir("lib.bin", lines.append)
        self.assertEqual(len(lines), 1)
        self.assertRegex(lines[0], r"^-r-xr-xr-x   1 noone    nogroup   100000 \w{3} [ \d]\d "
                                   r"[ \d]\d:\d\d lib\.bin$")
        self.assertIn("lib.bin", ftp.nlst())
        self.assertEqual(ftp.nlst("*.nothing"), [])
        ftp.quit()


if __name__ == "__main__":
    unittest.main()
