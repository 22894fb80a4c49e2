"""The cost of guessing passwords against LODAN (the group `guess`, also run
by BENCH_ONLY=login): how long a wrong password takes for a known and an
unknown user (an unknown one is checked against a dummy entry of [secure]
hash), and how many wrong passwords one client address gets answered with
the demo's [limits] (demo/LODAN.INI), with and without its keys that count
failures across connections.  Each figure starts a LODAN of its own on
127.0.0.1 with a profile made for it; the client is this script (sockets,
one thread per connection), every loop bounded by count and time.

    python3 bench/guessing.py --build build     # the figures alone, as a table
"""
import configparser
import ctypes
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lodan_alone  # noqa: E402

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo", "LODAN.INI")
PASSWORD = "bench-pw"
KNOWN = "guessed"
UNKNOWN = "nosuchuser"
# Wrong passwords timed per user: yescrypt costs tens of ms each.
SAMPLES = {"des": 400, "yescrypt": 40}
# The attack: as many connections as the demo allows one address, for this long.
ATTACK_SECS = 8.0
NEW_KEYS = ("ban_after", "ban_seconds", "login_delay_step_ms")

_crypt = ctypes.CDLL("libcrypt.so.1")
_crypt.crypt.restype = ctypes.c_char_p
_crypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_crypt.crypt_gensalt.restype = ctypes.c_char_p
_crypt.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]


def entry(scheme):
    setting = b"gb" if scheme == "des" else _crypt.crypt_gensalt(b"$y$", 0, None, 0)
    return _crypt.crypt(PASSWORD.encode(), setting).decode()


def demo_limits():
    p = configparser.ConfigParser(interpolation=None, inline_comment_prefixes=(";",))
    p.read(DEMO)
    return dict(p["limits"])


def profile(port, home, scheme, limits):
    lines = lodan_alone.profile_head(port, scheme)
    lines += ["[passwd]", "%s=%s" % (KNOWN, entry(scheme)), "[homes]", "%s=%s" % (KNOWN, home),
              "[logging]", "logfile="]
    if limits:
        lines.append("[limits]")
        lines += ["%s=%s" % kv for kv in limits.items()]
    return "\n".join(lines) + "\n"


class Conn:
    def __init__(self, port, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def reply(self):
        """The last line of a reply; None when the server closed."""
        while True:
            while b"\r\n" in self.buf:
                line, self.buf = self.buf.split(b"\r\n", 1)
                if len(line) >= 4 and line[3:4] == b" ":
                    return line.decode("latin-1")
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.buf += chunk

    def cmd(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.reply()

    def close(self):
        self.sock.close()


def started(tools, work, name, scheme, limits):
    return lodan_alone.started(tools, work, name,
                               lambda port, home: profile(port, home, scheme, limits))


def wrong_password_ms(port, samples):
    """Median milliseconds from PASS to its 530, for KNOWN and UNKNOWN in turn."""
    times = {KNOWN: [], UNKNOWN: []}
    c = Conn(port)
    try:
        c.reply()
        for i in range(samples * 2):
            user = KNOWN if i % 2 == 0 else UNKNOWN
            c.cmd("USER " + user)
            t = time.perf_counter()
            r = c.cmd("PASS wrong-%d" % i)
            times[user].append((time.perf_counter() - t) * 1000)
            if not r or not r.startswith("530"):
                raise SystemExit("bench: guess: PASS of %s answered %r" % (user, r))
    finally:
        c.close()
    return statistics.median(times[KNOWN]), statistics.median(times[UNKNOWN])


def attack(port, connections, secs):
    """Wrong passwords for KNOWN from one address, over `connections`
    connections at once, each reconnecting when closed: the 530 replies
    that said "password incorrect" (answered guesses), and the seconds
    until the last of them."""
    lock = threading.Lock()
    counts = {"answered": 0, "last": 0.0}
    start = time.monotonic()
    deadline = start + secs

    def one():
        while time.monotonic() < deadline:
            try:
                c = Conn(port, timeout=max(0.1, deadline - time.monotonic()))
            except OSError:
                time.sleep(0.01)
                continue
            try:
                if not (c.reply() or "").startswith("220"):
                    time.sleep(0.05)   # refused (banned): a client would wait too
                    continue
                while time.monotonic() < deadline:
                    if not (c.cmd("USER " + KNOWN) or "").startswith("331"):
                        break
                    r = c.cmd("PASS wrong")
                    if r is None or not r.startswith("530"):
                        break
                    if "incorrect" in r:
                        with lock:
                            counts["answered"] += 1
                            counts["last"] = time.monotonic() - start
            except OSError:
                pass
            finally:
                c.close()

    threads = [threading.Thread(target=one) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(secs + 40)
    return counts["answered"], counts["last"]


def measure(tools, work, secs=ATTACK_SECS):
    """{figure: value} of one run."""
    out = {}
    for scheme in ("des", "yescrypt"):
        server = started(tools, work, "lodan-guess-" + scheme, scheme, None)
        try:
            known, unknown = wrong_password_ms(server.port, SAMPLES[scheme])
        finally:
            server.stop()
        out["guess_known_" + scheme] = known
        out["guess_unknown_" + scheme] = unknown
        out["guess_diff_" + scheme] = abs(unknown - known) / known * 100
    demo = demo_limits()
    connections = int(demo.get("max_per_address") or 20)
    for label, limits in (("old", {k: v for k, v in demo.items() if k not in NEW_KEYS}),
                          ("demo", demo)):
        server = started(tools, work, "lodan-guess-" + label, "des", limits)
        try:
            answered, last = attack(server.port, connections, secs)
        finally:
            server.stop()
        out["guess_rate_" + label] = answered / secs
        if label == "demo":
            # Banned after the burst: one burst per ban_seconds, all day.
            ban = float(demo.get("ban_seconds") or 600)
            out["guess_burst_demo"] = answered
            out["guess_day_demo"] = answered * 86400 / ban
        else:
            out["guess_day_old"] = answered / secs * 86400
    return out


ROWS = [
    ("wrong password, known user, DES entry", "ms", "guess_known_des"),
    ("  unknown user, [secure] hash absent (DES)", "ms", "guess_unknown_des"),
    ("  difference", "%", "guess_diff_des"),
    ("wrong password, known user, yescrypt entry", "ms", "guess_known_yescrypt"),
    ("  unknown user, [secure] hash=yescrypt", "ms", "guess_unknown_yescrypt"),
    ("  difference (target < 10 %)", "%", "guess_diff_yescrypt"),
    ("guesses answered/s, one address, demo limits without ban keys", "1/s", "guess_rate_old"),
    ("  the same per day", "1/day", "guess_day_old"),
    ("guesses answered before the ban, demo limits", "count", "guess_burst_demo"),
    ("  per day (one burst per ban_seconds)", "1/day", "guess_day_demo"),
]


def main():
    return lodan_alone.main(__doc__, measure, ROWS, ATTACK_SECS)


if __name__ == "__main__":
    sys.exit(main())
