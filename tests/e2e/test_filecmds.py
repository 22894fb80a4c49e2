"""RNFR, RNTO, DELE, MKD/XMKD and RMD/XRMD against the real server."""
import ftplib
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Server, TIMEOUT

NOT_LOGGED_IN = "530 Not logged in yet - need a USER and PASS command"
RNFR_OK = "350 Enter the name to rename it to..."
NO_SOURCE = "550 Source file does not exist."
RENAMED = "250 File renamed successfully"
NOT_RENAMED = "553 Sorry - rename failed."
NO_PENDING = "503 Bad sequence of commands - send RNFR first"
DELETED = "250 File deleted from remote host."
NOT_DELETED = "550 Could not delete this file."


def created(name):
    return "200 Directory %s created" % name


def not_created(name):
    return "450 Directory %s could not be created" % name


def removed(name):
    return "200 Directory %s removed" % name


def not_removed(name):
    return "450 Directory %s could not be removed" % name


def cwd_reply(path):
    return '250 "%s" is current directory' % path


def build(root, spec):
    """spec: {relative name: text for a file, None for a directory,
    ("link", target) for a symbolic link}."""
    for name, value in sorted(spec.items()):
        path = os.path.join(root, name)
        if value is None:
            os.mkdir(path)
        elif isinstance(value, tuple):
            os.symlink(value[1], path)
        else:
            with open(path, "w") as f:
                f.write(value)


def snapshot(root):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[rel] = None
            else:
                with open(path) as f:
                    out[rel] = f.read()
    return out


class Served(unittest.TestCase):
    """A server per test; bob (any password, security off) has the fresh
    directory `home` below `base`."""
    restricted = 0
    extra_profile = {}

    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="lodan-files-"))
        self.addCleanup(shutil.rmtree, self.base, True)
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.home)
        profile = {"secure": {"secure": 0, "allow_anon": 1},
                   "homes": {"bob": self.home},
                   "restricted": {"bob": self.restricted},
                   "logging": {"commands": 1}}
        for section, keys in self.extra_profile.items():
            profile.setdefault(section, {}).update(keys)
        self.server = Server(profile).start()
        self.addCleanup(self.server.close)

    def login(self, user="bob"):
        c = self.server.login(user, "x")
        self.addCleanup(c.close)
        return c

    def steps(self, client, steps):
        for command, expected in steps:
            self.assertEqual(client.cmd(command), expected, command)

    def command_log(self):
        """Texts of the 'C' lines other than the login's."""
        return [line[9:] for line in self.server.log_lines()
                if line.startswith("[C ") and not line[9:].startswith(("USER ", "PASS"))]


