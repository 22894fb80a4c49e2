"""Starts the real server on 127.0.0.1 with a temporary profile and talks to it."""
import atexit
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BIN = os.path.abspath(os.environ.get("LODAN_BIN", "lodan-headless"))
TRACE_BIN = os.path.abspath(os.environ.get("LODAN_TRACE_BIN", "lodan-trace"))
BUILD_DIR = os.environ.get("LODAN_BUILD_DIR", "")
TEST_THREADS = os.environ.get("LODAN_TEST_THREADS", "")
TIMEOUT = 10.0


def free_port():
    """A free port below the ephemeral range (32768 and up), so that no
    outgoing connection of a test running beside this one can take it
    between this check and the server's bind."""
    rng = random.Random()
    for _ in range(500):
        port = rng.randrange(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


def wait_for(predicate, timeout=TIMEOUT):
    """Polls predicate until it holds or timeout seconds pass; its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


def reachable_by_others(program):
    """program itself when every other account may run it; otherwise a copy
    in a directory they may enter (a checkout in a home of mode 0700, as
    Debian makes them, is out of reach of the accounts a test runs as).
    The copy lasts as long as the test process."""
    path = os.path.realpath(program)
    parts = path.split(os.sep)
    if all(os.stat(os.sep.join(parts[:i]) or os.sep).st_mode & 0o001
           for i in range(1, len(parts))):
        return path
    if "dir" not in _other_copies:
        _other_copies["dir"] = tempfile.mkdtemp(prefix="lodan-programs-")
        atexit.register(shutil.rmtree, _other_copies["dir"], True)
    copies = _other_copies["dir"]
    os.chmod(copies, 0o755)
    copy = os.path.join(copies, os.path.basename(path))
    if not os.path.exists(copy):
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
    return copy


_other_copies = {}


def write_profile(path, sections):
    """Writes the sections; a key whose value is None is left out."""
    with open(path, "w") as f:
        for section, keys in sections.items():
            f.write("[%s]\n" % section)
            for key, value in keys.items():
                if value is not None:
                    f.write("%s=%s\n" % (key, value))


# Started as root, the server gives up root for the account of general/user
# (absent: nobody), which must be able to read the profile.  The tests keep
# root unless they choose an account (None: the key left out).
ROOT_WARNING_PREFIX = "lodan: warning: serving as root"
LISTENING_PREFIX = "lodan: listening on "


def without_listening(stderr):
    """Standard error without the line saying where the server listens."""
    return "".join(l for l in stderr.splitlines(True) if not l.startswith(LISTENING_PREFIX))


def server_messages(stderr):
    """Standard error without the warning of a server that keeps root and
    without the line saying where it listens."""
    return "".join(l for l in stderr.splitlines(True)
                   if not l.startswith((ROOT_WARNING_PREFIX, LISTENING_PREFIX)))


def connect_from(port, source, host="127.0.0.1"):
    """A raw control connection from the local address source, IPv4 or
    IPv6 (its greeting not yet read)."""
    s = socket.socket(socket.AF_INET6 if ":" in source else socket.AF_INET)
    s.settimeout(TIMEOUT)
    s.bind((source, 0))
    s.connect((host, port))
    c = Client.__new__(Client)
    c.sock, c.buf = s, b""
    return c


class Server:
    """A running server.  profile: {section: {key: value}}; general/port and
    general/address are filled in.  The working directory is `root`.  host is
    where the readiness probe and connect() reach it (127.0.0.1, or ::1)."""

    def __init__(self, profile=None, binary=None, log=True, args=("h",), env=None,
                 host="127.0.0.1"):
        self.host = host
        self.dir = tempfile.mkdtemp(prefix="lodan-e2e-")
        self.root = os.path.join(self.dir, "root")
        os.mkdir(self.root)
        self.ini = os.path.join(self.dir, "LODAN.INI")
        self.log_path = os.path.join(self.dir, "server.log")
        self.port = free_port()
        sections = {k: dict(v) for k, v in (profile or {}).items()}
        general = sections.setdefault("general", {})
        self.own_port = "port" not in general
        general.setdefault("port", self.port)
        general.setdefault("address", "127.0.0.1")
        if os.geteuid() == 0:
            general.setdefault("user", "root")
        # LODAN_TEST_THREADS runs every test's server on that many event
        # loops, unless the test chose its own count.
        if TEST_THREADS and "threads" not in general:
            general["threads"] = TEST_THREADS
        if log:
            sections.setdefault("logging", {}).setdefault("logfile", self.log_path)
        self.sections = sections
        write_profile(self.ini, sections)
        self.binary = binary or BIN
        self.args = list(args)
        self.env = dict(os.environ, LODAN_INI=self.ini, **(env or {}))
        self.proc = None

    def start(self):
        # A port taken by another program between the check and the bind
        # is replaced by a new one (only when the test did not choose it).
        for _ in range(5):
            try:
                return self.start_once()
            except RuntimeError as e:
                if not self.own_port or "Address already in use" not in str(e):
                    raise
                self.port = free_port()
                self.sections["general"]["port"] = self.port
                write_profile(self.ini, self.sections)
        return self.start_once()

    def start_once(self):
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([self.binary] + self.args, cwd=self.root, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("server exited: %s" % self.read_stderr())
            try:
                with socket.create_connection((self.host, self.port), timeout=1) as s:
                    s.settimeout(TIMEOUT)
                    if s.recv(4096):
                        return self
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("server did not come up")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.stderr.close()
        return self.proc.returncode if self.proc else None

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def read_stderr(self):
        if not self.stderr.closed:
            self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")

    def log_lines(self):
        """Log lines without the date and time fields: '[C 0001] text'."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, "rb") as f:
            data = f.read().decode("latin-1")
        out = []
        for line in data.split("\r\n"):
            if line:
                out.append(line[:9] + line[27:])
        return out

    def wait_log(self, text, timeout=TIMEOUT):
        """Log lines (as log_lines) once one of them ends with text."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.log_lines()
            if any(l.endswith(text) for l in lines) or time.monotonic() > deadline:
                return lines
            time.sleep(0.01)

    def fd_count(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def socket_count(self):
        """Sockets the server holds (1: only the listening socket)."""
        n = 0
        for fd in os.listdir("/proc/%d/fd" % self.proc.pid):
            try:
                n += os.readlink("/proc/%d/fd/%s" % (self.proc.pid, fd)).startswith("socket:")
            except OSError:
                pass
        return n

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_ticks(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def connect(self):
        return Client(self.port, self.host)

    def login(self, user="anonymous", password="guest@example.com"):
        c = self.connect()
        c.reply()
        c.cmd("USER " + user)
        r = c.cmd("PASS " + password)
        assert r.startswith("230"), r
        return c


class Client:
    """A raw control connection that reads exact replies."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=TIMEOUT)
        self.buf = b""

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(data)

    def line(self):
        """One reply line without CR LF; None when the server closed."""
        deadline = time.monotonic() + TIMEOUT
        while b"\r\n" not in self.buf:
            if time.monotonic() > deadline:
                raise TimeoutError("no reply line; have %r" % self.buf)
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("latin-1")

    def reply(self):
        """A whole reply: lines joined by newlines, up to the line 'NNN '."""
        lines = []
        while True:
            line = self.line()
            if line is None:
                raise EOFError("closed after %r" % lines)
            lines.append(line)
            if len(line) >= 4 and line[:3].isdigit() and line[3] == " ":
                return "\n".join(lines)

    def cmd(self, text):
        self.send(text + "\r\n")
        return self.reply()

    def closed(self, timeout=TIMEOUT):
        """True when the server closes the connection (after any pending bytes)."""
        self.sock.settimeout(timeout)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.buf += chunk
        except (socket.timeout, ConnectionResetError):
            return False

    def quiet(self, seconds=0.2):
        """True when nothing arrives for a moment (used only to check for
        the absence of output)."""
        r, _, _ = select.select([self.sock], [], [], seconds)
        return not r and b"\r\n" not in self.buf

    def close(self):
        self.sock.close()


def read_all(sock):
    """Everything the socket receives until the peer's end."""
    chunks = []
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


class DataListener:
    """The client side of an active-mode data connection."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(TIMEOUT)
        self.conn = None

    @property
    def port(self):
        return self.sock.getsockname()[1]

    def port_command(self):
        p = self.port
        return "PORT 127,0,0,1,%d,%d" % (p >> 8, p & 255)

    def accept(self):
        self.conn, _ = self.sock.accept()
        self.conn.settimeout(TIMEOUT)
        return self.conn

    def read_all(self):
        if not self.conn:
            self.accept()
        return read_all(self.conn)

    def close(self):
        if self.conn:
            self.conn.close()
        self.sock.close()
