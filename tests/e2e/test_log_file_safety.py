"""The event log cannot be redirected: started as root, the server opens its
log only after giving up root, as the account that serves, beneath the log's
directory with O_NOFOLLOW; a symbolic link at the log's name, or a directory
that its group, others or another account may write, is refused with one
line on standard error and the server runs without a log (at start-up) or
keeps the old file (at SIGHUP).  Nothing is ever created or written through
a link."""
import os
import pwd
import signal
import stat
import unittest

from harness import Server, server_messages as harness_messages, wait_for, write_profile

NOBODY = pwd.getpwnam("nobody")
DAEMON = pwd.getpwnam("daemon")
ROOT_CONTENT = b"root's own file\n"


# One account reads the profile and serves the files in these tests (what
# is tested is the log): the warning that says so is left out.
ONE_ACCOUNT_WARNING = "lodan: warning: files are served as "


def server_messages(stderr):
    return "".join(l for l in harness_messages(stderr).splitlines(True)
                   if not l.startswith(ONE_ACCOUNT_WARNING))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def link_line(path, reopening=False):
    tail = "not reopened, still writing the old one" if reopening else "not opened"
    return "lodan: the log file %s is a symbolic link; %s\n" % (path, tail)


def writable_line(path, reopening=False):
    tail = "not reopened, still writing the old one" if reopening else "not opened"
    return ("lodan: the directory %s of the log file %s can be written by its group or "
            "others; %s\n" % (os.path.dirname(path), path, tail))


