#!/usr/bin/env python3
"""One upload beside vsftpd and pure-ftpd: STOR of 1 GiB (bench/ftpbench
stor, active mode) against LODAN (greedy 0, greedy 1, serving as the bench
user instead of root), vsftpd and pure-ftpd, interleaved, with the server's
CPU time per GiB; then one traced upload per server (strace -f): the system
calls, their sizes, the file's open flags and the socket options.
--perf: one upload each under perf record, ms of CPU per kernel symbol.
--fair: NOOP round trips beside 8 uploads, for the LODAN programs.
--lodan NAME=PROGRAM: another LODAN build beside them (for instance one with
another receive size), --only: a subset of the servers.

Run as root (the bench user, pure-ftpd's unix logins):
    python3 bench/stor_profile.py --build build-stor --perf \
        --lodan lodan-1m=/tmp/b1m/lodan-headless
pure-ftpd: the bench's (servers.pure_ftpd_program: Debian's package unpacked
into ~/.cache/lodan-bench/pure-ftpd, since it conflicts with vsftpd's), or
--pure PROGRAM.  Not part of `make bench`."""
import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

GIB = 1 << 30


def cpu_ticks(pid):
    """(user, system) ticks of pid: utime + cutime, stime + cstime, the
    process and the children it has reaped (a forking server's sessions)."""
    with open("/proc/%d/stat" % pid) as f:
        f = [int(x) for x in f.read().rsplit(")", 1)[1].split()[11:15]]
    return f[0] + f[2], f[1] + f[3]


