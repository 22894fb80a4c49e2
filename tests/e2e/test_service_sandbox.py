"""The server under the service's sandbox of system calls and /proc
(dist/lodan.service.in: SystemCallFilter, ProtectProc=invisible,
ProcSubset=pid), built here the way systemd builds it, so that the test
needs no running systemd: a private mount namespace with its own /proc
mounted hidepid=invisible,subset=pid, no_new_privs, and a seccomp filter
(libseccomp) that allows the unit's system call set, expanded by
`systemd-analyze syscall-filter`, and kills the process on any other call
(the unit answers EPERM instead: the test is the stricter).

The server then serves a day's work: logins checked on the hash workers,
uploads, downloads (sendfile), listings, MKD, RNFR/RNTO, DELE, RMD, MFMT
(/proc/self/fd), HASH, FTPS with PROT P, SIGHUP, on four loops; started as
root and switching to nobody, and started as nobody as the unit starts it
as lodan."""
import ctypes.util
import ftplib
import io
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import unittest
import warnings

from harness import BIN, Server, reachable_by_others, wait_for

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import crypt as system_crypt

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
UNIT = os.path.join(SOURCE, "dist", "lodan.service.in")
NOBODY = 65534
DATA = bytes(range(256)) * 4096

# Runs as the server's process: the sandbox, then exec of the server.
# argv: allowed-calls JSON file, uid to start as (or -1), server, its args.
WRAPPER = r'''
import ctypes, ctypes.util, json, os, sys
libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
def check(ok, what):
    if not ok:
        sys.exit("sandbox: %s: %s" % (what, os.strerror(ctypes.get_errno())))
check(libc.unshare(0x00020000) == 0, "unshare")                         # CLONE_NEWNS
check(libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None) == 0, "private /")  # MS_REC|MS_PRIVATE
check(libc.mount(b"proc", b"/proc", b"proc", 2 | 4 | 8,                  # nosuid,nodev,noexec
                 b"hidepid=invisible,subset=pid") == 0, "mount /proc")
uid = int(sys.argv[2])
if uid >= 0:
    os.setgroups([])
    os.setresgid(uid, uid, uid)
    os.setresuid(uid, uid, uid)
check(libc.prctl(38, 1, 0, 0, 0) == 0, "no_new_privs")                  # PR_SET_NO_NEW_PRIVS
seccomp = ctypes.CDLL("libseccomp.so.2", use_errno=True)
seccomp.seccomp_init.restype = ctypes.c_void_p
seccomp.seccomp_init.argtypes = [ctypes.c_uint32]
seccomp.seccomp_rule_add.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_uint]
seccomp.seccomp_load.argtypes = [ctypes.c_void_p]
ctx = seccomp.seccomp_init(0x80000000)                                   # SCMP_ACT_KILL_PROCESS
check(ctx, "seccomp_init")
for name in json.load(open(sys.argv[1])):
    nr = seccomp.seccomp_syscall_resolve_name(name.encode())
    if nr != -1:
        seccomp.seccomp_rule_add(ctx, 0x7fff0000, nr, 0)                 # SCMP_ACT_ALLOW
check(seccomp.seccomp_load(ctx) == 0, "seccomp_load")
os.execv(sys.argv[3], sys.argv[3:])
'''


def unit_values(key):
    with open(UNIT) as f:
        return [l.split("=", 1)[1].strip() for l in f if l.startswith(key + "=")]


def expand(word, depth=0):
    """The system calls of a name or of a @group (with its nested groups)."""
    if not word.startswith("@"):
        return {word}
    out = subprocess.run(["systemd-analyze", "syscall-filter", word], capture_output=True,
                         text=True, timeout=60, check=True).stdout
    names = set()
    for line in out.splitlines()[1:]:
        w = line.strip()
        if w and not w.startswith("#") and depth < 8:
            names |= expand(w, depth + 1)
    return names


def unit_syscalls():
    """The unit's SystemCallFilter lines in order: the first (an allow list)
    sets, a ~ line takes away, a later plain line adds."""
    allowed = set()
    for value in unit_values("SystemCallFilter"):
        words = set()
        for w in value.lstrip("~").split():
            words |= expand(w)
        allowed = allowed - words if value.startswith("~") else allowed | words
    return allowed


def sandbox_missing():
    if os.geteuid() != 0:
        return "needs root (a mount namespace and /proc)"
    if not shutil.which("systemd-analyze"):
        return "needs systemd-analyze (package systemd)"
    if not ctypes.util.find_library("seccomp"):
        return "needs libseccomp2"
    return None


