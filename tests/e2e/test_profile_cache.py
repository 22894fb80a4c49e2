"""The profile parsed once per change of the file: what lodan-passwd
changes between two logins is seen at the next PASS, a profile of 10,000
users logs in the right ones; and the hash workers taken by client address
in turn: a flood of PASS from one address does not keep a login from
another address waiting behind it."""
import ctypes
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BIN, BUILD_DIR, Server, TIMEOUT, connect_from, wait_for

PASSWD = os.path.join(BUILD_DIR or os.path.dirname(BIN), "lodan-passwd")
GREETING = "220 Service ready for new user"
GIVE = "331 Give me a password, please"
LOGGED_IN = "230 Logged in successfully"
WRONG = "530 Not logged in - password incorrect"
LOGGING = {"logging": 1, "commands": 1, "logins": 1}

_lib = ctypes.CDLL("libcrypt.so.1")
_lib.crypt_gensalt.restype = ctypes.c_char_p
_lib.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]
_lib.crypt.restype = ctypes.c_char_p
_lib.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]


def des(password, salt="ab"):
    return _lib.crypt(password.encode(), salt.encode()).decode()


def yescrypt(password):
    return _lib.crypt(password.encode(), _lib.crypt_gensalt(b"$y$", 0, None, 0)).decode()


def serve(case, users, secure=None):
    home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-cache-"))
    case.addCleanup(shutil.rmtree, home, True)
    server = Server({"secure": dict({"secure": 1}, **(secure or {})), "passwd": users,
                     "homes": {name: home for name in users}, "logging": LOGGING})
    case.addCleanup(server.close)
    server.start()
    server.home = home
    return server


def attempt(server, user, password):
    """The reply to PASS after USER on a fresh connection."""
    c = server.connect()
    try:
        assert c.reply() == GREETING
        assert c.cmd("USER " + user) == GIVE
        return c.cmd("PASS " + password)
    finally:
        c.close()


def passwd(server, *args, password="new-pw"):
    r = subprocess.run([PASSWD] + list(args), input=(password + "\n").encode(),
                       env=dict(os.environ, LODAN_INI=server.ini), capture_output=True,
                       timeout=TIMEOUT)
    assert r.returncode == 0, r.stderr


class ChangesSeenAtTheNextPass(unittest.TestCase):
    def test_lodan_passwd_between_logins(self):
        server = serve(self, {"alice": des("alice-pw")})
        home = server.home
        steps = [
            # (what is done before, user, password, reply)
            (None, "alice", "alice-pw", LOGGED_IN),
            (("add", "bob", "--home", home, "--stdin"), "bob", "new-pw", LOGGED_IN),
            (("add", "alice", "--stdin"), "alice", "alice-pw", WRONG),
            (None, "alice", "new-pw", LOGGED_IN),
            (("add", "alice", "--stdin", "--hash", "yescrypt"), "alice", "new-pw", LOGGED_IN),
            (("del", "bob"), "bob", "new-pw", WRONG),
        ]
        for change, user, password, want in steps:
            if change:
                passwd(server, *change)
            self.assertEqual(attempt(server, user, password), want, (change, user))

    def test_an_edit_in_place_of_the_same_size(self):
        server = serve(self, {"carol": des("pw-one")})
        with open(server.ini) as f:
            text = f.read()
        changed = text.replace(des("pw-one"), des("pw-two"))
        self.assertEqual(len(changed), len(text))
        self.assertEqual(attempt(server, "carol", "pw-one"), LOGGED_IN)
        with open(server.ini, "r+") as f:   # the same file, rewritten in place
            f.write(changed)
        self.assertEqual(attempt(server, "carol", "pw-one"), WRONG)
        self.assertEqual(attempt(server, "carol", "pw-two"), LOGGED_IN)


class TenThousandUsers(unittest.TestCase):
    def test_right_users_in_wrong_passwords_out(self):
        users = {"user%05d" % i: des("pw%d" % i, "%02d" % (i % 100)) for i in range(10000)}
        server = serve(self, users)
        cases = [("user00000", "pw0", LOGGED_IN), ("user04999", "pw4999", LOGGED_IN),
                 ("USER09999", "pw9999", LOGGED_IN), ("user09999", "pw9998", WRONG),
                 ("user00001", "pw0", WRONG), ("user10000", "pw10000", WRONG)]
        for user, password, want in cases:
            self.assertEqual(attempt(server, user, password), want, user)


class FloodFromOneAddress(unittest.TestCase):
    FLOODERS = 16
    ROUNDS = 4

    def test_login_from_another_address_is_not_queued_behind(self):
        # Two workers: one address has at most one of them.
        server = serve(self, {"yes": yescrypt("right"), "real": yescrypt("real-pw")},
                       secure={"hash_threads": 2})
        flood = []
        for _ in range(self.FLOODERS):
            c = connect_from(server.port, "127.0.0.2")
            self.addCleanup(c.close)
            assert c.reply() == GREETING
            c.send("USER yes\r\nPASS wrong\r\n" * self.ROUNDS)
            flood.append(c)
        total = self.FLOODERS * self.ROUNDS
        wait_for(lambda: self.refusals(server.log_lines()) >= 2)
        real = connect_from(server.port, "127.0.0.3")
        self.addCleanup(real.close)
        assert real.reply() == GREETING
        real.send("USER real\r\nPASS real-pw\r\n")
        self.assertEqual(real.reply(), GIVE)
        self.assertEqual(real.reply(), LOGGED_IN)
        lines = server.wait_log("User real logged in.")
        start = next(i for i, l in enumerate(lines) if l.endswith("USER real"))
        end = next(i for i, l in enumerate(lines) if l.endswith("User real logged in."))
        # Queued first in turn, on the worker the flood may not take: a few
        # of the flood's hashes end meanwhile, not the dozen queued before it.
        self.assertLessEqual(self.refusals(lines[start:end]), 4)
        self.assertLess(self.refusals(lines[:end]), total)
        for c in flood:   # and the flood is answered in full
            for _ in range(self.ROUNDS):
                self.assertEqual(c.reply(), GIVE)
                self.assertEqual(c.reply(), WRONG)

    @staticmethod
    def refusals(lines):
        return sum(1 for l in lines if l.endswith("User not logged in."))


if __name__ == "__main__":
    unittest.main()
