"""[general] threads: sessions spread over several event loops share the
session numbers, the event log, the exclusive sharing of open files and the
connection limits; the key's values that cannot be used end the start."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import (BIN, TIMEOUT, DataListener, Server, connect_from, wait_for,
                     write_profile)

GREETING = "220 Service ready for new user"
LOGGED_IN = "230 Logged in successfully"
NO_FILE = "550 Some error occurred trying to open the file."
DONE = "226 Transfer Complete"
BUSY = "421 Too many connections, try later."
BUSY_ADDRESS = "421 Too many connections from your address."
LINE = re.compile(rb"\[[A-Z?!] [0-9a-f]{4}\] \d\d/\d\d/\d\d \d\d:\d\d:\d\d [\x20-\x7e\x80-\xff]*")
STAMP = re.compile(rb"\d\d/\d\d/\d\d \d\d:\d\d:\d\d")
PAD = "p" * 100   # long lines: a write cut in two would show


def threads_of(server):
    return len(os.listdir("/proc/%d/task" % server.proc.pid))


def connect_all(port, sources):
    """Connections from each loopback source address, all made before any
    first line is read; each one's first line (None: closed at once)."""
    clients = [connect_from(port, source) for source in sources]
    return clients, [c.line() for c in clients]


class SharedBetweenLoops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-threads-"))
        cls.addClassCleanup(shutil.rmtree, cls.home, True)
        cls.server = Server({"general": {"threads": 4}, "secure": {"secure": 0},
                             "homes": {"bob": cls.home},
                             "logging": {"logins": 1, "commands": 1}})
        cls.addClassCleanup(cls.server.close)
        cls.server.start()

    def clients(self, count):
        out = []
        for _ in range(count):
            out.append(self.server.connect())
            self.addCleanup(out[-1].close)
        return out

    def test_sessions_at_once_get_distinct_numbers_and_whole_log_lines(self):
        sessions, commands = 64, 20
        self.assertGreaterEqual(threads_of(self.server), 4)
        clients = self.clients(sessions)
        for c in clients:
            self.assertEqual(c.reply(), GREETING)
        # Every session logs in and sends its commands before any reply is read.
        for k, c in enumerate(clients):
            c.send("USER u%02d\r\nPASS x\r\n" % k +
                   "".join("XTAG %02d %02d %s\r\n" % (k, i, PAD) for i in range(commands)))
        for k, c in enumerate(clients):
            self.assertTrue(c.reply().startswith("331"))
            self.assertEqual(c.reply(), LOGGED_IN)
            for i in range(commands):
                self.assertEqual(c.reply(), "500 Unidentified command XTAG %02d %02d %s" % (k, i, PAD))

        tags = lambda: [l for l in self.server.log_lines() if "Unidentified command XTAG" in l]
        self.assertTrue(wait_for(lambda: len(tags()) == sessions * commands))
        numbers = {}
        for line in self.server.log_lines():
            m = re.fullmatch(r"\[L ([0-9a-f]{4})\] User u(\d\d) logged in\.", line)
            if m:
                numbers[int(m.group(2))] = m.group(1)
        self.assertEqual(sorted(numbers), list(range(sessions)))
        self.assertEqual(len(set(numbers.values())), sessions)
        # Each session's lines carry its number, whole and in the order sent.
        for k in range(sessions):
            mine = [l for l in tags() if l.startswith("[! %s]" % numbers[k])]
            self.assertEqual(mine, ["[! %s] Unidentified command XTAG %02d %02d %s"
                                    % (numbers[k], k, i, PAD) for i in range(commands)])
        with open(self.server.log_path, "rb") as f:
            raw = f.read()
        self.assertTrue(raw.endswith(b"\r\n"))
        for line in raw[:-2].split(b"\r\n"):
            self.assertTrue(LINE.fullmatch(line), line)
            self.assertEqual(len(STAMP.findall(line)), 1, line)

    def test_one_of_two_stores_of_a_file_gets_the_sharing_refusal(self):
        path = os.path.join(self.home, "same")
        for round in range(4):
            pair = [self.server.login("bob", "x") for _ in range(2)]
            listeners = [DataListener() for _ in pair]
            for c, l in zip(pair, listeners):
                self.addCleanup(c.close)
                self.addCleanup(l.close)
                self.assertEqual(c.cmd(l.port_command()), "200 PORT command okay")
            for c in pair:   # both at once, before either reply is read
                c.send("STOR same\r\n")
            firsts = [c.reply() for c in pair]
            self.assertEqual(sorted(r[:4] for r in firsts), ["150 ", "550 "], firsts)
            self.assertIn(NO_FILE, firsts)
            winner = firsts.index(NO_FILE) ^ 1
            data = os.urandom(1 << 20)
            conn = listeners[winner].accept()
            conn.sendall(data)
            conn.close()
            self.assertEqual(pair[winner].reply(), DONE)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, "round %d" % round)
            for c in pair:
                c.close()


