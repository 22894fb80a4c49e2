"""The one table of a run: medians per figure and server, the ratios
LODAN / vsftpd and LODAN / pure-ftpd, the target (on the ratio to vsftpd)
and whether it is met, the client's ceiling."""
import statistics
import time

# label, unit, figure, field of the client's result (None: a plain number),
# how runs are combined, the LODAN row's server, target.
# Targets: ("ratio>=", x) on LODAN / vsftpd; ("lodan<", x) etc. on LODAN alone.
ROWS = [
    ("RETR {size}, active mode", "MB/s", "retr", None, "median", "lodan", ("ratio>=", 1.0)),
    ("STOR {size}, active mode", "MB/s", "stor", None, "median", "lodan", ("ratio>=", 1.0)),
    ("STOR {size}, LODAN greedy=1", "MB/s", "stor", None, "median", "lodan-greedy", None),
    ("8 RETR {size} at once, together", "MB/s", "par_retr8", None, "median", "lodan", None),
    ("32 RETR {size} at once, together", "MB/s", "par_retr32", None, "median", "lodan", None),
    ("8 STOR {up} at once, together", "MB/s", "par_stor8", None, "median", "lodan", None),
    ("one loopback TCP stream", "MB/s", "stream", None, "median", None, None),
    ("logins/s, 1 client", "1/s", "login1", "login_cps", "median", "lodan", None),
    ("  p99 cycle, 1 client", "ms", "login1", "p99_ms", "median", "lodan", None),
    ("logins/s, 16 clients", "1/s", "login16", "login_cps", "median", "lodan", None),
    ("  p99 cycle, 16 clients", "ms", "login16", "p99_ms", "median", "lodan", None),
    ("logins/s, 64 clients", "1/s", "login64", "login_cps", "median", "lodan", ("ratio>=", 10.0)),
    ("  p99 cycle, 64 clients", "ms", "login64", "p99_ms", "median", "lodan", ("lodan<", 10.0)),
    ("  slowest connect, 64 clients (all runs)", "ms", "login64", "max_connect_ms", "max", "lodan",
     ("lodan<", 900.0)),
    ("  connects with SYN retransmission (all runs)", "count", "login64", "syn_retrans", "sum",
     "lodan", ("lodan<=", 0)),
    ("wrong password, known user, DES entry", "ms", "guess_known_des", None, "median", "lodan",
     None),
    ("  unknown user, [secure] hash absent (DES)", "ms", "guess_unknown_des", None, "median",
     "lodan", None),
    ("wrong password, known user, yescrypt entry", "ms", "guess_known_yescrypt", None, "median",
     "lodan", None),
    ("  unknown user, [secure] hash=yescrypt", "ms", "guess_unknown_yescrypt", None, "median",
     "lodan", None),
    ("  difference unknown / known, yescrypt", "%", "guess_diff_yescrypt", None, "median",
     "lodan", ("lodan<", 10.0)),
    ("guesses answered/s, one address, demo limits without the ban keys", "1/s",
     "guess_rate_old", None, "median", "lodan", None),
    ("guesses answered before the ban, one address, demo limits", "count", "guess_burst_demo",
     None, "median", "lodan", None),
    ("  per day (a burst per ban_seconds)", "1/day", "guess_day_demo", None, "median", "lodan",
     None),
    ("a real login (yescrypt), alone", "ms", "load_login_alone_ms", None, "median", "lodan", None),
    ("  beside 200 idle unauthenticated connections, the slowest of 20", "ms",
     "load_login_idle_max_ms", None, "median", "lodan", ("lodan<", 300.0)),
    ("  beside 200 connections of another address sending wrong passwords, the slowest", "ms",
     "load_login_flood_max_ms", None, "median", "lodan", ("lodan<", 300.0)),
    ("NOOP p99 beside 8 sending wrong passwords, 10,000 users", "ms", "load_noop_p99_10k_ms",
     None, "median", "lodan", ("lodan<", 5.0)),
    ("logins/s, 64 clients, 10,000 users in the profile", "1/s", "load_logins64_10k", None,
     "median", "lodan", None),
    ("memory per idle session, 1,000 sessions", "KiB", "mem1000", None, "median", "lodan", None),
    ("memory per idle session, 10,000 sessions", "KiB", "mem10000", None, "median", "lodan",
     ("lodan<=", 48.0)),
    ("LIST of 10,000 files", "ms", "list", None, "median", "lodan", ("ratio<=", 1.0)),
    ("NOOP p50, 1,000 idle + 16 busy", "us", "noop", "noop_p50_us", "median", "lodan", None),
    ("NOOP p99, 1,000 idle + 16 busy", "us", "noop", "noop_p99_us", "median", "lodan",
     ("ratio<=", 1.5)),
    ("NOOP round trips/s, 16 busy", "1/s", "noop", "noop_ops", "median", "lodan", None),
    ("crypt hashes/s (vsftpd column: crypt(3))", "1/s", "crypt", None, "median", "lodan",
     ("ratio>=", 1.0)),
    ("NOOP p99, 4 clients beside 8 RETR {size}", "ms", "fair_retr", "fair_p99_ms", "median",
     "lodan", ("lodan<=", 5.0)),
    ("  NOOP p50, beside 8 RETR", "ms", "fair_retr", "fair_p50_ms", "median", "lodan", None),
    ("  the 8 RETR together", "MB/s", "fair_retr", "load_mbps", "median", "lodan", None),
    ("NOOP p99, 4 clients beside LIST of 200,000 files", "ms", "fair_list", "fair_p99_ms",
     "median", "lodan", ("lodan<=", 5.0)),
    ("  NOOP p50, beside the LIST", "ms", "fair_list", "fair_p50_ms", "median", "lodan", None),
    ("NOOP p99, 4 clients beside 64 logging in", "ms", "fair_login", "fair_p99_ms", "median",
     "lodan", ("lodan<=", 5.0)),
    ("  logins/s of the 64", "1/s", "fair_login", "transfers_done", "median", "lodan", None),
    ("RETR {size}, passive mode ({passive})", "MB/s", "pasv_retr", None, "median", "lodan",
     ("ratio>=", 1.0)),
    ("STOR {size}, passive mode ({passive})", "MB/s", "pasv_stor", None, "median", "lodan",
     ("ratio>=", 1.0)),
    ("logins/s, 64 clients, extensions on / PASV enabled", "1/s", "pasv_login64", "login_cps",
     "median", "lodan", ("ratio>=", 10.0)),
    ("  p99 cycle, 64 clients", "ms", "pasv_login64", "p99_ms", "median", "lodan", None),
    ("login + {passive} + LIST + QUIT cycles/s, 64 clients", "1/s", "pasv_list64", "login_cps",
     "median", "lodan", None),
    ("  p99 cycle, 64 clients", "ms", "pasv_list64", "p99_ms", "median", "lodan", None),
    ("FTPS RETR {size}, PROT P, TLS 1.3", "MB/s", "tls_retr", None, "median", "lodan",
     ("ratio>=", 1.0)),
    ("FTPS STOR {size}, PROT P, TLS 1.3", "MB/s", "tls_stor", None, "median", "lodan",
     ("ratio>=", 1.0)),
    ("FTPS logins/s (AUTH TLS), 64 clients", "1/s", "tls_login64", "login_cps", "median",
     "lodan", ("ratio>=", 3.0)),
    ("  p99 cycle, 64 clients", "ms", "tls_login64", "p99_ms", "median", "lodan", None),
]

