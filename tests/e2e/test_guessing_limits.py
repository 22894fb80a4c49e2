"""[limits] ban_after, ban_seconds and login_delay_step_ms: failed logins
counted per client address (an IPv6 address by its /64) and per user name
across connections.  Wrong-password replies accepted, bans and refusals
counted from one address, from several addresses of 127/8, from several
addresses of one IPv6 /64 (in a network namespace of the test's own), and
for one name from several addresses; a ban's end; the exact log lines; a
reconnect never resets a count; without the keys nothing changes.  Times
are only waited for, never measured (the costs are in bench/)."""
import ctypes
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BIN, TIMEOUT, Server, connect_from, wait_for, write_profile

GREETING = "220 Service ready for new user"
GIVE = "331 Give me a password, please"
LOGGED_IN = "230 Logged in successfully"
WRONG = "530 Not logged in - password incorrect"
BANNED = "530 Too many failed logins, try later."
BANNED_421 = "421 Too many failed logins, try later."
NOOP_OK = "200 No operation completed successfully"
PASSWORD = "right-pw"

_crypt = ctypes.CDLL("libcrypt.so.1")
_crypt.crypt.restype = ctypes.c_char_p
_crypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_crypt.crypt_gensalt.restype = ctypes.c_char_p
_crypt.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]


def entry(prefix=None):
    """PASSWORD's entry: DES (salt "ab") or a fresh setting of prefix."""
    setting = b"ab" if prefix is None else _crypt.crypt_gensalt(prefix.encode(), 0, None, 0)
    return _crypt.crypt(PASSWORD.encode(), setting).decode()


def serve(cleanup, limits, general=None, secure=None, host="127.0.0.1", users=("bob", "carol"),
          prefix=None):
    """A started server with the limits; the named users log in with
    PASSWORD (entries of prefix's scheme; None: DES)."""
    home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-guess-"))
    cleanup(shutil.rmtree, home, True)
    profile = {"general": dict(general or {}), "secure": dict({"secure": 1}, **(secure or {})),
               "passwd": {u: entry(prefix) for u in users},
               "homes": {u: home for u in users},
               "logging": {"logging": 1, "logins": 1}}
    if limits is not None:
        profile["limits"] = limits
    server = Server(profile, host=host)
    cleanup(server.close)
    server.start()
    return server


def login_lines(server):
    """The 'L' lines about bans and refusals, without session numbers."""
    return [l[9:] for l in server.log_lines()
            if l.startswith("[L ") and l[9:].startswith(("Banned ", "Refused "))]


def limit_lines(server):
    return [l[9:] for l in server.log_lines() if l.startswith("[X ")]


def attempt(c, user, password="wrong"):
    """One login on a fresh connection: the greeting if it is a refusal,
    else the PASS reply.  The connection is closed after it."""
    try:
        first = c.line()
        if first != GREETING:
            return first if c.closed() else first + " (left open)"
        assert c.cmd("USER " + user) == GIVE
        return c.cmd("PASS " + password)
    finally:
        c.close()


