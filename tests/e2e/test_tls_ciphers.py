"""Which TLS versions, cipher suites and key exchange groups the server
accepts after AUTH TLS: TLS 1.2 with ECDHE and AEAD ciphers only, TLS 1.3
with its default suites, groups X25519, P-256 and P-384.  One table per
client: Python's ssl (versions and TLS 1.2 suites, with an RSA and an ECDSA
certificate) and `openssl s_client -starttls ftp` (groups, and finite-field
DHE, which Python's ssl does not offer)."""
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest
import warnings

from harness import Server, TIMEOUT

GREETING = "220 Service ready for new user"
AUTH_OK = "234 AUTH TLS successful"
NOOP = "200 No operation completed successfully"
TLS13_SUITES = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                "TLS_CHACHA20_POLY1305_SHA256"}

CERT_DIR = None
KEYS = {"rsa": ["-newkey", "rsa:2048"],
        "ecdsa": ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]}


def setUpModule():
    global CERT_DIR
    CERT_DIR = tempfile.mkdtemp(prefix="lodan-ciphers-")
    for kind, key in KEYS.items():
        subprocess.run(["openssl", "req", "-x509", *key, "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-keyout", cert_file(kind, "key"), "-out",
                        cert_file(kind, "cert")], check=True, capture_output=True, timeout=60)


def tearDownModule():
    shutil.rmtree(CERT_DIR, ignore_errors=True)


def cert_file(kind, what):
    return os.path.join(CERT_DIR, "%s-%s.pem" % (kind, what))


def profile(kind):
    return {"general": {"extensions": 1}, "logging": {"commands": 1},
            "tls": {"certificate": cert_file(kind, "cert"), "key": cert_file(kind, "key")}}


def client_context(version, ciphers=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        ctx.minimum_version = ctx.maximum_version = version
    if ciphers:
        # Level 0 lets the client offer what OpenSSL's defaults leave out
        # (TLS 1.0 and 1.1, SHA-1 suites): the server must be the one to refuse.
        ctx.set_ciphers(ciphers + ":@SECLEVEL=0")
    elif version < ssl.TLSVersion.TLSv1_2:
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    return ctx


def handshake(server, ctx):
    """AUTH TLS and the handshake on a fresh control connection: the
    negotiated (version, suite), or None when the handshake fails."""
    c = server.connect()
    try:
        assert c.reply() == GREETING
        assert c.cmd("AUTH TLS") == AUTH_OK
        try:
            c.sock = ctx.wrap_socket(c.sock)
        except (ssl.SSLError, OSError):
            return None
        assert c.cmd("NOOP") == NOOP
        return c.sock.version(), c.sock.cipher()[0]
    finally:
        c.close()


class Ciphers(unittest.TestCase):
    def run_table(self, kind, cases):
        with Server(profile=profile(kind)) as server:
            for version, ciphers, accepted in cases:
                with self.subTest(kind=kind, version=version.name, ciphers=ciphers):
                    got = handshake(server, client_context(version, ciphers))
                    if not accepted:
                        self.assertIsNone(got)
                    elif ciphers:
                        self.assertEqual(got, (ssl.TLSVersion(version).name.replace("_", "."),
                                               ciphers))
                    else:
                        self.assertEqual(got[0], "TLSv1.3")
                        self.assertIn(got[1], TLS13_SUITES)
            # Refused handshakes leave the server serving.
            self.assertIsNotNone(handshake(server, client_context(ssl.TLSVersion.TLSv1_3)))

    def test_rsa_certificate(self):
        v12, v11, v10 = (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_1,
                         ssl.TLSVersion.TLSv1)
        self.run_table("rsa", [
            (v12, "AES128-SHA", False),                 # static RSA, CBC
            (v12, "AES128-GCM-SHA256", False),          # static RSA, AEAD
            (v12, "AES256-SHA256", False),
            (v12, "ECDHE-RSA-AES128-SHA", False),       # ECDHE, CBC
            (v12, "ECDHE-RSA-AES256-SHA384", False),
            (v12, "ECDHE-RSA-AES128-GCM-SHA256", True),
            (v12, "ECDHE-RSA-AES256-GCM-SHA384", True),
            (v12, "ECDHE-RSA-CHACHA20-POLY1305", True),
            (ssl.TLSVersion.TLSv1_3, None, True),
            (v11, None, False),
            (v10, None, False),
            (v11, "ECDHE-RSA-AES128-SHA", False),
        ])

    def test_ecdsa_certificate(self):
        v12 = ssl.TLSVersion.TLSv1_2
        self.run_table("ecdsa", [
            (v12, "ECDHE-ECDSA-AES128-SHA", False),
            (v12, "ECDHE-ECDSA-AES256-SHA384", False),
            (v12, "ECDHE-ECDSA-AES128-GCM-SHA256", True),
            (v12, "ECDHE-ECDSA-AES256-GCM-SHA384", True),
            (v12, "ECDHE-ECDSA-CHACHA20-POLY1305", True),
            (ssl.TLSVersion.TLSv1_3, None, True),
            (ssl.TLSVersion.TLSv1_1, None, False),
        ])


def s_client(port, options):
    """openssl s_client's STARTTLS for FTP with the given options: (exit
    status, its brief report)."""
    r = subprocess.run(["openssl", "s_client", "-starttls", "ftp", "-connect",
                        "127.0.0.1:%d" % port, "-brief", *options.split()],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=TIMEOUT)
    return r.returncode, r.stdout + r.stderr


@unittest.skipUnless(shutil.which("openssl"), "needs the openssl command")
class GroupsAndKeyExchange(unittest.TestCase):
    def test_s_client_table(self):
        cases = [("-tls1_3 -groups X25519", True), ("-tls1_3 -groups P-256", True),
                 ("-tls1_3 -groups P-384", True), ("-tls1_3 -groups P-521", False),
                 ("-tls1_3 -groups ffdhe2048", False), ("-tls1_2 -groups X25519", True),
                 ("-tls1_2 -groups P-384", True), ("-tls1_2 -groups P-521", False),
                 ("-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", False),
                 ("-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", True)]
        with Server(profile=profile("rsa")) as server:
            for options, accepted in cases:
                with self.subTest(options=options):
                    status, report = s_client(server.port, options)
                    self.assertEqual(status == 0 and "CONNECTION ESTABLISHED" in report,
                                     accepted, report)


if __name__ == "__main__":
    unittest.main()
