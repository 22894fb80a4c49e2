"""Today's FTP clients in their default settings (passive mode) against
[general] extensions=1: login, cd, ls, get, put, rename, delete, mkdir,
rmdir, names with blanks and UTF-8, every file compared byte for byte.
alice is confined to her home (which she sees as "/"), bob is not."""
import ftplib
import io
import json
import os
import re
import shutil
import unittest
from urllib.parse import quote

from clients_common import (CLIENT_TIMEOUT, ClientTest, PASSWORD, make_tree, needs,
                            node_modules, read, same_tree, utc_stamp)
from harness import TIMEOUT
from test_transfer import write

HERE = os.path.dirname(os.path.abspath(__file__))

# One `ls -l` line: type and mode, links, owner, group, size, date, name.
LS_LINE = re.compile(r"^([-dl])[-rwxsStT]{9}\s+\d+\s+\S+\s+\S+\s+(\d+)\s+"
                     r"\w{3}\s+\d{1,2}\s+(?:\d{1,2}:\d\d|\d{4})\s(.+)$")


def ls_entries(text):
    """{name: (type, size)} of the `ls -l` lines of a listing; every
    line must be one."""
    entries = {}
    for line in text.splitlines():
        m = LS_LINE.match(line)
        assert m, "not an ls -l line: %r" % line
        entries[m.group(3)] = (m.group(1), int(m.group(2)))
    return entries


def names_of(text):
    return sorted(l for l in text.splitlines() if l)


class Curl(ClientTest):
    """curl in its default mode (EPSV) and with --disable-epsv (PASV)."""

    def curl(self, *args, ok=True):
        return self.run_client(["curl", "-sS", "--max-time", str(CLIENT_TIMEOUT)] + list(args),
                               ok=ok)

    @needs("curl")
    def test_every_operation_in_both_passive_modes(self):
        for mode, flags in [("EPSV", []), ("PASV", ["--disable-epsv"])]:
            for user in ["alice", "bob"]:
                with self.subTest(mode=mode, user=user):
                    self.operations(user, mode, flags)

    def operations(self, user, mode, flags):
        name = "curl %s \u00fc" % mode
        remote = self.remote_dir(user, name)
        url = lambda path="": self.server.url(user, quote(name) + "/" + quote(path))
        data = os.urandom(300001)
        write(os.path.join(remote, "down caf\u00e9.bin"), data)
        write(os.path.join(remote, "to rename.bin"), b"r" * 10)
        write(os.path.join(remote, "to delete.bin"), b"d" * 20)
        os.mkdir(os.path.join(remote, "old dir"))

        got = self.scratch("curl-%s-%s.bin" % (user, mode))
        again = self.scratch("curl-%s-%s-again.bin" % (user, mode))
        # Two files over one control connection: a passive listener each.
        self.curl(*flags, url("down caf\u00e9.bin"), "-o", got, url("to rename.bin"), "-o", again)
        self.assertEqual((read(got), read(again)), (data, b"r" * 10))
        self.curl(*flags, "-T", got, url("up \u00fc.bin"))
        self.assertEqual(read(os.path.join(remote, "up \u00fc.bin")), data)

        listing = ls_entries(self.curl(*flags, url()).stdout.decode())
        self.assertEqual({n: t for n, (t, _) in listing.items() if t == "d"}, {"old dir": "d"})
        self.assertEqual({n: size for n, (t, size) in listing.items() if t != "d"},
                         {"down caf\u00e9.bin": 300001, "up \u00fc.bin": 300001,
                          "to rename.bin": 10, "to delete.bin": 20})
        names = names_of(self.curl(*flags, "--list-only", url()).stdout.decode())
        self.assertEqual(names, sorted(["down caf\u00e9.bin", "up \u00fc.bin", "to rename.bin",
                                        "to delete.bin", "old dir"]))

        # -Q runs in the login directory, before the listing of the URL.
        quoted = ["RNFR %s/to rename.bin" % name, "RNTO %s/renamed \u00e9.bin" % name,
                  "DELE %s/to delete.bin" % name, "MKD %s/new dir \u00f1" % name,
                  "RMD %s/old dir" % name]
        args = [a for q in quoted for a in ("-Q", q)]
        names = names_of(self.curl(*flags, *args, "--list-only", url()).stdout.decode())
        self.assertEqual(names, sorted(["down caf\u00e9.bin", "up \u00fc.bin",
                                        "renamed \u00e9.bin", "new dir \u00f1"]))
        self.assertEqual(read(os.path.join(remote, "renamed \u00e9.bin")), b"r" * 10)

        self.curl(*flags, "--ftp-create-dirs", "-T", got, url("a b/c \u00fc/deep.bin"))
        self.assertEqual(read(os.path.join(remote, "a b", "c \u00fc", "deep.bin")), data)

        # "..": above the confined user's "/" is "/" itself.
        escape = "escape-%s.bin" % mode
        self.curl(*flags, "--path-as-is", "-T", again, url("../../" + escape))
        escaped = self.home(user, escape) if user == "alice" else \
            os.path.join(os.path.dirname(self.home(user)), escape)
        self.addCleanup(os.remove, escaped)
        self.assertEqual(read(escaped), b"r" * 10)

        # Errors: curl's exit status names the step that failed.
        for args, status in [(["-Q", "DELE %s/missing.bin" % name, url()], 21),
                             ([url("missing.bin"), "-o", got + ".missing"], 78),
                             ([url("no dir/file.bin"), "-o", got + ".missing"], 9)]:
            r = self.curl(*flags, *args, ok=False)
            self.assertEqual(r.returncode, status, (args, r.stderr))
        self.assertFalse(os.path.exists(os.path.join(remote, "missing.bin")))


