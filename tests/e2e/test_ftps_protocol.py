"""FTPS (AUTH TLS, PBSZ, PROT, CCC) against the real server with a [tls]
certificate: exact replies, the handshake, PROT P data connections in active
and passive mode, require, require_reuse, clear text sent after AUTH, and
peers that do not speak TLS.  The client side is Python's ssl module."""
import os
import random
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import warnings

from harness import DataListener, Server, TIMEOUT, connect_from, read_all, wait_for

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import crypt as system_crypt

GREETING = "220 Service ready for new user"
AUTH_OK = "234 AUTH TLS successful"
DONE = "226 Transfer Complete"
NOOP = "200 No operation completed successfully"
LOGGED_IN = "230 Logged in successfully"
TLS_REQUIRED = "530 TLS required."
MUST_PROTECT = "521 Data connection must be protected."
MUST_RESUME = "522 Data connection must resume the TLS session."
DATA_HANDSHAKE_FAILED = "425 TLS handshake failed on the data connection."
NETWORK_ERROR = "426 Connection closed; transfer aborted."   # with the extensions
PORT_OK = "200 PORT command okay"
EPSV_REPLY = re.compile(r"229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)")
LOGGING = {"commands": 1, "gets": 1, "puts": 1, "logins": 1}
DATA = bytes(random.Random(5).randrange(256) for _ in range(700000))

CERT_DIR = None


def setUpModule():
    global CERT_DIR
    CERT_DIR = tempfile.mkdtemp(prefix="lodan-ftps-")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=localhost", "-keyout", cert_file("key.pem"), "-out",
                    cert_file("cert.pem")], check=True, capture_output=True, timeout=60)
    os.mkdir(cert_file("anonymous"))
    with open(cert_file("both.pem"), "w") as out:
        for name in ("cert.pem", "key.pem"):
            with open(cert_file(name)) as f:
                out.write(f.read())


def tearDownModule():
    shutil.rmtree(CERT_DIR, ignore_errors=True)


def cert_file(name):
    return os.path.join(CERT_DIR, name)


def tls_profile(tls=None, **sections):
    """Extensions on, anonymous allowed, user bob (password s3cret), the
    test certificate; tls: further [tls] keys."""
    profile = {
        "general": {"extensions": 1},
        "secure": {"allow_anon": 1},
        "homes": {"anonymous": cert_file("anonymous")},
        "passwd": {"bob": system_crypt.crypt("s3cret", "ab")},
        "logging": dict(LOGGING),
        "tls": dict({"certificate": cert_file("cert.pem"), "key": cert_file("key.pem")},
                    **(tls or {})),
    }
    for name, keys in sections.items():
        profile.setdefault(name, {}).update(keys)
    return profile


