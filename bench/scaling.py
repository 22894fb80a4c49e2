#!/usr/bin/env python3
"""LODAN at several event-loop counts beside vsftpd and pure-ftpd.

Starts LODAN once for each [general] threads value (1, 2, 4, 8 and 0, one
loop per online CPU), vsftpd, pure-ftpd and the trivial responder (the
client's ceiling) on loopback ports with the same user and files, runs the
figures the release is judged on against all of them in one run,
interleaved (the order of the servers turns with each run), and prints one
markdown table: a row per figure, a column per server, medians of the runs.
The figures: one download of the transfer file; 8 and 32 downloads at once;
8 uploads at once; one upload; NOOP round trips/s and p99 of 16 busy clients
beside 1,000 idle sessions; logins/s of 64 clients; memory per idle session
(10,000 sessions, a freshly started server each time).  Active mode, the
file on tmpfs (the page cache).  Run as root, like bench/run.py:

    sudo python3 bench/scaling.py --build build              # the full table
    sudo python3 bench/scaling.py --build build --quick      # a smoke test
    sudo python3 bench/scaling.py --only retr,parallel --runs 5 --threads 1,4
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402
import run  # noqa: E402
import servers  # noqa: E402
import table  # noqa: E402

GIB = 1 << 30
THREADS = "1,2,4,8,0"
# Settings of --quick: small, one run, a few seconds a figure.
QUICK = {"runs": 1, "memory_runs": 1, "secs": 0.5, "transfer_bytes": 64 << 20, "sessions": 500}

# label, unit, figure, field of the client's result (None: a plain number).
ROWS = [
    ("RETR {size}, one download", "MB/s", "retr", None),
    ("8 RETR {size} at once, together", "MB/s", "par_retr8", None),
    ("32 RETR {size} at once, together", "MB/s", "par_retr32", None),
    ("8 STOR {up} at once, together", "MB/s", "par_stor8", None),
    ("STOR {size}, one upload", "MB/s", "stor", None),
    ("NOOP round trips/s, 16 busy clients (1,000 idle beside)", "1/s", "noop", "noop_ops"),
    ("NOOP p99, 16 busy clients + 1,000 idle", "us", "noop", "noop_p99_us"),
    ("logins/s, 64 clients", "1/s", "login64", "login_cps"),
    ("memory per idle session, {sessions} sessions", "KiB", "mem{sessions_n}", None),
]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.environ.get("BUILD", "build"), help="CMake build directory")
    p.add_argument("--lodan", default=os.environ.get("BENCH_LODAN", ""),
                   help="LODAN program to measure instead of the build's")
    p.add_argument("--threads", default=THREADS,
                   help="comma-separated [general] threads values, one LODAN each (default %s)"
                        % THREADS)
    p.add_argument("--only", default="",
                   help="comma-separated figure groups: retr, parallel, stor, noop, login, memory "
                        "(default all)")
    p.add_argument("--runs", type=int, default=None, help="runs of every figure (default 3)")
    p.add_argument("--memory-runs", type=int, default=None,
                   help="runs of the memory figure (default: --runs)")
    p.add_argument("--secs", type=float, default=None, help="seconds of each load figure (default 2)")
    p.add_argument("--transfer-bytes", type=int, default=None, help="size of the transfer file "
                   "(default 1 GiB)")
    p.add_argument("--sessions", type=int, default=None,
                   help="idle sessions of the memory figure (default 10,000)")
    p.add_argument("--quick", action="store_true",
                   help="smoke test: 1 run, 0.5 s a figure, 64 MiB file, 500 idle sessions "
                        "(options given beside it win)")
    p.add_argument("--cpus", default=os.environ.get("BENCH_CPUS", ""),
                   help="CPU list (e.g. 0,1) to pin the servers and the client to")
    p.add_argument("--no-pure-ftpd", action="store_true", help="leave pure-ftpd out")
    p.add_argument("--out", default="", help="directory for scaling.md and scaling.json")
    args = p.parse_args()
    defaults = dict({"runs": 3, "memory_runs": None, "secs": 2.0, "transfer_bytes": GIB,
                     "sessions": 10000}, **(QUICK if args.quick else {}))
    for key, value in defaults.items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    if args.memory_runs is None:
        args.memory_runs = args.runs
    args.thread_counts = [int(t) for t in args.threads.split(",") if t != ""]
    args.passive = "pasv"   # unused here: the passive group is bench/run.py's
    return args


def lodan_name(threads):
    return "lodan-t%d" % threads


def column_title(threads):
    return "LODAN threads=%d" % threads if threads else "LODAN threads=0 (per CPU)"


def groups(args):
    return [("retr", "RETR"), ("parallel", "at once"), ("stor", "STOR"), ("noop", "NOOP"),
            ("login:64", "login/64"), ("memory:%d" % args.sessions, "memory")]


def started_fleet(args, info):
    """The fleet's servers; info["lodan_threads_seen"]: the threads of each
    LODAN process once it greets (its event loops, so a LODAN that ignored
    the key shows 1 everywhere)."""
    def start(fleet):
        seen = info.setdefault("lodan_threads_seen", {})
        for n in args.thread_counts:
            server = fleet.add(lodan_name(n), fleet.lodan(0, threads=n))
            seen[n] = servers.status_value(server.proc.pid, "Threads")
        fleet.add("vsftpd", fleet.vsftpd())
        if fleet.pure_ftpd:
            fleet.add("pure-ftpd", fleet.pure())
        fleet.add("responder", fleet.responder(16))
    return start


def cell(results, figure, who, field, ranges):
    vs = table.values(results, figure, who, field)
    if not vs:
        return "n/a" if who == "pure-ftpd" else "-"
    text = table.fmt(table.COMBINE["median"](vs))
    return "%s (%s)" % (text, table.spread(vs)) if ranges and len(vs) > 1 else text


def render(results, info, args):
    columns = [(column_title(n), lodan_name(n)) for n in args.thread_counts]
    columns += [("vsftpd", "vsftpd"), ("pure-ftpd", "pure-ftpd"), ("client ceiling", "responder")]
    size = args.transfer_bytes
    words = {"size": table.size_text(size),
             "up": table.size_text(min(size, figures.PARALLEL_STOR_BYTES)),
             "sessions": "{:,}".format(args.sessions), "sessions_n": args.sessions}
    lines = [
        "LODAN by event loops beside vsftpd %s and pure-ftpd on 127.0.0.1, %s%s" % (
            info.get("vsftpd", ""), time.strftime("%Y-%m-%d %H:%M"),
            " (QUICK: smoke figures, not measurements)" if args.quick else ""),
        "machine: %s, %s cores (%d online CPUs), %s GiB, Linux %s; load before %s, after %s; "
        "%s min" % (info["cpu"], info["cores"], os.sysconf("SC_NPROCESSORS_ONLN"),
                    info["memory_gib"], info["kernel"], info["load_before"], info["load_after"],
                    info["minutes"]),
        "CPUs used: %s; medians of %d runs (memory: %d runs, fresh servers), %gs per load figure, "
        "interleaved; active mode; client threads %s (login), 16 (NOOP)" % (
            info["cpus_used"], args.runs, args.memory_runs, args.secs, info["client_threads"]),
        "LODAN program: %s; its threads at the start, by threads=: %s" % (
            info["lodan"], ", ".join("%d: %d" % kv for kv in info.get("lodan_threads_seen",
                                                                         {}).items())),
        "pure-ftpd: %s" % (info.get("pure_ftpd") or "not available (its column: n/a)"),
        "",
    ]
    for ranges in (False, True):
        if ranges:
            if args.runs < 2:
                break
            lines += ["", "Ranges (lowest-highest of the runs):", ""]
        lines.append("| figure | unit | " + " | ".join(t for t, _ in columns) + " |")
        lines.append("|---|---|" + "---:|" * len(columns))
        for label, unit, figure, field in ROWS:
            figure = figure.format(**words)
            if not any(results.get(figure, {}).values()):
                continue   # a figure group that was not run
            lines.append("| %s | %s | %s |" % (
                label.format(**words), unit,
                " | ".join(cell(results, figure, who, field, ranges) for _, who in columns)))
    return "\n".join(lines)


def main():
    args = parse_args()
    tools, pure, info = run.prepared(args)
    out = os.path.abspath(args.out or os.path.join(tools.build, "bench"))
    started = time.time()
    lineup = [lodan_name(n) for n in args.thread_counts] + ["vsftpd", "pure-ftpd"]
    plan = figures.Plan(tools, None, args, lineup=lineup, ceiling="responder", stor_extra=(),
                        groups=groups(args))
    results = run.measured(args, tools, pure, plan, started_fleet(args, info))
    run.finished(info, args, started)
    info["threads"] = args.thread_counts
    info["sessions"] = args.sessions
    info["quick"] = args.quick
    run.written(out, "scaling", render(results, info, args), info, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
