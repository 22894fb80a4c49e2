"""Started as root with [general] user naming the account that reads the
profile (here daemon) and files served as another ([general] files_user,
absent: nobody), an unconfined user reaches neither the profile, nor its
directory, nor the TLS key, nor the log, with any verb; the server still
reads the profile at login and rewrites it (rehash_on_login), and the
sessions read and write their own files.  A layout that lets the files
account change the profile or the key, and another name of uid 0, end the
start (status 2) with one line naming the file and the remedy."""
import ctypes
import grp
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import BIN, DataListener, Server, TIMEOUT, wait_for, write_profile, without_listening

PROFILE_ACCOUNT = pwd.getpwnam("daemon")
FILES_ACCOUNT = pwd.getpwnam("nobody")
PROFILE_GROUP = grp.getgrgid(PROFILE_ACCOUNT.pw_gid).gr_name
PASSWORD = "secret12"

_lib = ctypes.CDLL("libcrypt.so.1")
_lib.crypt.restype = ctypes.c_char_p
_lib.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]


def des_entry(password):
    return _lib.crypt(password.encode(), b"xy").decode()


def put(path, data, owner, group, mode):
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, owner, group)
    os.chmod(path, mode)


class Layout:
    """The production layout beneath a temporary directory: etc/ root:daemon
    0770 with the profile root:daemon 0640 and the key root:daemon 0640,
    log/ daemon 0750 holding the log, home/ owned by nobody."""

    def __init__(self, cleanup, general=None):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-accounts-"))
        cleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o755)
        self.etc = os.path.join(self.base, "etc")
        self.logdir = os.path.join(self.base, "log")
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.etc, 0o770)
        os.chown(self.etc, 0, PROFILE_ACCOUNT.pw_gid)
        os.chmod(self.etc, 0o770)
        os.mkdir(self.logdir)
        os.chown(self.logdir, PROFILE_ACCOUNT.pw_uid, PROFILE_ACCOUNT.pw_gid)
        os.chmod(self.logdir, 0o750)
        os.mkdir(self.home)
        os.chown(self.home, FILES_ACCOUNT.pw_uid, FILES_ACCOUNT.pw_gid)
        put(os.path.join(self.home, "own.txt"), b"own\n", FILES_ACCOUNT.pw_uid,
            FILES_ACCOUNT.pw_gid, 0o644)
        self.ini = os.path.join(self.etc, "LODAN.INI")
        self.key = os.path.join(self.etc, "key.pem")
        self.cert = os.path.join(self.etc, "cert.pem")
        self.log = os.path.join(self.logdir, "lodan.log")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-keyout", self.key, "-out", self.cert],
                       check=True, capture_output=True, timeout=60)
        os.chown(self.key, 0, PROFILE_ACCOUNT.pw_gid)
        os.chmod(self.key, 0o640)
        os.chmod(self.cert, 0o644)
        self.general = dict({"user": PROFILE_ACCOUNT.pw_name, "extensions": 1}, **(general or {}))

    def server(self, cleanup):
        s = Server(profile={
            "general": self.general,
            "secure": {"secure": 1, "rehash_on_login": 1},
            "passwd": {"alice": des_entry(PASSWORD)},
            "homes": {"alice": self.home},
            "logging": {"logfile": self.log, "logins": 1},
            "tls": {"certificate": self.cert, "key": self.key}}, log=False)
        cleanup(s.close)
        s.ini = self.ini
        s.env["LODAN_INI"] = self.ini
        write_profile(self.ini, s.sections)
        os.chown(self.ini, 0, PROFILE_ACCOUNT.pw_gid)
        os.chmod(self.ini, 0o640)
        return s

    def run_briefly(self, server, wrap=()):
        return subprocess.run(list(wrap) + [server.binary] + server.args, cwd=server.root,
                              env=server.env, capture_output=True, text=True, timeout=TIMEOUT)


def state(path):
    """What must not change: the object, its owner, mode, time and bytes."""
    st = os.lstat(path)
    if os.path.isdir(path):
        data = sorted(os.listdir(path))
    else:
        with open(path, "rb") as f:
            data = f.read()
    return (st.st_ino, st.st_uid, st.st_gid, st.st_mode, st.st_mtime_ns, data)