class OneAddress(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = serve(cls.addClassCleanup, {"ban_after": 3, "ban_seconds": 600})

    def test_a_reconnect_does_not_reset_the_count(self):
        # Another name each time: only the address counts.
        source = "127.0.0.11"
        replies = [attempt(connect_from(self.server.port, source), "user%d" % i)
                   for i in range(6)]
        self.assertEqual(replies, [WRONG] * 3 + [BANNED_421] * 3)
        want = ["Banned 127.0.0.11 for 600 s after 3 failed logins (user user2)."] + \
               ["Refused 127.0.0.11: banned for failed logins."] * 3
        self.assertTrue(wait_for(lambda: [l for l in login_lines(self.server)
                                          if "127.0.0.11" in l] == want), login_lines(self.server))
        self.assertEqual(limit_lines(self.server).count(
            "%s (ban_seconds=600, 127.0.0.11)" % BANNED_421), 3)
        # Other addresses are served.
        self.assertEqual(attempt(connect_from(self.server.port, "127.0.0.12"), "bob",
                                 PASSWORD), LOGGED_IN)

    def test_a_session_open_before_the_ban(self):
        source = "127.0.0.13"
        held = connect_from(self.server.port, source)
        self.addCleanup(held.close)
        self.assertEqual(held.line(), GREETING)
        for i in range(3):
            self.assertEqual(attempt(connect_from(self.server.port, source), "x%d" % i), WRONG)
        # Even the right password is refused now, unchecked, and the session stays.
        for user, password in [("bob", PASSWORD), ("nobody-here", "wrong")]:
            self.assertEqual(held.cmd("USER " + user), GIVE)
            self.assertEqual(held.cmd("PASS " + password), BANNED)
        self.assertEqual(held.cmd("NOOP"), NOOP_OK)
        self.assertTrue(wait_for(lambda: [l for l in login_lines(self.server) if source in l] == [
            "Banned 127.0.0.13 for 600 s after 3 failed logins (user x2).",
            "Refused 127.0.0.13: banned for failed logins (user bob).",
            "Refused 127.0.0.13: banned for failed logins (user nobody-here)."]),
            login_lines(self.server))


class SeveralAddresses(unittest.TestCase):
    def test_each_address_of_127_8_has_its_own_count(self):
        server = serve(self.addCleanup, {"ban_after": 2})
        sources = ["127.0.1.%d" % i for i in range(1, 17)]
        for round_ in range(2):   # the addresses take turns: every count survives
            for source in sources:
                self.assertEqual(attempt(connect_from(server.port, source),
                                         "u%s_%d" % (source, round_)), WRONG, source)
        for source in sources:
            self.assertEqual(attempt(connect_from(server.port, source), "bob", PASSWORD),
                             BANNED_421, source)
        bans = [l for l in login_lines(server) if l.startswith("Banned ")]
        self.assertEqual(sorted(bans), sorted(
            "Banned %s for 600 s after 2 failed logins (user u%s_1)." % (s, s) for s in sources))


class MappedAddresses(unittest.TestCase):
    def test_an_ipv4_client_of_an_ipv6_listener_counts_as_ipv4(self):
        server = serve(self.addCleanup, {"ban_after": 2},
                       general={"address": "::", "extensions": 1})
        replies = [attempt(connect_from(server.port, "127.0.9.1"), "m%d" % i) for i in range(3)]
        self.assertEqual(replies, [WRONG, WRONG, BANNED_421])
        self.assertTrue(wait_for(lambda: login_lines(server) == [
            "Banned 127.0.9.1 for 600 s after 2 failed logins (user m1).",
            "Refused 127.0.9.1: banned for failed logins."]), login_lines(server))


class OneName(unittest.TestCase):
    """A name counts whatever the address, whether it exists or not."""

    @classmethod
    def setUpClass(cls):
        cls.server = serve(cls.addClassCleanup, {"ban_after": 3, "ban_seconds": 600})

    def test_known_and_unknown_names_are_banned_alike(self):
        for net, user in [(2, "bob"), (3, "ghost")]:
            with self.subTest(user=user):
                sources = ["127.0.%d.%d" % (net, i) for i in range(1, 6)]
                replies = [attempt(connect_from(self.server.port, s), user) for s in sources]
                self.assertEqual(replies, [WRONG] * 3 + [BANNED] * 2)
                # The right password too (bob's), from one more address.
                self.assertEqual(attempt(connect_from(self.server.port, "127.0.%d.9" % net),
                                         user, PASSWORD), BANNED)
                want = ["Banned user %s for 600 s after 3 failed logins (last from %s)."
                        % (user, sources[2])] + \
                       ["Refused %s: user %s banned for failed logins." % (s, user)
                        for s in sources[3:] + ["127.0.%d.9" % net]]
                self.assertTrue(wait_for(lambda: [l for l in login_lines(self.server)
                                                  if " %s " % user in l] == want),
                                login_lines(self.server))

    def test_a_right_password_clears_the_names_count(self):
        steps = [("wrong", WRONG), ("wrong", WRONG), (PASSWORD, LOGGED_IN),
                 ("wrong", WRONG), ("wrong", WRONG), (PASSWORD, LOGGED_IN)]
        for i, (password, want) in enumerate(steps):
            self.assertEqual(attempt(connect_from(self.server.port, "127.0.4.%d" % (i + 1)),
                                     "carol", password), want, i)

    def test_a_name_is_logged_escaped(self):
        user = "ev\x01il"
        for i in range(3):
            self.assertEqual(attempt(connect_from(self.server.port, "127.0.5.%d" % (i + 1)), user),
                             WRONG)
        line = "Banned user ev\\x01il for 600 s after 3 failed logins (last from 127.0.5.3)."
        self.assertTrue(wait_for(lambda: line in login_lines(self.server)),
                        login_lines(self.server))


class BanEnds(unittest.TestCase):
    def test_served_again_after_ban_seconds_then_counted_anew(self):
        server = serve(self.addCleanup, {"ban_after": 2, "ban_seconds": 1})
        source = "127.0.6.1"
        for _ in range(2):
            self.assertEqual(attempt(connect_from(server.port, source), "nemo"), WRONG)
        self.assertEqual(attempt(connect_from(server.port, source), "bob", PASSWORD), BANNED_421)
        # Polled: each probe is one more refusal until the second is over.
        self.assertTrue(wait_for(lambda: attempt(connect_from(server.port, source), "bob",
                                                 PASSWORD) == LOGGED_IN, timeout=5))
        # The name nemo's count ended with its ban too: two more, then banned again.
        replies = [attempt(connect_from(server.port, source), "nemo") for _ in range(3)]
        self.assertEqual(replies, [WRONG, WRONG, BANNED_421])
        bans = [l for l in login_lines(server) if l.startswith("Banned ")]
        self.assertEqual(bans, ["Banned 127.0.6.1 for 1 s after 2 failed logins (user nemo).",
                                "Banned user nemo for 1 s after 2 failed logins"
                                " (last from 127.0.6.1)."] * 2)


class GrowingDelay(unittest.TestCase):
    def test_a_later_failure_of_the_address_waits_across_reconnects(self):
        server = serve(self.addCleanup, {"login_delay_step_ms": 1500})
        source = "127.0.7.1"
        self.assertEqual(attempt(connect_from(server.port, source), "a"), WRONG)
        c = connect_from(server.port, source)   # a new connection: the count stays
        self.addCleanup(c.close)
        self.assertEqual(c.line(), GREETING)
        self.assertEqual(c.cmd("USER b"), GIVE)
        c.send("PASS wrong\r\n")
        # Held while another address's first failure is answered at once.
        self.assertEqual(attempt(connect_from(server.port, "127.0.7.2"), "c"), WRONG)
        self.assertTrue(c.quiet(0.3))
        self.assertEqual(c.reply(), WRONG)
        self.assertEqual(login_lines(server), [])   # no ban without ban_after


class WithoutTheKeys(unittest.TestCase):
    def test_failures_across_connections_change_nothing(self):
        for limits in [None, {"login_failures": 5, "login_delay_ms": 0}]:
            with self.subTest(limits=limits):
                server = serve(self.addCleanup, limits)
                replies = [attempt(connect_from(server.port, "127.0.8.1"), "bob")
                           for _ in range(12)]
                self.assertEqual(replies, [WRONG] * 12)
                self.assertEqual(attempt(connect_from(server.port, "127.0.8.1"), "bob",
                                         PASSWORD), LOGGED_IN)
                self.assertEqual(login_lines(server), [])
                self.assertEqual(limit_lines(server), [])


class UnknownNames(unittest.TestCase):
    """An unknown name's password is checked against a dummy entry of the
    profile's scheme: the same replies, in the same order, as a known one's."""

    def test_replies_of_known_and_unknown_names(self):
        for prefix, scheme in [(None, None), ("$y$", "yescrypt"), ("$6$", "sha512"),
                               ("$2b$", "bcrypt")]:
            with self.subTest(scheme=scheme):
                server = serve(self.addCleanup, None, secure={"hash": scheme}, users=("bob",),
                               prefix=prefix)
                for user in ["bob", "ghost", ""]:
                    c = server.connect()
                    self.addCleanup(c.close)
                    self.assertEqual(c.reply(), GREETING)
                    c.send("USER %s\r\nPASS wrong\r\nNOOP\r\n" % user)
                    c.reply()   # USER's
                    self.assertEqual([c.reply(), c.reply()], [WRONG, NOOP_OK], user)
                self.assertEqual(attempt(server.connect(), "bob", PASSWORD), LOGGED_IN)


class Settings(unittest.TestCase):
    def test_values_that_cannot_be_used_end_the_start(self):
        d = tempfile.mkdtemp(prefix="lodan-guess-ini-")
        self.addCleanup(shutil.rmtree, d, True)
        ini = os.path.join(d, "LODAN.INI")
        for key, value in [("ban_after", "-1"), ("ban_seconds", "1e3"),
                           ("login_delay_step_ms", "1000001")]:
            with self.subTest(key=key):
                write_profile(ini, {"general": {"port": 1, "address": "192.0.2.1"},
                                    "limits": {key: value}})
                r = subprocess.run([BIN, "h"], env=dict(os.environ, LODAN_INI=ini),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, timeout=TIMEOUT)
                self.assertEqual((r.returncode, r.stderr.decode("latin-1")),
                                 (2, "lodan: %s: [limits] %s=%s is not a whole number 0-1000000\n"
                                  % (ini, key, value)))


# ---- One IPv6 /64 in a network namespace of the test's own -------------------

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


def _ip(*words):
    subprocess.run(["ip"] + list(words), check=True, timeout=TIMEOUT,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("ip"), "needs root and ip")
class OneSlash64(unittest.TestCase):
    """This thread (and the server it starts) works in a namespace whose lo
    has fd00::1 to fd00::10 (one /64) and fd00:0:0:1::1 (another)."""

    @classmethod
    def setUpClass(cls):
        name = "lodan-guess-%d" % os.getpid()
        _ip("netns", "add", name)
        cls.addClassCleanup(_ip, "netns", "del", name)
        home_ns = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        cls.addClassCleanup(os.close, home_ns)
        fd = os.open("/var/run/netns/" + name, os.O_RDONLY)
        try:
            _setns(fd)
        finally:
            os.close(fd)
        cls.addClassCleanup(_setns, home_ns)
        _ip("link", "set", "lo", "up")
        for address in ["fd00::%x" % i for i in range(1, 17)] + ["fd00:0:0:1::1"]:
            _ip("-6", "addr", "add", address + "/64", "dev", "lo", "nodad")
        cls.server = serve(cls.addClassCleanup, {"ban_after": 4},
                           general={"address": "fd00::1", "extensions": 1}, host="fd00::1")

    def test_the_addresses_of_one_64_count_as_one(self):
        sources = ["fd00::%x" % i for i in range(2, 11)]
        replies = [attempt(connect_from(self.server.port, s, "fd00::1"), "n%d" % i)
                   for i, s in enumerate(sources)]
        self.assertEqual(replies, [WRONG] * 4 + [BANNED_421] * 5)
        self.assertTrue(wait_for(lambda: login_lines(self.server)[:2] == [
            "Banned fd00::5 for 600 s after 4 failed logins (user n3).",
            "Refused fd00::6: banned for failed logins."]), login_lines(self.server))
        # Another /64 is served.
        self.assertEqual(attempt(connect_from(self.server.port, "fd00:0:0:1::1", "fd00::1"), "bob",
                                 PASSWORD), LOGGED_IN)

    def test_max_per_address_counts_one_64_once(self):
        server = serve(self.addCleanup, {"max_per_address": 2},
                       general={"address": "fd00::1", "extensions": 1}, host="fd00::1")
        # The start-up probe (from fd00::1) is gone once only the listener is left.
        self.assertTrue(wait_for(lambda: server.socket_count() == 1))
        held = []
        for source in ["fd00::2", "fd00::3"]:
            c = connect_from(server.port, source, "fd00::1")
            self.addCleanup(c.close)
            self.assertTrue(c.reply().endswith("220 Service ready for new user"))
            held.append(c)
        third = connect_from(server.port, "fd00::4", "fd00::1")
        self.addCleanup(third.close)
        self.assertEqual(third.reply(), "421 Too many connections from your address.")
        other = connect_from(server.port, "fd00:0:0:1::1", "fd00::1")
        self.addCleanup(other.close)
        self.assertTrue(other.reply().endswith("220 Service ready for new user"))


if __name__ == "__main__":
    unittest.main()
