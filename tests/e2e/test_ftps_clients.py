"""FTPS (AUTH TLS, PROT P) with real clients against a server with a
certificate: curl --ssl-reqd in passive mode, lftp and Python's ftplib
FTP_TLS in active and passive mode, every operation byte for byte; [tls]
require and require_reuse; many TLS 1.3 uploads; third parties on the
passive port; broken handshakes and clients that stop reading.  After each
test the server is back to its idle descriptors and sessions beside the
broken ones are served throughout."""
import ftplib
import io
import os
import random
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from urllib.parse import quote

from clients_common import CLIENT_TIMEOUT, make_tree, needs, read, same_tree
from harness import Server, TIMEOUT, read_all, wait_for
from test_transfer import idle_fds, write

PASSWORD = "x"   # [secure] secure=0: any password is accepted
NOOP = "200 No operation completed successfully"
TLS_REQUIRED = "530 TLS required."
MUST_PROTECT = "521 Data connection must be protected."
TIMED_OUT = "426 Data connection timed out."
LFTP_TLS = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
            "set ssl:verify-certificate no; set net:max-retries 1; set net:timeout 10; "
            "set cmd:fail-exit yes; ")


def make_certificate(directory):
    """A self-signed certificate for 127.0.0.1 and its key: (cert, key)."""
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=60)
    return cert, key


def client_context(minimum=None):
    """A client context that takes the test's self-signed certificate."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if minimum:
        ctx.minimum_version = minimum
    return ctx


class ReusingFTP_TLS(ftplib.FTP_TLS):
    """FTP_TLS whose data connections resume the control connection's TLS
    session, as servers that require it expect (the README shows it)."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size


class TlsServer(Server):
    """The extensions on, bob free to go anywhere, alice confined to her
    home, the certificate configured; tls: further [tls] keys."""

    def __init__(self, base, cert, key, tls=None, limits=None):
        self.homes = {u: os.path.join(base, u) for u in ("bob", "alice")}
        for home in self.homes.values():
            os.makedirs(home, exist_ok=True)
        profile = {"general": {"extensions": 1},
                   "secure": {"secure": 0},
                   "homes": self.homes,
                   "restricted": {"alice": 1},
                   "logging": {"commands": 1, "gets": 1, "puts": 1},
                   "tls": dict({"certificate": cert, "key": key}, **(tls or {}))}
        if limits:
            profile["limits"] = limits
        super().__init__(profile)

    def url(self, user, path=""):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (user, PASSWORD, self.port, path)


