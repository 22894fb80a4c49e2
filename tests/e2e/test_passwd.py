"""lodan-passwd: the entries it writes, its errors, and a login with what it stored."""
import ctypes
import ctypes.util
import fcntl
import os
import pwd
import select
import shutil
import stat
import subprocess
import tempfile
import termios
import time
import unittest

from harness import BIN, BUILD_DIR, Server, TIMEOUT, reachable_by_others

PASSWD = os.path.join(BUILD_DIR or os.path.dirname(BIN), "lodan-passwd")
ANON_GIVE = ("331- Anonymous user access allowed - please enter your email\n"
             "331- address as the password:\n331 Give me a password, please")
NO_ANON = "530 Sorry, anonymous access is not allowed"


def run(ini, *args, stdin=b"", **kw):
    env = dict(os.environ, LODAN_INI=ini)
    # Run as another account (preexec_fn), the program must be in its reach.
    program = reachable_by_others(PASSWD) if kw.get("preexec_fn") else PASSWD
    return subprocess.run([program] + list(args), input=stdin, env=env, capture_output=True,
                          timeout=TIMEOUT, **kw)


def read_profile(path):
    """{section: {key: value}} as written, key case kept."""
    out, section = {}, None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                section = out.setdefault(line[1:line.index("]")].lower(), {})
            elif "=" in line and section is not None:
                key, value = line.split("=", 1)
                section[key] = value
    return out


def curl(port, user, password, *extra):
    return subprocess.run(
        ["curl", "-sS", "--max-time", str(int(TIMEOUT)), "--ftp-port", "127.0.0.1"] + list(extra)
        + ["ftp://%s:%s@127.0.0.1:%d/" % (user, password, port)],
        capture_output=True, timeout=TIMEOUT * 2)