def refused(reply):
    return reply[:1] in ("4", "5")


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class SessionsReachNeitherProfileNorKeyNorLog(unittest.TestCase):
    def setUp(self):
        self.layout = Layout(self.addCleanup)
        self.s = self.layout.server(self.addCleanup).start()
        self.c = self.s.login("alice", PASSWORD)
        self.addCleanup(self.c.close)
        self.assertEqual(self.c.cmd("NOOP")[:3], "200")   # the rehash is written

    def transfer(self, verb, name, data=b"planted\n"):
        """A transfer's replies: the first, and the last when data flowed."""
        listener = DataListener()
        self.addCleanup(listener.close)
        self.c.cmd(listener.port_command())
        first = self.c.cmd("%s %s" % (verb, name))
        if not refused(first):
            conn = listener.accept()
            if verb == "RETR":
                listener.read_all()
            else:
                conn.sendall(data)
                conn.close()
            return first, self.c.reply()
        return (first,)

    def test_the_server_reads_and_rewrites_the_profile(self):
        with open(self.layout.ini) as f:
            text = f.read()
        self.assertIn("alice=$y$", text)
        self.assertEqual(os.stat(self.layout.ini).st_uid, PROFILE_ACCOUNT.pw_uid)
        self.assertEqual(os.stat(self.layout.ini).st_mode & 0o777, 0o640)
        self.c.close()
        self.c = self.s.login("alice", PASSWORD)   # the new entry is read at the next login
        self.assertEqual(self.c.cmd("NOOP")[:3], "200")

    def test_no_verb_reaches_them(self):
        L = self.layout
        guarded = [L.ini, L.etc, L.key, L.log, L.logdir]
        wait_for(lambda: os.path.exists(L.log) and os.path.getsize(L.log) > 0)
        before = {p: state(p) for p in guarded if p != L.log}
        with open(L.log, "rb") as f:
            log_before = f.read()
        log_inode = os.stat(L.log).st_ino
        own = os.path.join(L.home, "own.txt")
        for target in guarded:
            inside = target + "/x" if os.path.isdir(target) else target
            for verb, name in [("RETR", target), ("STOR", inside), ("APPE", inside),
                               ("STOR", target)]:
                with self.subTest(verb=verb, name=name):
                    replies = self.transfer(verb, name)
                    self.assertTrue(refused(replies[-1]), replies)
            with self.subTest(verb="RNFR/RNTO from", name=target):
                r = self.c.cmd("RNFR " + target)
                if not refused(r):
                    r = self.c.cmd("RNTO " + os.path.join(L.home, "stolen"))
                self.assertTrue(refused(r), r)
            with self.subTest(verb="RNFR/RNTO onto", name=inside):
                self.assertEqual(self.c.cmd("RNFR " + own)[:3], "350")
                self.assertTrue(refused(self.c.cmd("RNTO " + inside)))
            for verb, name in [("DELE", target), ("DELE", inside), ("MKD", target),
                               ("MKD", inside), ("RMD", target)]:
                with self.subTest(verb=verb, name=name):
                    self.assertTrue(refused(self.c.cmd("%s %s" % (verb, name))))
        for path, was in before.items():
            self.assertEqual(state(path), was, path)
        self.assertEqual(os.stat(L.log).st_ino, log_inode)
        with open(L.log, "rb") as f:
            self.assertTrue(f.read().startswith(log_before))
        self.assertFalse(os.path.exists(os.path.join(L.home, "stolen")))

    def test_own_files_are_served_as_the_files_account(self):
        L = self.layout
        new = os.path.join(L.home, "new.txt")
        self.assertEqual(self.transfer("STOR", new, b"one\n")[-1][:3], "226")
        self.assertEqual(self.transfer("APPE", new, b"two\n")[-1][:3], "226")
        self.assertEqual(self.transfer("RETR", new)[-1][:3], "226")
        with open(new, "rb") as f:
            self.assertEqual(f.read(), b"one\ntwo\n")
        self.assertEqual(os.stat(new).st_uid, FILES_ACCOUNT.pw_uid)
        self.assertEqual(self.c.cmd("MKD " + os.path.join(L.home, "made"))[:3], "257")
        self.assertEqual(os.stat(os.path.join(L.home, "made")).st_uid, FILES_ACCOUNT.pw_uid)
        self.assertEqual(self.c.cmd("RNFR " + new)[:3], "350")
        self.assertEqual(self.c.cmd("RNTO " + os.path.join(L.home, "moved.txt"))[:3], "250")
        self.assertEqual(self.c.cmd("DELE " + os.path.join(L.home, "moved.txt"))[:3], "250")
        # MFMT goes through the descriptor's /proc link: it works without
        # the process being dumpable.
        self.assertEqual(self.c.cmd("MFMT 20200102030405 " + os.path.join(L.home, "own.txt"))[:3],
                         "213")

    def test_sighup_reopens_the_log_as_the_profiles_account(self):
        L = self.layout
        wait_for(lambda: os.path.exists(L.log))
        os.rename(L.log, L.log + ".1")
        self.s.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_for(lambda: os.path.exists(L.log)))
        self.assertEqual(os.stat(L.log).st_uid, PROFILE_ACCOUNT.pw_uid)
        self.assertEqual(without_listening(self.s.read_stderr()), "")

    def test_ids_and_capabilities(self):
        with open("/proc/%d/status" % self.s.proc.pid) as f:
            status = dict(l.split(":", 1) for l in f.read().splitlines() if ":" in l)
        p, f_ = PROFILE_ACCOUNT, FILES_ACCOUNT
        self.assertEqual(status["Uid"].split(), [str(p.pw_uid)] + [str(f_.pw_uid)] * 3)
        self.assertEqual(status["Gid"].split(), [str(p.pw_gid)] + [str(f_.pw_gid)] * 3)
        self.assertEqual(sorted(map(int, status["Groups"].split())),
                         sorted(os.getgrouplist(f_.pw_name, f_.pw_gid)))
        for caps in ("CapPrm", "CapEff", "CapAmb"):
            self.assertEqual(int(status[caps], 16), 0, caps)
        self.assertEqual(without_listening(self.s.read_stderr()), "")


