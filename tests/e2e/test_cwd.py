"""CWD, CDUP, XCUP, PWD, XPWD and home confinement against the real server."""
import os
import unittest

from harness import DataListener, Server


def here(path):
    return '250 "%s" is current directory' % path


def refused(now, cwd):
    return "501 User is not allowed to change to %s - returning to %s." % (now, cwd)


def unknown(text):
    return "501 Unknown directory: %s" % text


LONG_A = "a" * 200
LONG_B = "b" * 100


class Directories(unittest.TestCase):
    """Tree under the server's root R:
    R/home/pub/          R/home/C:/          R/home/in -> R/home/pub
    R/home/out -> R/outside                  R/homex/ (a sibling)
    R/outside/           R/LONG_A/LONG_B/ (longer than the 260-byte cwd)"""

    @classmethod
    def setUpClass(cls):
        server = Server(profile={
            "secure": {"secure": 0},
            "homes": {"r": "@H@", "slash": "@H@/", "free": "@H@", "Case": "@H@",
                      "linked": "@R@/link-to-home"},
            "restricted": {"r": 1, "slash": 1, "empty": 1, "Case": 1, "linked": 1},
            "logging": {"commands": 1},
        })
        root = cls.root = os.path.realpath(server.root)
        cls.home = home = os.path.join(root, "home")
        for d in ["home/pub", "home/C:", "homex", "outside", LONG_A + "/" + LONG_B]:
            os.makedirs(os.path.join(root, d))
        os.symlink(os.path.join(home, "pub"), os.path.join(home, "in"))
        os.symlink(os.path.join(root, "outside"), os.path.join(home, "out"))
        os.symlink(home, os.path.join(root, "link-to-home"))
        for path in ["home/pub/in-pub.txt", "outside/in-outside.txt"]:
            open(os.path.join(root, path), "w").close()
        with open(server.ini) as f:
            text = f.read().replace("@H@", home).replace("Case=" + home, "Case=" + home.upper())
            text = text.replace("@R@", root)
        with open(server.ini, "w") as f:
            f.write(text)
        cls.server = server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def session(self, user):
        c = self.server.login(user, "x")
        self.addCleanup(c.close)
        return c

    def run_steps(self, user, steps):
        c = self.session(user)
        subst = {"@R": self.root, "@H": self.home}
        for sent, want in steps:
            for k, v in subst.items():
                sent, want = sent.replace(k, v), want.replace(k, v)
            self.assertEqual(c.cmd(sent), want, "%s: %s" % (user, sent))
        c.close()

    def test_restricted_user(self):
        self.run_steps("r", [
            ("PWD", here("@H")),
            ("XPWD", here("@H")),
            ("CWD pub", here("@H/pub")),
            ("CDUP", here("@H")),
            ("CWD ..", refused("@R", "@H")),
            ("PWD", here("@H")),
            ("CWD /etc", refused("/etc", "@H")),
            ("CWD ../homex", refused("@R/homex", "@H")),
            ("CWD @R/homex", refused("@R/homex", "@H")),
            ("CWD out", refused("@R/outside", "@H")),
            ("CWD in", here("@H/pub")),
            ("XCUP", here("@H")),
            ("CWD @H/pub/", here("@H/pub")),
            ("CWD nosuch  ", unknown("nosuch  ")),
            ("CWD X:", unknown("X:")),
            ("CWD /", refused("/", "@H/pub")),
            ("PWD", here("@H/pub")),
            ("CWD @H/C:", here("@H/C:")),
            ("CWD ../pub", here("@H/pub")),
        ])

    def test_home_with_a_trailing_slash_is_the_home_itself(self):
        # Homes are taken in canonical form at login.
        self.run_steps("slash", [
            ("PWD", here("@H")),
            ("CWD pub", here("@H/pub")),
            ("CDUP", here("@H")),
            ("CWD ..", refused("@R", "@H")),
        ])

    def test_home_reached_through_a_link_is_the_linked_directory(self):
        self.run_steps("linked", [
            ("PWD", here("@H")),
            ("CWD pub", here("@H/pub")),
            ("CWD @H", here("@H")),
            ("CWD ..", refused("@R", "@H")),
        ])

    def test_home_that_cannot_be_entered_refuses_the_login(self):
        # A home that does not exist (case counts) and a restricted user
        # without a home would give sessions that can do nothing.
        for user in ["Case", "empty"]:
            c = self.server.connect()
            self.addCleanup(c.close)
            c.reply()
            c.cmd("USER " + user)
            self.assertEqual(c.cmd("PASS x"), "530 Home directory unavailable.", user)
            self.assertEqual(c.cmd("PWD"), "530 Not logged in yet - need a USER and PASS command")

    def test_unrestricted_user_goes_anywhere_and_follows_links(self):
        self.run_steps("free", [
            ("CDUP", here("@R")),
            ("CWD home/out", here("@R/outside")),
            ("CWD /", here("/")),
            ("CWD @H/pub", here("@H/pub")),
        ])

    def test_directory_too_long_for_the_session_is_unknown(self):
        self.run_steps("free", [
            ("CWD @R", here("@R")),
            ("CWD %s/%s" % (LONG_A, LONG_B), unknown("%s/%s" % (LONG_A, LONG_B))),
            ("PWD", here("@R")),
            ("CWD home", here("@H")),
        ])

    def test_log_lines(self):
        c = self.session("free")
        c.cmd("NOOP")   # PASS has written its log line once NOOP is answered
        before = len(self.server.log_lines())
        for sent in ["CWD pub", "CDUP", "PWD", "CWD nosuch", "XPWD"]:
            c.cmd(sent)
        c.cmd("NOOP")
        got = [l[9:] for l in self.server.log_lines()[before:]]
        self.assertEqual(got, ["CWD %s/pub" % self.home, "CWD %s" % self.home, "XPWD", "XPWD"])
        c.close()

    def nlst(self, c):
        listener = DataListener()
        try:
            self.assertTrue(c.cmd(listener.port_command()).startswith("200"))
            self.assertTrue(c.cmd("NLST").startswith("150"))
            data = listener.read_all().decode("latin-1")
            self.assertTrue(c.reply().startswith("226"))
        finally:
            listener.close()
        return sorted(n for n in data.split("\r\n") if n not in ("", ".", ".."))

    def test_two_sessions_alternating_keep_their_own_directories(self):
        a, b = self.session("free"), self.session("free")
        self.assertEqual(a.cmd("CWD pub"), here(self.home + "/pub"))
        self.assertEqual(b.cmd("CWD ../outside"), here(self.root + "/outside"))
        for _ in range(2):
            self.assertEqual(a.cmd("PWD"), here(self.home + "/pub"))
            self.assertEqual(self.nlst(a), ["in-pub.txt"])
            self.assertEqual(b.cmd("PWD"), here(self.root + "/outside"))
            self.assertEqual(self.nlst(b), ["in-outside.txt"])
        self.assertEqual(a.cmd("CDUP"), here(self.home))
        self.assertEqual(b.cmd("CDUP"), here(self.root))
        a.close()
        b.close()


if __name__ == "__main__":
    unittest.main()