COMBINE = {"median": statistics.median, "max": max, "sum": sum}
# Figures that have no pure-ftpd value by their nature (the vsftpd column of
# crypt is the system's crypt(3)); any other figure without one shows n/a too.
NO_PURE_FTPD = {"crypt"}


def size_text(size):
    if size == 1 << 30:
        return "1 GiB"
    if size % (1 << 20) == 0:
        return "%d MiB" % (size >> 20)
    return "{:,} bytes".format(size)


def values(results, figure, who, field):
    runs = results.get(figure, {}).get(who, [])
    out = []
    for r in runs:
        if r is None:
            continue
        v = r.get(field) if field else r
        if isinstance(v, (int, float)):
            out.append(float(v))
    return out


def fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 1000:
        return "{:,.0f}".format(v)
    if abs(v) >= 100:
        return "%.0f" % v
    if abs(v) >= 10:
        return "%.1f" % v
    return "%.2f" % v


def ratio_fmt(r):
    return "%.2fx" % r if r is not None else "-"


def spread(vs):
    if len(vs) < 2:
        return "-"
    return "%s-%s" % (fmt(min(vs)), fmt(max(vs)))


def met(target, lodan, ratio):
    if not target:
        return "", ""
    kind, x = target
    shown = {"ratio>=": ">= %gx", "ratio<=": "<= %gx", "lodan<": "< %g", "lodan<=": "<= %g"}[kind] % x
    subject = ratio if kind.startswith("ratio") else lodan
    if subject is None:
        return shown, "?"
    ok = {"ratio>=": subject >= x, "ratio<=": subject <= x, "lodan<": subject < x,
          "lodan<=": subject <= x}[kind]
    return shown, "yes" if ok else "NO"