def typed_form(path):
    """path as an operator might type it: backslashes, no leading slash."""
    return path.lstrip("/").replace("/", "\\")


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="lodan-passwd-"))
        self.ini = os.path.join(self.dir, "conf", "LODAN.INI")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def mkdir(self, *names):
        path = os.path.join(self.dir, *names)
        os.makedirs(path, exist_ok=True)
        return path

    def ok(self, *args, stdin=b""):
        r = run(self.ini, *args, stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode()


class Entries(Scratch):
    def test_forms_written_match_add_alter(self):
        pub, other, anon = self.mkdir("srv", "pub"), self.mkdir("Srv", "Other"), self.mkdir("pub")
        out = self.ok("add", "bob", "--stdin", "--home", typed_form(pub), "--no-restrict",
                      stdin=b"s3cret\r\n")
        self.assertIn("next PASS", out)
        p = read_profile(self.ini)
        hash_ = p["passwd"]["bob"]
        self.assertTrue(hash_.startswith("$y$"), "a new profile stores yescrypt")
        self.assertEqual((p["homes"]["bob"], p["restricted"]["bob"]), (pub, "0"))
        self.assertEqual(p["secure"], {"hash": "yescrypt"}, "the switches are left alone")

        # Empty password keeps the hash; the key is found without regard to case.
        self.ok("add", "Bob", "--stdin", "--home", other, stdin=b"\n")
        p = read_profile(self.ini)
        self.assertEqual(list(p["passwd"].values()), [hash_])
        self.assertEqual(list(p["homes"].values()), [other])
        self.assertEqual(list(p["restricted"].values()), ["0"])

        # Without --home and a restriction switch both are kept.
        self.ok("add", "bob", "--stdin", "--restrict", stdin=b"")
        p = read_profile(self.ini)
        self.assertEqual(list(p["homes"].values()), [other])
        self.assertEqual(list(p["restricted"].values()), ["1"])

        # ftp is anonymous, confined by default, stored even with the empty password.
        self.ok("add", "ftp", "--stdin", "--home", anon, stdin=b"")
        p = read_profile(self.ini)
        self.assertTrue(p["passwd"]["anonymous"].startswith("$y$"))
        self.assertEqual((p["homes"]["anonymous"], p["restricted"]["anonymous"]), (anon, "1"))
        self.assertNotIn("ftp", p["homes"])

        # A new user without a password gets no password entry, and is told so.
        out = self.ok("add", "carol", "--stdin", "--home", anon, stdin=b"")
        self.assertIn("carol has no password: it cannot log in while security is on", out)
        p = read_profile(self.ini)
        self.assertNotIn("carol", p["passwd"])
        self.assertEqual((p["homes"]["carol"], p["restricted"]["carol"]), (anon, "0"))

        listing = self.ok("list")
        for text in ["bob", "anonymous", "carol", "(no password)", "Security on"]:
            self.assertIn(text, listing)

        self.ok("del", "BOB")
        p = read_profile(self.ini)
        for section in ("passwd", "homes", "restricted"):
            self.assertEqual([k for k in p[section] if k.lower() == "bob"], [], section)
        self.assertIn("anonymous", p["passwd"])

    def test_switches(self):
        self.assertIn("next start", self.ok("secure", "off"))
        self.ok("anonymous", "on")   # anonymous may only read unless --writable
        # The first command created the profile, so it also wrote hash=yescrypt.
        self.assertEqual(read_profile(self.ini)["secure"],
                         {"secure": "0", "allow_anon": "1", "anon_write": "0", "hash": "yescrypt"})
        self.ok("secure", "on")
        self.assertEqual(read_profile(self.ini)["secure"],
                         {"secure": "1", "allow_anon": "1", "anon_write": "0", "hash": "yescrypt"})
        self.assertIn("change files", self.ok("anonymous", "on", "--writable"))
        self.assertEqual(read_profile(self.ini)["secure"]["anon_write"], "1")
        self.ok("anonymous", "off")
        self.assertEqual(read_profile(self.ini)["secure"],
                         {"secure": "1", "allow_anon": "0", "anon_write": "1", "hash": "yescrypt"})
        self.assertIn("Security on, anonymous access refused", self.ok("list"))
        for args in (["anonymous", "off", "--writable"], ["anonymous", "on", "--other"]):
            r = run(self.ini, *args)
            self.assertEqual(r.returncode, 2, args)


class Errors(Scratch):
    def test_errors_change_nothing(self):
        self.ok("add", "bob", "--stdin", "--home", self.dir, stdin=b"pw\n")
        with open(self.ini, "rb") as f:
            before = f.read()
        as_dir = os.path.join(self.dir, "conf")
        unwritable = "/dev/null/sub/LODAN.INI"
        cases = [
            (None, ["add"], 2, "add needs a user name"),
            (None, ["add", "--stdin"], 2, "add needs a user name"),
            (None, ["del"], 2, "del takes one user name"),
            (None, ["del", "nobody"], 1, "there is no user nobody"),
            (None, ["add", "a=b", "--stdin"], 1, "cannot store the user name"),
            (None, ["add", "x" * 30, "--stdin"], 1, "cannot store the user name"),
            (None, ["add", "bob", "--bogus"], 2, "unknown option"),
            (None, ["secure", "maybe"], 2, "on or off"),
            (None, ["frobnicate"], 2, "unknown command"),
            (None, [], 2, "a command is needed"),
            (as_dir, ["list"], 1, "cannot read"),
            (as_dir, ["add", "bob", "--stdin"], 1, "cannot read"),
            (unwritable, ["add", "bob", "--stdin", "--home", self.dir], 1, "cannot write"),
            (unwritable, ["anonymous", "on"], 1, "cannot write"),
        ]
        for ini, args, status, text in cases:
            with self.subTest(args=args, ini=ini):
                r = run(ini or self.ini, *args, stdin=b"pw\n")
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr.decode())
        with open(self.ini, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_no_terminal_without_stdin_option(self):
        r = subprocess.run(
            [PASSWD, "add", "bob", "--home", self.dir], stdin=subprocess.DEVNULL, capture_output=True,
            env=dict(os.environ, LODAN_INI=self.ini), start_new_session=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 1)
        self.assertIn("use --stdin", r.stderr.decode())
        self.assertFalse(os.path.exists(self.ini))

    def test_help(self):
        r = run(self.ini, "--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("add NAME [--home DIR] [--restrict | --no-restrict] [--allow-root-home] "
                      "[--stdin]", r.stdout.decode())


def verifies(password, entry):
    """True when libcrypt's crypt of password with entry gives entry back."""
    lib = ctypes.CDLL(ctypes.util.find_library("crypt"))
    lib.crypt.restype = ctypes.c_char_p
    lib.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    return lib.crypt(password, entry.encode()) == entry.encode()


class Schemes(Scratch):
    """[secure] hash, --hash, the list's scheme column and the password limits."""

    def existing_profile(self, secure=""):
        os.makedirs(os.path.dirname(self.ini), exist_ok=True)
        with open(self.ini, "w") as f:
            f.write("[secure]\n" + secure + "[passwd]\nold=abcdefghijklm\n")

    def test_hash_option_and_profile_key_choose_the_scheme(self):
        # [secure] lines, --hash, the stored entry's prefix (a DES entry has 13 characters)
        cases = [
            ("", None, ""),
            ("hash=des\n", None, ""),
            ("hash=yescrypt\n", None, "$y$"),
            ("hash=sha512\n", None, "$6$"),
            ("hash=bcrypt\n", None, "$2b$"),
            ("", "yescrypt", "$y$"),
            ("hash=yescrypt\n", "des", ""),
            ("hash=des\n", "sha512", "$6$"),
            ("hash=md5\n", "bcrypt", "$2b$"),
        ]
        for secure, option, prefix in cases:
            with self.subTest(secure=secure, option=option):
                self.existing_profile(secure)
                extra = ["--hash", option] if option else []
                out = self.ok("add", "bob", "--stdin", "--home", self.dir, *extra,
                              stdin=b"Long-password-9\n")
                entry = read_profile(self.ini)["passwd"]["bob"]
                if prefix:
                    self.assertTrue(entry.startswith(prefix), entry)
                    self.assertTrue(verifies(b"Long-password-9", entry))
                    self.assertFalse(verifies(b"Long-password-8", entry), "all characters count")
                    self.assertNotIn("first 8 characters", out)
                else:
                    self.assertEqual(len(entry), 13, entry)
                    self.assertIn("Only the first 8 characters of a password count (des).", out)
                self.assertEqual(read_profile(self.ini)["secure"].get("hash"),
                                 secure[5:-1] or None, "an existing profile keeps its key")

    def test_list_shows_each_scheme(self):
        self.existing_profile()
        with open(self.ini, "a") as f:
            f.write("y=$y$j9T$abc$def\ngy=$gy$j9T$a$b\ns7=$7$CU..$x$y\ns6=$6$salt$hash\n"
                    "s5=$5$salt$hash\nb=$2b$05$abcdef\nempty=\nmd5=$1$salt$hash\n")
        lines = {line.split()[0]: line.split()[2] for line in self.ok("list").splitlines()[3:]}
        self.assertEqual(lines, {"old": "des", "y": "yescrypt", "gy": "gost-yescrypt", "s7": "scrypt",
                                 "s6": "sha512", "s5": "sha256", "b": "bcrypt", "empty": "none",
                                 "md5": "unknown"})
        self.assertIn("New passwords are stored with des.", self.ok("list"))

    def test_new_profile_gets_yescrypt(self):
        out = self.ok("add", "bob", "--stdin", "--home", self.dir, stdin=b"pw\n")
        self.assertIn("New profile: passwords written from now on use yescrypt "
                      "([secure] hash=yescrypt).", out)
        p = read_profile(self.ini)
        self.assertEqual(p["secure"], {"hash": "yescrypt"})
        self.assertTrue(p["passwd"]["bob"].startswith("$y$"))
        self.assertIn("New passwords are stored with yescrypt.", self.ok("list"))
        os.remove(self.ini)
        self.ok("add", "bob", "--stdin", "--home", self.dir, "--hash", "des", stdin=b"pw\n")
        p = read_profile(self.ini)
        self.assertEqual((p["secure"]["hash"], len(p["passwd"]["bob"])), ("yescrypt", 13))

    def test_refusals_write_nothing(self):
        too_long = "lodan-passwd: the password is longer than 1024 bytes; nothing was changed"
        cases = [
            # [secure] lines, --hash, password length, exit status, text on standard error
            ("hash=des\n", None, 1024, 0, ""),
            ("hash=des\n", None, 1025, 1, too_long),
            ("", "yescrypt", 1025, 1, too_long),
            ("hash=yescrypt\n", None, 511, 0, ""),
            ("hash=yescrypt\n", None, 512, 1, "lodan-passwd: the password is longer than 511 bytes, "
             "the most a yescrypt entry takes; nothing was changed"),
            ("", "sha512", 512, 1, "the most a sha512 entry takes"),
            ("", "bcrypt", 72, 0, ""),
            ("", "bcrypt", 73, 1, "lodan-passwd: the password is longer than 72 bytes, "
             "the most a bcrypt entry takes; nothing was changed"),
            ("hash=md5\n", None, 8, 1, "lodan-passwd: [secure] hash=md5 is not a known scheme "
             "(yescrypt, sha512, bcrypt or des); give --hash, or correct the profile; nothing was "
             "changed"),
            ("", "md5", 8, 2, "lodan-passwd: --hash takes yescrypt, sha512, bcrypt or des"),
            ("", "", 8, 2, "--hash takes"),
        ]
        for secure, option, length, status, text in cases:
            with self.subTest(secure=secure, option=option, length=length):
                self.existing_profile(secure)
                with open(self.ini, "rb") as f:
                    before = f.read()
                extra = ["--hash", option] if option is not None else []
                r = run(self.ini, "add", "bob", "--stdin", "--home", self.dir, *extra,
                        stdin=b"p" * length + b"\n")
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr.decode())
                with open(self.ini, "rb") as f:
                    after = f.read()
                self.assertEqual(after == before, status != 0)
        r = run(self.ini, "add", "bob", "--stdin", "--home", self.dir, "--hash")
        self.assertEqual(r.returncode, 2)