class TlsReusing(ftplib.FTP_TLS):
    """ftplib's data connections resume the control connection's session."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size


@unittest.skipIf(sandbox_missing(), sandbox_missing())
class ServiceSandbox(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="lodan-sandbox-")
        os.chmod(cls.dir, 0o755)
        cls.allowed = os.path.join(cls.dir, "allowed.json")
        with open(cls.allowed, "w") as f:
            json.dump(sorted(unit_syscalls()), f)
        cls.wrapper = os.path.join(cls.dir, "sandbox.py")
        with open(cls.wrapper, "w") as f:
            f.write(WRAPPER)
        cls.cert, cls.key = os.path.join(cls.dir, "cert.pem"), os.path.join(cls.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-keyout", cls.key, "-out", cls.cert],
                       check=True, capture_output=True, timeout=60)
        os.chmod(cls.key, 0o644)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_the_unit_names_the_three_settings(self):
        self.assertEqual(unit_values("ProtectProc"), ["invisible"])
        self.assertEqual(unit_values("ProcSubset"), ["pid"])
        allowed = unit_syscalls()
        needed = {"epoll_wait", "eventfd2", "signalfd4", "timerfd_create", "openat2",
                  "sendfile", "setfsuid", "setfsgid", "setresuid", "setresgid", "setgroups",
                  "prctl", "capset", "fchown"}
        self.assertEqual(needed - allowed, set())
        refused = {"mount", "ptrace", "reboot", "setrlimit", "init_module", "bpf", "chroot"}
        self.assertEqual(refused & allowed, set())

    def test_serves_started_as_root(self):
        self.serve(start_uid=-1)

    def test_serves_started_as_an_account(self):
        self.serve(start_uid=NOBODY)

    def serve(self, start_uid):
        # A sanitizer's runtime makes system calls the server never makes
        # (LeakSanitizer traces the process at exit), which the unit's
        # filter rightly refuses: the sandbox is tried on the plain build.
        if os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"):
            self.skipTest("the sandbox admits the server's calls, not a sanitizer's")
        # The served tree and the log directory belong to nobody, the profile
        # to the account the server starts as, readable by nobody.
        home = tempfile.mkdtemp(prefix="home-", dir=self.dir)
        logs = tempfile.mkdtemp(prefix="log-", dir=self.dir)
        for path in (home, logs):
            os.chown(path, NOBODY, NOBODY)
            os.chmod(path, 0o755)
        log_path = os.path.join(logs, "lodan.log")
        password = system_crypt.crypt("s3cret", system_crypt.mksalt(system_crypt.METHOD_SHA512))
        profile = {"general": {"extensions": 1, "threads": 4, "user": "nobody"},
                   "passwd": {"bob": password}, "homes": {"bob": home},
                   "logging": {"logins": 1, "gets": 1, "puts": 1, "commands": 1,
                               "logfile": log_path},
                   "tls": {"certificate": self.cert, "key": self.key, "require_reuse": 0}}
        # Started as an account, the program must be in its reach.
        program = reachable_by_others(BIN) if start_uid >= 0 else BIN
        server = Server(profile=profile, binary=sys.executable,
                        args=[self.wrapper, self.allowed, str(start_uid), program, "h"])
        os.chmod(server.dir, 0o755)
        os.chmod(server.ini, 0o644)
        if start_uid >= 0:
            os.chown(server.ini, start_uid, start_uid)
        with server:
            options = self.proc_mount_options(server.proc.pid)
            self.assertIn("hidepid=invisible", options)
            self.assertIn("subset=pid", options)
            self.day_of_work(server, home)
            server.proc.send_signal(signal.SIGHUP)
            self.day_of_work(server, home, tls=True)
            self.assertIsNone(server.proc.poll())
            self.assertEqual(server.stop(), 0, server.read_stderr())
        with open(log_path) as f:
            log = f.read()
        self.assertGreaterEqual(len(re.findall(r"(?m)^\[L \w+\] .* bob", log)), 2, log)

    @staticmethod
    def proc_mount_options(pid):
        with open("/proc/%d/mountinfo" % pid) as f:
            return " ".join(l for l in f if " /proc " in l and " - proc " in l)

    def day_of_work(self, server, home, tls=False):
        if tls:
            ftp = TlsReusing(context=ssl._create_unverified_context(), timeout=30)
            ftp.connect("127.0.0.1", server.port)
            ftp.login("bob", "s3cret")
            ftp.prot_p()
        else:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=30)
            ftp.login("bob", "s3cret")
        try:
            ftp.storbinary("STOR up.bin", io.BytesIO(DATA))
            got = io.BytesIO()
            ftp.retrbinary("RETR up.bin", got.write)
            self.assertEqual(got.getvalue(), DATA)
            self.assertIn("up.bin", ftp.nlst())
            self.assertTrue(ftp.sendcmd("MFMT 20200102030405 up.bin").startswith("213 "))
            self.assertEqual(int(os.stat(os.path.join(home, "up.bin")).st_mtime), 1577934245)
            self.assertTrue(ftp.sendcmd("HASH up.bin").startswith("213 "))
            ftp.mkd("sub")
            ftp.rename("up.bin", "sub/moved.bin")
            ftp.delete("sub/moved.bin")
            ftp.rmd("sub")
            self.assertEqual(ftp.nlst(), [])
        finally:
            ftp.quit()


if __name__ == "__main__":
    unittest.main()