def render(results, info):
    lines = [
        "LODAN vs vsftpd %s and pure-ftpd on 127.0.0.1, %s" % (
            info.get("vsftpd", ""), time.strftime("%Y-%m-%d %H:%M")),
        "machine: %s, %s cores, %s GiB, Linux %s; load before %s, after %s; %s min" % (
            info["cpu"], info["cores"], info["memory_gib"], info["kernel"], info["load_before"],
            info["load_after"], info["minutes"]),
        "CPUs used: %s; medians of %d runs (memory: %d runs, fresh servers), %gs per load figure, "
        "interleaved; client threads %s (login), 16 (NOOP)" % (
            info.get("cpus_used", "all"), info["runs"], info["memory_runs"], info["secs"],
            info.get("client_threads", 1)),
        "LODAN program: %s; [general] threads: %s" % (
            info.get("lodan", "the build's"), info.get("lodan_threads", "absent")),
        "pure-ftpd: %s" % (info.get("pure_ftpd") or "not available (its column: n/a)"),
        "",
        "| figure | unit | LODAN | vsftpd | LODAN / vsftpd | target | met | pure-ftpd | "
        "LODAN / pure-ftpd | client ceiling | range LODAN; vsftpd; pure-ftpd |",
        "|---|---|---:|---:|---:|---|---|---:|---:|---:|---|",
    ]
    size = info.get("transfer_bytes", 1 << 30)
    up = min(size, info.get("parallel_stor_bytes", 64 << 20))
    for label, unit, figure, field, how, lodan_name, target in ROWS:
        label = label.format(size=size_text(size), up=size_text(up),
                             passive=info.get("passive", "PASV"))
        combine = COMBINE[how]
        if not any(results.get(figure, {}).values()):
            continue   # a figure group that was not run
        if figure == "stream":
            vs = values(results, "stream", "loopback", None)
            ceiling = combine(vs) if vs else None
            lines.append("| %s | %s | - | - | - | physical limit | | - | - | %s | %s |" % (
                label, unit, fmt(ceiling), spread(vs)))
            continue
        peer = "system" if figure == "crypt" else "vsftpd"
        lv = values(results, figure, lodan_name, field)
        pv = values(results, figure, peer, field)
        qv = [] if figure in NO_PURE_FTPD else values(results, figure, "pure-ftpd", field)
        cv = values(results, figure, "responder", field)
        lodan = combine(lv) if lv else None
        other = combine(pv) if pv else None
        pure = combine(qv) if qv else None
        ceiling = combine(cv) if cv else None
        ratio = lodan / other if lodan is not None and other else None
        pure_ratio = lodan / pure if lodan is not None and pure else None
        shown, ok = met(target, lodan, ratio)
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s; %s; %s |" % (
            label, unit, fmt(lodan), fmt(other), ratio_fmt(ratio), shown, ok,
            fmt(pure) if qv else "n/a", ratio_fmt(pure_ratio) if qv else "n/a", fmt(ceiling),
            spread(lv), spread(pv), spread(qv)))
    return "\n".join(lines)