class Ftplib(ClientTest):
    """Python's ftplib, passive by default (PASV on IPv4)."""

    def connect(self, user):
        ftp = ftplib.FTP(encoding="utf-8")
        ftp.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        ftp.login(user, PASSWORD)
        self.addCleanup(ftp.close)
        return ftp

    def test_every_operation_as_confined_and_free_user(self):
        for user, root in [("alice", "/"), ("bob", self.home("bob"))]:
            with self.subTest(user=user):
                self.operations(user, root)

    def operations(self, user, root):
        ftp = self.connect(user)
        join = lambda *p: os.path.join(root, *p)
        self.assertEqual(ftp.pwd(), root)
        for made in ["lib dir \u00fc", 'say "hi"']:
            self.addCleanup(shutil.rmtree, self.home(user, made), True)
            self.assertEqual(ftp.mkd(made), join(made))
        self.assertEqual(ftp.cwd("lib dir \u00fc")[:3], "250")
        self.assertEqual(ftp.pwd(), join("lib dir \u00fc"))

        data = os.urandom(100001)
        self.assertEqual(ftp.storbinary("STOR caf\u00e9 1.bin", io.BytesIO(data))[:3], "226")
        stored = self.home(user, "lib dir \u00fc", "caf\u00e9 1.bin")
        self.assertEqual(read(stored), data)
        self.assertEqual(ftp.size("caf\u00e9 1.bin"), len(data))
        got = io.BytesIO()
        self.assertEqual(ftp.retrbinary("RETR caf\u00e9 1.bin", got.write)[:3], "226")
        self.assertEqual(got.getvalue(), data)
        self.assertEqual(ftp.nlst(), ["caf\u00e9 1.bin"])

        lines = []
        ftp.dir(lines.append)
        self.assertEqual(ls_entries("\n".join(lines)), {"caf\u00e9 1.bin": ("-", len(data))})
        facts = {n: f for n, f in ftp.mlsd(facts=["type", "size", "modify", "perm",
                                                  "unix.mode"])}
        file_facts = facts["caf\u00e9 1.bin"]
        self.assertEqual((file_facts["type"], file_facts["size"]), ("file", str(len(data))))
        self.assertEqual(file_facts["modify"][:14], utc_stamp(stored))
        self.assertEqual(ftp.voidcmd("MDTM caf\u00e9 1.bin"), "213 " + utc_stamp(stored))
        self.assertIn("r", file_facts["perm"])
        self.assertRegex(file_facts["unix.mode"], r"^0?[0-7]{3,4}$")
        self.assertEqual([n for n, f in facts.items() if f["type"] in ("file", "dir")],
                         ["caf\u00e9 1.bin"])

        # APPE adds to the file; STOU stores under a name of the server's.
        self.assertEqual(ftp.storbinary("APPE caf\u00e9 1.bin", io.BytesIO(b"tail"))[:3], "226")
        self.assertEqual(read(stored), data + b"tail")
        self.assertEqual(ftp.storbinary("STOU", io.BytesIO(b"unique"))[:3], "226")
        unique = [n for n in ftp.nlst() if n != "caf\u00e9 1.bin"]
        self.assertEqual(len(unique), 1, unique)
        self.assertEqual(read(self.home(user, "lib dir \u00fc", unique[0])), b"unique")
        ftp.delete(unique[0])

        self.assertEqual(ftp.rename("caf\u00e9 1.bin", "renamed \u00f1.bin")[:3], "250")
        self.assertEqual(ftp.nlst(), ["renamed \u00f1.bin"])
        self.assertEqual(ftp.delete("renamed \u00f1.bin")[:3], "250")
        self.assertEqual(ftp.nlst(), [])
        for label, call in [("size", lambda: ftp.size("missing.bin")),
                            ("delete", lambda: ftp.delete("missing.bin")),
                            ("rmd", lambda: ftp.rmd("missing dir")),
                            ("retr", lambda: ftp.retrbinary("RETR missing.bin", got.write))]:
            with self.assertRaises(ftplib.error_perm, msg=label) as e:
                call()
            self.assertEqual(str(e.exception)[:3], "550", label)
        with self.assertRaises(ftplib.error_perm):   # the original 501 of CWD
            ftp.cwd("missing dir")

        self.assertEqual(ftp.cwd("..")[:3], "250")
        self.assertEqual(ftp.pwd(), root)
        write(self.home(user, "lib dir \u00fc", "inside.bin"), b"i" * 5)
        lines = []
        ftp.dir("lib dir \u00fc", lines.append)
        self.assertEqual(ls_entries("\n".join(lines)), {"inside.bin": ("-", 5)})
        ftp.delete("lib dir \u00fc/inside.bin")
        with self.assertRaises(ftplib.error_perm) as e:
            ftp.mkd("lib dir \u00fc")
        self.assertEqual(str(e.exception)[:3], "550")
        self.assertEqual(ftp.rmd("lib dir \u00fc")[:3], "250")
        self.assertEqual(ftp.rmd('say "hi"')[:3], "250")
        self.assertEqual(sorted(os.listdir(self.home(user))), [])
        if root == "/":
            self.assertEqual(ftp.cwd("..")[:3], "250")
            self.assertEqual(ftp.pwd(), "/", "cd .. at the confined root stays there")
        ftp.quit()