def owner_line(path, uid, reopening=False):
    tail = "not reopened, still writing the old one" if reopening else "not opened"
    return ("lodan: the directory %s of the log file %s belongs to uid %d, neither root nor "
            "the server's account; %s\n" % (os.path.dirname(path), path, uid, tail))


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class LogFileSafety(unittest.TestCase):
    def server(self, user="nobody", dir_mode=0o755, dir_owner=NOBODY.pw_uid):
        """A server whose log is logs/server.log, the directory logs made with
        that mode and owner; the profile and its directory readable by all."""
        s = Server(profile={"general": {"user": user}}, log=False)
        self.addCleanup(s.close)
        os.chmod(s.dir, 0o755)
        s.log_dir = os.path.join(s.dir, "logs")
        os.mkdir(s.log_dir)
        os.chown(s.log_dir, dir_owner, -1)
        os.chmod(s.log_dir, dir_mode)
        s.log_path = os.path.join(s.log_dir, "server.log")
        s.sections["logging"] = {"logfile": s.log_path}
        s.sections["general"]["user"] = user
        write_profile(s.ini, s.sections)
        # A file only root may reach, and a name there that does not exist.
        secret = os.path.join(s.dir, "secret")
        os.mkdir(secret, 0o700)
        s.target = os.path.join(secret, "shadow")
        with open(s.target, "wb") as f:
            f.write(ROOT_CONTENT)
        os.chmod(s.target, 0o600)
        s.missing = os.path.join(secret, "made-through-the-link")
        return s

    def unidentified(self, s, word):
        """Sends an unidentified verb (always logged) and waits for the reply."""
        c = s.connect()
        c.reply()
        self.assertEqual(c.cmd(word)[:3], "500")
        c.close()

    def assert_untouched(self, s):
        with open(s.target, "rb") as f:
            self.assertEqual(f.read(), ROOT_CONTENT)
        self.assertEqual(stat.S_IMODE(os.stat(s.target).st_mode), 0o600)
        self.assertFalse(os.path.lexists(s.missing))

    def test_a_start_refuses_a_log_others_could_choose(self):
        cases = [
            # name, server kwargs, what is at the name, expected line
            ("link to a root-only file", {}, "target", link_line),
            ("link to a missing file", {}, "missing", link_line),
            ("link, serving as root", {"user": "root", "dir_owner": 0}, "target", link_line),
            ("group-writable directory", {"dir_mode": 0o775}, None, writable_line),
            ("world-writable directory", {"dir_mode": 0o1777}, None, writable_line),
            ("group-writable, serving as root", {"user": "root", "dir_mode": 0o770, "dir_owner": 0},
             None,
             writable_line),
            ("another account's directory", {"dir_owner": DAEMON.pw_uid}, None,
             lambda p: owner_line(p, DAEMON.pw_uid)),
            ("serving as root, the account's directory", {"user": "root"}, None,
             lambda p: owner_line(p, NOBODY.pw_uid)),
        ]
        for name, kwargs, planted, line in cases:
            with self.subTest(name):
                s = self.server(**kwargs)
                if planted:
                    os.symlink(getattr(s, planted), s.log_path)
                s.start()
                self.unidentified(s, "PLANTED")
                self.assertEqual(server_messages(s.read_stderr()), line(s.log_path))
                self.assert_untouched(s)
                if planted:
                    self.assertTrue(os.path.islink(s.log_path))
                else:
                    self.assertFalse(os.path.lexists(s.log_path))
                self.assertEqual(s.stop(), 0)

    def test_a_start_as_root_opens_the_log_as_the_account(self):
        s = self.server()
        with open(s.log_path, "wb") as f:
            f.write(b"kept line\r\n")
        os.chown(s.log_path, NOBODY.pw_uid, -1)
        s.start()
        self.unidentified(s, "FIRST")
        self.assertTrue(wait_for(lambda: b"FIRST" in read(s.log_path)))
        data = read(s.log_path)
        self.assertTrue(data.startswith(b"kept line\r\n"), data)   # appended, never truncated
        os.remove(s.log_path)
        self.assertEqual(s.stop(), 0)
        # A new log is the account's, mode 0640; lines are written.
        s.start()
        self.unidentified(s, "SECOND")
        self.assertTrue(wait_for(lambda: os.path.exists(s.log_path) and
                                 b"Unidentified command SECOND" in read(s.log_path)))
        st = os.stat(s.log_path)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (NOBODY.pw_uid, 0o640))
        self.assertEqual(server_messages(s.read_stderr()), "")
        self.assertEqual(s.stop(), 0)

    def test_a_log_the_account_cannot_write_is_not_opened_by_root(self):
        # A directory of root's: the account cannot create the log there, and
        # the server runs without a log as for any log it cannot open.
        s = self.server(dir_owner=0)
        s.start()
        self.unidentified(s, "NOWHERE")
        self.assertEqual(server_messages(s.read_stderr()), "")
        self.assertFalse(os.path.lexists(s.log_path))
        self.assertEqual(s.stop(), 0)

    def test_sighup_reopens_by_the_same_rule(self):
        cases = [
            ("link to a root-only file", "target", None, link_line),
            ("link to a missing file", "missing", None, link_line),
            ("group-writable directory", None, 0o775, writable_line),
            ("world-writable directory", None, 0o757, writable_line),
        ]
        for name, planted, dir_mode, line in cases:
            with self.subTest(name):
                s = self.server()
                s.start()
                self.unidentified(s, "BEFORE")
                self.assertTrue(wait_for(lambda: os.path.exists(s.log_path)))
                moved = s.log_path + ".1"
                os.rename(s.log_path, moved)
                if planted:
                    os.symlink(getattr(s, planted), s.log_path)
                if dir_mode:
                    os.chmod(s.log_dir, dir_mode)
                s.proc.send_signal(signal.SIGHUP)
                expected = line(s.log_path, True)
                self.assertTrue(wait_for(lambda: expected in s.read_stderr()), s.read_stderr())
                self.unidentified(s, "AFTER")
                # The old file keeps receiving the lines.
                self.assertTrue(wait_for(lambda: b"AFTER" in read(moved)))
                self.assertEqual(server_messages(s.read_stderr()), expected)
                self.assert_untouched(s)
                if not planted:
                    self.assertFalse(os.path.lexists(s.log_path))
                self.assertEqual(s.stop(), 0)

    def test_sighup_after_a_rotation_opens_a_new_log_as_the_account(self):
        s = self.server()
        s.start()
        self.unidentified(s, "BEFORE")
        self.assertTrue(wait_for(lambda: os.path.exists(s.log_path)))
        os.rename(s.log_path, s.log_path + ".1")
        s.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_for(lambda: os.path.exists(s.log_path)))
        self.unidentified(s, "AFTER")
        self.assertTrue(wait_for(lambda: b"AFTER" in read(s.log_path)))
        st = os.stat(s.log_path)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (NOBODY.pw_uid, 0o640))
        self.assertEqual(server_messages(s.read_stderr()), "")
        self.assertEqual(s.stop(), 0)


if __name__ == "__main__":
    unittest.main()
