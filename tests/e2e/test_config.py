"""lodan-config: setting, showing and removing the server's keys with the
checks the server makes at start-up, and the headless server's greeting."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BIN, BUILD_DIR, TIMEOUT, Server, free_port, write_profile

CONFIG = os.path.join(BUILD_DIR or os.path.dirname(BIN), "lodan-config")
NEXT_START = "it takes effect at the server's next start."
READY = "220 Service ready for new user"

# (key, value given, value stored): values the server starts with.
VALID = [
    ("general.port", "2121", "2121"),
    ("general.port", "65535", "65535"),
    ("general.address", "127.0.0.1", "127.0.0.1"),
    ("general.address", "", ""),   # every IPv4 address, as the server takes it
    ("general.extensions", "1", "1"),
    ("general.passive_ports", "50000-50999", "50000-50999"),
    ("general.passive_ports", "7-7", "7-7"),
    ("general.passive_address", "203.0.113.5", "203.0.113.5"),
    ("general.greedy", "1", "1"),
    ("general.threads", "0", "0"),
    ("general.threads", "256", "256"),
    ("general.user", "root", "root"),
    ("logging.logfile", "/var/log/lodan/lodan.log", "/var/log/lodan/lodan.log"),
    ("logging.logfile", "", ""),
    ("logging.connections", "1", "1"),
    ("secure.allow_anon", "0", "0"),
    ("secure.hash", "BCRYPT", "bcrypt"),
    ("secure.hash_threads", "64", "64"),
    ("secure.rehash_on_login", "1", "1"),
    ("limits.login_delay_ms", "1000000", "1000000"),
    ("limits.idle_timeout", "0", "0"),
]

NOT_A_PORT = "is not a port number (1-65535)"
NOT_A_RANGE = "is not a port range LOW-HIGH (1-65535)"
NOT_A_LIMIT = "is not a whole number 0-1000000"
# (key, value, what is wrong, the server refuses it at start-up in the same words).
INVALID = [
    ("general.port", "0", NOT_A_PORT, True),
    ("general.port", "65536", NOT_A_PORT, True),
    ("general.port", "21x", NOT_A_PORT, True),
    ("general.port", "", "is empty; unset gives the key its default", False),
    ("general.port", " 21", "has blanks at either end, which the profile drops", False),
    ("general.address", "localhost", "is not an IPv4 address (such as 127.0.0.1)", True),
    ("general.address", "::1", "is an IPv6 address; IPv6 needs [general] extensions=1", True),
    ("general.extensions", "2", "is not 0 or 1", True),
    ("general.extensions", "yes", "is not 0 or 1", True),
    ("general.passive_ports", "5000", NOT_A_RANGE, True),
    ("general.passive_ports", "6000-5000", NOT_A_RANGE, True),
    ("general.passive_ports", "1-65536", NOT_A_RANGE, True),
    ("general.passive_ports", "0-10", NOT_A_RANGE, True),
    ("general.passive_address", "::1", "is not an IPv4 address (such as 203.0.113.5)", True),
    ("general.passive_address", "203.0.113", "is not an IPv4 address (such as 203.0.113.5)", True),
    ("general.greedy", "on", "is not 0 or 1", False),
    ("general.threads", "257", "is not a whole number 0-256", True),
    ("general.threads", "-1", "is not a whole number 0-256", True),
    ("general.user", "no-such-account-lodan", "is not an account on this machine", False),
    ("logging.logfile", "a\x01b", "contains a control character", False),
    ("logging.logfile", "/" + "x" * 300, "is longer than 258 bytes", False),
    ("logging.logins", "01", "is not 0 or 1", False),
    ("secure.hash", "md5", "is not a known scheme (yescrypt, sha512, bcrypt or des)", False),
    ("secure.hash_threads", "65", "is not a whole number 0-64", False),
    ("secure.hash_threads", "-1", "is not a whole number 0-64", False),
    ("limits.idle_timeout", "1000001", NOT_A_LIMIT, True),
    ("limits.data_timeout", "1.5", NOT_A_LIMIT, True),
    ("limits.max_sessions", "-1", NOT_A_LIMIT, True),
]

# A profile with users and a key of each kind of section, as lodan-passwd
# and an operator leave it.
START = ("[general]\nport=2121\n[passwd]\nbob=$y$j9T$abc$def\n[homes]\nbob=/srv/ftp/bob\n"
         "[restricted]\nbob=1\n[limits]\nmax_sessions=200\n")
USER_SECTIONS = "[passwd]\nbob=$y$j9T$abc$def\n[homes]\nbob=/srv/ftp/bob\n[restricted]\nbob=1\n"


def run(ini, *args):
    r = subprocess.run([CONFIG] + list(args), env=dict(os.environ, LODAN_INI=ini),
                       capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def run_server(ini):
    """The headless server run on ini until it ends (it is expected to
    refuse the profile): status, standard error."""
    r = subprocess.run([BIN, "h"], env=dict(os.environ, LODAN_INI=ini), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=TIMEOUT)
    return r.returncode, r.stderr.decode("latin-1")


def read_profile(path):
    """{section: {key: value}} as written."""
    out, section = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                section = out.setdefault(line[1:line.index("]")], {})
            elif "=" in line and section is not None:
                key, value = line.split("=", 1)
                section[key] = value
    return out


def configure(server, *args):
    """lodan-config on the server's profile, kept by the harness if it must
    rewrite the profile for another port."""
    code, out, err = run(server.ini, *args)
    server.sections = read_profile(server.ini)
    return code, out, err


def greeting(server):
    """The lines a new client gets, up to and including the 220 reply."""
    c = server.connect()
    try:
        return c.reply().split("\n")
    finally:
        c.close()


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lodan-config-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.ini = os.path.join(self.dir, "LODAN.INI")

    def write(self, text):
        with open(self.ini, "w", encoding="utf-8") as f:
            f.write(text)

    def text(self):
        with open(self.ini, encoding="utf-8") as f:
            return f.read()


class Keys(Scratch):
    def test_valid_values_set_get_unset(self):
        for key, value, stored in VALID:
            with self.subTest(key=key, value=value):
                self.write(START)
                section, name = key.split(".")
                code, out, err = run(self.ini, "set", key, value)
                self.assertEqual((code, err), (0, ""))
                effect = ("for the passwords written from now on" if key == "secure.hash"
                          else "at the server's next start")
                self.assertEqual(out.splitlines()[0], "Set [%s] %s=%s in %s; it takes effect %s."
                                 % (section, name, stored, self.ini, effect))
                self.assertEqual(read_profile(self.ini)[section][name], stored)
                self.assertEqual(run(self.ini, "get", key), (0, stored + "\n", ""))
                self.assertIn(USER_SECTIONS, self.text())
                code, out, _ = run(self.ini, "unset", key)
                self.assertEqual(code, 0)
                self.assertIn("Removed [%s] %s from %s; its default (" % (section, name, self.ini),
                              out)
                self.assertNotIn(name, read_profile(self.ini).get(section, {}))
                self.assertTrue(run(self.ini, "get", key)[1].startswith("(default: "))
                self.assertIn(USER_SECTIONS, self.text())

    def test_invalid_values_refused_profile_untouched(self):
        for key, value, wrong, _ in INVALID:
            with self.subTest(key=key, value=value):
                self.write(START)
                before = os.stat(self.ini)
                section, name = key.split(".")
                self.assertEqual(run(self.ini, "set", key, value), (
                    2, "", "lodan-config: [%s] %s=%s %s; nothing was changed\n"
                    % (section, name, value, wrong)))
                self.assertEqual(self.text(), START)
                self.assertEqual(os.stat(self.ini).st_ino, before.st_ino, "not even rewritten")

    def test_server_refuses_what_lodan_config_refuses(self):
        for key, value, wrong, same in INVALID:
            if not same:
                continue
            with self.subTest(key=key, value=value):
                section, name = key.split(".")
                profile = {"general": {"port": 2121, "address": "127.0.0.1"}}
                profile.setdefault(section, {})[name] = value
                write_profile(self.ini, profile)
                code, err = run_server(self.ini)
                self.assertEqual(code, 2, err)
                self.assertIn("[%s] %s=%s %s" % (section, name, value, wrong), err)

    def test_server_starts_with_what_lodan_config_writes(self):
        home = tempfile.mkdtemp(prefix="lodan-config-home-")
        self.addCleanup(shutil.rmtree, home, True)
        server = Server({"homes": {"bob": home}})
        self.addCleanup(server.close)
        passive = free_port()
        for key, value in [("general.extensions", "1"), ("secure.secure", "0"),
                           ("general.passive_ports", "%d-%d" % (passive, passive)),
                           ("general.passive_address", "127.0.0.1"), ("general.greedy", "1"),
                           ("logging.commands", "1"), ("secure.hash", "yescrypt"),
                           ("secure.hash_threads", "2"), ("secure.rehash_on_login", "1"),
                           ("limits.idle_timeout", "300"), ("limits.login_delay_ms", "1000")]:
            self.assertEqual(configure(server, "set", key, value)[0], 0, key)
        server.start()
        c = server.login("bob", "x")
        self.addCleanup(c.close)
        self.assertEqual(c.cmd("PASV"), "227 Entering Passive Mode (127,0,0,1,%d,%d)."
                         % (passive >> 8, passive & 255))

    def test_notes_after_a_change(self):
        cases = [
            ("general.passive_ports", "50000-50999",
             "Note: [general] passive_ports is used only with [general] extensions=1."),
            ("general.passive_address", "203.0.113.5",
             "Note: [general] passive_address is used only with [general] extensions=1."),
            ("logging.logfile", "lodan.log",
             "Note: lodan.log is taken from the server's working directory."),
            ("logging.logfile", "/nonexistent-lodan/lodan.log", "Note: the directory "
             "/nonexistent-lodan does not exist: the server writes no log until it does."),
        ]
        for key, value, note in cases:
            with self.subTest(key=key, value=value):
                self.write(START)
                code, out, _ = run(self.ini, "set", key, value)
                self.assertEqual((code, out.splitlines()[1:]), (0, [note]))
        self.write("[general]\nextensions=1\n")
        self.assertEqual(len(run(self.ini, "set", "general.passive_ports", "7-8")[1].splitlines()),
                         1, "no note with the extensions on")

    def test_ipv6_address_needs_extensions_both_ways(self):
        self.write("[general]\nextensions=1\n")
        self.assertEqual(run(self.ini, "set", "general.address", "::1")[0], 0)
        refused = ("lodan-config: [general] address=::1 is an IPv6 address, which needs "
                   "[general] extensions=1: set another address first; nothing was changed\n")
        for args in (("set", "general.extensions", "0"), ("unset", "general.extensions")):
            with self.subTest(args=args):
                self.assertEqual(run(self.ini, *args), (2, "", refused))
                self.assertEqual(self.text(), "[general]\nextensions=1\naddress=::1\n")
        self.assertEqual(run(self.ini, "set", "general.address", "127.0.0.1")[0], 0)
        self.assertEqual(run(self.ini, "set", "general.extensions", "0")[0], 0)

    def test_names_it_does_not_manage(self):
        cases = [
            ("passwd.bob", "passwd.bob is a user entry: lodan-passwd manages users"),
            ("HOMES.bob", "HOMES.bob is a user entry: lodan-passwd manages users"),
            ("restricted.bob", "restricted.bob is a user entry: lodan-passwd manages users"),
            ("greeting.line1", "greeting.line1 is part of the greeting: use lodan-config "
                               "greeting set, show or clear"),
            ("general.colour", "there is no key general.colour (SECTION.KEY, such as "
                               "general.port; lodan-config --help lists them)"),
            ("port", "there is no key port (SECTION.KEY, such as general.port; lodan-config "
                     "--help lists them)"),
        ]
        for name, why in cases:
            for args in (("set", name, "1"), ("unset", name), ("get", name)):
                with self.subTest(args=args):
                    self.write(START)
                    self.assertEqual(run(self.ini, *args),
                                     (2, "", "lodan-config: %s; nothing was changed\n" % why))
                    self.assertEqual(self.text(), START)

    def test_names_ignore_case_and_unset_of_an_absent_key(self):
        self.write("[General]\nPort=2121\n")
        self.assertEqual(run(self.ini, "get", "GENERAL.port"), (0, "2121\n", ""))
        self.assertEqual(run(self.ini, "set", "general.PORT", "2122")[0], 0)
        self.assertEqual(self.text(), "[General]\nport=2122\n")
        code, out, _ = run(self.ini, "unset", "general.greedy")
        self.assertEqual((code, out), (0, "[general] greedy is not set in %s (default: 0); "
                                          "nothing was changed.\n" % self.ini))
        self.assertEqual(self.text(), "[General]\nport=2122\n")

    def test_show(self):
        self.write(START + "[limits]\nidle_timeout=abc\n[greeting]\nline1=\"  Hi\"\n")
        code, out, err = run(self.ini, "show")
        self.assertEqual((code, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[:4], ["Profile " + self.ini, "[general]",
                                     "  port             2121",
                                     "  address          (default: any IPv4 address)"])
        sections = [l for l in lines if l.startswith("[")]
        self.assertEqual(sections, ["[general]", "[logging]", "[secure]", "[limits]", "[tls]",
                                    "[greeting]"])
        self.assertIn("  max_sessions     200", lines)
        self.assertIn("  idle_timeout     abc  (not usable: is not a whole number 0-1000000)",
                      lines)
        self.assertIn("  secure           (default: 1)", lines)
        self.assertEqual(lines[-1], '  line1            "  Hi"')
        self.assertNotIn("bob", out)
        _, help_text, _ = run(self.ini, "--help")
        for line in help_text.splitlines():
            if line.startswith(("  general.", "  logging.", "  secure.", "  limits.")):
                key = line.split()[0].split(".")[1]
                self.assertTrue(any(l.startswith("  %-16s " % key) for l in lines), key)

    def test_show_without_a_profile_and_with_an_unreadable_one(self):
        code, out, _ = run(self.ini, "show")
        self.assertEqual(code, 0)
        self.assertEqual(out.splitlines()[0],
                         "Profile %s (does not exist: every key has its default)" % self.ini)
        self.assertIn("  (none: clients get the 220 reply alone)", out.splitlines())
        self.assertFalse(os.path.exists(self.ini), "show creates nothing")
        os.mkdir(self.ini)
        for args in (("show",), ("get", "general.port"), ("set", "general.port", "21")):
            with self.subTest(args=args):
                self.assertEqual(run(self.ini, *args), (
                    1, "", "lodan-config: cannot read %s: Is a directory\n" % self.ini))


class Greeting(Scratch):
    LINES = ["  Welcome to the archive  ", "", '"quoted"', "caf\u00e9 = 100%", "x" * 195]

    def test_lines_come_before_the_220_and_clear_removes_them(self):
        server = Server()
        self.addCleanup(server.close)
        code, out, err = configure(server, "greeting", "set", *self.LINES)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "Stored a greeting of 5 lines in %s; the headless server sends it "
                              "at its next start (the operator window keeps its own).\n"
                              % server.ini)
        sent = ["220-" + l for l in self.LINES]
        self.assertEqual(run(server.ini, "greeting", "show"),
                         (0, "".join(l + "\n" for l in sent), ""))
        server.start()
        self.assertEqual([l.encode("latin-1").decode() for l in greeting(server)],
                         sent + [READY])
        server.stop()
        # A shorter greeting leaves none of the longer one behind.
        configure(server, "greeting", "set", "Only this")
        server.start()
        self.assertEqual(greeting(server), ["220-Only this", READY])
        server.stop()
        code, out, _ = configure(server, "greeting", "clear")
        self.assertEqual(out, "Removed the greeting from %s; it takes effect at the headless "
                              "server's next start.\n" % server.ini)
        self.assertNotIn("greeting", read_profile(server.ini))
        server.start()
        self.assertEqual(greeting(server), [READY])
        self.assertEqual(run(server.ini, "greeting", "show"),
                         (0, "No greeting: clients get the 220 reply alone.\n", ""))
        self.assertEqual(run(server.ini, "greeting", "clear")[1],
                         "There is no greeting in %s; nothing was changed.\n" % server.ini)

    def test_refused_greetings(self):
        cases = [
            (["x"] * 11, 2, "lodan-config: a greeting has at most 10 lines, 11 were given; "
                            "nothing was changed\n"),
            (["ok", "x" * 196], 2, "lodan-config: greeting line 2 is longer than 195 bytes, the "
                                   "most a greeting line takes; nothing was changed\n"),
            (["tab\there"], 2, "lodan-config: greeting line 1 contains a control character; "
                               "nothing was changed\n"),
            ([], 2, "lodan-config: greeting set needs 1 to 10 lines (greeting clear removes it)"),
        ]
        for lines, status, err in cases:
            with self.subTest(lines=len(lines)):
                self.write(START + '[greeting]\nline1="Old"\n')
                code, out, got = run(self.ini, "greeting", "set", *lines)
                self.assertEqual((code, out), (status, ""))
                self.assertTrue(got.startswith(err), got)
                self.assertEqual(self.text(), START + '[greeting]\nline1="Old"\n')

    def test_hand_written_lines(self):
        # Without quotes a value is the line; a line too long is cut at a
        # character boundary; the lines end at the first missing key.
        long_line = "\u00e9" * 100
        server = Server({"greeting": {"line1": "plain", "line2": long_line, "line4": "lost"}})
        with server:
            self.assertEqual([l.encode("latin-1").decode() for l in greeting(server)],
                             ["220-plain", "220-" + "\u00e9" * 97, READY])


class Program(unittest.TestCase):
    def test_help_version_and_usage(self):
        with tempfile.TemporaryDirectory() as d:
            ini = os.path.join(d, "LODAN.INI")
            code, out, err = run(ini, "--help")
            self.assertEqual((code, err), (0, ""))
            self.assertTrue(out.startswith("Usage: lodan-config COMMAND [ARGUMENTS]\n"))
            self.assertIn("  limits.login_delay_ms ", out)
            self.assertEqual(run(ini, "--version"), (0, "lodan-config 1.0.001\n", ""))
            for args in ((), ("bogus",), ("show", "extra"), ("get",), ("set", "general.port"),
                         ("greeting", "paint")):
                with self.subTest(args=args):
                    code, out, err = run(ini, *args)
                    self.assertEqual((code, out), (2, ""))
                    self.assertIn("\nUsage: lodan-config show | get SECTION.KEY", err)
            self.assertFalse(os.path.exists(ini), "nothing was written")


if __name__ == "__main__":
    unittest.main()
