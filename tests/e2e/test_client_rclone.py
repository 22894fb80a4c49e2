"""rclone with its default settings (several connections at once: four
transfers, eight checkers) against the server with the extensions on, over
plain FTP and over explicit FTPS: a tree copied up and down byte for byte,
`rclone check --download`, and `rclone sync` with deletions.  Under FTPS
every data connection must resume a TLS session ([tls] require_reuse=1), and
rclone's one session cache hands a data connection the session that a
sibling control connection got."""
import os
import shutil
import subprocess
import tempfile
import unittest

from clients_common import CLIENT_TIMEOUT, PASSWORD, ExtensionsServer, make_tree, needs, same_tree
from harness import wait_for
from test_ftps_clients import TlsServer, make_certificate
from test_transfer import idle_fds, write

# Failures are fast: one attempt, short network time limits.
FAST_FAILURE = ["--low-level-retries", "1", "--retries", "1", "--contimeout", "10s",
                "--timeout", "30s"]
MUST_RESUME = "522 Data connection must resume the TLS session."


@needs("rclone")
class Rclone(unittest.TestCase):

    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-rclone-"))
        self.addCleanup(shutil.rmtree, self.base, True)
        self.env = dict(os.environ, RCLONE_CONFIG=os.devnull)
        self.password = subprocess.run(["rclone", "obscure", PASSWORD], capture_output=True,
                                       text=True, check=True, env=self.env,
                                       timeout=CLIENT_TIMEOUT).stdout.strip()

    def rclone(self, *args):
        r = subprocess.run(["rclone"] + list(args) + FAST_FAILURE, capture_output=True,
                           text=True, stdin=subprocess.DEVNULL, env=self.env,
                           timeout=CLIENT_TIMEOUT)
        self.assertEqual(r.returncode, 0, "rclone %s\n%s" % (" ".join(args), r.stderr[-3000:]))
        self.assertNotIn(MUST_RESUME, r.stderr)
        return r

    def remote(self, server, tls, path):
        """alice is confined: rclone's absolute paths are in her home."""
        options = ",explicit_tls=true,no_check_certificate=true" if tls else ""
        return ":ftp,host=127.0.0.1,port=%d,user=alice,pass=%s%s:%s" % (
            server.port, self.password, options, path)

    def test_copy_check_and_sync(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                self.copy_check_and_sync(tls)

    def copy_check_and_sync(self, tls):
        work = os.path.join(self.base, "ftps" if tls else "plain")
        os.makedirs(work)
        if tls:
            server = TlsServer(work, *make_certificate(work)).start()
        else:
            server = ExtensionsServer(work).start()
        self.addCleanup(server.close)
        idle = idle_fds(server)
        local, down = os.path.join(work, "local"), os.path.join(work, "down")
        os.mkdir(local)
        make_tree(local, 24, seed=60 + tls)
        up = os.path.join(server.homes["alice"], "up")
        remote = self.remote(server, tls, "up")

        self.rclone("copy", local, remote)
        self.assertEqual(same_tree(self, local, up), 24)
        self.rclone("check", "--download", local, remote)
        self.rclone("copy", remote, down)
        self.assertEqual(same_tree(self, local, down), 24)

        # Changed locally: one file gone, one new, one of another size.
        names = sorted(os.path.join(d, f) for d, _, files in os.walk(local) for f in files)
        os.remove(names[0])
        write(os.path.join(local, "new file.bin"), b"n" * 5000)
        write(names[1], b"changed")
        self.rclone("sync", local, remote)
        self.assertEqual(same_tree(self, local, up), 24)
        self.rclone("check", "--download", local, remote)
        self.assertTrue(wait_for(lambda: server.fd_count() == idle),
                        "the server keeps descriptors after rclone ended")
        if tls:
            # Several control connections, each under TLS, none refused.
            lines = server.log_lines()
            self.assertGreater(sum(l.endswith("AUTH TLS") for l in lines), 1, lines[-20:])
            self.assertFalse([l for l in lines if MUST_RESUME in l])
        server.close()


if __name__ == "__main__":
    unittest.main()
