"""The figures: each one run against every server of its row, interleaved
(the order of the servers turns with every run), several runs each."""
import os
import select
import subprocess
import sys
import time

import guessing
import login_load
import servers

GIB = 1 << 30
# Each upload of the transfers-at-once figure: 8 of them at a time stay on tmpfs.
PARALLEL_STOR_BYTES = 64 << 20
# The FTPS figures' protocol and cipher suite, the same for both servers.
TLS_WORDS = ["tls=1.3", "cipher=TLS_AES_256_GCM_SHA384"]
# Servers whose FTPS data connections do not resume the control connection's
# TLS session (pure-ftpd 1.0.50): one full handshake more per transfer, which
# a transfer of the bench's size does not notice.
TLS_FULL_HANDSHAKE = {"pure-ftpd"}


def parse(line):
    """key=value words of the client's result line; numbers where they are."""
    out = {}
    for word in line.split():
        if "=" not in word:
            continue
        k, v = word.split("=", 1)
        try:
            out[k] = float(v)
        except ValueError:
            out[k] = [float(x) for x in v.split(",") if x] if "," in v else v
    return out


class Plan:
    """The figures of a run.  lineup: the servers every figure runs against,
    by their fleet names (a name the fleet lacks, pure-ftpd when it could not
    be had, is left out); ceiling: the responder's name, or None; stor_extra:
    servers that only the STOR figure adds (LODAN with greedy 1); groups: the
    (key, label) list to pick from (GROUPS)."""

    def __init__(self, tools, fleet, args, lineup=("lodan", "vsftpd", "pure-ftpd"),
                 ceiling="responder", stor_extra=("lodan-greedy",), groups=None):
        self.tools, self.fleet, self.args = tools, fleet, args
        self.threads = args.threads
        self.lineup, self.ceiling, self.stor_extra = list(lineup), ceiling, list(stor_extra)
        self.results = {}
        only = [g for g in args.only.split(",") if g]
        self.groups = [g for g in (groups or GROUPS)
                       if not only or g[0] in only or g[0].split(":")[0] in only
                       or FAMILY.get(g[0]) in only]

    def names(self, extra=(), ceiling=True):
        """The lineup (and extra, and the ceiling) as far as the fleet has them."""
        wanted = self.lineup + list(extra) + ([self.ceiling] if ceiling and self.ceiling else [])
        return [n for n in wanted if n in self.fleet]

    def mapped(self, servers_as):
        """{result name: fleet name} of the lineup's servers through
        servers_as, as far as the fleet has them."""
        return {k: v for k, v in servers_as.items() if v in self.fleet}

    def settle_all(self, names):
        for name in names:
            if self.fleet[name].forks:
                self.settle(self.fleet[name])

    def wants(self, group):
        return any(key.split(":")[0] == group for key, _ in self.groups)

    # -- running the client ------------------------------------------------
    def client(self, mode, server, *words, timeout=300):
        argv = [self.tools.client, mode]
        if server:
            argv += ["port=%d" % server.port, "user=" + servers.USER, "pass=" + servers.PASSWORD]
        argv += list(words)
        try:
            p = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            print("bench: %s timed out" % " ".join(argv[1:2]), file=sys.stderr)
            return None
        if p.returncode != 0:
            print("bench: %s against %s failed: %s" % (mode, server.name if server else "-",
                                                         p.stderr.strip()[-500:]), file=sys.stderr)
            return None
        return parse(p.stdout.strip().splitlines()[-1])

    def record(self, figure, who, value):
        self.results.setdefault(figure, {}).setdefault(who, []).append(value)

    # -- the figures -------------------------------------------------------
    def stream(self, run, order):
        r = self.client("stream", None, "bytes=%d" % self.args.transfer_bytes)
        self.record("stream", "loopback", r and r["stream_mbps"])

    def retr(self, run, order):
        self.retr_from("retr", order, {n: n for n in self.names()})

    def retr_from(self, figure, order, servers_as, *words):
        """RETR of big.bin from each server of servers_as ({result name:
        server name}), recorded under the result name."""
        for name in order(list(servers_as)):
            r = self.client("retr", self.fleet[servers_as[name]], "file=big.bin",
                            "expect=%d" % self.args.transfer_bytes, *words)
            self.record(figure, name, r and r["retr_mbps"])

    def stor(self, run, order):
        self.stor_to("stor", order, {n: n for n in self.names(self.stor_extra)})

    def stor_to(self, figure, order, servers_as, *words):
        for name in order(list(servers_as)):
            server = self.fleet[servers_as[name]]
            target = "up/%s.bin" % server.name
            r = self.client("stor", server, "file=" + target,
                            "bytes=%d" % self.args.transfer_bytes, *words)
            stored = os.path.join(self.fleet.tree, target)
            if r and name != self.ceiling:
                size = os.path.getsize(stored) if os.path.exists(stored) else -1
                if size != self.args.transfer_bytes:
                    print("bench: STOR to %s stored %d bytes" % (name, size), file=sys.stderr)
                    r = None
            if os.path.exists(stored):
                os.unlink(stored)   # keeps the tmpfs small
            self.record(figure, name, r and r["stor_mbps"])

    def parallel(self, run, order):
        """Transfers at once: 8 and 32 sessions each downloading big.bin
        over and over, and 8 each uploading files of up to 64 MiB over and
        over (each a new file, removed by the client); their MB/s together
        for secs once all of them have data flowing (ftpbench fair without
        NOOP clients)."""
        up = ["retr=0", "stor=8", "up=up/par", "up_local=" + os.path.join(self.fleet.tree, "up"),
              "stor_bytes=%d" % min(PARALLEL_STOR_BYTES, self.args.transfer_bytes)]
        for figure, words in (("par_retr8", ["retr=8", "file=big.bin"]),
                              ("par_retr32", ["retr=32", "file=big.bin"]),
                              ("par_stor8", up)):
            names = self.names()
            for name in order(names):
                r = self.client("fair", self.fleet[name], "noop=0", "secs=%g" % self.args.secs,
                                *words)
                self.record(figure, name, r and r["load_mbps"])
            self.settle_all(names)

    def list(self, run, order):
        for name in order(self.names()):
            r = self.client("list", self.fleet[name], "cwd=many", "reps=5")
            ok = r and int(r["lines"]) >= servers.LIST_FILES
            if r and not ok:
                print("bench: LIST from %s gave %d lines" % (name, r["lines"]), file=sys.stderr)
            times = r["list_ms"] if ok else None
            if isinstance(times, float):
                times = [times]
            self.record("list", name, sorted(times)[len(times) // 2] if times else None)

    def login(self, conc):
        def figure(run, order):
            threads = 1 if conc == 1 else self.threads
            names = self.names()
            for name in order(names):
                r = self.client("login", self.fleet[name], "conc=%d" % conc,
                                "secs=%g" % self.args.secs, "threads=%d" % threads, timeout=60)
                self.record("login%d" % conc, name, r)
            self.settle_all(names)
        return figure

    def guess(self, run, order):
        """LODAN alone, servers of its own (bench/guessing.py)."""
        for figure, value in guessing.measure(self.tools, self.fleet.work).items():
            self.record(figure, "lodan", value)

    def loginload(self, run, order):
        """LODAN alone, servers of its own (bench/login_load.py)."""
        for figure, value in login_load.measure(self.tools, self.fleet.work).items():
            self.record(figure, "lodan", value)

    def noop(self, run, order):
        for name in order(self.names()):
            # One thread per busy client: 16 independent clients, none
            # waiting on another's reply in the client's own loop.
            r = self.client("noop", self.fleet[name], "idle=1000", "busy=16",
                            "secs=%g" % self.args.secs, "threads=16")
            self.record("noop", name, r)
            self.settle_all([name])

    def passive(self, run, order):
        """RETR, STOR and logins at 64 clients against LODAN with the
        extensions on, vsftpd with PASV enabled and pure-ftpd, the data
        connections in passive mode (PASV, or EPSV with --passive epsv); and
        64 clients each logging in, listing the home over a passive
        connection and quitting (no responder there: its listing is another
        size)."""
        mode = "passive=" + self.args.passive
        both = self.mapped({"lodan": "lodan-passive", "vsftpd": "vsftpd-passive",
                            "pure-ftpd": "pure-ftpd-passive"})
        with_ceiling = dict(both, **({self.ceiling: self.ceiling} if self.ceiling else {}))
        self.retr_from("pasv_retr", order, with_ceiling, mode)
        self.stor_to("pasv_stor", order, with_ceiling, mode)
        for figure, names, words in (("pasv_login64", with_ceiling, []),
                                     ("pasv_list64", both, ["list=1", mode])):
            for name in order(list(names)):
                r = self.client("login", self.fleet[names[name]], "conc=64",
                                "secs=%g" % self.args.secs, "threads=%d" % self.threads,
                                *words, timeout=60)
                if r and r.get("errors"):
                    print("bench: %s against %s: %d cycles, %d errors" % (
                        figure, names[name], r["cycles"], r["errors"]), file=sys.stderr)
                if r and not r.get("cycles"):
                    r = None   # every cycle failed: no figure
                self.record(figure, name, r)
            self.settle_all(both.values())

    def tls(self, run, order):
        """FTPS beside vsftpd with ssl_enable=YES and pure-ftpd with -Y 3, one
        certificate: RETR and STOR of big.bin over PROT P passive data
        connections that resume the control connection's TLS session (not
        pure-ftpd's: TLS_FULL_HANDSHAKE), and
        64 clients logging in with AUTH TLS.  One protocol and cipher suite
        for all (TLS_WORDS)."""
        both = self.mapped({"lodan": "lodan-tls", "vsftpd": "vsftpd-tls",
                            "pure-ftpd": "pure-ftpd-tls"})
        for figure, mode, words in (
                ("tls_retr", "tls_retr", ["file=big.bin", "expect=%d" % self.args.transfer_bytes]),
                ("tls_stor", "tls_stor", None)):
            for name in order(list(both)):
                server = self.fleet[both[name]]
                target = "up/%s.bin" % server.name
                r = self.client(mode, server, *(words or ["file=" + target, "bytes=%d" %
                                                          self.args.transfer_bytes]), *TLS_WORDS)
                resumes = name not in TLS_FULL_HANDSHAKE
                if r and ((resumes and r.get("reused") != 1) or
                          r.get("cipher") != TLS_WORDS[1][7:]):
                    print("bench: %s against %s: resumed %s, cipher %s" % (
                        figure, server.name, r.get("reused"), r.get("cipher")), file=sys.stderr)
                    r = None
                if words is None:
                    stored = os.path.join(self.fleet.tree, target)
                    size = os.path.getsize(stored) if os.path.exists(stored) else -1
                    if r and size != self.args.transfer_bytes:
                        print("bench: FTPS STOR to %s stored %d bytes" % (name, size),
                              file=sys.stderr)
                        r = None
                    if os.path.exists(stored):
                        os.unlink(stored)
                self.record(figure, name, r and r[mode + "_mbps"])
        for name in order(list(both)):
            r = self.client("tls_login", self.fleet[both[name]], "conc=64",
                            "secs=%g" % self.args.secs, *TLS_WORDS, timeout=60)
            if r and r.get("errors"):
                print("bench: tls_login64 against %s: %d cycles, %d errors" % (
                    both[name], r["cycles"], r["errors"]), file=sys.stderr)
            if r and not r.get("cycles"):
                r = None
            self.record("tls_login64", name, r)
        self.settle_all(both.values())

    def fair(self, run, order):
        """NOOP latency of 4 clients while 8 sessions download big.bin at
        full speed, and while one session lists huge/ (200,000 files)."""
        loads = {"fair_retr": ["retr=8", "file=big.bin"],
                 "fair_list": ["retr=0", "list=1", "dir=huge"],
                 "fair_login": ["retr=0", "logins=64"]}
        for name in order(self.names(ceiling=False)):
            for figure, words in loads.items():
                r = self.client("fair", self.fleet[name], "noop=4", "secs=%g" % self.args.secs,
                                *words)
                self.record(figure, name, r)
            self.settle_all([name])

    def memory(self, n):
        def figure(run, order):
            if run >= self.args.memory_runs:
                return
            for name in order(self.names(ceiling=False)):
                self.record("mem%d" % n, name, self.per_session(name, n))
        return figure

    def crypt(self, run, order):
        try:
            out = subprocess.run([self.tools.crypt_bench], capture_output=True, text=True,
                                 timeout=120).stdout
        except subprocess.TimeoutExpired:
            out = ""
        rows = {}
        for line in out.splitlines():
            fields = line.split()
            if line.startswith("lodan::crypt"):
                rows["lodan"] = float(fields[-2])
            elif line.startswith("crypt(3)"):
                rows["system"] = float(fields[-2])
        for who in ("lodan", "system"):
            self.record("crypt", who, rows.get(who))

    # -- memory per idle session ------------------------------------------
    def settle(self, server, timeout=120):
        """Waits until the session processes of closed sessions are gone
        (vsftpd, pure-ftpd)."""
        deadline = time.monotonic() + timeout
        while server.processes() > 1 and time.monotonic() < deadline:
            time.sleep(0.2)

    def per_session(self, name, n):
        """KiB that n idle logged-in sessions add, on a server started for it."""
        server = self.fleet.fresh(name)
        try:
            before = server.memory_kib()
            argv = [self.tools.client, "idle", "port=%d" % server.port, "user=" + servers.USER,
                    "pass=" + servers.PASSWORD, "n=%d" % n, "timeout=300", "hold=600"]
            p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                ready, _, _ = select.select([p.stdout], [], [], 330)
                line = p.stdout.readline() if ready else ""
                got = parse(line)
                if got.get("idle_ready") != n:
                    print("bench: %s: only %s of %d idle sessions" % (name, got.get("idle_ready"), n),
                          file=sys.stderr)
                    return None
                time.sleep(1)
                after = server.memory_kib()
            finally:
                try:
                    p.stdin.write("\n")
                    p.stdin.flush()
                    p.wait(60)
                except (OSError, subprocess.TimeoutExpired):
                    p.kill()
                    p.wait()
            self.settle(server)
            return (after - before) / n
        finally:
            self.fleet.retire(server)

    # -- the run -----------------------------------------------------------
    def run(self):
        for run in range(self.args.runs):
            def order(names, run=run):
                k = run % len(names)
                return names[k:] + names[:k]
            for key, label in self.groups:
                t = time.monotonic()
                name, _, arg = key.partition(":")
                figure = getattr(self, name)(int(arg)) if arg else getattr(self, name)
                figure(run, order)
                print("run %d/%d  %-10s %5.1f s" % (run + 1, self.args.runs, label,
                                                    time.monotonic() - t), file=sys.stderr)
        return self.results


# Groups that a BENCH_ONLY word runs besides its own (guess and loginload:
# with login).
FAMILY = {"guess": "login", "loginload": "login"}

# (method[:argument], short label); the order of a run.
GROUPS = [
    ("crypt", "crypt"),
    ("stream", "stream"),
    ("retr", "RETR"),
    ("stor", "STOR"),
    ("parallel", "at once"),
    ("list", "LIST"),
    ("login:1", "login/1"),
    ("login:16", "login/16"),
    ("login:64", "login/64"),
    ("guess", "guessing"),
    ("loginload", "logins loaded"),
    ("noop", "NOOP"),
    ("fair", "fairness"),
    ("passive", "passive"),
    ("tls", "FTPS"),
    ("memory:1000", "mem/1k"),
    ("memory:10000", "mem/10k"),
]