class Lftp(ClientTest):
    """lftp as the confined user: mirror both ways, rm -r, cd .. home."""

    @needs("lftp")
    def test_mirror_both_ways_and_back_home(self):
        source = self.remote_dir("alice", "tree")
        make_tree(source, 120, seed=11)
        down = self.scratch("lftp-down")
        settings = "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
        lftp = lambda script: self.run_client([
            "lftp", "-u", "alice," + PASSWORD, "-e", settings + script + "; quit",
            "ftp://127.0.0.1:%d" % self.server.port]).stdout.decode()
        lftp('mirror tree "%s"; mirror -R "%s" uptree' % (down, down))
        self.assertEqual(same_tree(self, source, down), 120)
        self.assertEqual(same_tree(self, source, self.home("alice", "uptree")), 120)
        for dirpath, _, files in os.walk(source):
            for name in files:   # mirror sets each file's time from the server's (UTC)
                path = os.path.join(dirpath, name)
                self.assertEqual(int(os.stat(os.path.join(down, os.path.relpath(path, source)))
                                     .st_mtime), int(os.stat(path).st_mtime), path)

        r = self.run_client([
            "lftp", "-d", "-u", "alice," + PASSWORD, "-e", settings +
            'cd "tree/dir00"; cd ..; cd ..; echo AT-HOME; cls -1; cd ..; echo AT-TOP; '
            'cls -1; mkdir "made \u00fc"; mv "made \u00fc" "moved \u00e9"; echo MOVED; '
            'cls -1; rmdir "moved \u00e9"; rm -r uptree; echo LEFT; cls -1; '
            'set cmd:fail-exit no; cd missing; get missing.bin; rmdir missing; mkdir tree; '
            'mv missing other; quit', "ftp://127.0.0.1:%d" % self.server.port], ok=False)
        out, transcript = r.stdout.decode(), r.stderr.decode()
        self.assertIn("---> PWD", transcript)
        self.assertNotIn(self.home("alice"), transcript,
                         "a reply names the confined user's home on the server")
        listings = re.split(r"^(?:AT-HOME|AT-TOP|MOVED|LEFT)\n", out, flags=re.M)
        self.assertEqual([names_of(l) for l in listings[1:]],
                         [["tree/", "uptree/"], ["tree/", "uptree/"],
                          ["moved \u00e9/", "tree/", "uptree/"], ["tree/"]], out)
        self.assertEqual(os.listdir(self.home("alice")), ["tree"])