def wait_sessions_gone(server, base, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and server.processes() > base:
        time.sleep(0.02)


def fairness(tools, server, tree, runs):
    """NOOP round trips (4 clients) beside 8 uploads of 64 MiB at full
    speed: the median over runs of p50 and p99 (ms), and the uploads' MB/s."""
    got = []
    for _ in range(runs):
        p = subprocess.run([tools.client, "fair", "port=%d" % server.port, "user=" + servers.USER,
                            "pass=" + servers.PASSWORD, "stor=8", "up=up/fair",
                            "up_local=" + os.path.join(tree, "up"), "noop=4", "secs=2"],
                           capture_output=True, text=True, timeout=120)
        if p.returncode == 0:
            r = dict(w.split("=", 1) for w in p.stdout.split() if "=" in w)
            got.append((float(r["fair_p50_ms"]), float(r["fair_p99_ms"]), float(r["load_mbps"])))
        else:
            print("stor_profile: fair against %s failed %s" % (server.name, p.stderr[-300:]),
                  file=sys.stderr)
    if got:
        print("%-13s NOOP p50 %.2f ms, p99 %.2f ms beside 8 uploads (%.0f MB/s together)" % (
            server.name, *(statistics.median(g[i] for g in got) for i in range(3))))


def lodan_as_user(fleet):
    """LODAN as shipped but serving as the bench user ([general] user=),
    like vsftpd's and pure-ftpd's session processes, not as root."""
    def start(port, name):
        ini = os.path.join(fleet.work, name + ".ini")
        with open(ini, "w") as f:
            f.write(servers.lodan_profile(port, fleet.tree, fleet.account, user=servers.USER))
        os.chmod(ini, 0o644)
        return servers.Server(name, port, [fleet.tools.lodan], fleet.tree,
                              dict(os.environ, LODAN_INI=ini),
                              os.path.join(fleet.work, name + ".log"))
    return start


def other_lodan(fleet, program):
    """Another LODAN program with the profile of the one as shipped."""
    def start(port, name):
        ini = os.path.join(fleet.work, name + ".ini")
        with open(ini, "w") as f:
            f.write(servers.lodan_profile(port, fleet.tree, fleet.account))
        return servers.Server(name, port, [program], fleet.tree, dict(os.environ, LODAN_INI=ini),
                              os.path.join(fleet.work, name + ".log"))
    return start


def upload(tools, server, tree):
    target = "up/%s.bin" % server.name
    p = subprocess.run([tools.client, "stor", "port=%d" % server.port, "user=" + servers.USER,
                        "pass=" + servers.PASSWORD, "file=" + target, "bytes=%d" % GIB],
                       capture_output=True, text=True, timeout=300)
    stored = os.path.join(tree, target)
    size = os.path.getsize(stored) if os.path.exists(stored) else -1
    if os.path.exists(stored):
        os.unlink(stored)
    if p.returncode != 0 or size != GIB:
        print("stor_profile: %s failed (%d bytes) %s" % (server.name, size, p.stderr[-300:]),
              file=sys.stderr)
        return None
    return float(re.search(r"stor_mbps=([\d.]+)", p.stdout).group(1))


def measured(tools, server, tree):
    """(MB/s, server CPU seconds per GiB, of them user seconds) of one upload."""
    base = server.processes()
    hz = os.sysconf("SC_CLK_TCK")
    user, system = cpu_ticks(server.proc.pid)
    mbps = upload(tools, server, tree)
    wait_sessions_gone(server, base)
    user2, system2 = cpu_ticks(server.proc.pid)
    return mbps, (user2 + system2 - user - system) / hz, (user2 - user) / hz


def sizes(values):
    c = collections.Counter(values)
    top = ", ".join("%d x%d" % (v, n) for v, n in c.most_common(4))
    return "n=%d total=%d mean=%.0f  most: %s" % (len(values), sum(values),
                                                  sum(values) / max(1, len(values)), top)


def traced(tools, server, tree, work, keep=None):
    """One upload with strace -f on the server: per system call its count,
    the sizes returned, and the socket options set."""
    log = os.path.join(keep or work, server.name + ".strace")
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", log,
                               "-p", str(server.proc.pid)], stderr=subprocess.DEVNULL)
    time.sleep(0.5)   # strace attaches asynchronously and has no readiness signal
    upload(tools, server, tree)
    time.sleep(0.5)
    tracer.terminate()
    tracer.wait(10)
    calls = collections.defaultdict(list)
    other = []
    for line in open(log, errors="replace"):
        m = re.match(r"\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)", line)
        if not m:
            continue
        name, args, ret = m.group(1), m.group(2), int(m.group(3))
        calls[name].append(ret)
        library = name == "mmap" and ("MAP_DENYWRITE" in args or "MAP_ANONYMOUS" in args)
        if name in ("setsockopt", "fallocate", "ftruncate", "mmap", "splice", "sendfile",
                    "openat", "lseek") and ("up/" in args or name != "openat") and not library:
            other.append(line.strip()[:160])
    print("== %s" % server.name)
    for name in sorted(calls, key=lambda n: -len(calls[n])):
        ok = [r for r in calls[name] if r >= 0]
        print("  %-12s %s  errors=%d" % (name, sizes(ok), len(calls[name]) - len(ok)))
    for line in other[:12]:
        print("   ", line)


def profiled(tools, server, tree, work, keep=None):
    """One upload under perf record (cpu-clock, kernel and user, children
    included): where the server's CPU time goes, by symbol."""
    data = os.path.join(keep or work, server.name + ".perf")
    graph = ["-g"] if keep else []
    rec = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-o", data,
                            "-p", str(server.proc.pid)] + graph, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    time.sleep(0.5)   # perf attaches asynchronously
    upload(tools, server, tree)
    time.sleep(0.3)
    rec.send_signal(2)
    rec.wait(30)
    out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "sym", "-n",
                          "-g", "none"],
                         capture_output=True, text=True).stdout
    samples = {}
    for line in out.splitlines():
        m = re.match(r"\s*[\d.]+%\s+(\d+)\s+\[(.)\]\s+(\S+)", line)
        if m:
            samples["[%s] %s" % (m.group(2), m.group(3))] = int(m.group(1))
    return samples


