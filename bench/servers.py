"""The servers under test: the file tree, the bench user, starting LODAN,
vsftpd and the trivial responder on loopback ports, and stopping them by PID."""
import ctypes
import os
import pwd
import resource
import signal
import socket
import subprocess
import time

USER = "lodanbench"
PASSWORD = "bench-pw"    # the bench user's known password, on both servers
SALT = "lb"
LIST_FILES = 10000
HUGE_FILES = 200000    # the directory the fairness figure lists
NOFILE = 65536
VSFTPD = "/usr/sbin/vsftpd"
# The passive listeners' ports of the passive-mode figures, one range per
# server, below the ephemeral range (32768-60999 here) that the client's
# own connections take.
PASSIVE_PORTS = {"lodan-passive": (20000, 24999), "vsftpd-passive": (25000, 29999),
                 "lodan-tls": (30000, 31299), "vsftpd-tls": (31300, 32599)}


def make_certificate(work):
    """The FTPS figures' one self-signed certificate (ECDSA P-256) and key,
    which both servers use: (certificate, key)."""
    cert, key = os.path.join(work, "bench-cert.pem"), os.path.join(work, "bench-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


class Tools:
    def __init__(self, build, lodan=None):
        self.build = build
        self.client = os.path.join(build, "bench", "ftpbench")
        self.crypt_bench = os.path.join(build, "bench", "crypt_bench")
        self.lodan = os.path.abspath(lodan) if lodan else os.path.join(build, "lodan-headless")
        for path in (self.client, self.crypt_bench, self.lodan, VSFTPD):
            if not os.access(path, os.X_OK):
                raise SystemExit("bench: missing %s (run `make bench`)" % path)


def make_tree(work, transfer_bytes, huge=False):
    """tree/big.bin (the RETR file), tree/many/ (the LIST directory),
    tree/up/ (STOR targets, writable by the bench user) and, for the
    fairness figure, tree/huge/ (200,000 empty files)."""
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "many"))
    os.makedirs(os.path.join(tree, "up"))
    if huge:
        os.makedirs(os.path.join(tree, "huge"))
        for i in range(HUGE_FILES):
            open(os.path.join(tree, "huge", "h%06d.txt" % i), "wb").close()
        os.chmod(os.path.join(tree, "huge"), 0o755)
    block = bytes(range(256)) * 4096   # 1 MiB
    with open(os.path.join(tree, "big.bin"), "wb") as f:
        left = transfer_bytes
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)
    for i in range(LIST_FILES):
        with open(os.path.join(tree, "many", "f%05d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 100))
    for d in (work, tree, os.path.join(tree, "many")):
        os.chmod(d, 0o755)
    os.chmod(os.path.join(tree, "big.bin"), 0o644)
    return tree


def password_hash():
    """The bench user's hash: DES (the original), or with BENCH_HASH=yescrypt
    (sha512, bcrypt) one made by the system's libcrypt."""
    scheme = os.environ.get("BENCH_HASH", "des")
    if scheme == "des":
        return None
    prefix = {"yescrypt": b"$y$", "sha512": b"$6$", "bcrypt": b"$2b$"}[scheme]
    libcrypt = ctypes.CDLL("libcrypt.so.1")
    libcrypt.crypt_gensalt.restype = ctypes.c_char_p
    libcrypt.crypt.restype = ctypes.c_char_p
    setting = libcrypt.crypt_gensalt(prefix, 0, None, 0)
    return libcrypt.crypt(PASSWORD.encode(), setting).decode()


def make_user(tools, tree):
    """The local user both servers log in: one crypt hash of the known
    password (DES unless BENCH_HASH says otherwise), in /etc/shadow for
    vsftpd (through PAM) and in LODAN's profile."""
    digest = password_hash() or subprocess.run(
        [tools.client, "hash", "pass=" + PASSWORD, "salt=" + SALT],
        check=True, capture_output=True, text=True).stdout.strip()
    try:
        pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", tree,
                        "--shell", "/bin/sh", USER], check=True)
    subprocess.run(["usermod", "--home", tree, "--password", digest, USER], check=True)
    entry = pwd.getpwnam(USER)
    os.chown(os.path.join(tree, "up"), entry.pw_uid, entry.pw_gid)
    return {"user": USER, "password": PASSWORD, "hash": digest}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_greeting(port, proc, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                if s.recv(512).startswith(b"220"):
                    s.sendall(b"QUIT\r\n")
                    return True
        except OSError:
            time.sleep(0.05)
    return False


def raise_limit(which, want):
    """Soft limit up to want; the hard limit too where allowed (a container's
    root may lack CAP_SYS_RESOURCE: then the hard limit is the ceiling)."""
    soft, hard = resource.getrlimit(which)
    for limits in ((want, max(want, hard)), (min(want, hard), hard)):
        try:
            resource.setrlimit(which, limits)
            return
        except (ValueError, OSError):
            continue


def raised_limits():
    raise_limit(resource.RLIMIT_NOFILE, NOFILE)
    raise_limit(resource.RLIMIT_NPROC, resource.RLIM_INFINITY)


def children_of():
    """{ppid: [pid, ...]} of every process now."""
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(name))
    return kids


