#!/usr/bin/env python3
"""How the kernel spreads connections over SO_REUSEPORT listeners: the
alternative to one acceptor handing connections over, measured.

    bench/reuseport_spread.py [--listeners 15] [--clients 8,32] [--trials 20]

Opens `listeners` sockets on one loopback port with SO_REUSEPORT (as one
listener per event loop would), connects `clients` clients one after the
other (as a benchmark's clients do), and counts what each listener got.
Prints, over the trials, the median and the most connections one listener
got and the median number of listeners that got any.  The acceptor that
hands each connection to the loop with the fewest sessions puts
ceil(clients / listeners) on a loop at most and uses min(clients,
listeners) loops."""
import argparse
import select
import socket
import statistics


def trial(listeners, clients):
    socks, port = [], 0
    for _ in range(listeners):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        s.bind(("127.0.0.1", port))
        port = s.getsockname()[1]
        s.listen(256)
        s.setblocking(False)
        socks.append(s)
    conns = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(clients)]
    counts = [0] * listeners
    taken = 0
    for _ in range(100):   # bounded: every connection is queued by now
        if taken == clients:
            break
        select.select(socks, [], [], 0.1)
        for i, s in enumerate(socks):
            while True:
                try:
                    c, _ = s.accept()
                except BlockingIOError:
                    break
                c.close()
                counts[i] += 1
                taken += 1
    for c in conns:
        c.close()
    for s in socks:
        s.close()
    return counts


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--listeners", type=int, default=15)
    ap.add_argument("--clients", default="8,32")
    ap.add_argument("--trials", type=int, default=20)
    args = ap.parse_args()
    print("| clients | listeners | most on one listener: median (max) | listeners used: median "
          "| fewest-sessions handover: most on one, used |")
    print("|---:|---:|---:|---:|---:|")
    for clients in (int(c) for c in args.clients.split(",")):
        runs = [trial(args.listeners, clients) for _ in range(args.trials)]
        most = [max(r) for r in runs]
        used = [sum(1 for n in r if n) for r in runs]
        handover = (-(-clients // args.listeners), min(clients, args.listeners))
        print("| %d | %d | %g (%d) | %g | %d, %d |" % (clients, args.listeners,
                                                     statistics.median(most), max(most),
                                                     statistics.median(used), *handover))


if __name__ == "__main__":
    main()