class FtpsTest(unittest.TestCase):
    """One server for the class; after each test it holds the descriptors
    it held with no session, and two witness sessions (one plain, one
    under TLS) opened before the test still answer."""
    tls = None
    limits = None
    plain_user = "bob"   # the plain witness's login; None: it stays before USER

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-ftps-"))
        cls.cert, cls.key = make_certificate(cls.base)
        cls.server = TlsServer(cls.base, cls.cert, cls.key, cls.tls, cls.limits).start()
        cls.idle = idle_fds(cls.server)

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        stderr = cls.server.read_stderr()
        cls.server.close()
        shutil.rmtree(cls.base, True)
        assert status == 0 and "Sanitizer" not in stderr, (status, stderr)

    def setUp(self):
        self.addCleanup(self.check_idle)
        if self.plain_user:
            self.plain_witness = self.server.login(self.plain_user, PASSWORD)
        else:
            self.plain_witness = self.server.connect()
            self.plain_witness.reply()
        self.addCleanup(self.plain_witness.close)
        self.tls_witness = self.ftp_tls(ReusingFTP_TLS, "bob")
        self.addCleanup(self.check_witnesses)
        # One socket for each witness beside the idle server's descriptors.
        self.busy = self.idle + 2
        self.check_busy()

    def check_busy(self):
        """Back to the descriptors of the witnesses alone."""
        self.assertTrue(wait_for(lambda: self.server.fd_count() == self.busy),
                        "the server holds %d descriptors, %d with the witnesses alone"
                        % (self.server.fd_count(), self.busy))

    def wait_end(self, sock, timeout):
        """True when the server ends sock within timeout seconds; the
        witnesses are served meanwhile, once a second."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if ends(sock, 1.0):
                return True
            self.check_witnesses()
        return False

    def check_witnesses(self):
        self.assertEqual(self.plain_witness.cmd("NOOP"), NOOP)
        self.assertEqual(self.tls_witness.voidcmd("NOOP"), NOOP)

    def check_idle(self):
        self.assertTrue(wait_for(lambda: self.server.fd_count() == self.idle),
                        "the server holds %d descriptors, idle %d"
                        % (self.server.fd_count(), self.idle))

    def ftp_tls(self, cls, user, passive=True, context=None, protect=True):
        ftp = cls(context=context or client_context(), encoding="utf-8")
        ftp.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        ftp.auth()
        ftp.login(user, PASSWORD)
        if protect:
            ftp.prot_p()
        ftp.set_pasv(passive)
        self.addCleanup(ftp.close)
        return ftp

    def home(self, user, *parts):
        return os.path.join(self.server.homes[user], *parts)

    def remote_dir(self, user, name):
        path = self.home(user, name)
        os.mkdir(path)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def scratch(self, name):
        path = os.path.join(self.base, "local", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.addCleanup(lambda: shutil.rmtree(path, True) if os.path.isdir(path)
                        else os.path.exists(path) and os.remove(path))
        return path

    def run_client(self, args, ok=True):
        r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=CLIENT_TIMEOUT)
        if ok:
            self.assertEqual(r.returncode, 0, "%s\nstdout: %s\nstderr: %s" % (
                " ".join(args), r.stdout.decode("utf-8", "replace")[-3000:],
                r.stderr.decode("utf-8", "replace")[-3000:]))
        return r

    def curl(self, *args, ok=True):
        return self.run_client(["curl", "-sS", "--ssl-reqd", "-k", "--max-time",
                                str(CLIENT_TIMEOUT)] + list(args), ok=ok)

    def ftplib_operations(self, ftp, user, label):
        """Every operation through ftp in a fresh directory of user's home."""
        name = "ftplib %s \u00fc" % label
        remote = self.remote_dir(user, name)
        self.assertEqual(ftp.cwd(name)[:3], "250")
        for size in [0, 1, 16384, 300001, 3 << 20]:
            data = os.urandom(size)
            stored = "caf\u00e9 %d.bin" % size
            self.assertEqual(ftp.storbinary("STOR " + stored, io.BytesIO(data))[:3], "226")
            self.assertEqual(read(os.path.join(remote, stored)), data, stored)
            got = io.BytesIO()
            self.assertEqual(ftp.retrbinary("RETR " + stored, got.write)[:3], "226")
            self.assertEqual(got.getvalue(), data, stored)
        self.assertEqual(ftp.storbinary("APPE caf\u00e9 1.bin", io.BytesIO(b"tail"))[:3], "226")
        self.assertEqual(os.path.getsize(os.path.join(remote, "caf\u00e9 1.bin")), 5)
        self.assertEqual(ftp.mkd("sub dir"), ftp.pwd().rstrip("/") + "/sub dir")
        self.assertEqual(ftp.rename("caf\u00e9 0.bin", "sub dir/moved \u00f1.bin")[:3], "250")
        self.assertEqual(ftp.delete("caf\u00e9 16384.bin")[:3], "250")
        self.assertEqual(sorted(ftp.nlst()), sorted(["caf\u00e9 1.bin", "caf\u00e9 300001.bin",
                                                     "caf\u00e9 %d.bin" % (3 << 20), "sub dir"]))
        lines = []
        ftp.dir(lines.append)
        self.assertEqual(len(lines), 4, lines)
        facts = dict(ftp.mlsd("sub dir", facts=["type", "size"]))
        self.assertEqual(facts["moved \u00f1.bin"]["size"], "0")
        self.assertEqual(ftp.delete("sub dir/moved \u00f1.bin")[:3], "250")
        self.assertEqual(ftp.rmd("sub dir")[:3], "250")
        with self.assertRaises(ftplib.error_perm) as e:
            ftp.retrbinary("RETR missing.bin", io.BytesIO().write)
        self.assertEqual(str(e.exception)[:3], "550")
        self.assertEqual(ftp.cwd("..")[:3], "250")


