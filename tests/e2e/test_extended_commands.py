"""REST, APPE, STOU, SIZE, MDTM, FEAT, OPTS, SYST, ALLO, HELP and the 502
verbs with [general] extensions=1, and their absence without it."""
import calendar
import ftplib
import io
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from harness import DataListener, Server, read_all
from test_stathelp import contact, help_text
from test_transfer import DONE, NO_FILE, NOT_LOGGED_IN, Served, wait_for, write

EXTENSIONS = {"general": {"extensions": 1}}
BEYOND_END = "554 Restart position beyond the end of the file."
REST_SYNTAX = "501 Syntax error in REST parameter."
NO_SIZE = "550 Could not get file size."
NO_MDTM = "550 Could not get file modification time."
NOT_IMPLEMENTED = "502 Command not implemented."
CLIENT_TIMEOUT = 120

FEATURES = "\n".join([
    "211-Features:",
    " EPRT",
    " EPSV",
    " HASH SHA-256*;SHA-1;MD5;CRC32",
    " MDTM",
    " MFMT",
    " MLST type*;size*;modify*;perm*;UNIX.mode*;",
    " PASV",
    " REST STREAM",
    " SIZE",
    " TVFS",
    " UTF8",
    "211 End",
])

UNIMPLEMENTED = ["ACCT", "SMNT", "REIN", "SITE", "MAIL", "MSND", "MSOM", "MSAM", "MRSQ",
                 "MRCP", "MLFL", "LPRT", "LPSV", "AUTH", "PBSZ", "PROT", "CCC"]


