"""Installing: `cmake --install` into a prefix or a DESTDIR, the programs run
from there, the service verifies, the production profile serves, the
manual pages render and document every profile key and every command and
option of lodan-passwd and lodan-config, and the Debian package holds what
the install does."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, Server

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAN = os.path.join(SOURCE, "man")
PAGES = {"lodan.8": "man8", "lodan-passwd.8": "man8", "lodan-config.8": "man8",
         "lodan.ini.5": "man5"}
MAN_ALIASES = ["lodan-headless.8.gz", "lodan-trace.8.gz"]
PROGRAMS = ["lodan", "lodan-headless", "lodan-trace", "lodan-passwd", "lodan-config"]
WINDOW_FILES = ["share/applications/lodan.desktop", "share/icons/hicolor/32x32/apps/lodan.png"]
PACKAGE_ONLY = ["/usr/share/doc/lodan/changelog.gz", "/usr/share/lintian/overrides/lodan"]
CONFFILES = ["/etc/lodan/LODAN.INI", "/etc/logrotate.d/lodan"]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL, **kw)


def windowed():
    """True when the build's lodan is the one with the window."""
    out = run([os.path.join(BUILD_DIR, "lodan"), "--help"],
              env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    return "open the operator window" in out


class Layout:
    """Where an install with prefix usr puts its files: paths as the
    installed system sees them; on disk they lie below root (DESTDIR)."""

    def __init__(self, root, usr, etc, unit_dir):
        self.root, self.usr = root, usr
        # The directory the install wrote into, and the path it stands for.
        self.top, self.below = (root, "/") if root else (usr, usr)
        self.bindir = usr + "/bin"
        self.profile = etc + "/lodan/LODAN.INI"
        self.unit = unit_dir + "/lodan.service"
        self.man = usr + "/share/man"
        files = [self.bindir + "/" + p for p in PROGRAMS]
        files += ["%s/%s/%s.gz" % (self.man, d, p) for p, d in PAGES.items()]
        files += [self.man + "/man8/" + a for a in MAN_ALIASES]
        files += [self.profile, etc + "/logrotate.d/lodan", self.unit]
        if windowed():
            files += [usr + "/" + f for f in WINDOW_FILES]
        self.files = sorted(files)

    def disk(self, path):
        return self.root + path


def tree(root, below="/"):
    """Every file and symbolic link in the directory root, as paths below
    `below` (which root stands for)."""
    out = []
    for dirpath, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(dirpath, d))]:
            out.append(os.path.join(below, os.path.relpath(os.path.join(dirpath, name), root)))
    return sorted(out)


def unit_settings(path):
    with open(path) as f:
        return dict(l.strip().split("=", 1) for l in f if "=" in l and not l.startswith("#"))


def read_profile(path):
    """{section: {key: value}} of an INI file, comments left out."""
    sections, current = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                current = sections.setdefault(line.strip("[]").lower(), {})
            elif line and not line.startswith(";"):
                key, value = line.split("=", 1)
                current[key.lower()] = value
    return sections


def cmake_install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    return run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], env=env)


def roff_text(text):
    """Roff source with the escapes of a minus and of quotes undone."""
    return text.replace("\\-", "-").replace("\\(dq", '"')