class HomeRules(Scratch):
    """Which homes are stored, in which form, and which are refused."""

    def test_homes_stored_and_refused(self):
        home = self.mkdir("home")
        link = os.path.join(self.dir, "link")
        os.symlink("home", link)
        plain = os.path.join(self.dir, "plain.txt")
        open(plain, "w").close()
        missing = os.path.join(self.dir, "missing")
        root_refused = "/ is refused as the home of anonymous or of a confined user"
        os.makedirs(os.path.dirname(self.ini))
        with open(self.ini, "w") as f:
            f.write("[passwd]\nkeep=abcdefghijklm\ngiven=abcdefghijklm\nanonymous=abcdefghijklm\n"
                    "[homes]\nkeep=\ngiven=/Legacy/Home/\nanonymous=/\n[restricted]\nkeep=1\n")
        # args, exit status, text on standard error, home stored (None: no entry)
        cases = [
            (["add", "newbie"], 2, "a new user needs --home DIR", None),
            (["add", "newbie", "--home", missing], 1,
             "cannot use %s as the home directory: No such file or directory" % missing, None),
            (["add", "newbie", "--home", plain], 1, "Not a directory", None),
            (["add", "ftp", "--home", "/"], 1, root_refused, "/"),
            (["add", "ftp", "--home", "/", "--no-restrict"], 1, root_refused, "/"),
            (["add", "ftp"], 1, root_refused, "/"),
            (["add", "rita", "--home", "/", "--restrict"], 1, root_refused, None),
            (["add", "rita", "--home", "/..", "--restrict"], 1, root_refused, None),
            (["add", "ftp", "--home", "/", "--allow-root-home"], 0, "", "/"),
            (["add", "rita", "--home", "/", "--restrict", "--allow-root-home"], 0, "", "/"),
            (["add", "free", "--home", "/", "--no-restrict"], 0, "", "/"),
            (["add", "keep"], 0, "", ""),
            (["add", "given", "--restrict"], 0, "", "/Legacy/Home/"),
            (["add", "slash", "--home", home + "/"], 0, "", home),
            (["add", "linked", "--home", link], 0, "", home),
            (["add", "back", "--home", typed_form(link) + "\\"], 0, "", home),
        ]
        for args, status, text, stored in cases:
            with self.subTest(args=args):
                with open(self.ini, "rb") as f:
                    before = f.read()
                r = run(self.ini, *(args + ["--stdin"]), stdin=b"NewPass1\n")
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr.decode())
                p = read_profile(self.ini)
                name = "anonymous" if args[1] == "ftp" else args[1]
                self.assertEqual(p.get("homes", {}).get(name), stored)
                if status:
                    with open(self.ini, "rb") as f:
                        self.assertEqual(f.read(), before, "a refusal writes nothing")
                else:
                    self.assertEqual(len(p["passwd"][name]), 13)
                    self.assertNotEqual(p["passwd"][name], "abcdefghijklm", "the password changed")