def passwd_with(cleanup, line):
    """A copy of /etc/passwd with line added, and the command prefix that
    runs a program with it in place of /etc/passwd in a mount namespace of
    its own (the machine's file is not touched)."""
    d = tempfile.mkdtemp(prefix="lodan-passwd-")
    cleanup(shutil.rmtree, d, True)
    path = os.path.join(d, "passwd")
    shutil.copy(os.path.join("/etc", "passwd"), path)
    with open(path, "a") as f:
        f.write(line + "\n")
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /etc/passwd && exec "$@"', path]


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class RefusedLayouts(unittest.TestCase):
    maxDiff = None

    def test_refused_before_serving(self):
        changed = ("lodan: the account nobody serves files and can change %s %s (through %s): "
                   "make it and its directories root's and not writable by nobody (the file "
                   "root:" + PROFILE_GROUP + ", mode 0640), or name another account in "
                   "[general] files_user\n")
        cases = [
            # Behind a directory nobody cannot search, a writable file is out
            # of its reach; with the directory open to search it is not.
            ("profile writable", lambda L: (os.chmod(L.etc, 0o771), os.chmod(L.ini, 0o646)), {},
             lambda L: changed % ("the profile", L.ini, L.ini)),
            ("profile owned", lambda L: (os.chmod(L.etc, 0o771),
                                         os.chown(L.ini, FILES_ACCOUNT.pw_uid,
                                                  PROFILE_ACCOUNT.pw_gid)), {},
             lambda L: changed % ("the profile", L.ini, L.ini)),
            ("directory writable", lambda L: os.chmod(L.etc, 0o777), {},
             lambda L: changed % ("the profile", L.ini, L.etc)),
            ("parent writable", lambda L: os.chmod(L.base, 0o777), {},
             lambda L: changed % ("the profile", L.ini, L.base)),
            # A sticky directory lets it replace only its own entries.
            ("sticky parent", lambda L: os.chmod(L.base, 0o1777), {}, None),
            ("directory owned", lambda L: os.chown(L.etc, FILES_ACCOUNT.pw_uid,
                                                   PROFILE_ACCOUNT.pw_gid), {},
             lambda L: changed % ("the profile", L.ini, L.etc)),
            ("key writable", lambda L: (os.chmod(L.etc, 0o771), os.chmod(L.key, 0o666)), {},
             lambda L: changed % ("the TLS key", L.key, L.key)),
            ("files_user root", None, {"files_user": "root"},
             lambda L: "lodan: %s: [general] files_user=root is uid 0: name an unprivileged "
                       "account\n" % L.ini),
        ]
        for name, change, general, message in cases:
            with self.subTest(name):
                L = Layout(self.addCleanup, general)
                s = L.server(self.addCleanup)
                if change:
                    change(L)
                if message is None:
                    s.start()
                    self.assertEqual(without_listening(s.read_stderr()), "")
                    continue
                r = L.run_briefly(s)
                self.assertEqual((r.returncode, r.stderr), (2, message(L)))

    def test_another_name_of_root(self):
        if not shutil.which("unshare"):
            self.skipTest("needs unshare (util-linux)")
        wrap = passwd_with(self.addCleanup, "toor:x:0:0:another name of root:/root:/bin/sh")
        for key, message in [
                ("user", "lodan: %s: [general] user=toor is uid 0: write user=root to serve as "
                         "root, or name an unprivileged account\n"),
                ("files_user", "lodan: %s: [general] files_user=toor is uid 0: name an "
                               "unprivileged account\n")]:
            with self.subTest(key):
                L = Layout(self.addCleanup, {key: "toor"})
                s = L.server(self.addCleanup)
                r = L.run_briefly(s, wrap)
                self.assertEqual((r.returncode, r.stderr), (2, message % L.ini))


if __name__ == "__main__":
    unittest.main()
