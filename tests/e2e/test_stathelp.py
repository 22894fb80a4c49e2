"""STAT and HELP against the real server."""
import os
import re
import socket
import unittest

from harness import Server, BIN, BUILD_DIR

NOT_LOGGED_IN = "530 Not logged in yet - need a USER and PASS command"
PROFILE = {"secure": {"secure": 0, "allow_anon": 1}, "homes": {"anonymous": "/"},
           "logging": {"commands": 1}}


def contact():
    """The operator address the build was configured with."""
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            m = re.search(r"^LODAN_CONTACT:STRING=(.*)$", f.read(), re.M)
            if m:
                return m.group(1)
    except OSError:
        pass
    return "ftp-admin@localhost"


def help_text():
    return "\n".join([
        "214-The following commands are recognized (* =>'s unimplemented).",
        "   USER    PORT    STOR    MSAM*   RNTO    NLST    MKD     CDUP ",
        "   PASS    PASV*   APPE*   MRSQ*   ABOR    SITE*   XMKD    XCUP ",
        "   ACCT*   TYPE    MLFL*   MRCP*   DELE    SYST*   RMD     STOU*",
        "   SMNT*   STRU    MAIL*   ALLO*   CWD     STAT    XRMD    SIZE*",
        "   REIN*   MODE    MSND*   REST*   XCWD    HELP    PWD     MDTM*",
        "   QUIT    RETR    MSOM*   RNFR    LIST    NOOP    XPWD",
        "214 Direct comments to %s." % contact(),
    ])


def stat_text(host, user, type_word):
    return "\n".join([
        "211-%s FTP server status:" % host,
        " Version 1.8 Ondrel Vask' LODAN 12/08/93",
        " Connected to 127.0.0.1",
        " Logged in as %s" % user,
        " TYPE: %s, FORM: Nonprint; STRUcture: File; transfer MODE: Stream" % type_word,
        "211 End of status",
    ])


class StatAndHelp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(PROFILE).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def command_log(self):
        return [line[9:] for line in self.server.log_lines()
                if line.startswith("[C ") and line[9:] in ("STAT", "HELP")]

    def test_help_without_login_and_with_a_parameter(self):
        c = self.server.connect()
        c.reply()
        before = len(self.command_log())
        for command in ["HELP", "help RETR", "HELP   some words "]:
            self.assertEqual(c.cmd(command), help_text(), command)
        self.assertEqual(c.cmd("XCWD /"), "500 Unidentified command XCWD /")
        self.assertEqual(self.command_log()[before:], ["HELP"] * 3)
        c.close()

    def test_stat_needs_a_login(self):
        c = self.server.connect()
        c.reply()
        before = len(self.command_log())
        self.assertEqual(c.cmd("STAT"), NOT_LOGGED_IN)
        c.cmd("USER bob")
        self.assertEqual(c.cmd("STAT x"), NOT_LOGGED_IN)
        c.cmd("NOOP")
        self.assertEqual(self.command_log()[before:], [])
        c.close()

    def test_stat_follows_type(self):
        c = self.server.login("bob", "x")
        host = socket.gethostname()
        before = len(self.command_log())
        # STAT reads the stored type: Image or not.  A refused TYPE, or an
        # ASCII form it does not know, leaves the type as it was.
        cases = [
            ("STAT", None, "ASCII"),
            ("STAT README.TXT", None, "ASCII"),
            ("STAT", "TYPE I", "Binary"),
            ("STAT", "TYPE A X", "Binary"),
            ("STAT", "TYPE A T", "ASCII"),
            ("STAT", "TYPE L 8", "ASCII"),
            ("STAT", "TYPE i", "Binary"),
            ("STAT", "TYPE E", "Binary"),
            ("STAT", "TYPE A", "ASCII"),
        ]
        for stat, type_command, word in cases:
            with self.subTest(type_command):
                if type_command:
                    c.cmd(type_command)
                self.assertEqual(c.cmd(stat), stat_text(host, "bob", word))
        c.cmd("NOOP")
        self.assertEqual(self.command_log()[before:], ["STAT"] * len(cases))
        c.close()

    def test_stat_names_the_anonymous_user(self):
        c = self.server.login("ftp", "me@example.com")
        self.assertEqual(c.cmd("STAT"), stat_text(socket.gethostname(), "anonymous", "ASCII"))
        c.close()


class HostNameMissing(unittest.TestCase):
    def test_stat_names_localhost(self):
        # The server runs in its own host-name namespace whose name is empty.
        code = ("import ctypes, os, sys; ctypes.CDLL(None).sethostname(b'', 0); "
                "os.execv(sys.argv[1], sys.argv[1:])")
        probe = os.system("unshare --uts true 2>/dev/null")
        if probe != 0:
            self.skipTest("cannot make a host-name namespace here")
        with Server(PROFILE, binary="unshare",
                    args=["--uts", "python3", "-c", code, os.path.abspath(BIN), "h"]) as server:
            c = server.login("bob", "x")
            self.assertEqual(c.cmd("STAT"), stat_text("localhost", "bob", "ASCII"))
            c.close()


if __name__ == "__main__":
    unittest.main()
