#!/usr/bin/env python3
"""Soak: holds many idle sessions on loopback while a few workers loop
login, LIST, RETR, STOR, RNFR/RNTO and DELE for a bounded time.  Reports the
errors, the server's descriptors and memory at the start and at the end
(both should be flat), and whether every idle session still answers.

    bench/soak.py [--sessions 10000] [--workers 64] [--seconds 120] [--threads 0] [--bin PATH]

Starts its own server (the release build, build/lodan-headless, unless
--bin or LODAN_BIN names another) with a descriptor limit that fits the
sessions, and raises its own limit likewise (root may raise the hard limit).
As root it runs in a private network namespace whose loopback has the whole
port range: every conversation uses four connections, and the ports that
these leave in TIME-WAIT would otherwise run out long before the server does
(--shared-network keeps the machine's own network).
Every [limits] key is set, generously: the sessions fit max_sessions and
max_per_address (they all come from one address), idle_timeout outlasts the
run, and data_timeout and the login limits are what a deployment would use.
Exit status 0 when there were no errors and descriptors and memory stayed
flat; 1 otherwise."""
import argparse
import fcntl
import os
import resource
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import Client, DataListener, Server  # noqa: E402

FILE_SIZE = 256 * 1024
RSS_SLACK_KIB = 4096   # allocator noise allowed between warmed up and end


def private_network():
    """Inside a new network namespace: loopback up, the widest port range,
    TIME-WAIT ports reusable for new outgoing connections."""
    s = socket.socket()
    siocgifflags, siocsifflags, up = 0x8913, 0x8914, 1
    flags = struct.unpack("16sh", fcntl.ioctl(s, siocgifflags, struct.pack("16sh", b"lo", 0)))[1]
    fcntl.ioctl(s, siocsifflags, struct.pack("16sh", b"lo", flags | up))
    s.close()
    for name, value in [("ip_local_port_range", "1024 65535"), ("tcp_tw_reuse", "1")]:
        with open("/proc/sys/net/ipv4/" + name, "w") as f:
            f.write(value)


