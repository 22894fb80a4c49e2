"""Clients over IPv6 against [general] extensions=1: curl, lftp and ftplib to
[::1] with address=::1 (EPSV, the only passive mode there), and with
address=:: the same server reached over both families."""
import ftplib
import io
import os
import shutil
import socket

from clients_common import CLIENT_TIMEOUT, ClientTest, PASSWORD, make_tree, needs, read, same_tree
from harness import TIMEOUT
from test_transfer import write


class CurlRoundTrip(ClientTest):
    """A server on one address; curl fetches, stores and lists through it."""

    def curl_round_trip(self, url, remote, tag, flags=()):
        """Download, upload and list through url, the directory remote."""
        data = os.urandom(200003)
        write(os.path.join(remote, "down %s \u00fc.bin" % tag), data)
        got = self.scratch("six-%s.bin" % tag)
        curl = ["curl", "-sS", "--max-time", str(CLIENT_TIMEOUT)] + list(flags)
        self.run_client(curl + [url + "down%%20%s%%20%%C3%%BC.bin" % tag, "-o", got])
        self.assertEqual(read(got), data)
        self.run_client(curl + ["-T", got, url + "up%20" + tag + ".bin"])
        self.assertEqual(read(os.path.join(remote, "up %s.bin" % tag)), data)
        names = self.run_client(curl + ["--list-only", url]).stdout.decode().split("\n")
        self.assertEqual(sorted(n for n in names if n),
                         ["down %s \u00fc.bin" % tag, "up %s.bin" % tag])


class SixOnly(CurlRoundTrip):
    host = "::1"

    @needs("curl")
    def test_curl(self):
        remote = self.remote_dir("alice", "six")
        self.curl_round_trip(self.server.url("alice", "six/"), remote, "curl")

    @needs("lftp")
    def test_lftp_mirror_both_ways(self):
        source = self.remote_dir("alice", "six tree")
        make_tree(source, 20, seed=31)
        down = self.scratch("six-lftp")
        settings = "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
        self.addCleanup(shutil.rmtree, self.home("alice", "six up"), True)
        self.run_client(["lftp", "-u", "alice," + PASSWORD, "-e", settings +
                         'mirror "six tree" "%s"; mirror -R "%s" "six up"; quit' % (down, down),
                         "ftp://[::1]:%d" % self.server.port])
        self.assertEqual(same_tree(self, source, down), 20)
        self.assertEqual(same_tree(self, source, self.home("alice", "six up")), 20)

    def test_ftplib(self):
        ftp = ftplib.FTP(encoding="utf-8")
        ftp.connect("::1", self.server.port, timeout=TIMEOUT)
        self.addCleanup(ftp.close)
        self.assertEqual(ftp.af, socket.AF_INET6)
        ftp.login("alice", PASSWORD)
        data = os.urandom(65537)
        self.addCleanup(lambda: os.path.exists(self.home("alice", "six lib.bin")) and
                        os.remove(self.home("alice", "six lib.bin")))
        self.assertEqual(ftp.storbinary("STOR six lib.bin", io.BytesIO(data))[:3], "226")
        got = io.BytesIO()
        self.assertEqual(ftp.retrbinary("RETR six lib.bin", got.write)[:3], "226")
        self.assertEqual(got.getvalue(), data)
        self.assertEqual(ftp.nlst(), ["six lib.bin"])
        with self.assertRaises(ftplib.error_perm) as e:
            ftp.sendcmd("PASV")
        self.assertEqual(str(e.exception), "522 PASV is IPv4 only; use EPSV.")
        ftp.quit()


class BothFamilies(CurlRoundTrip):
    """address=:: takes IPv4 clients too (their data connections as well)."""
    address = "::"

    @needs("curl")
    def test_curl_over_either_family(self):
        six = "ftp://alice:%s@[::1]:%d/" % (PASSWORD, self.server.port)
        for tag, url, flags in [("epsv4", self.server.url("alice"), []),
                                ("pasv4", self.server.url("alice"), ["--disable-epsv"]),
                                ("epsv6", six, [])]:
            with self.subTest(tag):
                remote = self.remote_dir("alice", tag)
                self.curl_round_trip(url + tag + "/", remote, tag, flags)
