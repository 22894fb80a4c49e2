"""IPv6 control and data connections ([general] address=::1 and ::, with
extensions=1): EPSV and EPRT |2| transfers, the refusals of the IPv4-only
commands, and IPv4 clients through a listener of both families."""
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from harness import Client, Server, TIMEOUT, read_all, wait_for

DONE = "226 Transfer Complete"
DATA = bytes(random.Random(6).randrange(256) for _ in range(200000))
PROFILE = {"secure": {"secure": 0}, "logging": {"commands": 1}}


def ipv6_available():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


EPSV_REPLY = re.compile(r"229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)")


def epsv_port(reply):
    m = EPSV_REPLY.fullmatch(reply)
    assert m, reply
    return int(m.group(1))


@unittest.skipUnless(ipv6_available(), "no IPv6 loopback")
class Ipv6Served(unittest.TestCase):
    """One server per class at `address`; bob works in `home` (b.bin)."""
    address = "::1"

    @classmethod
    def setUpClass(cls):
        cls.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-ipv6-"))
        with open(os.path.join(cls.home, "b.bin"), "wb") as f:
            f.write(DATA)
        profile = {k: dict(v) for k, v in PROFILE.items()}
        profile["general"] = {"extensions": 1, "address": cls.address}
        profile["homes"] = {"bob": cls.home}
        cls.server = Server(profile, host="::1").start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.home, True)

    def login(self, host="::1"):
        c = Client(self.server.port, host)
        self.addCleanup(c.close)
        self.assertTrue(c.reply().startswith("220"))
        c.cmd("USER bob")
        self.assertTrue(c.cmd("PASS x").startswith("230"))
        self.assertEqual(c.cmd("TYPE I"), "200 - Type is Image")
        return c

    def data_listener(self, family=socket.AF_INET6, host="::1", port=0):
        l = socket.socket(family)
        self.addCleanup(l.close)
        l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        l.bind((host, port))
        l.listen(1)
        l.settimeout(TIMEOUT)
        return l

    def transfer(self, c, command, connect, upload=None):
        """Sends command; connect() gives the data connection.  (150 reply,
        data, final reply)."""
        c.send(command + "\r\n")
        d = connect()
        self.addCleanup(d.close)
        d.settimeout(TIMEOUT)
        first = c.reply()
        self.assertTrue(first.startswith("150 "), first)
        if upload is None:
            data = read_all(d)
        else:
            d.sendall(upload)
            data = None
        d.close()
        return first, data, c.reply()

    def epsv(self, c, command, upload=None, host="::1"):
        port = epsv_port(c.cmd("EPSV"))
        return self.transfer(c, command, lambda: socket.create_connection((host, port)), upload)

    def eprt(self, c, command, upload=None):
        l = self.data_listener()
        self.assertEqual(c.cmd("EPRT |2|::1|%d|" % l.getsockname()[1]), "200 EPRT command okay")
        return self.transfer(c, command, lambda: l.accept()[0], upload)


class Ipv6Only(Ipv6Served):

    def test_replies_on_an_ipv6_connection(self):
        c = self.login()
        table = [
            ("PASV", "522 PASV is IPv4 only; use EPSV."),
            ("EPSV 1", "522 Network protocol not supported, use (2)"),
            ("EPSV 3", "522 Network protocol not supported, use (2)"),
            ("EPRT |3|::1|5000|", "522 Network protocol not supported, use (2)"),
            ("EPRT |1|127.0.0.1|5000|", "504 EPRT refused: address is not the client's own"),
            ("EPRT |2|::2|5000|", "504 EPRT refused: address is not the client's own"),
            ("EPRT |2|::1|1023|", "504 EPRT refused: port below 1024"),
            ("EPRT |2|127.0.0.1|5000|", "501 Syntax error in EPRT parameters."),
            ("PORT 127,0,0,1,20,0", "504 PORT refused: address is not the client's own"),
        ]
        for command, expected in table:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), expected)
        self.assertIn(" Connected to ::1", c.cmd("STAT").split("\n"))
        self.assertGreater(epsv_port(c.cmd("EPSV 2")), 0)

    def test_epsv_and_eprt_transfers(self):
        c = self.login()
        for way in (self.epsv, self.eprt):
            with self.subTest(way=way.__name__):
                first, data, final = way(c, "RETR b.bin")
                self.assertEqual(first, "150 File %s/b.bin ready to send %d bytes in IMAGE mode"
                                 % (self.home, len(DATA)))
                self.assertEqual((data, final), (DATA, DONE))
                name = "up-" + way.__name__
                first, _, final = way(c, "STOR " + name, DATA)
                self.assertEqual(first, "150 File %s/%s ready to receive in IMAGE mode"
                                 % (self.home, name))
                self.assertEqual(final, DONE)
                with open(os.path.join(self.home, name), "rb") as f:
                    self.assertEqual(f.read(), DATA)
        self.assertEqual(self.epsv(c, "NLST")[1], self.eprt(c, "NLST")[1])
        self.assertEqual(self.epsv(c, "LIST")[1], self.eprt(c, "LIST")[1])

    @unittest.skipUnless(os.geteuid() == 0, "port 20 needs root")
    def test_default_data_address_is_the_client_port_20(self):
        try:
            l = self.data_listener(port=20)
        except OSError as e:
            self.skipTest("[::1]:20 is taken: %s" % e)
        c = self.login()
        self.assertEqual(self.transfer(c, "RETR b.bin", lambda: l.accept()[0])[1:], (DATA, DONE))

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_over_ipv6(self):
        url = "ftp://bob:x@[::1]:%d/b.bin" % self.server.port
        r = subprocess.run(["curl", "-sS", "-g", "--max-time", "20", url],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, DATA)


class BothFamilies(Ipv6Served):
    address = "::"

    def test_ipv4_client_through_a_listener_of_both_families(self):
        c = self.login("127.0.0.1")
        self.assertIn(" Connected to 127.0.0.1", c.cmd("STAT").split("\n"))
        self.assertEqual(c.cmd("EPSV 2"), "522 Network protocol not supported, use (1)")
        reply = c.cmd("PASV")
        self.assertTrue(reply.startswith("227 Entering Passive Mode (127,0,0,1,"), reply)
        n = [int(x) for x in reply[reply.index("(") + 1:reply.index(")")].split(",")]
        port = n[4] * 256 + n[5]
        got = self.transfer(c, "RETR b.bin", lambda: socket.create_connection(("127.0.0.1", port)))
        self.assertEqual(got[1:], (DATA, DONE))
        self.assertEqual(self.epsv(c, "RETR b.bin", host="127.0.0.1")[1:], (DATA, DONE))
        l = self.data_listener(socket.AF_INET, "127.0.0.1")
        p = l.getsockname()[1]
        self.assertEqual(c.cmd("PORT 127,0,0,1,%d,%d" % (p >> 8, p & 255)), "200 PORT command okay")
        self.assertEqual(self.transfer(c, "RETR b.bin", lambda: l.accept()[0])[1:], (DATA, DONE))

    def test_ipv6_client_beside_it(self):
        c = self.login()
        self.assertEqual(self.epsv(c, "RETR b.bin")[1:], (DATA, DONE))
        self.assertEqual(self.eprt(c, "RETR b.bin")[1:], (DATA, DONE))


if __name__ == "__main__":
    unittest.main()
