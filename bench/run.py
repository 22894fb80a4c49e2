#!/usr/bin/env python3
"""LODAN and Debian's vsftpd side by side on 127.0.0.1.

Starts LODAN, vsftpd and the trivial responder (the client's ceiling) on
loopback ports with the same user and files, runs every figure against each
of them in one run, interleaved, several times, stops them by their PIDs and
prints one table with the ratio LODAN / vsftpd.  Run as root (bench/run.sh,
`make bench`): it creates the bench user and raises descriptor limits.
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402
import servers  # noqa: E402
import table  # noqa: E402

GIB = 1 << 30


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.environ.get("BUILD", "build"), help="CMake build directory")
    p.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", 5)),
                   help="runs of every figure (the median is shown)")
    p.add_argument("--memory-runs", type=int, default=int(os.environ.get("BENCH_MEMORY_RUNS", 3)))
    p.add_argument("--secs", type=float, default=float(os.environ.get("BENCH_SECS", 2)),
                   help="seconds of each load figure")
    p.add_argument("--transfer-bytes", type=int, default=int(os.environ.get("BENCH_BYTES", GIB)))
    p.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""),
                   help="comma-separated figure groups to run (default all)")
    p.add_argument("--cpus", default=os.environ.get("BENCH_CPUS", ""),
                   help="CPU list (e.g. 0,1) to pin the servers and the client to: a machine of that many cores")
    p.add_argument("--out", default="", help="directory for results.md and results.json")
    p.add_argument("--passive", choices=("pasv", "epsv"),
                   default=os.environ.get("BENCH_PASSIVE", "pasv").lower(),
                   help="the command that opens passive data connections in the passive group")
    p.add_argument("--lodan", default=os.environ.get("BENCH_LODAN", ""),
                   help="LODAN program to measure instead of the build's (a build of an "
                        "earlier commit, for a before/after comparison)")
    return p.parse_args()


def machine():
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    vsftpd = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "vsftpd"],
                            capture_output=True, text=True).stdout
    return {
        "cpu": cpu, "cores": os.cpu_count(), "memory_gib": round(mem_kib / 2**20, 1),
        "kernel": platform.release(), "vsftpd": vsftpd,
        "python": platform.python_version(),
    }


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    args = parse_args()
    if os.geteuid() != 0:
        sys.exit("bench: run as root (it creates the bench user and raises limits): make bench")
    build = os.path.abspath(args.build)
    servers.raised_limits()   # for the client, which needs a descriptor per session
    if args.cpus:
        # Everything started from here on inherits the affinity.
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    cores = len(os.sched_getaffinity(0))
    # Client threads for the login figures: the client must not be what limits
    # a figure, but it shares the cores with the server.
    args.threads = max(1, min(4, cores // 2))
    tools = servers.Tools(build, args.lodan or None)
    out = os.path.abspath(args.out or os.path.join(build, "bench"))
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="lodan-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.chmod(work, 0o755)
    info = machine()
    info["cpus_used"] = args.cpus or "all"
    info["lodan"] = tools.lodan
    info["load_before"] = loadavg()
    started = time.time()
    fleet = None
    try:
        plan = figures.Plan(tools, None, args)
        tree = servers.make_tree(work, args.transfer_bytes, huge=plan.wants("fair"))
        account = servers.make_user(tools, tree)
        fleet = servers.Fleet(tools, work, tree, account, args.transfer_bytes)
        fleet.start(responder_threads=16, passive=plan.wants("passive"), tls=plan.wants("tls"))
        plan.fleet = fleet
        results = plan.run()
    finally:
        if fleet:
            fleet.stop()
        shutil.rmtree(work, ignore_errors=True)
    info["load_after"] = loadavg()
    info["minutes"] = round((time.time() - started) / 60, 1)
    info["runs"] = args.runs
    info["memory_runs"] = args.memory_runs
    info["secs"] = args.secs
    info["client_threads"] = args.threads
    info["transfer_bytes"] = args.transfer_bytes
    info["passive"] = args.passive.upper()
    text = table.render(results, info)
    print(text)
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump({"machine": info, "runs": results}, f, indent=1)
    print("\nwritten: %s/results.md, results.json" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
