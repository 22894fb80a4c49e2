"""USER and PASS against the real server: replies and log lines, as tables."""
import os
import re
import unittest
import warnings

from harness import Server

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import crypt as system_crypt

GIVE = "331 Give me a password, please"
ANON_1 = "331- Anonymous user access allowed - please enter your email"
ANON_2 = "331- address as the password:"
ANON_GIVE = "\n".join([ANON_1, ANON_2, GIVE])
OK = "230 Logged in successfully"
BAD = "530 Not logged in - password incorrect"
NO_ANON = "530 Sorry, anonymous access is not allowed"
GUARD = "530 Not logged in yet - need a USER and PASS command"
DENIED = "A Anonymous access disabled - attempt denied"
LOGGING = {"logging": 1, "commands": 1, "logins": 1, "anonymous": 1}


def hash_of(password, salt="ab"):
    return system_crypt.crypt(password, salt)


def pwd(path):
    return '250 "%s" is current directory' % path


NAME29 = "abcdefghijklmnopqrstuvwxyz012"
NAME40 = NAME29 + "3456789ABCD"


def start(profile, dirs=()):
    """A server whose profile may name @ROOT@ (its working directory)."""
    server = Server(profile=profile)
    root = os.path.realpath(server.root)
    for d in dirs:
        os.makedirs(os.path.join(root, d))
    with open(server.ini) as f:
        text = f.read().replace("@ROOT@", root)
    with open(server.ini, "w") as f:
        f.write(text)
    server.real_root = root
    return server.start()


class Flows(unittest.TestCase):
    """Runs one conversation per case: (sent line, expected reply) steps, then
    the log lines that the conversation wrote, without the session number."""

    def run_case(self, server, steps, log):
        before = len(server.log_lines())
        c = server.connect()
        self.assertEqual(c.reply(), "220 Service ready for new user")
        for sent, want in steps:
            want = want.replace("@ROOT@", server.real_root)
            self.assertEqual(c.cmd(sent), want, sent)
        c.cmd("NOOP")   # every log line of the steps is written once this is answered
        c.close()
        got = [l[1] + l[8:] for l in server.log_lines()[before:]]
        self.assertEqual(got, [l.replace("@ROOT@", server.real_root) for l in log])

    def run_table(self, server, cases):
        for name, steps, log in cases:
            with self.subTest(name):
                self.run_case(server, steps, log)


