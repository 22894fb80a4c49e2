#!/usr/bin/env python3
"""LODAN beside Debian's vsftpd and pure-ftpd on 127.0.0.1.

Starts LODAN, vsftpd, pure-ftpd (unpacked from its Debian package into a
cache) and the trivial responder (the client's ceiling) on loopback ports
with the same user and files, runs every figure against each of them in one
run, interleaved, several times, stops them by their PIDs and prints one
table with the ratios LODAN / vsftpd and LODAN / pure-ftpd.  Run as root
(bench/run.sh, `make bench`): it creates the bench user and raises
descriptor limits.
"""
import argparse
import json
import os
import platform
import shutil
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
    p.add_argument("--lodan-threads", type=int, default=threads_default(),
                   help="[general] threads of every LODAN of the run (default: the key left "
                        "out; 0: one event loop per CPU)")
    p.add_argument("--no-pure-ftpd", action="store_true",
                   help="leave pure-ftpd out (its column shows n/a)")
    return p.parse_args()


def threads_default():
    value = os.environ.get("BENCH_LODAN_THREADS", "")
    return int(value) if value else None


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


def prepared(args):
    """Root, raised limits, the CPU pinning, the client's threads, the
    programs (pure-ftpd fetched if need be) and the machine's description:
    (tools, pure-ftpd program or None, info)."""
    if os.geteuid() != 0:
        sys.exit("bench: run as root (it creates the bench user and raises limits): make bench")
    servers.raised_limits()   # for the client, which needs a descriptor per session
    if args.cpus:
        # Everything started from here on inherits the affinity.
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    cores = len(os.sched_getaffinity(0))
    # Client threads for the login figures: the client must not be what limits
    # a figure, but it shares the cores with the server.
    args.threads = max(1, min(4, cores // 2))
    tools = servers.Tools(os.path.abspath(args.build), args.lodan or None)
    pure = None if args.no_pure_ftpd else servers.pure_ftpd_program()
    info = machine()
    info["cpus_used"] = args.cpus or "all"
    info["lodan"] = tools.lodan
    info["pure_ftpd"] = ("left out (--no-pure-ftpd)" if args.no_pure_ftpd else
                         pure and "%s (%s)" % (servers.pure_ftpd_version(pure), pure))
    info["load_before"] = loadavg()
    return tools, pure, info


def measured(args, tools, pure, plan, start):
    """Makes the files and the user in a fresh directory, starts the
    fleet (start(fleet)), runs the plan and stops and removes everything
    again: the results."""
    work = tempfile.mkdtemp(prefix="lodan-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.chmod(work, 0o755)
    fleet = None
    try:
        tree = servers.make_tree(work, args.transfer_bytes, huge=plan.wants("fair"))
        account = servers.make_user(tools, tree)
        fleet = servers.Fleet(tools, work, tree, account, args.transfer_bytes,
                              lodan_threads=getattr(args, "lodan_threads", None), pure_ftpd=pure)
        start(fleet)
        plan.fleet = fleet
        return plan.run()
    finally:
        if fleet:
            fleet.stop()
        shutil.rmtree(work, ignore_errors=True)


def finished(info, args, started):
    info["load_after"] = loadavg()
    info["minutes"] = round((time.time() - started) / 60, 1)
    info["runs"] = args.runs
    info["memory_runs"] = args.memory_runs
    info["secs"] = args.secs
    info["client_threads"] = args.threads
    info["transfer_bytes"] = args.transfer_bytes
    info["parallel_stor_bytes"] = figures.PARALLEL_STOR_BYTES


def written(out, name, text, info, results):
    os.makedirs(out, exist_ok=True)
    print(text)
    with open(os.path.join(out, name + ".md"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(out, name + ".json"), "w") as f:
        json.dump({"machine": info, "runs": results}, f, indent=1)
    print("\nwritten: %s/%s.md, %s.json" % (out, name, name))


def main():
    args = parse_args()
    tools, pure, info = prepared(args)
    info["lodan_threads"] = "absent" if args.lodan_threads is None else args.lodan_threads
    out = os.path.abspath(args.out or os.path.join(tools.build, "bench"))
    started = time.time()
    plan = figures.Plan(tools, None, args)
    results = measured(args, tools, pure, plan, lambda fleet: fleet.start(
        responder_threads=16, passive=plan.wants("passive"), tls=plan.wants("tls")))
    finished(info, args, started)
    info["passive"] = args.passive.upper()
    text = table.render(results, info)
    written(out, "results", text, info, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