class Wget(ClientTest):
    @needs("wget")
    def test_mirror_a_tree(self):
        source = self.remote_dir("alice", "wtree")
        make_tree(source, 60, seed=12)
        dest = self.scratch("wget-dest")
        self.run_client(["wget", "-m", "-nv", "-nH", "-P", dest, "--timeout", "10", "--tries", "1",
                         self.server.url("alice", "wtree/")])
        self.assertEqual(same_tree(self, source, os.path.join(dest, "wtree"),
                                   ignore=(".listing",)), 60)


class Tnftp(ClientTest):
    def tnftp(self, args, **kw):
        """Its output; tnftp goes on in active mode when passive mode is
        refused, so that must not have happened."""
        r = self.run_client(["tnftp"] + args, **kw)
        self.assertNotIn(b"Passive mode refused", r.stdout + r.stderr, "tnftp fell back to PORT")
        return r.stdout.decode()

    @needs("tnftp")
    def test_script_on_stdin_and_url_forms(self):
        remote = self.remote_dir("bob", "tn dir")
        data = os.urandom(70000)
        write(os.path.join(remote, "down \u00fc.bin"), data)
        write(os.path.join(remote, "to rename.bin"), b"r")
        write(os.path.join(remote, "to delete.bin"), b"d")
        local = self.scratch("tnftp-got.bin")
        script = "\n".join([
            "open 127.0.0.1 %d" % self.server.port, "user bob " + PASSWORD, "binary",
            'cd "tn dir"', 'get "down \u00fc.bin" "%s"' % local, 'put "%s" "up \u00e9.bin"' % local,
            'mkdir "made dir"', 'mkdir "gone dir"', 'rmdir "gone dir"',
            'rename "to rename.bin" "renamed.bin"', 'delete "to delete.bin"',
            "pwd", "ls", "bye", ""])
        out = self.tnftp(["-n"], stdin=script.encode())
        self.assertIn("Remote directory: %s\n" % remote, out)
        self.assertEqual(read(local), data)
        self.assertEqual(read(os.path.join(remote, "up \u00e9.bin")), data)
        self.assertEqual(sorted(os.listdir(remote)), ["down \u00fc.bin", "made dir",
                                                     "renamed.bin", "up \u00e9.bin"])
        listed = ls_entries("\n".join(l for l in out.splitlines() if LS_LINE.match(l)))
        self.assertEqual(sorted(listed), sorted(os.listdir(remote)), out)

        url = self.server.url("bob", quote("tn dir") + "/")
        fetched = self.scratch("tnftp-url.bin")
        self.tnftp(["-o", fetched, url + quote("down \u00fc.bin")])
        self.assertEqual(read(fetched), data)
        # The file's name as given is its remote name: a bare name.
        self.tnftp(["-u", url, os.path.basename(fetched)], cwd=os.path.dirname(fetched))
        self.assertEqual(read(os.path.join(remote, "tnftp-url.bin")), data)