class Rename(Served):
    def test_rename_sequences(self):
        long_ok = "ddd/" + "f" * 255       # 259 characters: the longest pending name
        long_bad = "dddd/" + "f" * 255     # 260 characters
        cases = [
            ("plain", {"a": "A"},
             [("RNFR a", RNFR_OK), ("RNTO b", RENAMED)], {"b": "A"}),
            ("missing name keeps the earlier one", {"a": "A"},
             [("RNFR a", RNFR_OK), ("RNFR nothing", NO_SOURCE), ("RNTO b", RENAMED)],
             {"b": "A"}),
            ("second RNFR wins", {"a": "A", "c": "C"},
             [("RNFR a", RNFR_OK), ("RNFR c", RNFR_OK), ("RNTO b", RENAMED)],
             {"a": "A", "b": "C"}),
            ("onto an existing file", {"a": "A", "b": "B"},
             [("RNFR a", RNFR_OK), ("RNTO b", NOT_RENAMED), ("RNTO c", NO_PENDING)],
             {"a": "A", "b": "B"}),
            ("onto itself", {"a": "A"},
             [("RNFR a", RNFR_OK), ("RNTO a", NOT_RENAMED)], {"a": "A"}),
            ("no pending name", {"a": "A"}, [("RNTO b", NO_PENDING)], {"a": "A"}),
            ("pending name consumed", {"a": "A"},
             [("RNFR a", RNFR_OK), ("RNTO b", RENAMED), ("RNTO c", NO_PENDING)], {"b": "A"}),
            ("directory with contents", {"d": None, "d/f": "F"},
             [("RNFR d", RNFR_OK), ("RNTO e", RENAMED)], {"e": None, "e/f": "F"}),
            ("into another directory", {"a": "A", "sub": None},
             [("RNFR a", RNFR_OK), ("RNTO sub/a", RENAMED)], {"sub": None, "sub/a": "A"}),
            ("symbolic link renamed, not its target", {"t": "T", "l": ("link", "t")},
             [("RNFR l", RNFR_OK), ("RNTO m", RENAMED)], {"t": "T", "m": ("link", "t")}),
            ("names with blanks as sent", {"two  words ": "W"},
             [("RNFR  two  words ", RNFR_OK), ("RNTO x y ", RENAMED)], {"x y ": "W"}),
            ("259 characters", {"ddd": None, long_ok: "F"},
             [("RNFR " + long_ok, RNFR_OK), ("RNTO g", RENAMED)], {"ddd": None, "g": "F"}),
            ("260 characters refused, earlier name kept",
             {"a": "A", "dddd": None, long_bad: "F"},
             [("RNFR a", RNFR_OK), ("RNFR " + long_bad, NO_SOURCE), ("RNTO b", RENAMED)],
             {"b": "A", "dddd": None, long_bad: "F"}),
        ]
        for number, (name, spec, steps, after) in enumerate(cases):
            with self.subTest(name):
                root = os.path.join(self.home, "case%d" % number)
                os.mkdir(root)
                build(root, spec)
                c = self.login()
                self.steps(c, [("CWD " + root, cwd_reply(root))] + steps)
                c.close()
                self.assertEqual(snapshot(root), after)

    def test_pending_name_is_looked_up_in_the_new_directory(self):
        build(self.home, {"a": "top", "sub": None, "sub/a": "low", "other": None})
        sub = os.path.join(self.home, "sub")
        c = self.login()
        self.steps(c, [("RNFR a", RNFR_OK), ("CWD sub", cwd_reply(sub)), ("RNTO b", RENAMED),
                       ("RNFR b", RNFR_OK), ("CWD ../other", cwd_reply(self.home + "/other")),
                       ("RNTO c", NOT_RENAMED)])
        self.assertEqual(snapshot(self.home),
                         {"a": "top", "sub": None, "sub/b": "low", "other": None})

    def test_no_rename_across_file_systems(self):
        shm = "/dev/shm"
        if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(self.home).st_dev:
            self.skipTest("no second file system at hand")
        target = os.path.join(shm, "lodan-rename-%d" % os.getpid())
        build(self.home, {"a": "A"})
        c = self.login()
        self.steps(c, [("RNFR a", RNFR_OK), ("RNTO " + target, NOT_RENAMED)])
        self.assertFalse(os.path.lexists(target))
        self.assertEqual(snapshot(self.home), {"a": "A"})