class SecurityOnAnonymousRefused(Flows):
    @classmethod
    def setUpClass(cls):
        good = hash_of("s3cret")
        cls.server = start({
            "secure": {"secure": 1, "allow_anon": 0},
            "passwd": {"bob": good, "carol": hash_of("longpass", "zZ"), NAME29: hash_of("n"),
                       "anonymous": hash_of("guest"), "short": good[:12],
                       "long": good + "x", "empty": ""},
            "homes": {"bob": "@ROOT@/bob"},
            "logging": LOGGING,
        }, dirs=["bob"])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_login_flows(self):
        cases = [
            ("good password",
             [("USER bob", GIVE), ("PASS s3cret", OK), ("PWD", pwd("@ROOT@/bob"))],
             ["C USER bob", "C PASS", "L User bob logged in.", "C XPWD"]),
            ("name is case-blind in the profile",
             [("USER BOB", GIVE), ("PASS s3cret", OK)],
             ["C USER BOB", "C PASS", "L User BOB logged in."]),
            ("bad password empties the name",
             [("USER bob", GIVE), ("PASS s3creT", BAD), ("PWD", GUARD), ("PASS s3cret", BAD)],
             ["C USER bob", "C PASS", "L User not logged in.", "C PASS", "L User not logged in."]),
            ("PASS before any USER",
             [("PASS s3cret", BAD), ("CWD /", GUARD)],
             ["C PASS", "L User not logged in."]),
            ("40-character name is its first 29",
             [("USER " + NAME40, GIVE), ("PASS n", OK)],
             ["C USER " + NAME29, "C PASS", "L User %s logged in." % NAME29]),
            ("password longer than 8: the first 8 count",
             [("USER carol", GIVE), ("PASS longpass-and-more", OK),
              ("USER carol", GIVE), ("PASS longpasX", BAD)],
             ["C USER carol", "C PASS", "L User carol logged in.",
              "C USER carol", "C PASS", "L User not logged in."]),
            ("anonymous refused, then PASS finds no name",
             [("USER anonymous", NO_ANON), ("PASS guest", BAD)],
             ["C USER anonymous", DENIED, "C PASS", "L User not logged in."]),
            ("ftp refused like anonymous",
             [("USER ftp", NO_ANON)],
             ["C USER ftp", DENIED]),
            ("Anonymous is an ordinary name using the anonymous entries, not confined",
             [("USER Anonymous", GIVE), ("PASS guest", OK), ("CWD /", pwd("/"))],
             ["C USER Anonymous", "C PASS", "L User Anonymous logged in.", "C CWD /"]),
            ("FTP is an ordinary name without entries",
             [("USER FTP", GIVE), ("PASS guest", BAD)],
             ["C USER FTP", "C PASS", "L User not logged in."]),
            ("stored entry one short",
             [("USER short", GIVE), ("PASS s3cret", BAD)],
             ["C USER short", "C PASS", "L User not logged in."]),
            ("stored entry one long",
             [("USER long", GIVE), ("PASS s3cret", BAD)],
             ["C USER long", "C PASS", "L User not logged in."]),
            ("empty entry matches no password",
             [("USER empty", GIVE), ("PASS ", "501 This command requires a parameter"),
              ("PASS x", BAD)],
             ["C USER empty", "C PASS", "L User not logged in."]),
            ("unknown name",
             [("USER nobody", GIVE), ("PASS s3cret", BAD)],
             ["C USER nobody", "C PASS", "L User not logged in."]),
            ("new USER after a login logs out",
             [("USER bob", GIVE), ("PASS s3cret", OK), ("USER bob", GIVE), ("PWD", GUARD),
              ("PASS s3cret", OK), ("PWD", pwd("@ROOT@/bob"))],
             ["C USER bob", "C PASS", "L User bob logged in.", "C USER bob", "C PASS",
              "L User bob logged in.", "C XPWD"]),
        ]
        self.run_table(self.server, cases)

    def test_name_ends_at_a_carriage_return(self):
        c = self.server.connect()
        c.reply()
        c.send(b"USER bob\rtrailing junk\r\n")
        self.assertEqual(c.reply(), GIVE)
        self.assertEqual(c.cmd("PASS s3cret"), OK)
        c.close()


class SecurityOnAnonymousAllowed(Flows):
    @classmethod
    def setUpClass(cls):
        cls.server = start({
            "secure": {"secure": 1, "allow_anon": 1},
            "passwd": {"bob": hash_of("s3cret")},
            "homes": {"anonymous": "@ROOT@/pub", "bob": "@ROOT@"},
            "logging": LOGGING,
        }, dirs=["pub"])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_login_flows(self):
        long_pass = "x" * 150 + "@" + "y" * 150
        cases = [
            ("ftp becomes anonymous, confined by default",
             [("USER ftp", ANON_GIVE), ("PASS me@example.com", OK), ("PWD", pwd("@ROOT@/pub")),
              ("CDUP", "501 User is not allowed to change to @ROOT@ - returning to @ROOT@/pub.")],
             ["C USER ftp", "C PASS", "L User anonymous logged in.",
              "A Anonymous user logged in - pass=me@example.com", "C XPWD"]),
            ("anonymous with a long password: the A line shows its first 200 characters",
             [("USER anonymous", ANON_GIVE), ("PASS " + long_pass, OK)],
             ["C USER anonymous", "C PASS", "L User anonymous logged in.",
              "A Anonymous user logged in - pass=" + long_pass[:200]]),
            ("named users still need their password",
             [("USER bob", GIVE), ("PASS guest", BAD), ("USER bob", GIVE), ("PASS s3cret", OK)],
             ["C USER bob", "C PASS", "L User not logged in.",
              "C USER bob", "C PASS", "L User bob logged in."]),
        ]
        self.run_table(self.server, cases)

    def test_profile_changes_take_effect_at_the_next_pass(self):
        first = self.server.connect()
        first.reply()
        first.cmd("USER bob")
        self.assertEqual(first.cmd("PASS s3cret"), OK)
        with open(self.server.ini) as f:
            text = f.read()
        text = text.replace("bob=" + hash_of("s3cret"), "bob=" + hash_of("n3w", "cd"))
        text = text.replace("bob=" + self.server.real_root, "bob=" + self.server.real_root + "/pub")
        with open(self.server.ini, "w") as f:
            f.write(text)
        root = self.server.real_root
        second = self.server.connect()
        second.reply()
        for sent, want in [("USER bob", GIVE), ("PASS s3cret", BAD), ("USER bob", GIVE),
                           ("PASS n3w", OK), ("PWD", pwd(root + "/pub"))]:
            self.assertEqual(second.cmd(sent), want, sent)
        self.assertEqual(first.cmd("PWD"), pwd(root), "a session already logged in is unchanged")
        first.close()
        second.close()