def extended_help():
    return "\n".join([
        "214-The following commands are recognized.",
        "   USER    EPSV    APPE    DELE    NLST    NOOP    XPWD",
        "   PASS    TYPE    ALLO    CWD     MLSD    MKD     STOU",
        "   QUIT    STRU    REST    XCWD    MLST    XMKD    SIZE",
        "   PORT    MODE    RNFR    CDUP    SYST    RMD     MDTM",
        "   PASV    RETR    RNTO    XCUP    STAT    XRMD    FEAT",
        "   EPRT    STOR    ABOR    LIST    HELP    PWD     OPTS",
        "   MFMT    HASH",
        "214 Direct comments to %s." % contact(),
    ])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sparse(path, size, pieces):
    """A file of size bytes, zeros but for the (offset, data) pieces."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in pieces:
            f.seek(offset)
            f.write(data)


class Extended(Served):
    profile = EXTENSIONS

    def path(self, name):
        return os.path.join(self.home, name)

    def upload(self, c, command, data, before=()):
        """(150 reply, final reply) of an upload command through PORT, the
        commands before sent between the PORT and it."""
        l = self.port(c)
        for line in before:
            c.cmd(line)
        first = c.cmd(command)
        if not first.startswith("150"):
            return first, None
        conn = l.accept()
        conn.sendall(data)
        conn.close()
        return first, c.reply()

    def download(self, c, name, before=()):
        """(150 reply, data, final reply) of RETR through PORT, the commands
        before sent between the PORT and it; data and final are None without a 150."""
        l = self.port(c)
        for line in before:
            c.cmd(line)
        first = c.cmd("RETR " + name)
        if not first.startswith("150"):
            return first, None, None
        return first, l.read_all(), c.reply()

    def receive_line(self, name):
        return "150 File %s ready to receive in ASCII mode" % self.path(name)


class Replies(Extended):
    def test_replies_before_login(self):
        cases = [
            ("FEAT", FEATURES),
            ("feat", FEATURES),
            ("FEAT X", "501 This command takes no parameters"),
            ("SYST", "215 UNIX Type: L8"),
            ("OPTS UTF8 ON", "200 Always in UTF8 mode."),
            ("opts utf8 on", "200 Always in UTF8 mode."),
            ("OPTS UTF8 OFF", "501 Option not understood."),
            ("OPTS UTF8", "501 Option not understood."),
            ("OPTS UTF8X ON", "501 Option not understood."),
            ("OPTS MODE Z", "501 Option not understood."),
            ("OPTS", "501 This command requires a parameter"),
            ("OPTS MLST type;size;", "200 MLST OPTS type;size;"),
            ("OPTS MLST Modify;unix.MODE;perm", "200 MLST OPTS modify;UNIX.mode;perm;"),
            ("OPTS MLST size;owner;;type;", "200 MLST OPTS size;type;"),
            ("OPTS MLST owner;", "200 MLST OPTS"),
            ("OPTS MLST", "200 MLST OPTS"),
            ("ALLO", NOT_LOGGED_IN),
            ("HELP", extended_help()),
            ("HELP SIZE", extended_help()),
            ("REST 10", NOT_LOGGED_IN),
            ("SIZE x", NOT_LOGGED_IN),
            ("MDTM x", NOT_LOGGED_IN),
            ("APPE x", NOT_LOGGED_IN),
            ("STOU", NOT_LOGGED_IN),
        ] + [(verb + " x", NOT_IMPLEMENTED) for verb in UNIMPLEMENTED] + [
            ("AUTH TLS", NOT_IMPLEMENTED),
            ("REIN", NOT_IMPLEMENTED),
        ]
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), reply)

    def test_rest_offsets(self):
        cases = [
            ("REST 0", 0),
            ("REST 100", 100),
            ("REST 007", 7),
            ("REST 9223372036854775807", 9223372036854775807),
            ("REST 9223372036854775808", None),
            ("REST 99999999999999999999999", None),
            ("REST -1", None),
            ("REST +1", None),
            ("REST 1a", None),
            ("REST 1 2", None),
            ("REST 0x10", None),
        ]
        c = self.login()
        for command, offset in cases:
            with self.subTest(command=command):
                c.cmd("NOOP")
                before = self.log_texts("C")
                reply = c.cmd(command)
                if offset is None:
                    self.assertEqual(reply, REST_SYNTAX)
                    c.cmd("NOOP")
                    self.assertEqual(self.log_texts("C"), before)
                else:
                    self.assertEqual(reply, "350 Restarting at %d. Send STORE or RETRIEVE "
                                            "to initiate transfer." % offset)
                    self.assertLastLogged("C", "REST %d" % offset)
        self.assertEqual(c.cmd("REST"), "501 This command requires a parameter")

    def test_every_verb_help_names_is_served(self):
        """Before login no verb has an effect: each HELP verb is known (no 500)
        and implemented (no 502); the 502 verbs are not in HELP."""
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        verbs = " ".join(c.cmd("HELP").splitlines()[1:-1]).split()
        self.assertEqual(len(verbs), len(set(verbs)))
        for verb in verbs:
            if verb == "QUIT":
                continue
            with self.subTest(verb=verb):
                reply = c.cmd(verb)
                self.assertFalse(reply.startswith(("500", "502")), reply)
        self.assertFalse(set(verbs) & set(UNIMPLEMENTED))


class FileInfo(Extended):
    def test_size_and_mdtm(self):
        write(self.path("five"), b"12345")
        write(self.path("empty"), b"")
        os.makedirs(self.path("dir"), exist_ok=True)
        write(self.path("dir/inner"), b"x" * 70000)
        if not os.path.lexists(self.path("link")):
            os.symlink("five", self.path("link"))
        stamp = calendar.timegm((2024, 2, 29, 23, 59, 58))
        for name in ["five", "empty", "dir", "dir/inner"]:
            os.utime(self.path(name), (stamp, stamp))
        cases = [
            ("SIZE five", "213 5"),
            ("SIZE empty", "213 0"),
            ("SIZE dir/inner", "213 70000"),
            ("SIZE " + self.path("dir/inner"), "213 70000"),
            ("SIZE link", "213 5"),
            ("SIZE dir", NO_SIZE),
            ("SIZE .", NO_SIZE),
            ("SIZE missing", NO_SIZE),
            ("MDTM five", "213 20240229235958"),
            ("MDTM dir/inner", "213 20240229235958"),
            ("MDTM link", "213 20240229235958"),
            ("MDTM dir", NO_MDTM),
            ("MDTM missing", NO_MDTM),
            ("SIZE", "501 This command requires a parameter"),
            ("ALLO", "202 No storage allocation necessary."),
            ("ALLO 1000", "202 No storage allocation necessary."),
        ]
        c = self.login()
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), reply)
                if " " in command:
                    self.assertLastLogged("C", command)


class LocalByteType(Extended):
    def test_type_l_8_is_image(self):
        write(self.path("t"), b"tt")
        c = self.login()
        cases = [("TYPE L 8", "200 - Type is Image", "IMAGE"),
                 ("TYPE A", "200 - Type is ASCII", "ASCII"),
                 ("type l 8", "200 - Type is Image", "IMAGE"),
                 ("TYPE A", "200 - Type is ASCII", "ASCII"),
                 ("TYPE L 7", "504 Only Image and ASCII are supported", "ASCII"),
                 ("TYPE L", "504 Only Image and ASCII are supported", "ASCII"),
                 ("TYPE L 8 X", "504 Only Image and ASCII are supported", "ASCII")]
        for command, reply, mode in cases:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), reply)
                first, got, _ = self.download(c, "t")
                self.assertEqual((first.split(" in ")[-1], got), (mode + " mode", b"tt"))


class RestartedRetr(Extended):
    def retr_from(self, c, offset, name):
        return self.download(c, name, ["REST %d" % offset])

    def test_sends_the_tail(self):
        data = os.urandom(100000)
        write(self.path("tail"), data)
        c = self.login()
        c.cmd("TYPE I")
        for offset in [1, 16384, 99999, 100000]:
            with self.subTest(offset=offset):
                first, got, end = self.retr_from(c, offset, "tail")
                self.assertEqual(first, "150 File %s ready to send %d bytes in IMAGE mode"
                                 % (self.path("tail"), len(data) - offset))
                self.assertEqual((got, end), (data[offset:], DONE))
                self.assertLastLogged("G", "Got file %s" % self.path("tail"))

    def test_beyond_the_end_opens_no_connection(self):
        write(self.path("short"), b"0123456789")
        c = self.login()
        l = self.port(c)
        for offset in [11, 9223372036854775807]:
            self.assertTrue(c.cmd("REST %d" % offset).startswith("350"))
            self.assertEqual(c.cmd("RETR short"), BEYOND_END)
        # The listener's first connection is the next transfer's.
        self.assertTrue(c.cmd("RETR short").startswith("150"))
        self.assertEqual((l.read_all(), c.reply()), (b"0123456789", DONE))

    def test_restart_holds_until_a_transfer_uses_it(self):
        # Clients send REST, then PASV or PORT and TYPE, then RETR (npm ftp's
        # resume): the offset must survive every command that moves no file.
        data = b"abcdefghij"
        write(self.path("whole"), data)
        c = self.login()
        cases = [
            (["REST 4", "NOOP"], data[4:]),
            (["REST 4", "SIZE whole"], data[4:]),
            (["REST 4", "TYPE I", "MODE S", "STRU F"], data[4:]),
            (["REST 4", "PWD", "FEAT", "CWD ."], data[4:]),
            (["REST 4", "REST 7"], data[7:]),
            (["REST 4", "REST 0"], data),
            (["REST 4", "REST x"], data),
            (["REST 4", "ABOR"], data),
            (["REST 4", "USER bob", "PASS x"], data),
            (["REST 4", "RETR missing"], data),
        ]
        for commands, expected in cases:
            with self.subTest(commands=commands):
                first, got, end = self.download(c, "whole", commands)
                self.assertEqual((got, end), (expected, DONE), first)
        # The PORT itself keeps it; a transfer uses it up.
        c.cmd("REST 4")
        self.assertEqual(self.retr(c, "whole")[1], data[4:])
        self.assertEqual(self.retr(c, "whole")[1], data)

    def test_restart_survives_passive_mode(self):
        data = os.urandom(3000)
        write(self.path("whole"), data)
        c = self.login()
        for verb in ["PASV", "EPSV"]:
            with self.subTest(verb=verb):
                self.assertTrue(c.cmd("REST 1000").startswith("350"))
                reply = c.cmd(verb)
                if verb == "PASV":
                    address = ftplib.parse227(reply)
                else:
                    address = ("127.0.0.1", ftplib.parse229(reply, ("127.0.0.1", 0))[1])
                with socket.create_connection(address, timeout=10) as conn:
                    self.assertEqual(c.cmd("TYPE I"), "200 - Type is Image")
                    self.assertTrue(c.cmd("RETR whole").startswith("150"))
                    self.assertEqual(read_all(conn), data[1000:])
                self.assertEqual(c.reply(), DONE)

    def test_past_four_gib(self):
        size = (5 << 30) + 123
        head, tail = os.urandom(4096), os.urandom(5000)
        sparse(self.path("big"), size, [(0, head), (size - len(tail), tail)])
        self.addCleanup(os.remove, self.path("big"))
        c = self.login()
        first, got, end = self.retr_from(c, size - len(tail), "big")
        self.assertEqual(first, "150 File %s ready to send 5000 bytes in ASCII mode"
                         % self.path("big"))
        self.assertEqual((got, end), (tail, DONE))
        first, got, end = self.retr_from(c, (4 << 30) + 1, "big")
        self.assertEqual(len(got), size - (4 << 30) - 1)
        self.assertEqual(got[-len(tail):], tail)
        self.assertEqual(self.retr_from(c, size + 1, "big")[0], BEYOND_END)


class RestartedStor(Extended):
    def stor_from(self, c, offset, name, data):
        return self.upload(c, "STOR " + name, data, ["REST %d" % offset])

    def test_keeps_the_head_and_writes_the_tail(self):
        old = os.urandom(50000)
        cases = [(0, b"new"), (1, b"n"), (20000, os.urandom(100000)), (49999, b"tail"),
                 (50000, b"appended")]
        c = self.login()
        for offset, data in cases:
            with self.subTest(offset=offset):
                write(self.path("resumed"), old)
                first, end = self.stor_from(c, offset, "resumed", data)
                self.assertEqual((first, end), (self.receive_line("resumed"), DONE))
                self.assertEqual(read(self.path("resumed")), old[:offset] + data)
                self.assertLastLogged("P", "Put file %s successfully" % self.path("resumed"))
                self.assertLastLogged("C", "STOR resumed")

    def test_beyond_the_end_leaves_the_file_alone(self):
        write(self.path("kept"), b"0123456789")
        c = self.login()
        for offset, name in [(11, "kept"), (1, "absent"), (1, "nodir/absent")]:
            with self.subTest(offset=offset, name=name):
                self.assertTrue(c.cmd("REST %d" % offset).startswith("350"))
                self.assertEqual(c.cmd("STOR " + name), BEYOND_END)
        self.assertEqual(read(self.path("kept")), b"0123456789")
        self.assertFalse(os.path.exists(self.path("absent")))
        # Without REST the same STOR writes the file anew.
        self.assertEqual(self.upload(c, "STOR kept", b"x")[1], DONE)
        self.assertEqual(read(self.path("kept")), b"x")

    def test_a_file_held_by_another_session_is_refused_untouched(self):
        write(self.path("held"), b"old content")
        a = self.login()
        b = self.login()
        la = self.port(a)
        self.assertTrue(a.cmd("APPE held").startswith("150"))
        conn = la.accept()
        for command in ["STOR held", "APPE held"]:
            with self.subTest(command=command):
                self.port(b)
                self.assertTrue(b.cmd("REST 3").startswith("350"))
                self.assertEqual(b.cmd(command), NO_FILE)
        conn.sendall(b"!")
        conn.close()
        self.assertEqual(a.reply(), DONE)
        self.assertEqual(read(self.path("held")), b"old content!")

    def test_past_four_gib(self):
        start = (4 << 30) + 1000
        mark = os.urandom(3000)
        sparse(self.path("bigput"), start + 10, [(start - 2000, mark)])
        self.addCleanup(os.remove, self.path("bigput"))
        c = self.login()
        data = os.urandom(70000)
        self.assertEqual(self.stor_from(c, start, "bigput", data)[1], DONE)
        self.assertEqual(os.path.getsize(self.path("bigput")), start + len(data))
        with open(self.path("bigput"), "rb") as f:
            f.seek(start - 2000)
            self.assertEqual(f.read(2000 + len(data)), mark[:2000] + data)


class AppendAndUnique(Extended):
    def test_appe_appends_and_creates(self):
        write(self.path("log"), b"first\n")
        c = self.login()
        for name, data, expected in [("log", b"second\n", b"first\nsecond\n"),
                                     ("log", b"", b"first\nsecond\n"),
                                     ("fresh", b"made", b"made")]:
            with self.subTest(name=name, data=data):
                first, end = self.upload(c, "APPE " + name, data)
                self.assertEqual((first, end), (self.receive_line(name), DONE))
                self.assertEqual(read(self.path(name)), expected)
                self.assertLastLogged("C", "APPE " + name)
                self.assertLastLogged("P", "Put file %s successfully" % self.path(name))
        os.makedirs(self.path("adir"), exist_ok=True)
        for name in ["adir", "nodir/x"]:
            with self.subTest(name=name):
                self.assertEqual(c.cmd("APPE " + name), NO_FILE)

    def test_stou_picks_a_new_name(self):
        c = self.login()
        cases = [("STOU", "stou"), ("STOU", "stou.1"), ("STOU up", "up"), ("STOU up", "up.1"),
                 ("STOU up", "up.2")]
        for command, name in cases:
            with self.subTest(command=command, name=name):
                first, end = self.upload(c, command, name.encode())
                # RFC 1123's form: the 150 names the file made.
                self.assertEqual((first, end), ("150 FILE: " + name, DONE))
                self.assertEqual(read(self.path(name)), name.encode())
        self.assertEqual(c.cmd("STOU sub/name"), NO_FILE)
        # A dangling symbolic link is taken as a name in use, not followed.
        os.symlink(os.path.join(self.home, "target"), self.path("dangling"))
        first, _ = self.upload(c, "STOU dangling", b"d")
        self.assertEqual(first, "150 FILE: dangling.1")
        self.assertFalse(os.path.exists(self.path("target")))


class Clients(Extended):
    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_resumes_a_download_and_an_upload(self):
        data = os.urandom(300000)
        write(self.path("curl.bin"), data)
        local = tempfile.mkdtemp(prefix="lodan-curl-")
        self.addCleanup(shutil.rmtree, local, True)
        got = os.path.join(local, "got")
        write(got, data[:123456])
        url = "ftp://bob:x@127.0.0.1:%d/" % self.server.port
        curl = ["curl", "-sS", "--max-time", str(CLIENT_TIMEOUT), "--ftp-port", "127.0.0.1"]
        for args in [["-C", "-", url + "curl.bin", "-o", got],
                     ["-C", "-", "-T", got, url + "partial.bin"]]:
            if "-T" in args:
                write(self.path("partial.bin"), data[:200000])
            r = subprocess.run(curl + args, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=CLIENT_TIMEOUT)
            self.assertEqual(r.returncode, 0, r.stderr.decode("latin-1"))
        self.assertEqual(read(got), data)
        self.assertEqual(read(self.path("partial.bin")), data)

    def test_ftplib_rest_size_and_mdtm(self):
        data = os.urandom(200000)
        write(self.path("lib.bin"), data)
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=CLIENT_TIMEOUT)
        self.addCleanup(ftp.close)
        ftp.login("bob", "x")
        ftp.set_pasv(False)
        self.assertEqual(ftp.size("lib.bin"), len(data))
        self.assertRegex(ftp.sendcmd("MDTM lib.bin"), r"^213 \d{14}$")
        chunks = []
        ftp.retrbinary("RETR lib.bin", chunks.append, rest=150000)
        self.assertEqual(b"".join(chunks), data[150000:])
        ftp.storbinary("STOR lib.bin", io.BytesIO(b"end"), rest=100)
        self.assertEqual(read(self.path("lib.bin")), data[:100] + b"end")
        ftp.quit()


class Confined(unittest.TestCase):
    """Anonymous, confined to its home and without write access."""

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-ext-"))
        cls.home = os.path.join(cls.base, "home")
        os.mkdir(cls.home)
        write(os.path.join(cls.base, "secret"), b"outside")
        write(os.path.join(cls.home, "inside"), b"in")
        os.symlink(os.path.join(cls.base, "secret"), os.path.join(cls.home, "out"))
        cls.server = Server({"general": {"extensions": 1},
                             "secure": {"allow_anon": 1, "anon_write": 0},
                             "homes": {"anonymous": cls.home}}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.base, True)

    def test_names_outside_the_home_and_writes_are_refused(self):
        secret = os.path.join(self.base, "secret")
        cases = [
            ("SIZE inside", "213 2"),
            ("SIZE ../secret", NO_SIZE),
            ("SIZE out", NO_SIZE),
            ("SIZE " + secret, NO_SIZE),
            ("MDTM ../secret", NO_MDTM),
            ("MDTM out", NO_MDTM),
            ("MDTM " + secret, NO_MDTM),
            ("APPE inside", "550 Permission denied."),
            ("STOU", "550 Permission denied."),
            ("STOU a/b", "550 Permission denied."),
        ]
        c = self.server.login()
        self.addCleanup(c.close)
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), reply)
        self.assertEqual(sorted(os.listdir(self.home)), ["inside", "out"])
        self.assertEqual(read(os.path.join(self.home, "inside")), b"in")


class WithoutExtensions(Served):
    def test_new_verbs_stay_unidentified_and_help_is_unchanged(self):
        write(os.path.join(self.home, "plain"), b"plain")
        c = self.login()
        for command in ["FEAT", "SYST", "OPTS UTF8 ON", "SIZE plain", "MDTM plain", "REST 5",
                        "APPE plain", "STOU", "ALLO 10", "ACCT x", "XCWD /"]:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), "500 Unidentified command " + command)
        self.assertEqual(c.cmd("HELP"), help_text())
        # No REST took effect: RETR sends the whole file.
        self.assertEqual(self.retr(c, "plain")[1:], (b"plain", DONE))


if __name__ == "__main__":
    unittest.main()
