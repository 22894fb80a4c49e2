"""Started as root, the server gives up root for good before it serves
anyone: the account of [general] user (absent: nobody) reads the profile,
the one of [general] files_user (absent: nobody) serves files, one account
when both are the same (with a warning); only user=root keeps root, with a
warning.  An account that cannot read the profile ends the start before
anything is served.  Started as another account, the server says that files
are served as the account that reads the profile."""
import os
import pwd
import subprocess
import unittest

from harness import BIN, DataListener, Server, TIMEOUT, without_listening

NOBODY = pwd.getpwnam("nobody")


def ids(pid):
    """The Uid:, Gid: and Groups: lines of /proc/PID/status."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Uid", "Gid", "Groups"):
                out[key] = value.split()
    return out


def run_briefly(server):
    """Runs the server's program to its end (it must refuse to start)."""
    return subprocess.run([server.binary] + server.args, cwd=server.root, env=server.env,
                          capture_output=True, text=True, timeout=TIMEOUT)


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class StartedAsRoot(unittest.TestCase):
    def server(self, general, mode=0o644):
        s = Server(profile={"general": general, "secure": {"secure": 0},
                            "homes": {"bob": "@ROOT@"}}, log=False)
        self.addCleanup(s.close)
        with open(s.ini) as f:
            text = f.read().replace("@ROOT@", os.path.realpath(s.root))
        with open(s.ini, "w") as f:
            f.write(text)
        os.chmod(s.dir, 0o755)
        os.chmod(s.ini, mode)
        return s

    def test_switches_to_the_account_for_good(self):
        daemon = pwd.getpwnam("daemon")
        one = ("lodan: warning: files are served as %s, which also reads the profile ([general] "
               "user): a session can read it; name another account in [general] user or "
               "[general] files_user\n")
        # (general, the profile's account, the files account, standard error)
        cases = [({"user": None}, NOBODY, NOBODY, one % "nobody"),
                 ({"user": "daemon", "files_user": "daemon"}, daemon, daemon, one % "daemon"),
                 ({"user": "daemon"}, daemon, NOBODY, "")]
        for general, profile, files, stderr in cases:
            with self.subTest(general=general):
                s = self.server(general, 0o640)
                os.chown(s.ini, 0, profile.pw_gid)
                s.start()
                got = ids(s.proc.pid)
                self.assertEqual(got["Uid"], [str(profile.pw_uid)] + [str(files.pw_uid)] * 3)
                self.assertEqual(got["Gid"], [str(profile.pw_gid)] + [str(files.pw_gid)] * 3)
                groups = os.getgrouplist(files.pw_name, files.pw_gid)
                self.assertEqual(sorted(map(int, got["Groups"])), sorted(groups))
                self.assertEqual(without_listening(s.read_stderr()), stderr)

    def test_a_session_cannot_read_what_only_root_may(self):
        s = self.server({"user": None})
        secret = os.path.join(s.root, "root-only")
        with open(secret, "w") as f:
            f.write("secret\n")
        os.chmod(secret, 0o600)
        s.start()
        c = s.login("bob", "x")
        listener = DataListener()
        c.cmd(listener.port_command())
        self.assertEqual(c.cmd("RETR root-only"),
                         "550 Some error occurred trying to open the file.")
        self.assertEqual(c.cmd("MKD " + os.path.realpath(s.root) + "/made"),
                         "450 Directory %s/made could not be created" % os.path.realpath(s.root))
        listener.close()
        c.close()

    def test_user_root_keeps_root_and_warns(self):
        s = self.server({"user": "root"}).start()
        self.assertEqual(ids(s.proc.pid)["Uid"], ["0"] * 4)
        self.assertEqual(without_listening(s.read_stderr()),
                         "lodan: warning: serving as root ([general] user=root in %s)\n" % s.ini)

    def test_refused_before_serving(self):
        cases = [
            ({"user": "no-such-account"}, 0o644,
             "lodan: %(ini)s: [general] user=no-such-account is not an account on this machine\n"),
            ({"user": None}, 0o600,
             "lodan: the account nobody cannot read the profile %(ini)s: give the file and its "
             "directory to nobody, or name another account in [general] user\n"),
        ]
        for general, mode, message in cases:
            with self.subTest(general=general, mode=oct(mode)):
                s = self.server(general, mode)
                r = run_briefly(s)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(r.stderr, message % {"ini": s.ini})


@unittest.skipIf(os.geteuid() == 0, "runs as an ordinary account")
class StartedAsAnotherAccount(unittest.TestCase):
    def test_the_key_is_ignored(self):
        with Server(profile={"general": {"user": "root"}}) as s:
            self.assertEqual(ids(s.proc.pid)["Uid"][0], str(os.getuid()))
            self.assertEqual(without_listening(s.read_stderr()),
                             "lodan: files are served as the account that reads the profile "
                             "(started as %s, not root); see README, \"Running it for real\"\n"
                             % pwd.getpwuid(os.getuid()).pw_name)


if __name__ == "__main__":
    unittest.main()
