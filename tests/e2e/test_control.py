"""The control connection: greeting, dispatch, replies, QUIT, robustness."""
import os
import random
import re
import socket
import subprocess
import time
import unittest

from harness import Client, Server, TIMEOUT, free_port, server_messages, BIN, TRACE_BIN


class Dispatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server({"logging": {"commands": 1}}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def client(self):
        c = self.server.connect()
        self.assertEqual(c.line(), "220 Service ready for new user")
        return c

    def test_replies_to_single_lines(self):
        cases = [
            (b"noop\r\n", "200 No operation completed successfully"),
            (b"NOOP\n", "200 No operation completed successfully"),
            (b"NOOP   \r\n", "200 No operation completed successfully"),
            (b"\xff\xf4\xff\xf2ABOR\r\n", "226 Abort successful."),
            (b"\r\n", "500 Unidentified command "),
            (b"NOOP\tx\r\n", "501 This command takes no parameters"),
            (b"PWD x\r\n", "501 This command takes no parameters"),
            (b"QUITE\r\n", "501 This command takes no parameters"),
            (b"CWD\r\n", "501 This command requires a parameter"),
            (b"CWD    \r\n", "501 This command requires a parameter"),
            (b"CWD x\r\n", "530 Not logged in yet - need a USER and PASS command"),
            (b"XCWD x\r\n", "500 Unidentified command XCWD x"),
            (b"HELLO world\r\n", "500 Unidentified command HELLO world"),
            (b"NOO\r\n", "500 Unidentified command NOO"),
        ]
        c = self.client()
        for data, expected in cases:
            with self.subTest(data=data):
                c.send(data)
                self.assertEqual(c.line(), expected)
        c.close()

    def test_pipelined_and_split_lines_in_order(self):
        c = self.client()
        c.send(b"NOOP\r\nBOGUS\r\nNO")
        self.assertEqual(c.line(), "200 No operation completed successfully")
        self.assertEqual(c.line(), "500 Unidentified command BOGUS")
        self.assertTrue(c.quiet())
        c.send(b"OP\r")
        self.assertTrue(c.quiet())
        c.send(b"\nQUIT\r\nNOOP\r\n")
        self.assertEqual(c.line(), "200 No operation completed successfully")
        self.assertEqual(c.line(), "221 Ondrel's FTP Server giving up on you")
        self.assertTrue(c.closed())
        self.assertEqual(c.buf, b"")   # nothing after QUIT was acted on

    def test_unidentified_command_is_logged(self):
        c = self.client()
        c.cmd("FROB 1 2")
        c.cmd("QUIT")
        c.closed()
        lines = self.server.wait_log("QUIT")
        self.assertIn("Unidentified command FROB 1 2", [l[9:] for l in lines if l.startswith("[! ")])

    def test_overlong_and_nul_lines_answered_once(self):
        c = self.client()
        c.send(b"A" * 2000 + b"\r\nNOOP\r\n")
        self.assertEqual(c.line(), "500 Command line too long")
        self.assertEqual(c.line(), "200 No operation completed successfully")
        c.send(b"NO\x00OP\r\nNOOP\r\n")
        self.assertEqual(c.line(), "500 Unidentified command NO")
        self.assertEqual(c.line(), "200 No operation completed successfully")
        c.send(b"B" * 511 + b"\nNOOP\r\n")   # longest line that fits: 511 and LF
        self.assertEqual(c.line(), "500 Unidentified command " + "B" * 511)
        self.assertEqual(c.line(), "200 No operation completed successfully")
        c.close()

    def test_flood_without_reading_then_all_replies_in_order(self):
        c = self.client()
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        n = 10000
        payload = b"".join(b"NOOP\r\n" if i % 2 == 0 else b"XX%d\r\n" % i for i in range(n))
        c.sock.setblocking(False)
        sent, got, data = 0, 0, b""
        deadline = time.monotonic() + 60
        while got < n and time.monotonic() < deadline:
            if sent < len(payload):
                try:
                    sent += c.sock.send(payload[sent:sent + 65536])
                except BlockingIOError:
                    pass
            if sent >= len(payload) or random.random() < 0.01:
                try:
                    chunk = c.sock.recv(1 << 20)
                    data += chunk
                    got = data.count(b"\r\n")
                except BlockingIOError:
                    time.sleep(0.001)
        lines = data.split(b"\r\n")[:n]
        expected = [b"200 No operation completed successfully" if i % 2 == 0
                    else b"500 Unidentified command XX%d" % i for i in range(n)]
        self.assertEqual(len(lines), n)
        self.assertEqual(lines, expected)
        c.close()

    def test_burst_of_200_clients(self):
        clients = [Client(self.server.port) for _ in range(200)]
        for c in clients:
            self.assertEqual(c.line(), "220 Service ready for new user")
        for c in clients:
            c.send("NOOP\r\n")
        for c in clients:
            self.assertEqual(c.line(), "200 No operation completed successfully")
            c.close()

    def test_resets_and_garbage_do_not_disturb_others(self):
        fds = self.server.fd_count()
        witness = self.client()
        rng = random.Random(7)
        for i in range(300):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT)
            if i % 3 == 0:
                s.sendall(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000))))
            elif i % 3 == 1:
                s.sendall(b"NOOP\r\nCWD half-a-li")
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            s.close()   # reset
        self.assertEqual(witness.cmd("NOOP"), "200 No operation completed successfully")
        fresh = self.client()
        self.assertEqual(fresh.cmd("NOOP"), "200 No operation completed successfully")
        fresh.close()
        witness.close()
        deadline = time.monotonic() + TIMEOUT
        while self.server.fd_count() > fds and time.monotonic() < deadline:
            time.sleep(0.05)
        # No more than before (sessions of earlier tests may still have been
        # closing when the count was taken).
        self.assertLessEqual(self.server.fd_count(), fds)
        # Nobody talks: the server sleeps.
        before = self.server.cpu_ticks()
        time.sleep(1.0)
        self.assertLessEqual(self.server.cpu_ticks() - before, 5)