@unittest.skipUnless(BUILD_DIR and shutil.which("cmake"), "needs LODAN_BUILD_DIR and cmake")
class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="lodan-install-")
        prefix = os.path.join(cls.dir, "prefix")
        destdir = os.path.join(cls.dir, "destdir")
        cls.prefixed = Layout("", prefix, prefix + "/etc", prefix + "/lib/systemd/system")
        # The package's prefix: /etc and /lib/systemd/system, below DESTDIR.
        cls.system = Layout(destdir, "/usr", "/etc", "/lib/systemd/system")
        cls.results = [cmake_install(prefix), cmake_install("/usr", destdir)]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_every_file_in_place_and_the_programs_run(self):
        for layout, result in zip([self.prefixed, self.system], self.results):
            with self.subTest(top=layout.top):
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(tree(layout.top, layout.below), layout.files)
                unit = unit_settings(layout.disk(layout.unit))
                self.assertEqual(unit["ExecStart"], layout.bindir + "/lodan-headless")
                self.assertEqual(unit["Environment"], "LODAN_INI=" + layout.profile)
                # The profile will hold password hashes.
                self.assertEqual(os.stat(layout.disk(layout.profile)).st_mode & 0o777, 0o640)
                for page, section in PAGES.items():
                    r = run(["gzip", "-dc", layout.disk("%s/%s/%s.gz" % (layout.man, section, page))])
                    with open(os.path.join(MAN, page)) as f:
                        self.assertEqual(r.stdout, f.read())
                for alias in MAN_ALIASES:
                    self.assertEqual(os.readlink(layout.disk(layout.man + "/man8/" + alias)),
                                     "lodan.8.gz")
                for program in PROGRAMS:
                    r = run([layout.disk(layout.bindir + "/" + program), "--version"])
                    self.assertEqual((r.returncode, r.stdout), (0, "%s 1.0.001\n" % program))

    def test_reinstall_keeps_the_profile(self):
        profile = self.prefixed.disk(self.prefixed.profile)
        with open(profile, "a") as f:
            f.write("[passwd]\nalice=$y$kept\n")
        r = cmake_install(self.prefixed.usr)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Kept: " + profile, r.stdout)
        with open(profile) as f:
            self.assertTrue(f.read().endswith("alice=$y$kept\n"))

    def test_service_verifies(self):
        analyze = shutil.which("systemd-analyze")
        if not analyze:
            self.skipTest("systemd-analyze is not installed (package systemd)")
        layout = self.prefixed
        env = dict(os.environ, MANPATH=layout.man)
        # A unit known to be good tells whether verify can run here at all.
        control = os.path.join(self.dir, "control.service")
        with open(control, "w") as f:
            f.write("[Service]\nExecStart=/bin/true\n")
        if run([analyze, "verify", control], env=env).returncode != 0:
            self.skipTest("systemd-analyze verify cannot run in this environment")
        r = run([analyze, "verify", layout.unit], env=env)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_production_profile_serves(self):
        """The installed profile, moved to a free port on loopback, starts
        the installed server: anonymous is refused, a user added with the
        installed lodan-passwd logs in (logged), sees its home as /, and
        passive ports come from passive_ports."""
        layout = self.prefixed
        profile = read_profile(layout.disk(layout.profile))
        self.assertEqual((profile["general"]["port"], profile["general"]["user"]), ("21", "lodan"))
        self.assertNotIn("address", profile["general"])   # every IPv4 address
        for key in ("port", "user"):
            del profile["general"][key]
        del profile["logging"]["logfile"]
        low, high = map(int, profile["general"]["passive_ports"].split("-"))
        server = Server(profile, binary=layout.disk(layout.bindir + "/lodan-headless"))
        try:
            server.start()
            # User entries are read at every login: the user may come after the start.
            r = subprocess.run([layout.disk(layout.bindir + "/lodan-passwd"), "add", "alice",
                                "--home", server.root, "--restrict", "--stdin"],
                               input="alice-pw\n", text=True, capture_output=True,
                               env=server.env, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("password set with yescrypt", r.stdout)
            c = server.connect()
            c.reply()
            self.assertEqual(c.cmd("USER anonymous"), "530 Sorry, anonymous access is not allowed")
            c.close()
            c = server.login("alice", "alice-pw")
            self.assertEqual(c.cmd("PWD").split(" ", 2)[:2], ["257", '"/"'])
            port = int(re.search(r"\(\|\|\|(\d+)\|\)", c.cmd("EPSV")).group(1))
            self.assertTrue(low <= port <= high, port)
            lines = server.wait_log("User alice logged in.")
            self.assertEqual([(l[1], l[9:]) for l in lines],
                             [("A", "Anonymous access disabled - attempt denied"),
                              ("L", "User alice logged in.")])
            c.close()
        finally:
            server.close()
        self.assertEqual(server.proc.returncode, 0)


@unittest.skipUnless(BUILD_DIR, "needs LODAN_BUILD_DIR")
class ManualPages(unittest.TestCase):
    def test_pages_render_without_warnings(self):
        renderers = []
        if shutil.which("groff"):
            renderers.append(["groff", "-ww", "-man", "-z"])
        if shutil.which("man"):
            renderers.append(["man", "--warnings", "-l"])
        if not renderers:
            self.skipTest("neither groff nor man is installed")
        for page in PAGES:
            for renderer in renderers:
                with self.subTest(page=page, renderer=renderer[0]):
                    r = run(renderer + [os.path.join(MAN, page)], env=dict(os.environ, MANWIDTH="80"))
                    self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_every_profile_key_documented(self):
        """Each key of the README's profile table and of lodan-config's key
        list has an entry, with its default, in its section of lodan.ini(5)."""
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        table = readme.split("## The profile", 1)[1].split("\n## ", 1)[0]
        rows = [[c.strip() for c in l.strip().strip("|").split("|")]
                for l in table.splitlines() if l.startswith("| ")]
        # "gets, puts" names two keys, "line1 ... line10" a run of them.
        keys = {(r[0], k.strip().strip("*")) for r in rows[1:]
                for k in re.split(r",|\.\.\.", r[1])}
        self.assertGreater(len(keys), 20)
        config_help = run([os.path.join(BUILD_DIR, "lodan-config"), "--help"]).stdout
        config_keys = set(re.findall(r"^  (\w+)\.(\w+) ", config_help, re.M))
        self.assertGreater(len(config_keys), 20)
        with open(os.path.join(MAN, "lodan.ini.5")) as f:
            page = roff_text(f.read())
        sections = dict(re.findall(r"^\.SH \[(\w+)\]\n(.*?)(?=^\.SH )", page, re.M | re.S))
        for section, key in sorted(keys | config_keys):
            with self.subTest(section=section, key=key):
                self.assertIn(section, sections)
                entries = re.findall(r"^\.TP\n(.*?)\n(.*?)(?=^\.TP|\Z)", sections[section],
                                     re.M | re.S)
                entry = [body for tag, body in entries if key in re.findall(r"\w+", tag)]
                self.assertEqual(len(entry), 1, "no entry for %s in [%s]" % (key, section))
                self.assertIn("Default:", entry[0])

    def test_every_command_and_option_documented(self):
        """Each command and option that lodan-passwd --help and lodan-config
        --help name is on a bold line of its manual page, as a word of its own."""
        cases = [("lodan-passwd", {"add", "del", "list", "secure", "anonymous", "--hash"}),
                 ("lodan-config", {"show", "get", "set", "unset", "greeting", "clear"})]
        for program, sample in cases:
            help_text = run([os.path.join(BUILD_DIR, program), "--help"]).stdout
            words = set(re.findall(r"--[a-z-]+", help_text))
            words |= set(re.findall(r"^  ([a-z]+) ", help_text, re.M))
            words |= set(re.findall(r"^  greeting ([a-z]+) ", help_text, re.M))
            self.assertTrue(sample <= words, (program, words))
            with open(os.path.join(MAN, program + ".8")) as f:
                page = roff_text(f.read())
            for word in sorted(words):
                with self.subTest(program=program, word=word):
                    self.assertRegex(page, r"(?m)^\.B[RI]?\s.*(?<![\w-])%s(?![\w-])"
                                     % re.escape(word))


@unittest.skipUnless(BUILD_DIR and all(shutil.which(p) for p in
                                       ("cpack", "dpkg-deb", "dpkg-shlibdeps", "file")),
                     "needs LODAN_BUILD_DIR, cpack, dpkg-deb, dpkg-shlibdeps (dpkg-dev) and file")
class DebianPackage(unittest.TestCase):
    def test_package_holds_the_install(self):
        with tempfile.TemporaryDirectory(prefix="lodan-deb-") as d:
            r = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                     "-B", d])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            deb = [os.path.join(d, f) for f in os.listdir(d) if f.endswith(".deb")]
            self.assertEqual(len(deb), 1, os.listdir(d))
            listing = run(["dpkg-deb", "-c", deb[0]]).stdout.splitlines()
            files = sorted(l.split()[5][1:] for l in listing if not l.startswith("d"))
            expected = sorted(Layout("", "/usr", "/etc", "/lib/systemd/system").files + PACKAGE_ONLY)
            self.assertEqual(files, expected)
            modes = {l.split()[5][1:]: l.split()[:2] for l in listing}
            self.assertEqual(modes["/etc/lodan/LODAN.INI"], ["-rw-r-----", "root/root"])
            control = os.path.join(d, "control")
            self.assertEqual(run(["dpkg-deb", "-e", deb[0], control]).returncode, 0)
            with open(os.path.join(control, "conffiles")) as f:
                self.assertEqual(f.read().split(), CONFFILES)
            fields = run(["dpkg-deb", "-f", deb[0], "Package", "Depends"]).stdout
            self.assertIn("Package: lodan\n", fields)
            self.assertRegex(fields, r"Depends: adduser, .*libcrypt1")
            for script in ("postinst", "prerm", "postrm"):
                path = os.path.join(control, script)
                self.assertTrue(os.access(path, os.X_OK), script)
                self.assertEqual(run(["sh", "-n", path]).returncode, 0, script)
                # test_package_postinst.py runs the source's scripts.
                with open(path, "rb") as packaged, \
                        open(os.path.join(SOURCE, "dist", "debian", script), "rb") as source:
                    self.assertEqual(packaged.read(), source.read(), script)


if __name__ == "__main__":
    unittest.main()