def raise_own_limit(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= want:
        return
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, max(want, hard)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Worker(threading.Thread):
    """Loops over whole FTP conversations until the deadline."""

    def __init__(self, number, port, deadline, payload):
        super().__init__(daemon=True)
        self.number, self.port, self.deadline, self.payload = number, port, deadline, payload
        self.loops = 0
        self.errors = []

    def expect(self, got, prefix, what):
        if not got.startswith(prefix):
            raise AssertionError("%s: %r" % (what, got))

    def transfer(self, c, command, send=None):
        l = DataListener()
        try:
            self.expect(c.cmd(l.port_command()), "200", "PORT")
            self.expect(c.cmd(command), "150", command)
            conn = l.accept()
            if send is None:
                data = l.read_all()
            else:
                conn.sendall(send)
                conn.close()
                data = None
            self.expect(c.reply(), "226", command + " end")
            return data
        finally:
            l.close()

    def conversation(self):
        c = Client(self.port)
        try:
            self.expect(c.reply(), "220", "greeting")
            self.expect(c.cmd("USER bob"), "331", "USER")
            self.expect(c.cmd("PASS x"), "230", "PASS")
            listing = self.transfer(c, "LIST")
            if b"data" not in listing:
                raise AssertionError("LIST without the data file: %r" % listing[:300])
            got = self.transfer(c, "RETR data")
            if got != self.payload:
                raise AssertionError("RETR data differs: %d bytes, %r" % (len(got), got[:100]))
            name = "w%d-%d" % (self.number, self.loops)
            self.transfer(c, "STOR " + name, send=self.payload[:4096 + self.loops % 4096])
            self.expect(c.cmd("RNFR " + name), "350", "RNFR")
            self.expect(c.cmd("RNTO r" + name), "250", "RNTO")
            self.expect(c.cmd("DELE r" + name), "250", "DELE")
            self.expect(c.cmd("QUIT"), "221", "QUIT")
        finally:
            c.close()

    def run(self):
        while time.monotonic() < self.deadline:
            try:
                self.conversation()
            except Exception as e:   # every failure is counted and the loop goes on
                self.errors.append("%s: %s" % (type(e).__name__, e))
            self.loops += 1


def open_idle(port, count):
    """count greeted sessions, opened in a row."""
    sessions = []
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        data = b""
        while not data.endswith(b"\r\n"):
            chunk = s.recv(4096)
            if not chunk:
                raise RuntimeError("session %d closed before its greeting" % i)
            data += chunk
        sessions.append(s)
    return sessions


def all_answer(sessions):
    """Sends NOOP on every idle session, then reads every reply."""
    for s in sessions:
        s.sendall(b"NOOP\r\n")
    good = 0
    for s in sessions:
        data = b""
        while not data.endswith(b"\r\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        good += data == b"200 No operation completed successfully\r\n"
    return good


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sessions", type=int, default=10000)
    ap.add_argument("--workers", type=int, default=64)
    ap.add_argument("--threads", default="0",
                    help="[general] threads of the server (default 0: a loop per CPU)")
    ap.add_argument("--seconds", type=float, default=120)
    ap.add_argument("--bin", default=os.environ.get(
        "LODAN_BIN", os.path.join(HERE, "..", "build", "lodan-headless")))
    ap.add_argument("--shared-network", action="store_true",
                    help="stay in the machine's network namespace")
    ap.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    unshare = shutil.which("unshare")
    if not args.shared_network and not args.in_namespace and os.geteuid() == 0 and unshare:
        return subprocess.call([unshare, "-n", sys.executable, os.path.abspath(__file__),
                                "--in-namespace"] + sys.argv[1:])
    if args.in_namespace:
        private_network()
        print("in a private network namespace")

    limit = args.sessions + 4 * args.workers + 256
    raise_own_limit(limit)
    home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-soak-"))
    payload = os.urandom(FILE_SIZE)
    with open(os.path.join(home, "data"), "wb") as f:
        f.write(payload)
    binary = os.path.abspath(args.bin)
    limits = {"max_sessions": limit, "max_per_address": limit,
              "idle_timeout": min(int(args.seconds) + 3600, 1000000), "data_timeout": 120,
              "login_failures": 5, "login_delay_ms": 1000}
    server = Server({"general": {"threads": args.threads}, "secure": {"secure": 0},
                     "homes": {"bob": home}, "limits": limits},
                    log=False,
                    binary=shutil.which("prlimit"),
                    args=["--nofile=%d:%d" % (limit, limit), binary, "h"]).start()
    try:
        t0 = time.monotonic()
        idle = open_idle(server.port, args.sessions)
        print("%d idle sessions open in %.1f s" % (len(idle), time.monotonic() - t0))
        start_fds, start_rss = server.fd_count(), server.rss_kib()

        deadline = time.monotonic() + args.seconds
        workers = [Worker(i, server.port, deadline, payload) for i in range(args.workers)]
        for w in workers:
            w.start()
        peak_fds, warm_rss = start_fds, None
        warm_at = time.monotonic() + min(10.0, args.seconds / 4)
        while any(w.is_alive() for w in workers):
            peak_fds = max(peak_fds, server.fd_count())
            if warm_rss is None and time.monotonic() >= warm_at:
                warm_rss = server.rss_kib()   # the workers' sessions and buffers are in use
            time.sleep(0.5)
        warm_rss = warm_rss or start_rss
        # The workers' sessions have quit; their descriptors go with them.
        end_deadline = time.monotonic() + 10
        while server.fd_count() != start_fds and time.monotonic() < end_deadline:
            time.sleep(0.05)
        end_fds, end_rss = server.fd_count(), server.rss_kib()
        answering = all_answer(idle)

        loops = sum(w.loops for w in workers)
        errors = [e for w in workers for e in w.errors]
        print("workers: %d, conversations: %d in %.0f s, errors: %d"
              % (len(workers), loops, args.seconds, len(errors)))
        for e in errors[:10]:
            print("  error:", e)
        print("server descriptors: start %d, peak %d, end %d" % (start_fds, peak_fds, end_fds))
        print("server memory (RSS KiB): start %d, warmed up %d, end %d"
              % (start_rss, warm_rss, end_rss))
        print("idle sessions answering at the end: %d of %d" % (answering, len(idle)))
        for s in idle:
            s.close()
        flat = end_fds == start_fds and end_rss - warm_rss < RSS_SLACK_KIB
        ok = not errors and flat and answering == len(idle) and server.proc.poll() is None
        print("soak:", "OK" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        server.close()
        shutil.rmtree(home, True)


if __name__ == "__main__":
    sys.exit(main())