class Clients(FtpsTest):
    """The defaults: TLS offered, data connections must resume the session."""

    @needs("curl")
    def test_curl_every_operation_in_both_passive_modes(self):
        for mode, flags in [("EPSV", []), ("PASV", ["--disable-epsv"])]:
            for user in ["alice", "bob"]:
                with self.subTest(mode=mode, user=user):
                    self.curl_operations(user, mode, flags)

    def curl_operations(self, user, mode, flags):
        name = "curl %s \u00fc" % mode
        remote = self.remote_dir(user, name)
        url = lambda path="": self.server.url(user, quote(name) + "/" + quote(path))
        data = os.urandom(1 << 20)
        write(os.path.join(remote, "down caf\u00e9.bin"), data)
        write(os.path.join(remote, "small.bin"), b"s" * 10)
        write(os.path.join(remote, "to delete.bin"), b"d" * 20)
        os.mkdir(os.path.join(remote, "old dir"))

        got, again = self.scratch("curl-%s-%s.bin" % (user, mode)), \
            self.scratch("curl-%s-%s-2.bin" % (user, mode))
        # Two files over one control connection, each on its own data connection.
        r = self.curl("-v", *flags, url("down caf\u00e9.bin"), "-o", got, url("small.bin"),
                      "-o", again)
        self.assertEqual((read(got), read(again)), (data, b"s" * 10))
        self.assertRegex(r.stderr.decode(), r"> AUTH (SSL|TLS)\r?\n< 234 ")   # curl asks SSL first
        self.assertIn("> PROT P", r.stderr.decode())
        self.curl(*flags, "-T", got, url("up \u00fc.bin"))
        self.assertEqual(read(os.path.join(remote, "up \u00fc.bin")), data)
        empty = self.scratch("empty-%s-%s.bin" % (user, mode))
        write(empty, b"")
        self.curl(*flags, "-T", empty, url("empty.bin"))
        self.assertEqual(read(os.path.join(remote, "empty.bin")), b"")

        listing = self.curl(*flags, url()).stdout.decode()
        self.assertEqual(len(listing.splitlines()), 6, listing)
        self.assertIn("down caf\u00e9.bin", listing)
        names = sorted(self.curl(*flags, "--list-only", url()).stdout.decode().split())
        self.assertEqual(len(names), len(["down", "caf\u00e9.bin", "up", "\u00fc.bin", "small.bin",
                                          "to", "delete.bin", "old", "dir", "empty.bin"]))
        quoted = ["RNFR %s/small.bin" % name, "RNTO %s/renamed \u00e9.bin" % name,
                  "DELE %s/to delete.bin" % name, "MKD %s/new dir" % name,
                  "RMD %s/old dir" % name]
        self.curl(*flags, *[a for q in quoted for a in ("-Q", q)], "--list-only", url())
        self.assertEqual(sorted(os.listdir(remote)), sorted(
            ["down caf\u00e9.bin", "up \u00fc.bin", "empty.bin", "renamed \u00e9.bin", "new dir"]))
        r = self.curl(*flags, url("missing.bin"), "-o", got + ".missing", ok=False)
        self.assertEqual(r.returncode, 78, r.stderr)

    @needs("lftp")
    def test_lftp_in_active_and_passive_mode(self):
        for passive in ["off", "on"]:
            with self.subTest(passive=passive):
                source = self.remote_dir("alice", "tree-" + passive)
                make_tree(source, 40, seed=21)
                down = self.scratch("lftp-down-" + passive)
                script = (LFTP_TLS + "set ftp:passive-mode %s; " % passive +
                          'mirror "tree-%s" "%s"; mirror -R "%s" "up-%s"; '
                          'mkdir "made %s"; mv "made %s" "moved %s"; rmdir "moved %s"; '
                          'rm -r "up-%s/dir00"; cls -1; quit'
                          % ((passive, down, down) + (passive,) * 6))
                self.addCleanup(shutil.rmtree, self.home("alice", "up-" + passive), True)
                r = self.run_client(["lftp", "-d", "-u", "alice," + PASSWORD, "-e", script,
                                     "ftp://127.0.0.1:%d" % self.server.port])
                self.assertEqual(same_tree(self, source, down), 40)
                transcript = r.stderr.decode("utf-8", "replace")
                self.assertIn("---> AUTH TLS", transcript)
                self.assertIn("---> PROT P", transcript)
                self.assertIn("---> %s" % ("PASV" if passive == "on" else "PORT"),
                              transcript.replace("EPSV", "PASV").replace("EPRT", "PORT"))
                uploaded = self.home("alice", "up-" + passive)
                self.assertFalse(os.path.exists(os.path.join(uploaded, "dir00")))
                shutil.rmtree(os.path.join(down, "dir00"))
                self.assertEqual(same_tree(self, down, uploaded), sum(
                    len(f) for _, _, f in os.walk(down)))
                self.assertEqual(sorted(os.listdir(self.home("alice"))),
                                 sorted(["tree-" + passive, "up-" + passive] +
                                        (["tree-off", "up-off"] if passive == "on" else [])))

    def test_ftplib_resuming_the_session_in_active_and_passive_mode(self):
        for passive in [False, True]:
            for user in ["alice", "bob"]:
                with self.subTest(passive=passive, user=user):
                    ftp = self.ftp_tls(ReusingFTP_TLS, user, passive)
                    self.ftplib_operations(ftp, user, "reuse %s" % passive)
                    ftp.quit()

    def test_data_connection_without_the_session_is_refused(self):
        """Plain FTP_TLS starts a new TLS session on each data connection."""
        write(self.home("bob", "secret.bin"), b"s" * 100000)
        self.addCleanup(os.remove, self.home("bob", "secret.bin"))
        for passive in [False, True]:
            with self.subTest(passive=passive):
                ftp = self.ftp_tls(ftplib.FTP_TLS, "bob", passive)
                got = io.BytesIO()
                with self.assertRaises((ftplib.Error, OSError)) as e:
                    ftp.retrbinary("RETR secret.bin", got.write)
                self.assertEqual(got.getvalue(), b"")
                if isinstance(e.exception, ftplib.Error):
                    self.assertEqual(str(e.exception)[:4], "522 ")
                else:   # the data connection failed first; the replies follow
                    replies = [ftp.getline()]
                    while replies[-1][:1] == "1":
                        replies.append(ftp.getline())
                    self.assertEqual(replies[-1][:4], "522 ", replies)
                self.assertEqual(ftp.voidcmd("NOOP"), NOOP)
        lines = self.server.log_lines()
        self.assertTrue(any("522" in l for l in lines), lines[-20:])

    @needs("curl")
    def test_uploads_whole_under_tls_1_3_many_times(self):
        """Each upload ends with the client's close; nothing on the data
        connection may turn that into a reset that cuts the file."""
        rnd = random.Random(1313)
        remote = self.remote_dir("bob", "many")
        files = []
        for i in range(30):
            path = self.scratch("up%02d.bin" % i)
            write(path, rnd.randbytes(rnd.randrange(1 << 20, 3 << 20)))
            files.append(path)
        for batch in range(3):
            args = []
            for path in files[batch * 10:batch * 10 + 10]:
                args += ["-T", path, self.server.url("bob", "many/" + os.path.basename(path))]
            r = self.curl("-v", "--tlsv1.3", *args)
            self.assertGreaterEqual(r.stderr.decode().count("SSL connection using TLSv1.3"), 11)
        ftp = self.ftp_tls(ReusingFTP_TLS, "bob", context=client_context(ssl.TLSVersion.TLSv1_3))
        self.assertEqual(ftp.sock.version(), "TLSv1.3")
        for i, path in enumerate(files[:10]):
            with open(path, "rb") as f:
                self.assertEqual(ftp.storbinary("STOR many/py%02d.bin" % i, f)[:3], "226")
        for path in files:
            self.assertEqual(read(os.path.join(remote, os.path.basename(path))), read(path), path)
        for i, path in enumerate(files[:10]):
            self.assertEqual(read(os.path.join(remote, "py%02d.bin" % i)), read(path), path)


