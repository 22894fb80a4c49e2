"""Logins under load (the group `loginload`, also run by BENCH_ONLY=login):
how long a real login with a yescrypt entry takes beside 200 idle
unauthenticated connections and beside 200 connections of one other
address that send wrong passwords (the hash queue is shared); NOOP p99
beside 8 connections sending wrong passwords against a profile of 10,000
users; and logins/s at 64 clients with those 10,000 users in the profile.
Each figure starts a LODAN of its own on 127.0.0.1 (one event loop); the
clients are this script and bench/ftpbench, every loop bounded by count
and time.

    python3 bench/login_load.py --build build     # the figures alone, as a table
"""
import multiprocessing
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guessing  # noqa: E402
import lodan_alone  # noqa: E402

USERS = 10000
REAL = "real"
FLOOD = 200          # connections of the flooding address
NOOP_FLOODERS = 8    # connections sending wrong passwords beside the NOOPs
LOGINS = 20          # real logins timed per figure
SECS = 3.0
PROFILE_SETTLE_SECS = 2.5


def profile(port, home, scheme, users):
    """A profile with REAL (and `users` more, DES entries) logging in with
    guessing.PASSWORD; no limits, no log."""
    lines = lodan_alone.profile_head(port, scheme)
    many = guessing.entry("des")
    lines += ["[passwd]", "%s=%s" % (REAL, guessing.entry(scheme))]
    lines += ["u%05d=%s" % (i, many) for i in range(users)]
    lines += ["[homes]", "%s=%s" % (REAL, home)]
    lines += ["u%05d=%s" % (i, home) for i in range(users)]
    lines += ["[logging]", "logfile="]
    return "\n".join(lines) + "\n"


def started(tools, work, name, scheme, users):
    return lodan_alone.started(tools, work, name,
                               lambda port, home: profile(port, home, scheme, users))


def conn(port, source="127.0.0.1", timeout=30):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    c = guessing.Conn.__new__(guessing.Conn)
    c.sock, c.buf = s, b""
    return c


def login_ms(port, source):
    """Milliseconds of LOGINS real logins from source (connect to 230): the
    median and the largest."""
    times = []
    for _ in range(LOGINS):
        t = time.perf_counter()
        c = conn(port, source)
        try:
            c.reply()
            c.cmd("USER " + REAL)
            r = c.cmd("PASS " + guessing.PASSWORD)
        finally:
            c.close()
        if not r or not r.startswith("230"):
            # A LODAN without yescrypt (an earlier build): no figure.
            print("bench: loginload: the real login got %r" % r, file=sys.stderr)
            return None, None
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times), max(times)


def flood(port, source, connections, user, stop):
    """connections from source sending USER user and a wrong PASS until stop."""
    def one():
        while not stop.is_set():
            try:
                c = conn(port, source, timeout=5)
                c.reply()
                while not stop.is_set():
                    c.cmd("USER " + user())
                    if not (c.cmd("PASS wrong") or "").startswith("530"):
                        break
                c.close()
            except OSError:
                time.sleep(0.01)
    threads = [threading.Thread(target=one, daemon=True) for _ in range(connections)]
    for t in threads:
        t.start()
    return threads


def flood_process(port, source, connections, users):
    """The flood in a process of its own, so that its threads do not share
    the measuring client's interpreter lock: stop() ends it."""
    stop = multiprocessing.Event()

    def run():
        counter = iter(range(1 << 62))
        pick = (lambda: REAL) if not users else (lambda: "u%05d" % (next(counter) % users))
        inner = threading.Event()
        threads = flood(port, source, connections, pick, inner)
        stop.wait()
        inner.set()
        for t in threads:
            t.join(10)
    p = multiprocessing.get_context("fork").Process(target=run, daemon=True)
    p.start()

    def end():
        stop.set()
        p.join(30)
        if p.is_alive():
            p.kill()
    return end


def idle(port, count):
    """count connections that read their greeting and send nothing."""
    held = []
    for _ in range(count):
        c = conn(port)
        c.reply()
        held.append(c)
    return held


def noop_p99_ms(port, secs):
    c = conn(port)
    try:
        c.reply()
        c.cmd("USER " + REAL)
        c.cmd("PASS " + guessing.PASSWORD)
        times = []
        deadline = time.monotonic() + secs
        while time.monotonic() < deadline:
            t = time.perf_counter()
            c.cmd("NOOP")
            times.append((time.perf_counter() - t) * 1000)
    finally:
        c.close()
    times.sort()
    return times[int(len(times) * 0.99)]


def logins_per_s(tools, port, secs):
    argv = [tools.client, "login", "port=%d" % port, "user=" + REAL,
            "pass=" + guessing.PASSWORD, "conc=64", "secs=%g" % secs, "threads=4"]
    out = subprocess.run(argv, capture_output=True, text=True, timeout=secs + 60)
    words = dict(w.split("=", 1) for w in out.stdout.split() if "=" in w)
    return float(words.get("login_cps", "nan"))


def measure(tools, work, secs=SECS):
    """{figure: value} of one run."""
    out = {}
    server = started(tools, work, "lodan-load-yescrypt", "yescrypt", 0)
    try:
        out["load_login_alone_ms"], _ = login_ms(server.port, "127.0.0.3")
        held = idle(server.port, FLOOD)
        out["load_login_idle_ms"], out["load_login_idle_max_ms"] = login_ms(server.port,
                                                                             "127.0.0.3")
        for c in held:
            c.close()
        end = flood_process(server.port, "127.0.0.2", FLOOD, 0)
        time.sleep(1.0)   # the flood fills the hash queue
        out["load_login_flood_ms"], out["load_login_flood_max_ms"] = login_ms(server.port,
                                                                              "127.0.0.3")
        end()
    finally:
        server.stop()
    server = started(tools, work, "lodan-load-10k", "des", USERS)
    try:
        # As a deployment's profile, one not changed in the last seconds
        # (the server reads a profile changed that recently again at every
        # login, so that no edit is missed).
        time.sleep(PROFILE_SETTLE_SECS)
        end = flood_process(server.port, "127.0.0.2", NOOP_FLOODERS, USERS)
        time.sleep(0.5)
        out["load_noop_p99_10k_ms"] = noop_p99_ms(server.port, secs)
        end()
        out["load_logins64_10k"] = logins_per_s(tools, server.port, secs)
    finally:
        server.stop()
    return out


ROWS = [
    ("a real login (yescrypt), alone", "ms", "load_login_alone_ms"),
    ("  beside 200 idle unauthenticated connections (target < 300)", "ms", "load_login_idle_ms"),
    ("    the slowest of 20", "ms", "load_login_idle_max_ms"),
    ("  beside 200 connections of another address sending wrong passwords", "ms",
     "load_login_flood_ms"),
    ("    the slowest of 20 (target < 300)", "ms", "load_login_flood_max_ms"),
    ("NOOP p99 beside 8 sending wrong passwords, 10,000 users (target < 5)", "ms",
     "load_noop_p99_10k_ms"),
    ("logins/s, 64 clients, 10,000 users in the profile", "1/s", "load_logins64_10k"),
]


def main():
    return lodan_alone.main(__doc__, measure, ROWS, SECS)


if __name__ == "__main__":
    sys.exit(main())
