"""Password entries in libxcrypt's schemes ($y$, $6$, $5$, $2b$) checked by the
pool of hash workers: logins, wrong passwords (also with login_delay_ms),
commands pipelined after PASS, sessions that go while their hash is in the
pool, other sessions served meanwhile, and rehash_on_login turning a DES
entry into yescrypt.  Entries are made at test time by libcrypt itself."""
import ctypes
import os
import shutil
import socket
import struct
import tempfile
import unittest

from harness import Server, wait_for

GREETING = "220 Service ready for new user"
GIVE = "331 Give me a password, please"
LOGGED_IN = "230 Logged in successfully"
WRONG = "530 Not logged in - password incorrect"
NOOP_OK = "200 No operation completed successfully"
FAILED_LOGINS = "421 Too many failed logins."
BYE = "221 Ondrel's FTP Server giving up on you"
LOGGING = {"logging": 1, "commands": 1, "logins": 1}
PASSWORD = "correct horse battery"      # longer than 8 characters: all of it counts

_lib = ctypes.CDLL("libcrypt.so.1")
_lib.crypt_gensalt.restype = ctypes.c_char_p
_lib.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]
_lib.crypt.restype = ctypes.c_char_p
_lib.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]


def entry(prefix, password=PASSWORD, cost=0):
    """A stored entry made by libcrypt: a fresh setting of prefix, then crypt."""
    setting = _lib.crypt_gensalt(prefix.encode(), cost, None, 0)
    return _lib.crypt(password.encode(), setting).decode()


def des_entry(password, salt="ab"):
    return _lib.crypt(password.encode(), salt.encode()).decode()


# user name -> entry of PASSWORD
USERS = {"yes": entry("$y$"), "sha512": entry("$6$"), "sha256": entry("$5$"),
         "blow": entry("$2b$")}


def serve(cleanup, secure=None, limits=None, users=None):
    home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-hashes-"))
    cleanup(shutil.rmtree, home, True)
    users = users or USERS
    profile = {"secure": dict({"secure": 1}, **(secure or {})), "passwd": users,
               "homes": {name: home for name in users}, "logging": LOGGING}
    if limits:
        profile["limits"] = limits
    server = Server(profile)
    cleanup(server.close)
    server.start()
    wait_for(lambda: server.socket_count() == 1)
    server.home = home
    return server


def greeted(server):
    c = server.connect()
    assert c.reply() == GREETING
    return c


def reset(c):
    """Closes with a reset instead of a FIN."""
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()


def stored_entry(server, name):
    """The [passwd] entry of name in the server's profile file."""
    section = None
    with open(server.ini) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line[1:-1].lower()
            elif section == "passwd" and line.lower().startswith(name.lower() + "="):
                return line.split("=", 1)[1]
    return None