def tree_pids(root):
    kids = children_of()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(kids.get(pid, []))
    return found


def status_kib(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class ServerExited(SystemExit):
    """The server ended before its greeting: usually its port was taken between
    free_port() and its bind (loopback clients of other programs use the same
    ephemeral range); Fleet then tries again on another port."""


class Server:
    """One started server: name, port, process."""

    def __init__(self, name, port, argv, cwd, env, log):
        self.name, self.port = name, port
        self.log = open(log, "wb")
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     preexec_fn=raised_limits)
        if not wait_greeting(port, self.proc):
            exited = self.proc.poll() is not None
            self.stop()
            with open(log, "rb") as f:
                why = "bench: %s did not come up: %s" % (name, f.read()[-2000:])
            raise ServerExited(why) if exited else SystemExit(why)

    def memory_kib(self):
        """LODAN is one process: its resident size.  vsftpd runs processes per
        session: the proportional set sizes of all of them, summed."""
        if self.name.startswith("vsftpd"):
            return sum(pss_kib(p) for p in tree_pids(self.proc.pid))
        return status_kib(self.proc.pid, "VmRSS")

    def processes(self):
        return len(tree_pids(self.proc.pid))

    def stop(self):
        if self.proc.poll() is None:
            left = [p for p in tree_pids(self.proc.pid) if p != self.proc.pid]
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            for pid in left:   # session processes of this server that outlived it
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        self.log.close()


def started(start, attempts=5):
    """start(port) on a free port; again on another one, a second later, if
    the server ended before its greeting or no loopback port was free (other
    programs on the machine may hold most of the ephemeral range for a while)."""
    for attempt in range(attempts):
        try:
            return start(free_port())
        except (ServerExited, OSError):
            if attempt == attempts - 1:
                raise
            time.sleep(1)


LODAN_PROFILE = """[general]
port={port}
address=127.0.0.1
greedy={greedy}
{extensions}user=root
[secure]
secure=1
allow_anon=0
hash_threads={hash_threads}
[passwd]
{user}={hash}
[homes]
{user}={tree}
[restricted]
{user}=0
[logging]
logfile=
{tls}"""

VSFTPD_CONF = """listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port={port}
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root={tree}
chroot_local_user=NO
dirmessage_enable=NO
xferlog_enable=NO
syslog_enable=NO
connect_from_port_20=NO
port_enable=YES
{passive}
{ssl}
max_clients=0
max_per_ip=0
pam_service_name=vsftpd
secure_chroot_dir={empty}
ftpd_banner=vsftpd bench
"""


