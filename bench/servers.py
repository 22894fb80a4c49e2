"""The servers under test: the file tree, the bench user, starting LODAN,
vsftpd, pure-ftpd and the trivial responder on loopback ports, and stopping
them by PID."""
import ctypes
import glob
import os
import pwd
import resource
import signal
import socket
import subprocess
import sys
import time

USER = "lodanbench"
PASSWORD = "bench-pw"    # the bench user's known password, on every server
SALT = "lb"
LIST_FILES = 10000
HUGE_FILES = 200000    # the directory the fairness figure lists
NOFILE = 65536
VSFTPD = "/usr/sbin/vsftpd"
# pure-ftpd's Debian package conflicts with vsftpd's: the bench unpacks it
# into this cache and runs the program from there (BENCH_PURE_FTPD: another
# pure-ftpd program).
PURE_FTPD_CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                               "lodan-bench", "pure-ftpd")
# Sessions pure-ftpd accepts (-c, and -C from one address): above the memory
# figure's 10,000, so its own limits never decide a figure.
PURE_FTPD_SESSIONS = 20000
# The passive listeners' ports of the passive-mode figures, one range per
# server, below the ephemeral range (32768-60999 here) that the client's
# own connections take.
PASSIVE_PORTS = {"lodan-passive": (20000, 24999), "vsftpd-passive": (25000, 29999),
                 "lodan-tls": (30000, 31299), "vsftpd-tls": (31300, 32599),
                 "pure-ftpd-passive": (15000, 19999), "pure-ftpd-tls": (12000, 14999)}


def pure_ftpd_program(cache=PURE_FTPD_CACHE):
    """pure-ftpd from Debian's package, unpacked into cache once (`apt-get
    download`, `dpkg-deb -x`), with the libraries its package depends on
    installed as usual: the program, or None (with the reason on stderr)
    when it cannot be had; the figures then show n/a for it."""
    program = os.environ.get("BENCH_PURE_FTPD") or os.path.join(cache, "usr", "sbin", "pure-ftpd")
    if os.access(program, os.X_OK) and runnable(program):
        return program
    if os.environ.get("BENCH_PURE_FTPD"):
        print("bench: BENCH_PURE_FTPD=%s does not run" % program, file=sys.stderr)
        return None
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    fetched = apt_download("pure-ftpd", debs)
    if not fetched:
        print("bench: pure-ftpd: `apt-get download pure-ftpd` failed; no pure-ftpd figures",
              file=sys.stderr)
        return None
    install_missing([d.split()[0] for d in dpkg_field(fetched, "Depends").split(",")
                     if d.strip().startswith("lib")])
    subprocess.run(["dpkg-deb", "-x", fetched, cache], check=True)
    if not runnable(program):
        print("bench: pure-ftpd unpacked to %s does not run; no pure-ftpd figures" % cache,
              file=sys.stderr)
        return None
    return program


def install_missing(packages):
    """apt-get install of those of packages that are not installed."""
    missing = [p for p in packages if subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
        text=True).stdout != "install ok installed"]
    if missing:
        print("bench: installing %s for pure-ftpd" % " ".join(missing), file=sys.stderr)
        subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends"] + missing,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                       stdout=subprocess.DEVNULL)