class WithoutReuse(FtpsTest):
    """[tls] require_reuse=0: plain FTP_TLS works as it is."""
    tls = {"require_reuse": 0}

    def test_plain_ftplib_in_active_and_passive_mode(self):
        for passive in [False, True]:
            with self.subTest(passive=passive):
                ftp = self.ftp_tls(ftplib.FTP_TLS, "alice", passive)
                self.ftplib_operations(ftp, "alice", "plain %s" % passive)
                ftp.quit()


class Required(FtpsTest):
    """[tls] require=1: no login and no data connection without TLS."""
    tls = {"require": 1}
    plain_user = None

    def test_plain_login_is_refused(self):
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        self.assertEqual(c.cmd("USER bob"), TLS_REQUIRED)
        self.assertEqual(c.cmd("PASS x")[:3], "530")
        self.assertEqual(c.cmd("NOOP"), NOOP)
        self.assertEqual(c.cmd("QUIT")[:3], "221")

    @needs("curl")
    def test_curl_without_tls_fails_cleanly_and_with_tls_works(self):
        write(self.home("bob", "file.bin"), b"f" * 5000)
        self.addCleanup(os.remove, self.home("bob", "file.bin"))
        r = self.run_client(["curl", "-sS", "--max-time", "30", self.server.url("bob", "file.bin")],
                            ok=False)
        self.assertEqual(r.returncode, 67, r.stderr)   # login denied
        self.assertIn(b"530", r.stderr)
        self.assertEqual(self.curl(self.server.url("bob", "file.bin")).stdout, b"f" * 5000)

    def test_unprotected_data_connection_is_refused(self):
        ftp = self.ftp_tls(ReusingFTP_TLS, "bob", protect=False)
        with self.assertRaises(ftplib.error_perm) as e:
            ftp.nlst()
        self.assertEqual(str(e.exception), MUST_PROTECT)
        ftp.prot_p()
        self.assertEqual(ftp.nlst(), [])


