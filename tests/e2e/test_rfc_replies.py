"""PWD, CWD, MKD and RMD replies with extensions=1 (RFC 959): 257 with the
path quoted, embedded quotes doubled, 550 for failures; a restricted user
is shown paths below its virtual root, any other user real paths."""
import ftplib
import os
import shutil
import tempfile
import unittest

from harness import Server, TIMEOUT


def pwd(path):
    return '257 "%s" is current directory' % path


def here(path):
    return '250 "%s" is current directory' % path


def created(path):
    return '257 "%s" created' % path


def not_created(name):
    return "550 Directory %s could not be created" % name


def removed(name):
    return "250 Directory %s removed" % name


def not_removed(name):
    return "550 Directory %s could not be removed" % name


class RfcReplies(unittest.TestCase):
    """A server per test; r (restricted) and free (not) share the home
    base/home, which holds full/f and out -> base/outside."""

    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-rfc-"))
        self.addCleanup(shutil.rmtree, self.base, True)
        self.home = os.path.join(self.base, "home")
        self.outside = os.path.join(self.base, "outside")
        for d in ("home/full", "outside/inner"):
            os.makedirs(os.path.join(self.base, d))
        open(os.path.join(self.home, "full", "f"), "w").close()
        os.symlink(self.outside, os.path.join(self.home, "out"))
        self.server = Server({
            "general": {"extensions": 1},
            "secure": {"secure": 0, "allow_anon": 1, "anon_write": 1},
            "homes": {"r": self.home, "free": self.home, "anonymous": self.home},
            "restricted": {"r": 1, "free": 0},
        }).start()
        self.addCleanup(self.server.close)

    def steps(self, user, steps):
        c = self.server.login(user, "x")
        self.addCleanup(c.close)
        for sent, want in steps:
            self.assertEqual(c.cmd(sent), want, "%s: %s" % (user, sent))
        return c

    def test_restricted_user_sees_paths_below_its_root(self):
        for user in ["r", "anonymous"]:
            with self.subTest(user=user):
                self.steps(user, [
                    ("PWD", pwd("/")),
                    ('MKD a"b', created('/a""b')),
                    ('CWD a"b', here('/a""b')),
                    ("XPWD", pwd('/a""b')),
                    ("MKD c", created('/a""b/c')),
                    ("XMKD ../../d", created("/d")),
                    ("MKD /d/e/", created("/d/e")),
                    ("MKD /full/./../g", created("/g")),
                    ("MKD c", not_created("c")),
                    ("MKD nosuch/x", not_created("nosuch/x")),
                    ("MKD /out/x", not_created("/out/x")),
                    ("MKD ..", not_created("..")),
                    ("RMD c", removed("c")),
                    ("XRMD /d/e", removed("/d/e")),
                    ("RMD ../d", removed("../d")),
                    ("RMD /g", removed("/g")),
                    ("CDUP", here("/")),
                    ('RMD a"b', removed('a"b')),
                    ("RMD full", not_removed("full")),
                    ("RMD nosuch", not_removed("nosuch")),
                    ("RMD out/inner", not_removed("out/inner")),
                    ("RMD /", not_removed("/")),
                ])
                self.assertEqual(sorted(os.listdir(self.home)), ["full", "out"])
                self.assertEqual(os.listdir(self.outside), ["inner"])

    def test_unrestricted_user_sees_real_paths(self):
        h = self.home
        self.steps("free", [
            ("PWD", pwd(h)),
            ('MKD a"b', created(h + '/a""b')),
            ('CWD a"b', here(h + '/a""b')),
            ("PWD", pwd(h + '/a""b')),
            ("MKD ../c", created(h + "/c")),
            ("MKD %s/d" % self.base, created(self.base + "/d")),
            ("MKD ../out/x", created(self.outside + "/x")),
            ("MKD ../c", not_created("../c")),
            ("RMD ../c", removed("../c")),
            ("RMD %s/d" % self.base, removed("%s/d" % self.base)),
            ("RMD ../out/x", removed("../out/x")),
            ("RMD ../full", not_removed("../full")),
            ("CWD /", here("/")),
            ("XPWD", pwd("/")),
        ])

    def test_ftplib_reads_the_replies(self):
        for user, root in [("r", "/"), ("free", self.home)]:
            with self.subTest(user=user):
                f = ftplib.FTP()
                f.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
                self.addCleanup(f.close)
                f.set_pasv(False)
                f.login(user, "x")
                self.assertEqual(f.pwd(), root)
                made = f.mkd('say "hi"')
                self.assertEqual(made, os.path.join(root, 'say "hi"'))
                f.cwd(made)
                self.assertEqual(f.pwd(), made)
                f.cwd("..")
                self.assertTrue(f.rmd('say "hi"').startswith("250"))
                with self.assertRaises(ftplib.error_perm):
                    f.rmd('say "hi"')
                f.quit()


if __name__ == "__main__":
    unittest.main()