def client_context(version=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if version:
        ctx.minimum_version = ctx.maximum_version = version
    return ctx


def secure(c, ctx=None, command="AUTH TLS", reply=AUTH_OK):
    """AUTH on the raw client c, then its socket becomes the TLS socket."""
    assert c.buf == b""
    got = c.cmd(command)
    assert got == reply, got
    c.ctx = ctx or client_context()
    c.sock = c.ctx.wrap_socket(c.sock)
    return c


def protected_login(server, user="bob", password="s3cret", ctx=None, c=None):
    """Greeting, AUTH TLS, login, PBSZ 0 and PROT P (on c, a raw control
    connection, or a new one)."""
    c = c or server.connect()
    assert c.reply() == GREETING
    secure(c, ctx)
    assert c.cmd("USER " + user).endswith("331 Give me a password, please")
    assert c.cmd("PASS " + password) == LOGGED_IN
    assert c.cmd("PBSZ 0") == "200 PBSZ=0"
    assert c.cmd("PROT P") == "200 Protection level set to P"
    return c


def epsv(c):
    m = EPSV_REPLY.fullmatch(c.cmd("EPSV"))
    assert m
    return int(m.group(1))


def tls_data(c, raw, resume=True):
    """The client's TLS side of a data connection, resuming the control
    connection's session unless told not to."""
    session = c.sock.session if resume else None
    return c.ctx.wrap_socket(raw, session=session)


def passive_data(c, command, resume=True):
    """EPSV, the data connection, then the command: (TLS socket, 150 reply).
    The handshake runs before the 150 is read, as curl does it."""
    port = epsv(c)
    raw = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    c.send(command + "\r\n")
    data = tls_data(c, raw, resume)
    return data, c.reply()


def closed_by_server(sock):
    try:
        return sock.recv(1) == b""
    except (ConnectionResetError, ssl.SSLError, OSError):
        return True


class Replies(unittest.TestCase):
    """The security commands' exact replies, before and after AUTH."""

    def run_steps(self, c, steps):
        for sent, want in steps:
            self.assertEqual(c.cmd(sent), want, sent)

    def test_replies_table(self):
        before = [
            ("PBSZ 0", "503 PBSZ needs AUTH TLS first."),
            ("PROT P", "503 PROT needs PBSZ first."),
            ("CCC", "533 CCC refused."),
            ("AUTH KERBEROS_V4", "504 AUTH type not supported."),
            ("AUTH", "501 This command requires a parameter"),
        ]
        after = [
            ("AUTH TLS", "503 TLS is already in use."),
            ("PROT P", "503 PROT needs PBSZ first."),
            ("PBSZ 1024", "200 PBSZ=0"),
            ("PBSZ 0", "200 PBSZ=0"),
            ("PROT S", "536 Protection level not supported."),
            ("PROT E", "536 Protection level not supported."),
            ("PROT X", "504 Protection level not understood."),
            ("PROT PP", "504 Protection level not understood."),
            ("PROT C", "200 Protection level set to C"),
            ("prot p", "200 Protection level set to P"),
            ("CCC", "533 CCC refused."),
            ("USER anonymous", "331- Anonymous user access allowed - please enter your email"
                               "\n331- address as the password:\n331 Give me a password, please"),
            ("PASS me@example.com", LOGGED_IN),
            ("NOOP", NOOP),
        ]
        with Server(profile=tls_profile()) as server:
            c = server.connect()
            self.assertEqual(c.reply(), GREETING)
            self.run_steps(c, before)
            secure(c)
            self.run_steps(c, after)
            feat = c.cmd("FEAT").split("\n")
            self.assertEqual(feat[:2], ["211-Features:", " AUTH TLS"])
            self.assertIn(" PBSZ", feat)
            self.assertIn(" PROT", feat)
            help_lines = c.cmd("HELP").split("\n")
            self.assertEqual(help_lines[-2], "   AUTH    PBSZ    PROT")
            c.close()
            lines = server.wait_log("C CCC")
            self.assertTrue(any(re.fullmatch(r"\[C \d{4}\] TLS TLSv1\.[23] \S+", l) for l in lines), lines)

    def test_auth_ssl_and_lower_case(self):
        with Server(profile=tls_profile()) as server:
            for command, reply in [("AUTH SSL", "234 AUTH SSL successful"),
                                   ("auth tls", AUTH_OK)]:
                c = server.connect()
                c.reply()
                secure(c, command=command, reply=reply)
                self.assertEqual(c.cmd("NOOP"), NOOP)
                c.close()

    def test_auth_logs_the_user_out(self):
        with Server(profile=tls_profile()) as server:
            c = server.login()
            secure(c)
            self.assertEqual(c.cmd("PWD"), "530 Not logged in yet - need a USER and PASS command")

    def test_without_a_certificate_nothing_changes(self):
        cases = [
            ({"extensions": 1}, "502 Command not implemented."),
            ({}, "500 Unidentified command AUTH TLS"),
        ]
        for general, reply in cases:
            with self.subTest(general=general):
                with Server(profile={"general": general, "secure": {"allow_anon": 1}}) as server:
                    c = server.connect()
                    c.reply()
                    self.assertEqual(c.cmd("AUTH TLS"), reply)
                    if general:
                        self.assertNotIn("AUTH", c.cmd("FEAT"))
                        self.assertNotIn("AUTH", c.cmd("HELP"))

    def test_without_extensions_the_commands_work(self):
        with Server(profile=tls_profile(general={"extensions": 0})) as server:
            c = protected_login(server)
            self.assertEqual(c.cmd("FEAT"), "500 Unidentified command FEAT")
            with open(os.path.join(server.root, "f.bin"), "wb") as f:
                f.write(DATA)
            listener = DataListener()
            self.assertEqual(c.cmd(listener.port_command()), PORT_OK)
            c.send("RETR f.bin\r\n")
            raw = listener.accept()
            data = tls_data(c, raw)
            self.assertTrue(c.reply().startswith("150 File "))
            self.assertEqual(read_all(data), DATA)
            self.assertEqual(c.reply(), DONE)
            listener.close()


class ProtectedData(unittest.TestCase):
    """PROT P data connections, passive and active, in both directions."""

    def test_passive_retr_stor_list(self):
        with Server(profile=tls_profile()) as server:
            with open(os.path.join(server.root, "f.bin"), "wb") as f:
                f.write(DATA)
            for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
                with self.subTest(version=version):
                    c = protected_login(server, ctx=client_context(version))
                    data, reply = passive_data(c, "RETR f.bin")
                    self.assertTrue(reply.startswith("150 File "), reply)
                    self.assertTrue(data.session_reused)
                    self.assertEqual(read_all(data), DATA)
                    self.assertEqual(c.reply(), DONE)
                    data.close()

                    data, reply = passive_data(c, "STOR up.bin")
                    self.assertTrue(reply.startswith("150 File "), reply)
                    data.sendall(DATA)
                    data.unwrap().close()   # close_notify, then the close
                    self.assertEqual(c.reply(), DONE)
                    with open(os.path.join(server.root, "up.bin"), "rb") as f:
                        self.assertEqual(f.read(), DATA)

                    data, reply = passive_data(c, "NLST")
                    self.assertEqual(reply, "150 File listing follows in ASCII mode")
                    self.assertEqual(sorted(read_all(data).split()), [b"f.bin", b"up.bin"])
                    self.assertEqual(c.reply(), DONE)
                    c.close()
                    os.remove(os.path.join(server.root, "up.bin"))

    def test_active_retr_and_stor(self):
        with Server(profile=tls_profile()) as server:
            with open(os.path.join(server.root, "f.bin"), "wb") as f:
                f.write(DATA)
            c = protected_login(server)
            for command in ("RETR f.bin", "STOR up.bin"):
                listener = DataListener()
                self.assertEqual(c.cmd(listener.port_command()), PORT_OK)
                c.send(command + "\r\n")
                data = tls_data(c, listener.accept())
                self.assertTrue(c.reply().startswith("150 File "))
                if command.startswith("RETR"):
                    self.assertEqual(read_all(data), DATA)
                else:
                    data.sendall(DATA)
                    data.unwrap().close()
                self.assertEqual(c.reply(), DONE)
                listener.close()
            with open(os.path.join(server.root, "up.bin"), "rb") as f:
                self.assertEqual(f.read(), DATA)

    def test_uploads_whole_under_tls13_many_times(self):
        with Server(profile=tls_profile()) as server:
            c = protected_login(server, ctx=client_context(ssl.TLSVersion.TLSv1_3))
            for i in range(12):
                data, reply = passive_data(c, "STOR up%d.bin" % i)
                self.assertTrue(reply.startswith("150 File "), reply)
                data.sendall(DATA)
                data.unwrap().close()
                self.assertEqual(c.reply(), DONE)
                self.assertEqual(os.path.getsize(os.path.join(server.root, "up%d.bin" % i)),
                                 len(DATA))

    def test_upload_without_close_notify_is_not_complete(self):
        with Server(profile=tls_profile()) as server:
            c = protected_login(server)
            data, reply = passive_data(c, "STOR cut.bin")
            data.sendall(DATA[:100000])
            data.close()   # Python's close sends no close_notify
            self.assertEqual(c.reply(), NETWORK_ERROR)
            self.assertTrue(any(l.endswith("cut.bin unsuccessfully")
                                for l in server.wait_log("unsuccessfully")))
            self.assertEqual(c.cmd("NOOP"), NOOP)

    def test_clear_data_connections_with_prot_c(self):
        with Server(profile=tls_profile()) as server:
            with open(os.path.join(server.root, "f.bin"), "wb") as f:
                f.write(DATA)
            c = protected_login(server)
            self.assertEqual(c.cmd("PROT C"), "200 Protection level set to C")
            port = epsv(c)
            raw = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            self.assertTrue(c.cmd("RETR f.bin").startswith("150 File "))
            self.assertEqual(read_all(raw), DATA)
            self.assertEqual(c.reply(), DONE)


class Require(unittest.TestCase):
    """[tls] require, anonymous_tls and require_reuse."""

    def test_require_refuses_clear_logins_and_data(self):
        cases = [
            # (anonymous_tls, user, password, refused in clear text)
            (0, "bob", "s3cret", True),
            (0, "anonymous", "me@example.com", False),
            (1, "anonymous", "me@example.com", True),
            (1, "ftp", "me@example.com", True),
        ]
        for anonymous_tls, user, password, refused in cases:
            with self.subTest(anonymous_tls=anonymous_tls, user=user):
                tls = {"require": 1, "anonymous_tls": anonymous_tls}
                with Server(profile=tls_profile(tls)) as server:
                    c = server.connect()
                    c.reply()
                    reply = c.cmd("USER " + user)
                    if not refused:
                        self.assertTrue(reply.endswith("331 Give me a password, please"))
                        self.assertEqual(c.cmd("PASS " + password), LOGGED_IN)
                        continue
                    self.assertEqual(reply, TLS_REQUIRED)
                    self.assertEqual(c.cmd("PASS " + password), TLS_REQUIRED)
                    c.close()
                    c = protected_login(server, user, password)
                    self.assertEqual(c.cmd("PROT C"), "200 Protection level set to C")
                    epsv(c)
                    self.assertEqual(c.cmd("LIST"), MUST_PROTECT)
                    self.assertEqual(c.cmd("NOOP"), NOOP)

    def test_data_connection_that_does_not_resume_is_refused(self):
        with Server(profile=tls_profile()) as server:
            with open(os.path.join(server.root, "f.bin"), "wb") as f:
                f.write(DATA)
            c = protected_login(server)
            data, reply = passive_data(c, "RETR f.bin", resume=False)
            self.assertTrue(reply.startswith("150 File "), reply)
            self.assertEqual(c.reply(), MUST_RESUME)
            self.assertEqual(read_all(data), b"")
            lines = server.wait_log("require_reuse=1, 127.0.0.1 port %d)" % data.getsockname()[1])
            self.assertTrue(any(l.startswith("[X ") and MUST_RESUME in l for l in lines), lines)
            self.assertEqual(c.cmd("NOOP"), NOOP)

    def test_which_sessions_a_data_connection_may_resume(self):
        """A client with one TLS session cache for all its connections (Go's,
        rclone) resumes on one control connection's data connection the
        session a sibling control connection got."""
        cases = [
            # (the session's origin, TLS version, accepted)
            ("own", None, True),
            ("sibling", None, True),
            ("sibling closed", None, True),
            ("sibling of anonymous", None, False),
            ("sibling before its login", None, False),
            ("sibling from 127.0.0.2", None, False),
            ("none", None, False),
            ("own", ssl.TLSVersion.TLSv1_2, True),
            ("sibling", ssl.TLSVersion.TLSv1_2, False),
        ]
        with Server(profile=tls_profile()) as server:
            with open(os.path.join(server.root, "f.bin"), "wb") as f:
                f.write(DATA)
            for origin, version, accepted in cases:
                with self.subTest(origin=origin, version=version):
                    ctx = client_context(version)
                    c = protected_login(server, ctx=ctx)
                    session = self.session_of(server, c, origin, ctx)
                    port = epsv(c)
                    raw = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
                    c.send("RETR f.bin\r\n")
                    data = ctx.wrap_socket(raw, session=session)
                    self.assertTrue(c.reply().startswith("150 File "))
                    self.assertEqual(read_all(data), DATA if accepted else b"")
                    self.assertEqual(c.reply(), DONE if accepted else MUST_RESUME)
                    self.assertEqual(c.cmd("NOOP"), NOOP)
                    c.close()

    @staticmethod
    def session_of(server, c, origin, ctx):
        if origin == "own":
            return c.sock.session
        if origin == "none":
            return None
        if origin.endswith("before its login"):
            other = server.connect()
            assert other.reply() == GREETING
            secure(other, ctx)
            assert other.cmd("NOOP") == NOOP   # what the server sent after its handshake is in
            session = other.sock.session
            other.close()
            return session
        user, password, source = "bob", "s3cret", "127.0.0.1"
        if origin.endswith("anonymous"):
            user, password = "anonymous", "me@example.com"
        if origin.endswith("127.0.0.2"):
            source = "127.0.0.2"
        other = protected_login(server, user, password, ctx, connect_from(server.port, source))
        session = other.sock.session
        if origin.endswith("closed"):
            assert other.cmd("QUIT").startswith("221")
        other.close()
        return session

    def test_without_require_reuse_a_fresh_session_serves(self):
        with Server(profile=tls_profile({"require_reuse": 0})) as server:
            with open(os.path.join(server.root, "f.bin"), "wb") as f:
                f.write(DATA)
            c = protected_login(server)
            data, reply = passive_data(c, "RETR f.bin", resume=False)
            self.assertFalse(data.session_reused)
            self.assertEqual(read_all(data), DATA)
            self.assertEqual(c.reply(), DONE)


class Handshakes(unittest.TestCase):
    """Clear text after AUTH, peers that do not speak TLS, handshakes that
    never end; the server serves other sessions throughout and keeps no
    descriptor."""

    def test_clear_text_sent_with_auth_never_runs(self):
        with Server(profile=tls_profile()) as server:
            c = server.connect()
            c.reply()
            c.send("AUTH TLS\r\nUSER bob\r\nPASS s3cret\r\nDELE x\r\n")
            self.assertEqual(c.reply(), AUTH_OK)
            c.ctx = client_context()
            c.sock = c.ctx.wrap_socket(c.sock)
            self.assertEqual(c.cmd("NOOP"), NOOP)
            self.assertEqual(c.cmd("PWD"), "530 Not logged in yet - need a USER and PASS command")
            c.close()
            lines = server.log_lines()
            self.assertFalse(any("USER bob" in l or "DELE" in l for l in lines), lines)

    def test_clear_text_instead_of_a_handshake_ends_the_session(self):
        with Server(profile=tls_profile()) as server:
            c = server.connect()
            c.reply()
            self.assertEqual(c.cmd("AUTH TLS"), AUTH_OK)
            c.send("USER bob\r\nPASS s3cret\r\n")
            self.assertTrue(c.closed())
            lines = server.wait_log(")")
            self.assertFalse(any("USER bob" in l for l in lines), lines)
            self.assertTrue(any("TLS handshake failed on the control connection" in l
                                for l in lines), lines)
            self.assertTrue(wait_for(lambda: server.socket_count() == 1))

    def test_bad_peers_end_cleanly_while_others_are_served(self):
        hello = bytearray()

        def garbage(sock):
            sock.sendall(os.urandom(3000))

        def cut_hello(sock):
            sock.sendall(bytes(hello[:len(hello) // 2]))

        def reset(sock):
            sock.sendall(bytes(hello[:40]))
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")

        # The first bytes of a real ClientHello, to cut.
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = client_context().wrap_bio(incoming, outgoing)
        try:
            obj.do_handshake()
        except ssl.SSLWantReadError:
            pass
        hello += outgoing.read()
        with Server(profile=tls_profile()) as server:
            other = protected_login(server)
            for bad in (garbage, cut_hello, reset):
                with self.subTest(bad=bad.__name__):
                    c = server.connect()
                    c.reply()
                    self.assertEqual(c.cmd("AUTH TLS"), AUTH_OK)
                    bad(c.sock)
                    c.sock.close()
                    self.assertEqual(other.cmd("NOOP"), NOOP)
            self.assertTrue(wait_for(lambda: server.socket_count() == 2))
            other.close()
            self.assertTrue(wait_for(lambda: server.socket_count() == 1))

    def test_bad_data_connections(self):
        with Server(profile=tls_profile()) as server:
            with open(os.path.join(server.root, "f.bin"), "wb") as f:
                f.write(DATA)
            c = protected_login(server)
            for command in ("RETR f.bin", "STOR up.bin", "LIST"):
                with self.subTest(command=command):
                    port = epsv(c)
                    raw = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
                    self.assertTrue(c.cmd(command).startswith("150 File "))
                    raw.sendall(b"GET / HTTP/1.0\r\n\r\n" * 20)
                    self.assertEqual(c.reply(), DATA_HANDSHAKE_FAILED)
                    self.assertTrue(closed_by_server(raw))
                    raw.close()
            self.assertEqual(c.cmd("NOOP"), NOOP)
            self.assertTrue(wait_for(lambda: server.socket_count() == 2))

    def test_handshakes_that_never_end_are_timed_out(self):
        limits = {"idle_timeout": 1, "data_timeout": 1}
        with Server(profile=tls_profile(limits=limits)) as server:
            c = protected_login(server)
            port = epsv(c)
            raw = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            self.assertTrue(c.cmd("LIST").startswith("150 File "))
            self.assertEqual(c.reply(), "426 Data connection timed out.")
            self.assertTrue(closed_by_server(raw))
            raw.close()
            silent = server.connect()
            silent.reply()
            self.assertEqual(silent.cmd("AUTH TLS"), AUTH_OK)
            start = time.monotonic()
            self.assertTrue(silent.closed())
            self.assertLess(time.monotonic() - start, TIMEOUT)
            c.close()
            self.assertTrue(wait_for(lambda: server.socket_count() == 1))


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class Curl(unittest.TestCase):
    """curl --ssl-reqd -k in passive mode: it resumes the session on its data
    connections, starts their handshake before reading the 150, and under
    TLS 1.3 uses each ticket once (several files in one run need fresh ones)."""

    def test_list_fetch_store(self):
        with Server(profile=tls_profile({"require": 1})) as server:
            with open(os.path.join(server.root, "f.bin"), "wb") as f:
                f.write(DATA)
            up = os.path.join(CERT_DIR, "up.bin")
            with open(up, "wb") as f:
                f.write(DATA[::-1])
            base = ["curl", "-sS", "--ssl-reqd", "-k", "--user", "bob:s3cret"]
            url = "ftp://127.0.0.1:%d/" % server.port
            runs = [
                (["--list-only", url], lambda out: self.assertEqual(sorted(out.split()), [b"f.bin"])),
                ([url + "f.bin", url + "f.bin"], lambda out: self.assertEqual(out, DATA * 2)),
                (["-T", up, url + "up.bin", "-T", up, url + "up2.bin"], lambda out: None),
            ]
            for args, check in runs:
                with self.subTest(args=args):
                    r = subprocess.run(base + args, capture_output=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    check(r.stdout)
            for name in ("up.bin", "up2.bin"):
                with open(os.path.join(server.root, name), "rb") as f:
                    self.assertEqual(f.read(), DATA[::-1])
            plain = subprocess.run(["curl", "-sS", "--user", "bob:s3cret", url],
                                   capture_output=True, timeout=60)
            self.assertNotEqual(plain.returncode, 0)
            self.assertIn(b"530", plain.stderr)


class Settings(unittest.TestCase):
    """[tls] values that cannot be used end the start with exit status 2 and one line."""

    def test_bad_values(self):
        missing = os.path.join(CERT_DIR, "missing.pem")
        cases = [
            ({"certificate": cert_file("cert.pem"), "require": "2"}, "[tls] require=2 is not 0 or 1"),
            ({"require_reuse": "yes"}, "[tls] require_reuse=yes is not 0 or 1"),
            ({"key": cert_file("key.pem")}, "[tls] key=%s is set, but [tls] certificate is not"
             % cert_file("key.pem")),
            ({"require": 1}, "[tls] require=1 needs [tls] certificate"),
            ({"certificate": missing}, "[tls] certificate=%s cannot be used: " % missing),
            ({"certificate": cert_file("cert.pem")}, "[tls] certificate=%s cannot be used: "
             % cert_file("cert.pem")),   # no key in the file
        ]
        for tls, message in cases:
            with self.subTest(tls=tls):
                server = Server(profile={"tls": tls})
                try:
                    with self.assertRaises(RuntimeError):
                        server.start()
                    self.assertEqual(server.proc.wait(TIMEOUT), 2)
                    err = server.read_stderr()
                    self.assertIn(message, err)
                    self.assertEqual(len(err.strip().splitlines()), 1, err)
                finally:
                    server.close()

    def test_one_file_with_certificate_and_key(self):
        with Server(profile=tls_profile({"certificate": cert_file("both.pem"), "key": None})) as s:
            c = protected_login(s)
            self.assertEqual(c.cmd("NOOP"), NOOP)


if __name__ == "__main__":
    unittest.main()
