"""lodan-passwd: the entries it writes, its errors, and a login with what it stored."""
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

from harness import BIN, BUILD_DIR, Server, TIMEOUT

PASSWD = os.path.join(BUILD_DIR or os.path.dirname(BIN), "lodan-passwd")
ANON_GIVE = ("331- Anonymous user access allowed - please enter your email\n"
             "331- address as the password:\n331 Give me a password, please")
NO_ANON = "530 Sorry, anonymous access is not allowed"


def run(ini, *args, stdin=b"", **kw):
    env = dict(os.environ, LODAN_INI=ini)
    return subprocess.run([PASSWD] + list(args), input=stdin, env=env, capture_output=True,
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
        self.assertEqual(len(hash_), 13)
        self.assertEqual((p["homes"]["bob"], p["restricted"]["bob"]), (pub, "0"))
        self.assertNotIn("secure", p, "adding a user leaves the switches alone")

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
        self.assertEqual(len(p["passwd"]["anonymous"]), 13)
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
        self.assertEqual(read_profile(self.ini)["secure"],
                         {"secure": "0", "allow_anon": "1", "anon_write": "0"})
        self.ok("secure", "on")
        self.assertEqual(read_profile(self.ini)["secure"],
                         {"secure": "1", "allow_anon": "1", "anon_write": "0"})
        self.assertIn("change files", self.ok("anonymous", "on", "--writable"))
        self.assertEqual(read_profile(self.ini)["secure"]["anon_write"], "1")
        self.ok("anonymous", "off")
        self.assertEqual(read_profile(self.ini)["secure"],
                         {"secure": "1", "allow_anon": "0", "anon_write": "1"})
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
                self.assertEqual(len(read_profile(self.ini)["passwd"]["bob"]), 13)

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
