#!/usr/bin/env python3
"""NOOP round trips of the window program with View > Sessions shown and
hidden.

Method: the window program (bench/sessions_view_host, which is `lodan` with
the view switched on at the start by its first argument) runs under Qt's
offscreen platform (the widgets paint into their backing store as on a
screen), 900x600, on a fresh profile (127.0.0.1, a free port, security off).
Against it `ftpbench noop` logs in 1,000 idle sessions, then 16 busy clients
(a thread each) send NOOP and wait for the 200 for --secs; p50 and p99 of
those round trips.  With the view on, the 1,000 sessions are rows refreshed
every 500 ms while the NOOPs run (a refresh copies the rows and repaints
only those that changed: idle sessions change nothing).  After the
interleaved runs, one more run with the view shown in which the host, once a
second, times one refresh and, separately, a forced repaint of every row on
the screen (what follows when all of them changed); its NOOP figures are
not counted.  The two modes
run interleaved, --runs times each, the order turning every run, a fresh
server each time; the medians are printed with their ranges and the ratio
on/off (target: p99 on <= 1.2x off).

    python3 bench/sessions_view_bench.py [--build build] [--runs 5] [--secs 2] [--cpus 13,14]

--cpus pins the server and the client to those CPUs (taskset).

Everything runs on 127.0.0.1; each server is stopped by its PID.
"""
import argparse
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as c:
                c.recv(100)
                return True
        except OSError:
            time.sleep(0.05)
    return False


def pinned(args, argv):
    return ["taskset", "-c", args.cpus] + argv if args.cpus else argv


def one_run(args, mode, work):
    port = free_port()
    ini = os.path.join(work, "LODAN.INI")
    with open(ini, "w") as f:
        f.write("[general]\nport=%d\naddress=127.0.0.1\n[secure]\nsecure=0\n" % port)
    env = dict(os.environ, LODAN_INI=ini, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    host = os.path.join(args.build, "bench", "sessions_view_host")
    log = open(os.path.join(work, "host-%s.err" % mode), "w+")
    server = subprocess.Popen(pinned(args, [host, mode]), cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        if not wait_listening(port, server):
            sys.exit("sessions_view_bench: the %s server did not start" % mode)
        client = os.path.join(args.build, "bench", "ftpbench")
        p = subprocess.run(pinned(args, [client, "noop", "port=%d" % port, "user=bench", "pass=x",
                                         "idle=1000", "busy=16", "secs=%g" % args.secs, "threads=16"]),
                           capture_output=True, text=True, timeout=300)
        if p.returncode != 0:
            sys.exit("sessions_view_bench: ftpbench failed: " + p.stderr.strip()[-300:])
        r = dict(w.split("=", 1) for w in p.stdout.strip().splitlines()[-1].split())
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    log.seek(0)
    probes = [(int(a), int(b)) for a, b in re.findall(r"refresh_us=(\d+) repaint_us=(\d+)", log.read())]
    log.close()
    return float(r["noop_p50_us"]), float(r["noop_p99_us"]), float(r["noop_ops"]), probes


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--secs", type=float, default=2)
    ap.add_argument("--cpus", default="")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    results = {"off": [], "on": []}
    with tempfile.TemporaryDirectory() as work:
        for run in range(args.runs):
            for mode in (("off", "on") if run % 2 == 0 else ("on", "off")):
                results[mode].append(one_run(args, mode, work))
        probes = one_run(args, "probe", work)[3]
    med = {m: [statistics.median(v[i] for v in results[m]) for i in range(3)] for m in results}
    rng = {m: [(min(v[i] for v in results[m]), max(v[i] for v in results[m])) for i in range(3)]
           for m in results}
    print("| figure | view hidden | view shown | shown / hidden | range hidden; shown |")
    print("|---|---:|---:|---:|---|")
    for i, name in enumerate(["NOOP p50, 1,000 idle + 16 busy (us)", "NOOP p99, 1,000 idle + 16 busy (us)",
                              "NOOP round trips/s, 16 busy"]):
        print("| %s | %.0f | %.0f | %.2fx | %.0f-%.0f; %.0f-%.0f |" % (
            name, med["off"][i], med["on"][i], med["on"][i] / med["off"][i],
            rng["off"][i][0], rng["off"][i][1], rng["on"][i][0], rng["on"][i][1]))
    for i, name in enumerate(["one refresh, 1,000 rows (us)", "repaint of every row on screen (us)"]):
        values = sorted(p[i] for p in probes)
        if values:
            print("| %s | - | %d | | %d-%d, %d samples |" % (
                name, statistics.median(values), values[0], values[-1], len(values)))
    print("target p99 shown <= 1.2x hidden: %s" % ("met" if med["on"][1] <= 1.2 * med["off"][1] else "NOT met"))


if __name__ == "__main__":
    main()