class ProfileIdentity(Scratch):
    """A rewrite keeps the profile file's link, owner, group and mode."""

    def test_linked_profile_is_written_at_its_target(self):
        for target_exists in (True, False):
            with self.subTest(target_exists=target_exists):
                target = os.path.join(self.mkdir("real"), "LODAN.INI")
                if os.path.exists(target):
                    os.remove(target)
                if target_exists:
                    with open(target, "w") as f:
                        f.write("[general]\nport=2121\n")
                conf = self.mkdir("conf")
                if os.path.lexists(self.ini):
                    os.remove(self.ini)
                os.symlink("../real/LODAN.INI", self.ini)
                self.ok("add", "bob", "--stdin", "--home", self.dir, stdin=b"pw\n")
                self.assertEqual(os.readlink(self.ini), "../real/LODAN.INI", "the link stays")
                self.assertEqual(os.listdir(conf), ["LODAN.INI"])
                p = read_profile(target)
                self.assertEqual(p["homes"]["bob"], self.dir)
                if target_exists:
                    self.assertEqual(p["general"]["port"], "2121")

    def test_owner_group_and_mode_are_kept(self):
        if os.geteuid() != 0:
            self.skipTest("giving files to another account needs root")
        nobody = pwd.getpwnam("nobody")
        conf = self.mkdir("conf")
        os.chown(conf, nobody.pw_uid, nobody.pw_gid)
        os.chmod(self.dir, 0o755)

        def as_nobody():
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        # owner and mode before, who writes, owner after (the mode always stays)
        cases = [
            ((nobody.pw_uid, nobody.pw_gid), 0o600, None, (nobody.pw_uid, nobody.pw_gid)),
            ((0, 0), 0o644, as_nobody, (nobody.pw_uid, nobody.pw_gid)),
        ]
        for owner, mode, writer, owner_after in cases:
            with self.subTest(owner=owner, mode=oct(mode), writer=writer):
                with open(self.ini, "w") as f:
                    f.write("[general]\nport=2121\n")
                os.chown(self.ini, *owner)
                os.chmod(self.ini, mode)
                r = run(self.ini, "add", "bob", "--stdin", "--home", self.dir, stdin=b"pw\n",
                        preexec_fn=writer)
                self.assertEqual(r.returncode, 0, r.stderr)
                st = os.stat(self.ini)
                self.assertEqual((st.st_uid, st.st_gid), owner_after)
                self.assertEqual(stat.S_IMODE(st.st_mode), mode)
                self.assertEqual(read_profile(self.ini)["homes"]["bob"], self.dir)