class DeleteAndDirectories(Served):
    def test_dele(self):
        build(self.home, {"f": "F", "d": None, "ro": "R", "t": "T", "l": ("link", "t"),
                          "dangling": ("link", "nowhere")})
        os.chmod(os.path.join(self.home, "ro"), 0o444)
        c = self.login()
        self.steps(c, [("DELE f", DELETED), ("DELE d", NOT_DELETED), ("DELE ro", NOT_DELETED),
                       ("DELE missing", NOT_DELETED), ("DELE f", NOT_DELETED),
                       ("DELE l", DELETED), ("DELE dangling", DELETED)])
        self.assertEqual(snapshot(self.home), {"d": None, "ro": "R", "t": "T"})

    def test_mkd_and_rmd(self):
        build(self.home, {"empty": None, "full": None, "full/f": "F", "file": "X", "x2": None})
        c = self.login()
        self.steps(c, [
            ("MKD new", created("new")),
            ("MKD new", not_created("new")),
            ("XMKD new2", created("new2")),
            ("MKD no/such/parent", not_created("no/such/parent")),
            ("MKD file", not_created("file")),
            ("MKD  blank name ", created("blank name ")),
            ("RMD empty", removed("empty")),
            ("RMD full", not_removed("full")),
            ("XRMD x2", removed("x2")),
            ("XRMD x2", not_removed("x2")),
            ("RMD missing", not_removed("missing")),
            ("RMD file", not_removed("file")),
            ("RMD " + self.home + "/new2", removed(self.home + "/new2")),
        ])
        self.assertEqual(snapshot(self.home), {"new": None, "full": None, "full/f": "F",
                                               "file": "X", "blank name ": None})

    def test_nothing_before_login(self):
        build(self.home, {"a": "A", "d": None, "e": None})
        before = snapshot(self.home)
        witness = self.login()   # the process now stands in the home
        commands = ["RNFR a", "RNTO b", "DELE a", "MKD m", "XMKD m", "RMD d", "XRMD e"]
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        for prefix in ([], ["USER bob"]):          # no user, then a user without PASS
            for command in prefix:
                c.cmd(command)
            for command in commands:
                self.assertEqual(c.cmd(command), NOT_LOGGED_IN, command)
        # USER ends a login: a rename pending from before is not carried out.
        self.steps(witness, [("RNFR a", RNFR_OK)])
        witness.cmd("USER bob")
        self.steps(witness, [("RNTO b", NOT_LOGGED_IN), ("DELE a", NOT_LOGGED_IN),
                             ("NOOP", "200 No operation completed successfully")])
        self.assertEqual(snapshot(self.home), before)
        self.assertEqual(self.command_log(), ["RNFR a"])

    def test_log_lines(self):
        build(self.home, {"a": "A"})
        c = self.login()
        self.steps(c, [
            ("RNFR a", RNFR_OK), ("RNFR no such ", NO_SOURCE), ("RNTO b", RENAMED),
            ("RNTO c", NO_PENDING), ("RNFR b", RNFR_OK), ("RNTO b", NOT_RENAMED),
            ("DELE missing", NOT_DELETED), ("DELE b", DELETED),
            ("MKD m", created("m")), ("MKD m", not_created("m")),
            ("RMD m", removed("m")), ("XRMD m", not_removed("m")), ("XMKD n", created("n")),
            ("NOOP", "200 No operation completed successfully"),
        ])
        self.assertEqual(self.command_log(), [
            "RNFR a", "RNFR no such ", "RNTO b", "RNTO c", "RNFR b", "RNTO b",
            "DELE missing", "DELE b"])
        numbers = {line[3:7] for line in self.server.log_lines() if line.startswith("[C ")}
        self.assertEqual(len(numbers), 1)