def perf_table(profiles, names, rate=20000, rows=25):
    """ms of server CPU per symbol for each server, the largest first, and
    the difference of the first server to the last."""
    total = collections.Counter()
    for p in profiles.values():
        total.update(p)
    print("perf, ms of server CPU per 1 GiB upload (cpu-clock at %d Hz)" % rate)
    print("%-40s" % "symbol" + "".join("%14s" % n for n in names))
    print("%-40s" % "all" + "".join("%14.0f" % (sum(profiles[n].values()) * 1000 / rate)
                                   for n in names))
    for sym, _ in total.most_common(rows):
        print("%-40s" % sym[:40] + "".join("%14.1f" % (profiles[n].get(sym, 0) * 1000 / rate)
                                           for n in names))
    first, last = profiles[names[0]], profiles[names[-1]]
    diff = collections.Counter({k: first.get(k, 0) - last.get(k, 0) for k in set(first) | set(last)})
    print("largest differences %s - %s (ms):" % (names[0], names[-1]))
    for sym, d in sorted(diff.items(), key=lambda kv: -abs(kv[1]))[:15]:
        print("  %-40s %+7.1f" % (sym[:40], d * 1000 / rate))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--pure", default="", help="pure-ftpd program (default: the bench's, "
                    "unpacked from Debian's package into ~/.cache/lodan-bench/pure-ftpd)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-trace", action="store_true")
    ap.add_argument("--perf", action="store_true", help="also one upload each under perf")
    ap.add_argument("--lodan", action="append", default=[], metavar="NAME=PROGRAM",
                    help="another LODAN program (as shipped, greedy 0) beside the others")
    ap.add_argument("--keep-perf", metavar="DIR",
                    help="record call graphs too and keep the perf data and traces in DIR")
    ap.add_argument("--fair", action="store_true",
                    help="also NOOP round trips beside 8 uploads, for the LODAN programs")
    ap.add_argument("--only", default="", help="comma-separated server names to measure")
    args = ap.parse_args()
    tools = servers.Tools(os.path.abspath(args.build))
    work = tempfile.mkdtemp(prefix="lodan-stor-", dir="/dev/shm")
    os.chmod(work, 0o755)
    fleet = None
    try:
        tree = servers.make_tree(work, 1 << 20)
        pure = args.pure or servers.pure_ftpd_program()
        if not pure:
            sys.exit("stor_profile: no pure-ftpd program (--pure)")
        fleet = servers.Fleet(tools, work, tree, servers.make_user(tools, tree), GIB,
                              pure_ftpd=pure)
        fleet.add("lodan", fleet.lodan(0))
        fleet.add("lodan-greedy", fleet.lodan(1))
        fleet.add("lodan-user", lodan_as_user(fleet))
        fleet.add("vsftpd", fleet.vsftpd())
        fleet.add("pure-ftpd", fleet.pure())
        names = ["lodan", "lodan-greedy", "lodan-user", "vsftpd", "pure-ftpd"]
        for variant in args.lodan:
            name, program = variant.split("=", 1)
            fleet.add(name, other_lodan(fleet, os.path.abspath(program)))
            names.append(name)
        if args.only:
            names = [n for n in names if n in args.only.split(",")]
        got = collections.defaultdict(list)
        for run in range(args.runs):
            for name in names[run % len(names):] + names[:run % len(names)]:
                got[name].append(measured(tools, fleet[name], tree))
        print("server        MB/s median (range)   CPU s/GiB median (range)  of it user")
        for name in names:
            mb = [m for m, _, _ in got[name] if m]
            cpu = [c for m, c, _ in got[name] if m]
            user = [u for m, _, u in got[name] if m]
            print("%-13s %6.0f (%4.0f-%4.0f)   %.3f (%.3f-%.3f)   %.3f" % (
                name, statistics.median(mb), min(mb), max(mb), statistics.median(cpu),
                min(cpu), max(cpu), statistics.median(user)))
        if not args.no_trace:
            for name in names:
                traced(tools, fleet[name], tree, work, args.keep_perf)
        if args.fair:
            for name in names:
                if name.startswith("lodan"):
                    fairness(tools, fleet[name], tree, 3)
        if args.perf:
            profiles = {n: profiled(tools, fleet[n], tree, work, args.keep_perf) for n in names}
            perf_table(profiles, names)
    finally:
        if fleet:
            fleet.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
