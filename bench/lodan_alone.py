"""What the figures of LODAN alone share (bench/guessing.py,
bench/login_load.py): a LODAN started on a profile made for the figure, and
the command line that runs such a module by itself and prints its table."""
import argparse
import os
import statistics
import tempfile

import servers


def profile_head(port, scheme):
    """The first lines of such a profile: 127.0.0.1 and the port, root kept
    when run as root, security on, no anonymous users, [secure] hash unless
    it is DES."""
    lines = ["[general]", "port=%d" % port, "address=127.0.0.1"]
    if os.geteuid() == 0:
        lines.append("user=root")
    lines += ["[secure]", "secure=1", "allow_anon=0"]
    if scheme != "des":
        lines.append("hash=" + scheme)
    return lines


def started(tools, work, name, make_profile):
    """A LODAN named name on a free port; make_profile(port, home) gives its
    profile's text, home a fresh directory for its users."""
    home = tempfile.mkdtemp(prefix=name + "-home-", dir=work)
    ini = os.path.join(work, name + ".ini")

    def start(port):
        with open(ini, "w") as f:
            f.write(make_profile(port, home))
        return servers.Server(name, port, [tools.lodan], home, dict(os.environ, LODAN_INI=ini),
                              os.path.join(work, name + ".log"))
    return servers.started(start)


def main(doc, measure, rows, secs):
    """Runs measure(tools, work, secs) --runs times and prints rows
    (label, unit, figure) with the medians and ranges; a figure that has no
    value in any run is n/a."""
    p = argparse.ArgumentParser(description=doc.splitlines()[0])
    p.add_argument("--build", default=os.environ.get("BUILD", "build"))
    p.add_argument("--lodan", default=os.environ.get("BENCH_LODAN", ""))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--secs", type=float, default=secs)
    args = p.parse_args()
    build = os.path.abspath(args.build)
    tools = argparse.Namespace(
        lodan=os.path.abspath(args.lodan or os.path.join(build, "lodan-headless")),
        client=os.path.join(build, "bench", "ftpbench"))
    work = tempfile.mkdtemp(prefix="lodan-alone-")
    runs = [measure(tools, work, args.secs) for _ in range(args.runs)]
    print("| figure | unit | LODAN (median of %d) | range |\n|---|---|---:|---|" % args.runs)
    for label, unit, key in rows:
        vs = [r[key] for r in runs if r.get(key) is not None]
        if not vs:
            print("| %s | %s | n/a | |" % (label, unit))
            continue
        print("| %s | %s | %.3g | %.3g-%.3g |" % (label, unit, statistics.median(vs), min(vs),
                                                 max(vs)))
    return 0