class Confinement(Served):
    """bob is restricted to base/home; base/outside and the sibling
    base/homex lie outside."""
    restricted = 1
    extra_profile = {"restricted": {"dan": 1}}   # dan: restricted, no home

    def tree(self):
        build(self.base, {"outside": None, "outside/f": "O", "outside/empty": None,
                          "homex": None, "homex/f": "X", "homex/empty": None})
        build(self.home, {"in": "I", "sub": None, "sub/f": "S",
                          "link_out": ("link", self.base + "/outside/f"),
                          "dir_out": ("link", "../outside"),
                          "link_in": ("link", "in")})

    def test_paths_outside_the_home_are_refused(self):
        self.tree()
        before = snapshot(self.base)
        outside, sibling = self.base + "/outside", self.base + "/homex"
        names = [outside + "/f", "../outside/f", "sub/../../outside/f", "link_out",
                 "dir_out/f", sibling + "/f"]
        steps = []
        for name in names:
            steps += [("RNFR " + name, NO_SOURCE), ("DELE " + name, NOT_DELETED)]
        for target in ["../outside/g", "dir_out/g", sibling + "/g", self.base + "/escape"]:
            steps += [("RNFR in", RNFR_OK), ("RNTO " + target, NOT_RENAMED),
                      ("RNTO in2", NO_PENDING)]
        for name in ["../outside/new", "dir_out/new", sibling + "/new", self.base + "/new"]:
            steps.append(("MKD " + name, not_created(name)))
        for name in ["../outside/empty", "dir_out/empty", sibling + "/empty"]:
            steps.append(("RMD " + name, not_removed(name)))
        c = self.login()
        self.steps(c, steps)
        self.assertEqual(snapshot(self.base), before)

    def test_names_inside_the_home_work(self):
        self.tree()
        c = self.login()
        self.steps(c, [
            ("RNFR link_in", RNFR_OK), ("RNTO link_in2", RENAMED),
            ("RNFR " + self.home + "/in", RNFR_OK), ("RNTO sub/in", RENAMED),
            ("MKD " + self.home + "/new", created(self.home + "/new")),
            ("RMD new", removed("new")),
            ("MKD sub/../new2", created("sub/../new2")),
            ("DELE sub/in", DELETED),
        ])
        after = snapshot(self.home)
        self.assertNotIn("sub/in", after)
        self.assertEqual(after["new2"], None)
        self.assertEqual(after["link_in2"], ("link", "in"))

    def test_pending_name_is_confined_again_at_rnto(self):
        self.tree()
        c = self.login()
        self.steps(c, [("RNFR sub/f", RNFR_OK)])
        # Meanwhile sub becomes a link to the outside, which has an f too.
        sub = os.path.join(self.home, "sub")
        os.rename(sub, sub + ".old")
        os.symlink(self.base + "/outside", sub)
        self.steps(c, [("RNTO g", NOT_RENAMED)])
        self.assertEqual(snapshot(self.base + "/outside"), {"f": "O", "empty": None})
        self.assertFalse(os.path.lexists(os.path.join(self.home, "g")))

    def test_restricted_user_without_home_cannot_log_in(self):
        c = self.server.connect()
        self.addCleanup(c.close)
        c.reply()
        c.cmd("USER dan")
        self.assertEqual(c.cmd("PASS x"), "530 Home directory unavailable.")


class Clients(Served):
    def test_python_ftplib(self):
        build(self.home, {"a": "A", "d": None})
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        ftp.set_pasv(False)
        ftp.login("bob", "x")
        self.assertEqual(ftp.mkd("new"), "")    # 200, not 257: no directory name to parse
        ftp.rename("a", "new/b")
        self.assertEqual(snapshot(self.home), {"new": None, "new/b": "A", "d": None})
        with self.assertRaises(ftplib.error_perm):
            ftp.rename("a", "c")                 # 550 at RNFR
        with self.assertRaises(ftplib.error_temp):
            ftp.mkd("d")                         # 450
        with self.assertRaises(ftplib.error_temp):
            ftp.rmd("new")                       # not empty
        ftp.delete("new/b")
        with self.assertRaises(ftplib.error_perm):
            ftp.delete("new/b")
        ftp.rmd("new")
        ftp.quit()
        self.assertEqual(snapshot(self.home), {"d": None})

    def lftp(self, script):
        commands = ("set ftp:passive-mode off; set net:max-retries 1; set net:timeout 10; "
                    "set cmd:fail-exit yes; open -u bob,x ftp://127.0.0.1:%d; %s"
                    % (self.server.port, script))
        return subprocess.run(["lftp", "-c", commands], capture_output=True, text=True,
                              timeout=120, env=dict(os.environ, HOME=self.base))

    def test_lftp(self):
        if not shutil.which("lftp"):
            self.skipTest("lftp is not installed (apt-get install lftp)")
        build(self.home, {"a": "A"})
        r = self.lftp("mkdir new; mv a new/b; mv new/b c; rm c; mkdir gone; rmdir gone")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(snapshot(self.home), {"new": None})
        r = self.lftp("rm missing")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("550", r.stderr)


if __name__ == "__main__":
    unittest.main()
