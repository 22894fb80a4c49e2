"""The package's postinst (dist/debian/postinst, which the package holds
unchanged): which existing account lodan it reuses and which it refuses, and
that a link at the log directory or the profile is never followed.

The script runs for real, as root, on a throwaway root directory (DPKG_ROOT,
as dpkg --root gives it to chrootless scripts) with the account tools replaced
by stubs on PATH: getent answers from the case's own passwd and group
lines, adduser, addgroup and dpkg-statoverride record their calls, and chown
records its call and then runs the real chown with the names mapped to
numbers.  Nothing of this machine's accounts or /var/log is touched."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
POSTINST = os.path.join(SOURCE, "dist", "debian", "postinst")
LODAN_UID = 190            # what the stub adduser gives lodan (a system uid)
ADM_GID = 4
NEW_ACCOUNT = "lodan:x:%d:%d:LODAN FTP server:/srv/ftp:/usr/sbin/nologin" % (LODAN_UID, LODAN_UID)
NEW_GROUP = "lodan:x:%d:" % LODAN_UID
AGAIN = ", then run: dpkg --configure lodan\n"

STUBS = {
    "getent": '''grep "^$2:" "$STUB/$1" || exit 2''',
    "adduser": '''echo "lodan:x:%d:%d:LODAN FTP server:/srv/ftp:/usr/sbin/nologin" >> "$STUB/passwd"
echo "lodan:x:%d:" >> "$STUB/group"''' % (LODAN_UID, LODAN_UID, LODAN_UID),
    "addgroup": '''echo "lodan:x:%d:" >> "$STUB/group"''' % LODAN_UID,
    "dpkg-statoverride": '''grep -qx "$2" "$STUB/overrides"''',
    # Only "chown -h OWNER:GROUP PATH", the form that never follows a link.
    "chown": '''[ "$1" = -h ] && [ $# = 3 ] || exit 99
exec /bin/chown -h "$(echo "$2" | sed "s/lodan/%d/g; s/adm/%d/g; s/root/0/g")" "$3"'''
             % (LODAN_UID, ADM_GID),
    "systemctl": "", "deb-systemd-invoke": "",
}


def refusal_of(uid, shell):
    return ("lodan: the account lodan exists (uid %s, shell %s) but is not a system account "
            "without a login shell (uid 100-999, shell /usr/sbin/nologin); the server will not "
            "run as it. Remove or rename that account" % (uid, shell) + AGAIN)


LINK_REFUSAL = "lodan: %s/var/log/lodan is a symbolic link, which is not followed. Remove it" + AGAIN


def account(uid, shell):
    return "lodan:x:%s:%s:someone:/home/lodan:%s" % (uid, uid, shell)


@unittest.skipUnless(os.geteuid() == 0, "needs root (the script changes owners)")
class Postinst(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lodan-postinst-")
        self.root = os.path.join(self.dir, "root")
        self.stub = os.path.join(self.dir, "stub")
        for d in ("var/log", "etc/lodan", "elsewhere"):
            os.makedirs(os.path.join(self.root, d))
        os.mkdir(self.stub)
        for name, body in STUBS.items():
            path = os.path.join(self.stub, name)
            with open(path, "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >> "$STUB/calls"\n%s\n' % (name, body))
            os.chmod(path, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.root, name)

    def run_postinst(self, passwd=(), group=(), overrides=(), adduser_conf=None):
        """postinst configure: (status, standard error, the stubs' calls)."""
        for name, lines in (("passwd", passwd), ("group", group), ("overrides", overrides),
                            ("calls", ())):
            with open(os.path.join(self.stub, name), "w") as f:
                f.writelines(l + "\n" for l in lines)
        if adduser_conf is not None:
            with open(self.path("etc/adduser.conf"), "w") as f:
                f.write(adduser_conf)
        env = {"PATH": self.stub + ":/usr/bin:/bin", "DPKG_ROOT": self.root, "STUB": self.stub,
               "LC_ALL": "C"}
        r = subprocess.run(["sh", POSTINST, "configure", ""], env=env, capture_output=True,
                           text=True, timeout=60, stdin=subprocess.DEVNULL)
        with open(os.path.join(self.stub, "calls")) as f:
            calls = [l.split()[0] for l in f]
        return r.returncode, r.stderr, calls

    def owner_and_mode(self, name):
        st = os.lstat(self.path(name))
        return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)

    def test_accounts_table(self):
        system = account(120, "/usr/sbin/nologin")
        cases = [
            # (case, passwd, adduser.conf, status, stderr, adduser called)
            ("none: made", [], None, 0, "", True),
            ("system account: reused", [system], None, 0, "", False),
            ("system account, /bin/false: reused", [account(999, "/bin/false")], None, 0, "",
             False),
            ("login account", [account(1777, "/bin/bash")], None, 1,
             refusal_of(1777, "/bin/bash"), False),
            ("system uid, login shell", [account(120, "/bin/bash")], None, 1,
             refusal_of(120, "/bin/bash"), False),
            ("system uid, empty shell", [account(120, "")], None, 1,
             refusal_of(120, "/bin/sh"), False),
            ("person's uid, no login", [account(1777, "/usr/sbin/nologin")], None, 1,
             refusal_of(1777, "/usr/sbin/nologin"), False),
            ("root's uid, no login", [account(0, "/usr/sbin/nologin")], None, 1,
             refusal_of(0, "/usr/sbin/nologin"), False),
            ("wider system range: reused", [account(1777, "/usr/sbin/nologin")],
             "# local\nLAST_SYSTEM_UID=1999\n", 0, "", False),
        ]
        for case, passwd, conf, status, stderr, made in cases:
            with self.subTest(case=case):
                shutil.rmtree(self.path("var/log"))
                os.mkdir(self.path("var/log"))
                group = [NEW_GROUP] if passwd else []
                got = self.run_postinst(passwd, group, adduser_conf=conf)
                self.assertEqual(got[:2], (status, stderr))
                self.assertEqual("adduser" in got[2], made, got[2])
                self.assertNotIn("systemctl", got[2])
                if status == 0:
                    self.assertEqual(self.owner_and_mode("var/log/lodan"),
                                     (LODAN_UID, ADM_GID, 0o750))
                else:
                    self.assertFalse(os.path.lexists(self.path("var/log/lodan")))

    def test_links_table(self):
        """A link at the log directory is refused (or left alone when the
        administrator set its owner with dpkg-statoverride); a link at the
        profile is left alone; the targets' owners and modes never change."""
        target = self.path("elsewhere/target")
        cases = [
            ("log link", "var/log/lodan", [], 1, LINK_REFUSAL % self.root),
            ("log link with a statoverride", "var/log/lodan", ["/var/log/lodan"], 0, ""),
            ("profile link", "etc/lodan/LODAN.INI", [], 0, ""),
        ]
        for case, link, overrides, status, stderr in cases:
            with self.subTest(case=case):
                for name in ("var/log/lodan", "etc/lodan/LODAN.INI"):
                    if os.path.lexists(self.path(name)):
                        os.remove(self.path(name))
                if os.path.lexists(target):
                    shutil.rmtree(target) if os.path.isdir(target) else os.remove(target)
                if link.startswith("var"):
                    os.mkdir(target, 0o700)
                else:
                    with open(target, "w") as f:
                        f.write("[passwd]\n")
                os.chmod(target, 0o604)
                os.symlink(target, self.path(link))
                got = self.run_postinst([NEW_ACCOUNT], [NEW_GROUP], overrides)
                self.assertEqual(got[:2], (status, stderr))
                self.assertTrue(os.path.islink(self.path(link)))
                st = os.stat(target)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, 0, 0o604))

    def test_existing_directory_and_profile_set_on_themselves(self):
        os.mkdir(self.path("var/log/lodan"), 0o777)
        with open(self.path("etc/lodan/LODAN.INI"), "w") as f:
            f.write("[passwd]\n")
        os.chmod(self.path("etc/lodan/LODAN.INI"), 0o666)
        self.assertEqual(self.run_postinst([NEW_ACCOUNT], [NEW_GROUP])[:2], (0, ""))
        self.assertEqual(self.owner_and_mode("var/log/lodan"), (LODAN_UID, ADM_GID, 0o750))
        self.assertEqual(self.owner_and_mode("etc/lodan/LODAN.INI"), (0, LODAN_UID, 0o640))


if __name__ == "__main__":
    unittest.main()