class Ncftp(ClientTest):
    @needs("ncftpget", "ncftpput")
    def test_recursive_get_and_put(self):
        source = self.remote_dir("alice", "ntree")
        make_tree(source, 40, seed=13)
        login = ["-u", "alice", "-p", PASSWORD, "-P", str(self.server.port), "-t", "20", "-V"]
        dest = self.scratch("ncftp-dest")
        os.mkdir(dest)
        self.run_client(["ncftpget"] + login + ["-R", "127.0.0.1", dest, "/ntree"])
        self.assertEqual(same_tree(self, source, os.path.join(dest, "ntree")), 40)
        self.addCleanup(shutil.rmtree, self.home("alice", "nup"), True)
        self.run_client(["ncftpput"] + login + ["-m", "-R", "127.0.0.1", "/nup",
                                                os.path.join(dest, "ntree")])
        self.assertEqual(same_tree(self, source, self.home("alice", "nup", "ntree")), 40)
        single = os.path.join(dest, "single caf\u00e9.bin")
        write(single, os.urandom(40000))
        self.run_client(["ncftpput"] + login + ["127.0.0.1", "/nup", single])
        self.assertEqual(read(self.home("alice", "nup", "single caf\u00e9.bin")), read(single))


class Busybox(ClientTest):
    @needs("busybox")
    def test_ftpget_and_ftpput(self):
        remote = self.remote_dir("alice", "bb dir")
        data = os.urandom(50001)
        write(os.path.join(remote, "caf\u00e9 down.bin"), data)
        login = ["-u", "alice", "-p", PASSWORD, "-P", str(self.server.port), "127.0.0.1"]
        local = self.scratch("busybox-got.bin")
        self.run_client(["busybox", "ftpget"] + login + [local, "/bb dir/caf\u00e9 down.bin"])
        self.assertEqual(read(local), data)
        self.run_client(["busybox", "ftpput"] + login + ["/bb dir/up \u00fc.bin", local])
        self.assertEqual(read(os.path.join(remote, "up \u00fc.bin")), data)
        r = self.run_client(["busybox", "ftpget"] + login + [local + ".x", "/bb dir/missing"],
                            ok=False)
        self.assertNotEqual(r.returncode, 0)


class BasicFtp(ClientTest):
    """The npm client basic-ftp, driven by basic_ftp_client.js."""

    @classmethod
    def setUpClass(cls):
        cls.node_path = node_modules("basic-ftp")
        super().setUpClass()

    def test_list_download_upload_ensure_dir_rename_remove(self):
        remote = self.remote_dir("alice", "node \u00fc")
        data = os.urandom(123457)
        write(os.path.join(remote, "down caf\u00e9.bin"), data)
        write(os.path.join(remote, "gone.bin"), b"g" * 7)
        work = self.scratch("node-work")
        os.mkdir(work)
        write(os.path.join(work, "up.bin"), data[::-1])
        r = self.run_client(["node", os.path.join(HERE, "basic_ftp_client.js"), "127.0.0.1",
                             str(self.server.port), "alice", PASSWORD, "/node \u00fc", work],
                            env=dict(os.environ, NODE_PATH=self.node_path))
        out = json.loads(r.stdout.decode())
        self.assertEqual(out["pwd"], "/node \u00fc")
        self.assertEqual(sorted(map(tuple, out["list"])),
                         [("down caf\u00e9.bin", 1, 123457), ("gone.bin", 1, 7)])
        self.assertEqual(read(os.path.join(work, "down.bin")), data)
        self.assertEqual(out["size"], len(data))
        stamp = utc_stamp(os.path.join(remote, "down caf\u00e9.bin"))
        self.assertEqual(out["lastMod"], "%s-%s-%sT%s:%s:%s.000Z" % (
            stamp[:4], stamp[4:6], stamp[6:8], stamp[8:10], stamp[10:12], stamp[12:]))
        self.assertEqual(out["ensured"], "/node \u00fc/new dir/sub \u00f1")
        self.assertEqual(read(os.path.join(work, "inside.bin")), data[::-1])
        self.assertEqual(read(os.path.join(remote, "renamed \u00e9.bin")), data[::-1])
        self.assertEqual(sorted(out["after"]), ["down caf\u00e9.bin", "new dir",
                                                "renamed \u00e9.bin"])
        self.assertEqual(out["afterRemoveDir"], ["down caf\u00e9.bin", "renamed \u00e9.bin"])
        self.assertEqual(sorted(os.listdir(remote)), ["down caf\u00e9.bin", "renamed \u00e9.bin"])


if __name__ == "__main__":
    unittest.main()