def apt_download(package, into):
    """The .deb of package fetched into the directory into (after an
    `apt-get update` if the first try fails), or None."""
    for attempt in range(2):
        for old in glob.glob(os.path.join(into, package + "_*.deb")):
            os.unlink(old)
        if subprocess.run(["apt-get", "download", "-q", package], cwd=into,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            found = glob.glob(os.path.join(into, package + "_*.deb"))
            if found:
                return found[0]
        if attempt == 0:
            subprocess.run(["apt-get", "update", "-q"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return None


def dpkg_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True,
                          text=True).stdout.strip()


def runnable(program):
    return pure_ftpd_version(program) is not None


def pure_ftpd_version(program):
    """"1.0.50" from the first line of `pure-ftpd --help`, or None."""
    try:
        p = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return None
    words = (p.stdout + p.stderr).split()
    if len(words) >= 2 and words[0] == "pure-ftpd" and words[1].startswith("v"):
        return words[1][1:]
    return None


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


def status_value(pid, key):
    """The number of a /proc/PID/status line (VmRSS in KiB, Threads), or 0."""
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
    """One started server: name, port, process.  forks: a server with
    processes per session (vsftpd, pure-ftpd)."""

    def __init__(self, name, port, argv, cwd, env, log, forks=False):
        self.name, self.port, self.forks = name, port, forks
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
        """LODAN is one process: its resident size.  vsftpd and pure-ftpd run
        processes per session: the proportional set sizes of all of them,
        summed."""
        if self.forks:
            return sum(pss_kib(p) for p in tree_pids(self.proc.pid))
        return status_value(self.proc.pid, "VmRSS")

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
{general}user={user}
[secure]
secure=1
allow_anon=0
hash_threads={hash_threads}
[passwd]
{account}={hash}
[homes]
{account}={tree}
[restricted]
{account}=0
[logging]
logfile=
{tls}"""


def lodan_profile(port, tree, account, greedy=0, passive=None, certificate=None, threads=None,
                  user="root"):
    """LODAN's bench profile.  passive: the (low, high) ports of passive
    listeners, with the extensions on; None: the extensions off, as shipped.
    certificate: (certificate, key) in [tls], the other keys at their
    defaults.  threads: [general] threads (None: the key left out).  user:
    [general] user, whom the server serves as."""
    general = "extensions=1\npassive_ports=%d-%d\n" % passive if passive else ""
    if threads is not None:
        general += "threads=%d\n" % threads
    tls = "[tls]\ncertificate=%s\nkey=%s\n" % certificate if certificate else ""
    return LODAN_PROFILE.format(port=port, greedy=greedy, general=general, user=user, tree=tree,
                                tls=tls, hash_threads=os.environ.get("BENCH_HASH_THREADS", 0),
                                account=account["user"], hash=account["hash"])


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
    """The started servers by name, all on 127.0.0.1, and how to start each
    again (a fresh instance for the memory figures).  start() makes the
    standard set; add() any other (bench/scaling.py: LODAN at several
    thread counts)."""

    def __init__(self, tools, work, tree, account, transfer_bytes, lodan_threads=None,
                 pure_ftpd=None):
        self.tools, self.work, self.tree, self.account = tools, work, tree, account
        self.transfer_bytes = transfer_bytes
        self.lodan_threads = lodan_threads   # [general] threads of every LODAN (None: absent)
        self.pure_ftpd = pure_ftpd           # the pure-ftpd program, or None: no pure-ftpd
        self.servers = {}
        self.recipes = {}
        self.certificate = None

    # -- how each kind of server starts: recipe(port, name) -> Server ----
    def lodan(self, greedy=0, passive=None, tls=False, threads="fleet"):
        """threads: [general] threads; by default the fleet's (lodan_threads)."""
        def start(port, name):
            ini = os.path.join(self.work, name + ".ini")
            with open(ini, "w") as f:
                f.write(lodan_profile(port, self.tree, self.account, greedy, passive,
                                      self.certificate if tls else None,
                                      self.lodan_threads if threads == "fleet" else threads))
            return Server(name, port, [self.tools.lodan], self.tree,
                          dict(os.environ, LODAN_INI=ini), os.path.join(self.work, name + ".log"))
        return start

    def vsftpd(self, passive=None, tls=False):
        """passive: the (low, high) ports of PASV listeners; None: active only.
        tls: FTPS required for the logins and the data connections, with the
        bench certificate (require_ssl_reuse at its default, YES)."""
        def start(port, name):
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
                          os.path.join(self.work, name + ".log"), forks=True)
        return start

    def pure(self, passive=None, tls=False):
        """pure-ftpd as Debian builds it, the bench user through /etc/shadow
        (-l unix, the same crypt per login as vsftpd's PAM), no anonymous
        logins, no name lookups, no syslog, listings up to 300,000 entries
        (the fairness figure lists 200,000).  passive: the (low, high) ports
        of PASV listeners; None: pure-ftpd's own range, never used by the
        active-mode figures (pure-ftpd cannot switch PASV off, and it takes
        no more sessions than half the ports of a range it is given).  tls:
        FTPS required for the logins and the data connections (-Y 3), with
        the bench certificate."""
        def start(port, name):
            argv = [self.pure_ftpd, "-S", "127.0.0.1,%d" % port, "-4", "-l", "unix", "-E", "-H",
                    "-u", "1", "-c", str(PURE_FTPD_SESSIONS), "-C", str(PURE_FTPD_SESSIONS),
                    "-I", "600", "-f", "none", "-L", "300000:5"]
            if passive:
                argv += ["-p", "%d:%d" % passive]
            if tls:
                argv += ["-Y", "3", "-2", "%s,%s" % self.certificate]
            return Server(name, port, argv, self.tree, dict(os.environ),
                          os.path.join(self.work, name + ".log"), forks=True)
        return start

    def responder(self, threads):
        def start(port, name):
            argv = [self.tools.client, "serve", "port=%d" % port, "threads=%d" % threads,
                    "retr_bytes=%d" % self.transfer_bytes,
                    "retr_file=" + os.path.join(self.tree, "big.bin"),
                    "list_lines=%d" % LIST_FILES, "lifetime=7200"]
            return Server(name, port, argv, self.work, dict(os.environ),
                          os.path.join(self.work, name + ".log"))
        return start

    # -- the fleet ---------------------------------------------------------
    def add(self, name, recipe):
        self.recipes[name] = recipe
        self.servers[name] = started(lambda port: recipe(port, name))
        return self.servers[name]

    def start(self, responder_threads=1, passive=False, tls=False):
        """LODAN as shipped (greedy 0), LODAN with greedy 1, vsftpd, pure-ftpd
        (when there is one) and the responder.  passive: also LODAN with the
        extensions on, vsftpd with PASV enabled and pure-ftpd, each with its
        range of passive ports (PASSIVE_PORTS).  tls: also LODAN, vsftpd and
        pure-ftpd with FTPS, on one certificate."""
        self.add("lodan", self.lodan(0))
        self.add("lodan-greedy", self.lodan(1))
        self.add("vsftpd", self.vsftpd())
        if self.pure_ftpd:
            self.add("pure-ftpd", self.pure())
        self.add("responder", self.responder(responder_threads))
        if passive:
            self.add("lodan-passive", self.lodan(0, PASSIVE_PORTS["lodan-passive"]))
            self.add("vsftpd-passive", self.vsftpd(PASSIVE_PORTS["vsftpd-passive"]))
            if self.pure_ftpd:
                self.add("pure-ftpd-passive", self.pure(PASSIVE_PORTS["pure-ftpd-passive"]))
        if tls:
            self.certificate = make_certificate(self.work)
            self.add("lodan-tls", self.lodan(0, PASSIVE_PORTS["lodan-tls"], tls=True))
            self.add("vsftpd-tls", self.vsftpd(PASSIVE_PORTS["vsftpd-tls"], tls=True))
            if self.pure_ftpd:
                self.add("pure-ftpd-tls", self.pure(PASSIVE_PORTS["pure-ftpd-tls"], tls=True))

    def fresh(self, name):
        """A new instance of a server, for a figure that needs a clean process."""
        recipe = self.recipes[name]
        return started(lambda port: recipe(port, name + "-fresh"))

    def retire(self, server):
        server.stop()

    def __getitem__(self, name):
        return self.servers[name]

    def __contains__(self, name):
        return name in self.servers

    def stop(self):
        for s in self.servers.values():
            s.stop()