class Terminal(Scratch):
    """The password asked twice on a terminal with echo off."""

    def converse(self, answers, controlling):
        """controlling: the terminal is the process's /dev/tty and standard input
        is empty; otherwise there is no /dev/tty and standard input is the terminal."""
        master, slave = os.openpty()
        if controlling:
            io = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave,
                      preexec_fn=lambda: fcntl.ioctl(2, termios.TIOCSCTTY, 0))
        else:
            io = dict(stdin=slave, stdout=slave, stderr=slave)
        proc = subprocess.Popen([PASSWD, "add", "bob", "--home", self.dir], start_new_session=True,
                                env=dict(os.environ, LODAN_INI=self.ini), **io)
        os.close(slave)
        seen = b""
        deadline = time.monotonic() + TIMEOUT
        pending = list(answers)
        try:
            while time.monotonic() < deadline:
                r, _, _ = select.select([master], [], [], 0.5)
                if r:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    seen += chunk
                if pending and seen.count(b": ") > len(answers) - len(pending):
                    os.write(master, pending.pop(0))
            proc.wait(TIMEOUT)
        finally:
            os.close(master)
            if proc.poll() is None:
                proc.kill()
        return proc.returncode, seen.decode("latin-1")

    def test_matching_passwords_are_stored_without_echo(self):
        for controlling in (True, False):
            with self.subTest(controlling=controlling):
                if os.path.exists(self.ini):
                    os.remove(self.ini)
                status, seen = self.converse([b"Tty-secret\n", b"Tty-secret\n"], controlling)
                self.assertEqual(status, 0, seen)
                self.assertIn("Password: ", seen)
                self.assertIn("Verify: ", seen)
                self.assertNotIn("Tty-secret", seen)
                self.assertTrue(read_profile(self.ini)["passwd"]["bob"].startswith("$y$"))

    def test_mismatched_passwords_write_nothing(self):
        status, seen = self.converse([b"one\n", b"two\n"], False)
        self.assertEqual(status, 1, seen)
        self.assertIn("do not match", seen)
        self.assertFalse(os.path.exists(self.ini))