class Logins(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = serve(cls.addClassCleanup)

    def test_each_scheme_logs_in_with_the_whole_password(self):
        for name in USERS:
            with self.subTest(name):
                c = greeted(self.server)
                self.addCleanup(c.close)
                self.assertEqual(c.cmd("USER " + name), GIVE)
                self.assertEqual(c.cmd("PASS " + PASSWORD), LOGGED_IN)
                self.assertEqual(c.cmd("PWD"), '250 "%s" is current directory' % self.server.home)

    def test_wrong_passwords_are_refused(self):
        # The first 8 characters alone no longer do; nor one character off.
        for name in USERS:
            for wrong in (PASSWORD[:8], PASSWORD + "x", PASSWORD.upper(), "x"):
                with self.subTest((name, wrong)):
                    c = greeted(self.server)
                    self.addCleanup(c.close)
                    self.assertEqual(c.cmd("USER " + name), GIVE)
                    self.assertEqual(c.cmd("PASS " + wrong), WRONG)
                    self.assertEqual(c.cmd("PWD"),
                                     "530 Not logged in yet - need a USER and PASS command")

    def test_log_lines_as_for_a_des_login(self):
        c = greeted(self.server)
        self.addCleanup(c.close)
        c.cmd("USER yes")
        self.assertEqual(c.cmd("PASS " + PASSWORD), LOGGED_IN)
        c.cmd("USER yes")
        self.assertEqual(c.cmd("PASS wrong"), WRONG)
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        lines = self.server.wait_log("User not logged in.")
        number = lines[-1][3:7]
        mine = [l for l in lines if l[3:7] == number]
        self.assertEqual(mine[-6:], ["[C %s] USER yes" % number, "[C %s] PASS" % number,
                                     "[L %s] User yes logged in." % number,
                                     "[C %s] USER yes" % number, "[C %s] PASS" % number,
                                     "[L %s] User not logged in." % number])
        self.assertFalse(any(PASSWORD in l or "wrong" in l for l in lines))

    def test_commands_pipelined_after_pass_run_in_order(self):
        for password, second in ((PASSWORD, '250 "%s" is current directory' % self.server.home),
                                 ("wrong", "530 Not logged in yet - need a USER and PASS command")):
            with self.subTest(password):
                c = greeted(self.server)
                self.addCleanup(c.close)
                c.send("USER yes\r\nPASS %s\r\nPWD\r\nNOOP\r\nQUIT\r\n" % password)
                self.assertEqual([c.reply() for _ in range(5)],
                                 [GIVE, LOGGED_IN if password == PASSWORD else WRONG, second,
                                  NOOP_OK, BYE])
                self.assertTrue(c.closed())


class Fairness(unittest.TestCase):
    def test_other_sessions_are_answered_while_16_logins_hash(self):
        # One worker: the 16 yescrypt hashes run one after the other.  While
        # any of the 16 still waits for its 230, the other session's NOOPs are
        # answered; a hash on the loop would hold them behind the whole batch.
        server = serve(self.addCleanup, secure={"hash_threads": 1})
        other = greeted(server)
        self.addCleanup(other.close)
        logins = []
        for _ in range(16):
            c = greeted(server)
            self.addCleanup(c.close)
            logins.append(c)
        for c in logins:
            c.send("USER yes\r\nPASS %s\r\nNOOP\r\n" % PASSWORD)
        for c in logins:
            self.assertEqual(c.reply(), GIVE)
        answered_meanwhile = 0
        for _ in range(2000):
            self.assertEqual(other.cmd("NOOP"), NOOP_OK)
            waiting = [c for c in logins if c.quiet(0)]
            if not waiting:
                break
            answered_meanwhile += 1
        self.assertGreater(answered_meanwhile, 0)
        for c in logins:
            self.assertEqual([c.reply() for _ in range(2)], [LOGGED_IN, NOOP_OK])


class WrongPasswordsWithDelay(unittest.TestCase):
    def test_delay_and_failures_count_as_for_des(self):
        server = serve(self.addCleanup, limits={"login_delay_ms": 200, "login_failures": 2})
        c = greeted(server)
        self.addCleanup(c.close)
        c.send("USER yes\r\nPASS wrong\r\nNOOP\r\n")
        self.assertEqual([c.reply() for _ in range(3)], [GIVE, WRONG, NOOP_OK])
        self.assertEqual(c.cmd("USER yes"), GIVE)
        self.assertEqual(c.cmd("PASS " + PASSWORD), LOGGED_IN)   # counts for nothing
        self.assertEqual(c.cmd("USER sha512"), GIVE)
        self.assertEqual(c.cmd("PASS also wrong"), WRONG)
        self.assertEqual(c.line(), FAILED_LOGINS)
        self.assertTrue(c.closed())


class SessionsGoneWhileHashing(unittest.TestCase):
    def test_quit_or_reset_during_the_hash_leaves_nothing(self):
        # One worker and a slow bcrypt entry: the sessions go while theirs waits.
        users = dict(USERS, slow=entry("$2b$", cost=12))
        server = serve(self.addCleanup, secure={"hash_threads": 1}, users=users)
        for round in range(3):
            quitter = greeted(server)
            quitter.send("USER slow\r\nPASS %s\r\nQUIT\r\n" % PASSWORD)
            quitter.close()
            resetter = greeted(server)
            resetter.send("USER slow\r\nPASS %s\r\nNOOP\r\n" % PASSWORD)
            reset(resetter)
            wrong = greeted(server)
            wrong.send("USER slow\r\nPASS wrong\r\n")
            reset(wrong)
        self.assertTrue(wait_for(lambda: server.socket_count() == 1, timeout=30))
        c = greeted(server)
        self.addCleanup(c.close)
        self.assertEqual(c.cmd("USER yes"), GIVE)
        self.assertEqual(c.cmd("PASS " + PASSWORD), LOGGED_IN)
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        self.assertIsNone(server.proc.poll())
        self.assertEqual(server.stop(), 0)


class RehashOnLogin(unittest.TestCase):
    def test_des_entry_becomes_yescrypt_and_still_logs_in(self):
        users = {"old": des_entry("secret12", "xy"), "keep": des_entry("other")}
        server = serve(self.addCleanup, secure={"rehash_on_login": 1}, users=users)
        c = greeted(server)
        self.addCleanup(c.close)
        self.assertEqual(c.cmd("USER old"), GIVE)
        self.assertEqual(c.cmd("PASS secret12"), LOGGED_IN)
        # Input waits for the rewrite: once NOOP is answered, the entry is written.
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        new = stored_entry(server, "old")
        self.assertTrue(new.startswith("$y$"), new)
        self.assertEqual(stored_entry(server, "keep"), users["keep"])
        lines = server.wait_log("Password of old rehashed (yescrypt).")
        self.assertTrue(any(l.endswith("] Password of old rehashed (yescrypt).") for l in lines))
        self.assertFalse(any("secret12" in l for l in lines))
        for password, reply in (("secret12", LOGGED_IN), ("secret1", WRONG), ("secret12x", WRONG)):
            with self.subTest(password):
                self.assertEqual(c.cmd("USER old"), GIVE)
                self.assertEqual(c.cmd("PASS " + password), reply)
        self.assertEqual(stored_entry(server, "old"), new)   # a modern entry stays as it is

    def test_a_client_that_leaves_right_after_its_230(self):
        for leave in ["QUIT", "close"]:
            with self.subTest(leave=leave):
                users = {"old": des_entry("secret12", "xy")}
                server = serve(self.addCleanup, secure={"rehash_on_login": 1}, users=users)
                c = greeted(server)
                self.assertEqual(c.cmd("USER old"), GIVE)
                c.send("PASS secret12\r\n" + ("QUIT\r\n" if leave == "QUIT" else ""))
                self.assertEqual(c.reply(), LOGGED_IN)
                c.close()
                self.assertTrue(wait_for(lambda: stored_entry(server, "old").startswith("$y$")),
                                stored_entry(server, "old"))
                server.wait_log("Password of old rehashed (yescrypt).")

    def test_without_the_switch_des_entries_stay(self):
        users = {"old": des_entry("secret12", "xy")}
        server = serve(self.addCleanup, users=users)
        c = greeted(server)
        self.addCleanup(c.close)
        c.cmd("USER old")
        self.assertEqual(c.cmd("PASS secret12"), LOGGED_IN)
        self.assertEqual(c.cmd("NOOP"), NOOP_OK)
        self.assertEqual(stored_entry(server, "old"), users["old"])


if __name__ == "__main__":
    unittest.main()