class SecurityOff(Flows):
    @classmethod
    def setUpClass(cls):
        cls.server = start({
            "secure": {"secure": 0},
            "passwd": {"bob": hash_of("s3cret")},
            "homes": {"bob": "@ROOT@/bob"},
            "restricted": {"bob": 1},
            "logging": LOGGING,
        }, dirs=["bob"])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_login_flows(self):
        cases = [
            ("any password; home and restriction still from the profile",
             [("USER bob", GIVE), ("PASS whatever", OK), ("PWD", pwd("@ROOT@/bob")),
              ("CDUP", "501 User is not allowed to change to @ROOT@ - returning to @ROOT@/bob.")],
             ["C USER bob", "C PASS", "L User bob logged in.", "C XPWD"]),
            ("any name",
             [("USER nobody", GIVE), ("PASS x", OK), ("CWD /", pwd("/"))],
             ["C USER nobody", "C PASS", "L User nobody logged in.", "C CWD /"]),
            ("PASS without a name answers 230 but stays logged out",
             [("PASS x", OK), ("PWD", GUARD)],
             ["C PASS", "L User not logged in."]),
            ("anonymous still refused while allow_anon is off",
             [("USER anonymous", NO_ANON), ("PASS x", OK), ("PWD", GUARD)],
             ["C USER anonymous", DENIED, "C PASS", "L User not logged in."]),
        ]
        self.run_table(self.server, cases)


class SwitchesDefault(unittest.TestCase):
    def test_no_secure_section_means_security_on_and_anonymous_refused(self):
        with Server(profile={"passwd": {"bob": hash_of("s3cret")}}) as server:
            c = server.connect()
            c.reply()
            self.assertEqual(c.cmd("USER anonymous"), NO_ANON)
            self.assertEqual(c.cmd("USER bob"), GIVE)
            self.assertEqual(c.cmd("PASS wrong"), BAD)
            c.close()

    def test_demo_profile_lets_anonymous_in_confined_to_the_tree(self):
        demo = os.path.join(os.path.dirname(__file__), "..", "..", "demo", "LODAN.INI")
        with open(demo) as f:
            text = f.read()
        server = Server()
        tree = os.path.realpath(os.path.join(server.dir, "tree"))
        os.mkdir(tree)
        text = text.replace("@DEMO_ROOT@", tree).replace("@RUN_DIR@", server.dir)
        text = re.sub(r"(?m)^port=.*$", "port=%d" % server.port, text)
        with open(server.ini, "w") as f:
            f.write(text)
        os.chmod(server.dir, 0o755)   # started as root, it serves as nobody
        with server:
            c = server.connect()
            c.reply()
            self.assertEqual(c.cmd("USER anonymous"), ANON_GIVE)
            self.assertEqual(c.cmd("PASS me@example.com"), OK)
            # The demo turns the extensions on: the tree is the anonymous user's root.
            self.assertEqual(c.cmd("PWD"), '257 "/" is current directory')
            self.assertEqual(c.cmd("CDUP"), '250 "/" is current directory')
            self.assertEqual(c.cmd("PWD"), '257 "/" is current directory')
            c.close()


if __name__ == "__main__":
    unittest.main()