class RoundTrip(unittest.TestCase):
    def test_added_user_logs_in_with_curl_and_lists_its_home(self):
        with Server(profile={"secure": {"secure": 1}}) as server:
            home = os.path.realpath(server.root)
            os.mkdir(os.path.join(home, "mine"))
            with open(os.path.join(home, "mine", "hello.txt"), "w") as f:
                f.write("hi")
            r = run(server.ini, "add", "alice", "--stdin", "--home", home + "/mine",
                    "--restrict", stdin=b"Wonder9\n")
            self.assertEqual(r.returncode, 0, r.stderr)

            got = curl(server.port, "alice", "Wonder9")
            self.assertEqual(got.returncode, 0, got.stderr)
            names = [line.split()[-1] for line in got.stdout.decode().splitlines()]
            self.assertIn("hello.txt", names)

            self.assertEqual(curl(server.port, "alice", "Wonder8").returncode, 67)

            self.assertEqual(run(server.ini, "add", "alice", "--stdin", stdin=b"other\n")
                             .returncode, 0)
            self.assertEqual(curl(server.port, "alice", "Wonder9").returncode, 67)
            self.assertEqual(curl(server.port, "alice", "other").returncode, 0)

            self.assertEqual(run(server.ini, "del", "alice").returncode, 0)
            self.assertEqual(curl(server.port, "alice", "other").returncode, 67)

    def test_switches_take_effect_at_the_next_start(self):
        server = Server(profile={"secure": {"secure": 1, "allow_anon": 0}})
        self.addCleanup(server.close)
        self.assertEqual(run(server.ini, "anonymous", "on").returncode, 0)
        self.assertEqual(run(server.ini, "secure", "off").returncode, 0)
        server.start()
        c = server.connect()
        c.reply()
        self.assertEqual(c.cmd("USER anonymous"), ANON_GIVE)
        self.assertEqual(c.cmd("USER whoever"), "331 Give me a password, please")
        self.assertEqual(c.cmd("PASS anything"), "230 Logged in successfully")
        self.assertEqual(run(server.ini, "anonymous", "off").returncode, 0)
        self.assertEqual(c.cmd("USER anonymous"), ANON_GIVE, "the running server keeps its switch")
        c.close()


if __name__ == "__main__":
    unittest.main()