class StartAndStop(unittest.TestCase):
    def test_greeting_and_clean_stop(self):
        with Server() as server:
            c = server.connect()
            self.assertEqual(c.sock.recv(100), b"220 Service ready for new user\r\n")
            c.close()
            self.assertEqual(server.stop(), 0)

    def test_address_in_use_is_fatal(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            server = Server({"general": {"port": taken.getsockname()[1]}})
            try:
                with self.assertRaises(RuntimeError):
                    server.start()
                self.assertNotEqual(server.proc.wait(TIMEOUT), 0)
                self.assertTrue(server.read_stderr().startswith(
                    "LODAN - Fatal (bind)\nAddress already in use\n"), server.read_stderr())
            finally:
                server.close()

    def test_failing_log_writes_are_reported_once_and_survived(self):
        with Server({"logging": {"logfile": "/dev/full", "commands": 1}}, log=False) as server:
            c = server.connect()
            c.line()
            for _ in range(3):
                self.assertEqual(c.cmd("BOGUS"), "500 Unidentified command BOGUS")
            self.assertEqual(c.cmd("QUIT"), "221 Ondrel's FTP Server giving up on you")
            self.assertEqual(server.stop(), 0)
            self.assertEqual(server_messages(server.read_stderr()),
                             "lodan: cannot write the log file /dev/full: No space left on device\n")

    def test_code_outside_the_tables_names_the_call(self):
        server = Server({"general": {"address": "192.0.2.1"}})   # not an address of this host
        try:
            with self.assertRaises(RuntimeError):
                server.start()
            self.assertNotEqual(server.proc.wait(TIMEOUT), 0)
            self.assertEqual(server.read_stderr(),
                             "LODAN - Fatal (bind)\nbind to 192.0.2.1:%d failed: Cannot assign "
                             "requested address (error 10049); the address is not one of this "
                             "machine's: set [general] address to one of them, or leave it out "
                             "to listen on every address\n" % server.port)
        finally:
            server.close()


LOG_LINE = re.compile(rb"^\[[?!CALGP] [0-9a-f]{4}\] \d\d/\d\d/\d\d \d\d:\d\d:\d\d .*$")


class Tracing(unittest.TestCase):
    def test_one_read_gives_signal_recv_then_command_lines(self):
        with Server({"logging": {"commands": 1}}, binary=TRACE_BIN) as server:
            c = server.connect()
            c.line()
            deadline = time.monotonic() + TIMEOUT
            while "Line 132 doing send" not in "".join(server.log_lines()) and \
                    time.monotonic() < deadline:
                time.sleep(0.01)
            time.sleep(0.2)   # let the first FD_WRITE settle before counting
            start = len(server.log_lines())
            c.send("QUIT\r\n")
            self.assertTrue(c.closed())
            lines = server.wait_log("QUIT")[start:]
            fd = re.search(r"on (\d+)$", lines[0]).group(1)
            self.assertEqual(lines, [
                "[? ffff] View - Error 1 Line 234 doing [signal] on " + fd,
                "[? ffff] View - Error 0 Line 260 doing recv on " + fd,
                "[? ffff] Conn - Error 0 Line 132 doing send on " + fd,
                "[? ffff] Conn - Error 0 Line 362 doing select on " + fd,
                "[? ffff] Conn - Error 0 Line 367 doing setsockopt on " + fd,
                "[? ffff] Conn - Error 0 Line 371 doing ioctlsocket on " + fd,
                "[? ffff] Conn - Error 0 Line 374 doing shutdown on " + fd,
                "[? ffff] Conn - Error 0 Line 377 doing closesocket on " + fd,
                "[C 0002] QUIT",   # session 1 was the harness's start-up probe
            ])
            with open(server.log_path, "rb") as f:
                raw = f.read()
            self.assertTrue(raw.endswith(b"\r\n"))
            for line in raw.split(b"\r\n")[:-1]:
                self.assertRegex(line, LOG_LINE)

    def test_release_build_writes_no_trace_lines(self):
        with Server({"logging": {"commands": 1}}) as server:
            c = server.connect()
            c.line()
            c.cmd("QUIT")
            c.closed()
            self.assertEqual(server.wait_log("QUIT"), ["[C 0002] QUIT"])


if __name__ == "__main__":
    unittest.main()