class Limits(unittest.TestCase):
    def test_limits_hold_exactly_over_the_loops(self):
        server = Server({"general": {"threads": 4}, "secure": {"secure": 0},
                         "limits": {"max_sessions": 8, "max_per_address": 3}})
        self.addCleanup(server.close)
        server.start()
        self.assertTrue(wait_for(lambda: server.socket_count() == 1))
        # (sources connecting at once, first lines expected of them)
        cases = [(["127.0.0.1"] * 5, [GREETING] * 3 + [BUSY_ADDRESS] * 2),
                 (["127.0.0.%d" % i for i in range(2, 10)], [GREETING] * 5 + [BUSY] * 3)]
        held = []
        self.addCleanup(lambda: [c.close() for c in held])
        for sources, expected in cases:
            clients, firsts = connect_all(server.port, sources)
            held += clients
            self.assertEqual(sorted(firsts), sorted(expected))
            for c, first in zip(clients, firsts):
                if first == GREETING:
                    self.assertEqual(c.cmd("NOOP"), "200 No operation completed successfully")
                else:
                    self.assertTrue(c.closed())
        # Sessions that end on any loop give their places back.
        for c in held:
            c.close()
        self.assertTrue(wait_for(lambda: server.socket_count() == 1))
        clients, firsts = connect_all(server.port, ["127.0.0.%d" % i for i in range(10, 19)])
        held += clients
        self.assertEqual(sorted(firsts), sorted([GREETING] * 8 + [BUSY]))


class Settings(unittest.TestCase):
    def test_zero_starts_one_loop_a_cpu_and_serves(self):
        with Server({"general": {"threads": 0}, "secure": {"secure": 0}}) as server:
            self.assertGreaterEqual(threads_of(server), min(len(os.sched_getaffinity(0)), 256))
            with open(os.path.join(server.root, "f"), "wb") as f:
                f.write(b"served\n")
            c = server.login("bob", "x")
            self.addCleanup(c.close)
            l = DataListener()
            self.addCleanup(l.close)
            c.cmd(l.port_command())
            self.assertTrue(c.cmd("RETR f").startswith("150"))
            self.assertEqual(l.read_all(), b"served\n")
            self.assertEqual(c.reply(), DONE)

    @unittest.skipUnless(shutil.which("taskset"), "needs taskset")
    def test_zero_counts_the_cpus_the_server_may_run_on(self):
        cpu = sorted(os.sched_getaffinity(0))[0]
        with Server({"general": {"threads": 0}, "secure": {"secure": 0}},
                    binary=shutil.which("taskset"), args=["-c", str(cpu), BIN, "h"]) as server:
            self.assertEqual(threads_of(server), 1)
            c = server.login("bob", "x")
            self.addCleanup(c.close)
            self.assertTrue(c.cmd("NOOP").startswith("200"))

    def test_values_that_cannot_be_used_end_the_start(self):
        d = tempfile.mkdtemp(prefix="lodan-threads-ini-")
        self.addCleanup(shutil.rmtree, d, True)
        ini = os.path.join(d, "LODAN.INI")
        for value in ["-1", "abc", "257", "100000"]:
            with self.subTest(value=value):
                write_profile(ini, {"general": {"port": 1, "address": "192.0.2.1",
                                                "threads": value}})
                r = subprocess.run([BIN, "h"], env=dict(os.environ, LODAN_INI=ini),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, timeout=TIMEOUT)
                lines = r.stderr.decode("latin-1").splitlines()
                self.assertEqual((r.returncode, len(lines)), (2, 1), lines)
                self.assertIn("[general] threads=%s is not a whole number 0-256" % value, lines[0])


if __name__ == "__main__":
    unittest.main()