class Fleet:
    """LODAN (greedy off, as shipped), LODAN with greedy on, vsftpd, and the
    trivial responder, all on 127.0.0.1; for the passive-mode figures also
    LODAN with the extensions on and vsftpd with PASV enabled."""

    def __init__(self, tools, work, tree, account, transfer_bytes):
        self.tools, self.work, self.tree, self.account = tools, work, tree, account
        self.transfer_bytes = transfer_bytes
        self.servers = {}
        self.certificate = None

    def _lodan(self, name, greedy, passive=None, tls=False):
        return started(lambda port: self._lodan_on(port, name, greedy, passive, tls))

    def _lodan_on(self, port, name, greedy, passive, tls):
        """passive: the (low, high) ports of passive listeners, with the
        extensions on; None: the profile as shipped (no extensions).  tls:
        the bench certificate in [tls], with the defaults of the other keys."""
        extensions = "extensions=1\npassive_ports=%d-%d\n" % passive if passive else ""
        tls_keys = "[tls]\ncertificate=%s\nkey=%s\n" % self.certificate if tls else ""
        ini = os.path.join(self.work, name + ".ini")
        with open(ini, "w") as f:
            f.write(LODAN_PROFILE.format(port=port, greedy=greedy, tree=self.tree,
                                         extensions=extensions, tls=tls_keys,
                                         hash_threads=os.environ.get("BENCH_HASH_THREADS", 0),
                                         **self.account))
        env = dict(os.environ, LODAN_INI=ini)
        return Server(name, port, [self.tools.lodan], self.tree, env,
                      os.path.join(self.work, name + ".log"))

    def _vsftpd(self, name="vsftpd", passive=None, tls=False):
        return started(lambda port: self._vsftpd_on(port, name, passive, tls))

    def _vsftpd_on(self, port, name, passive, tls):
        """passive: the (low, high) ports of PASV listeners; None: active only.
        tls: FTPS required for the logins and the data connections, with the
        bench certificate (require_ssl_reuse at its default, YES)."""
        pasv = ("pasv_enable=YES\npasv_min_port=%d\npasv_max_port=%d" % passive
                if passive else "pasv_enable=NO")
        ssl = ("ssl_enable=YES\nrsa_cert_file=%s\nrsa_private_key_file=%s\n"
               "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\nssl_ciphers=HIGH"
               % self.certificate if tls else "ssl_enable=NO")
        empty = os.path.join(self.work, "empty")
        os.makedirs(empty, exist_ok=True)
        os.chmod(empty, 0o755)
        conf = os.path.join(self.work, name + ".conf")
        with open(conf, "w") as f:
            f.write(VSFTPD_CONF.format(port=port, tree=self.tree, empty=empty, passive=pasv,
                                       ssl=ssl))
        return Server(name, port, [VSFTPD, conf], self.tree, dict(os.environ),
                      os.path.join(self.work, name + ".log"))

    def _responder(self, threads):
        return started(lambda port: self._responder_on(port, threads))

    def _responder_on(self, port, threads):
        argv = [self.tools.client, "serve", "port=%d" % port, "threads=%d" % threads,
                "retr_bytes=%d" % self.transfer_bytes,
                "retr_file=" + os.path.join(self.tree, "big.bin"), "list_lines=%d" % LIST_FILES,
                "lifetime=7200"]
        return Server("responder", port, argv, self.work, dict(os.environ),
                      os.path.join(self.work, "responder.log"))

    def start(self, responder_threads=1, passive=False, tls=False):
        """passive: also LODAN with the extensions on and vsftpd with PASV
        enabled, each with its range of passive ports (PASSIVE_PORTS).
        tls: also both of them with FTPS, on one certificate."""
        self.servers["lodan"] = self._lodan("lodan", 0)
        self.servers["lodan-greedy"] = self._lodan("lodan-greedy", 1)
        self.servers["vsftpd"] = self._vsftpd()
        self.servers["responder"] = self._responder(responder_threads)
        if passive:
            self.servers["lodan-passive"] = self._lodan("lodan-passive", 0,
                                                        PASSIVE_PORTS["lodan-passive"])
            self.servers["vsftpd-passive"] = self._vsftpd("vsftpd-passive",
                                                          PASSIVE_PORTS["vsftpd-passive"])
        if tls:
            self.certificate = make_certificate(self.work)
            self.servers["lodan-tls"] = self._lodan("lodan-tls", 0, PASSIVE_PORTS["lodan-tls"],
                                                    tls=True)
            self.servers["vsftpd-tls"] = self._vsftpd("vsftpd-tls", PASSIVE_PORTS["vsftpd-tls"],
                                                      tls=True)

    def fresh(self, name):
        """A new instance of a server, for a figure that needs a clean process."""
        if name == "vsftpd":
            return self._vsftpd("vsftpd-fresh")
        return self._lodan(name + "-fresh", 1 if name == "lodan-greedy" else 0)

    def retire(self, server):
        server.stop()

    def __getitem__(self, name):
        return self.servers[name]

    def stop(self):
        for s in self.servers.values():
            s.stop()