def client_hello():
    """The first flight of a TLS client, as bytes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = client_context().wrap_bio(incoming, outgoing)
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def ends(sock, timeout):
    """True when the server ends the connection within timeout seconds
    (end of file or reset, after whatever it still sends)."""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            sock.settimeout(max(0.01, deadline - time.monotonic()))
            if not sock.recv(65536):
                return True
    except socket.timeout:
        return False
    except (ConnectionResetError, ssl.SSLError):
        return True
    return False


class BadInput(FtpsTest):
    """Broken TLS on the control and the data connections."""
    limits = {"idle_timeout": 4, "data_timeout": 2}

    def authed(self):
        """A raw control connection right after 234."""
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        self.assertEqual(c.cmd("AUTH TLS")[:4], "234 ")
        return c

    def test_broken_handshakes_on_the_control_connection(self):
        hello = client_hello()
        cases = [
            ("garbage instead of a ClientHello", lambda s: s.sendall(os.urandom(2000)), True),
            ("HTTP instead of a ClientHello", lambda s: s.sendall(b"GET / HTTP/1.0\r\n\r\n"),
             True),
            ("handshake cut, the client gone", lambda s: (s.sendall(hello[:len(hello) // 2]),
                                                          s.shutdown(socket.SHUT_WR)), True),
            ("handshake cut, the client waiting", lambda s: s.sendall(hello[:len(hello) // 2]),
             True),
            ("no handshake at all", lambda s: None, True),
            ("reset during the handshake", lambda s: (s.sendall(hello), s.recv(100), reset(s)),
             False),
        ]
        for label, act, observe in cases:
            with self.subTest(label):
                c = self.authed()
                act(c.sock)
                # Sessions beside it are served while it hangs or fails.
                self.check_witnesses()
                if observe:
                    self.assertTrue(self.wait_end(c.sock, 4 + 5), "the session did not end")
                self.check_busy()

    def test_garbage_after_the_handshake(self):
        c = self.authed()
        tls = client_context().wrap_socket(c.sock)
        tls.sendall(b"USER bob\r\n")
        self.assertEqual(tls.recv(100)[:3], b"331")
        raw = socket.socket(fileno=tls.detach())
        raw.sendall(b"\x17\x03\x03\x00\x20" + os.urandom(32))   # a record that fails to decrypt
        self.assertTrue(self.wait_end(raw, 5))
        raw.close()

    def test_client_that_stops_reading_mid_transfer(self):
        write(self.home("bob", "big.bin"), os.urandom(32 << 20))
        self.addCleanup(os.remove, self.home("bob", "big.bin"))
        for passive in [False, True]:
            with self.subTest(passive=passive):
                ftp = self.ftp_tls(ReusingFTP_TLS, "bob", passive)
                conn = ftp.transfercmd("RETR big.bin")
                self.assertTrue(conn.recv(1000))
                self.check_witnesses()
                with self.assertRaises(ftplib.error_temp) as e:
                    ftp.getresp()
                self.assertEqual(str(e.exception), TIMED_OUT)
                conn.close()
                self.assertEqual(ftp.voidcmd("NOOP"), NOOP)
                ftp.quit()
                self.check_busy()

    def test_third_party_on_the_passive_port_gets_nothing(self):
        secret = os.urandom(200000)
        write(self.home("bob", "secret.bin"), secret)
        self.addCleanup(os.remove, self.home("bob", "secret.bin"))
        cases = [
            # From the client's own address (behind the same NAT), with TLS
            # but without the control connection's session.
            ("TLS, a session of its own", "127.0.0.1", "tls", "522 "),
            ("plain TCP that reads", "127.0.0.1", "read", "4"),
            ("garbage instead of a ClientHello", "127.0.0.1", "garbage", "4"),
            ("another address", "127.0.0.2", "tls", None),
        ]
        for label, source, how, final in cases:
            with self.subTest(label):
                ftp = self.ftp_tls(ReusingFTP_TLS, "bob")
                host, port = ftplib.parse227(ftp.sendcmd("PASV"))
                got, done = [], threading.Event()
                thief = threading.Thread(target=self.steal, args=(source, port, how, got, done))
                thief.start()
                self.assertTrue(done.wait(TIMEOUT))   # connected
                ftp.putcmd("RETR secret.bin")
                if final is None:
                    # Closed by the listener, which goes on waiting for the client.
                    thief.join(TIMEOUT)
                    conn = self.context_connect(ftp, port)
                    self.assertEqual(ftp.getresp()[:3], "150")
                    received = read_all(conn)
                    conn.close()
                    self.assertEqual(received, secret)
                    self.assertEqual(ftp.getresp()[:3], "226")
                else:
                    replies = [ftp.getline()]
                    while replies[-1][:1] == "1":
                        replies.append(ftp.getline())
                    self.assertTrue(replies[-1].startswith(final), replies)
                    thief.join(TIMEOUT)
                self.assertFalse(thief.is_alive())
                stolen = b"".join(got)
                self.assertNotIn(secret[:64], stolen)
                if how == "tls":   # decrypted data: none at all
                    self.assertEqual(stolen, b"")
                self.assertEqual(ftp.voidcmd("NOOP"), NOOP)
                ftp.quit()
                self.check_busy()

    def context_connect(self, ftp, port):
        sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        return ftp.context.wrap_socket(sock, server_hostname=ftp.host, session=ftp.sock.session)

    @staticmethod
    def steal(source, port, how, got, done):
        """A third party on the passive port: what it receives goes to got."""
        try:
            sock = socket.socket()
            sock.settimeout(TIMEOUT)
            sock.bind((source, 0))
            sock.connect(("127.0.0.1", port))
        except OSError:
            done.set()
            return
        done.set()
        try:
            if how == "tls":
                sock = client_context().wrap_socket(sock)
            elif how == "garbage":
                sock.sendall(os.urandom(3000))
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                got.append(chunk)
        except (OSError, ssl.SSLError):
            pass
        finally:
            sock.close()


if __name__ == "__main__":
    unittest.main()
