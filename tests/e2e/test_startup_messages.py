"""What the server says at start-up: where it listens, and for a fatal
failure the call, the address, the reason and the remedy - on standard
error headless, in a box under the window."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from harness import BIN, BUILD_DIR, TIMEOUT, Server, free_port, write_profile

LODAN_BIN = os.path.join(BUILD_DIR, "lodan") if BUILD_DIR else "lodan"
IN_USE = ("Address already in use (error 10048); another program listens on that port: stop "
          "it, or set another [general] port")
NOT_LOCAL = ("Cannot assign requested address (error 10049); the address is not one of this "
             "machine's: set [general] address to one of them, or leave it out to listen on "
             "every address")
DENIED = ("Permission denied (error 10013); ports below 1024 need root, or the capability "
          "cap_net_bind_service (setcap cap_net_bind_service=+ep on the program)")


def privileged_port_needs_root():
    with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
        return int(f.read()) > 21


def windowed_program():
    if not os.path.exists(LODAN_BIN):
        return False
    r = subprocess.run(["ldd", LODAN_BIN], capture_output=True, text=True)
    return "libQt6Widgets" in r.stdout


class StartupMessages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lodan-startup-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.ini = os.path.join(self.dir, "LODAN.INI")

    def profile(self, address, port):
        write_profile(self.ini, {"general": {"address": address, "port": port, "user": "root"}})
        os.chmod(self.ini, 0o644)

    def cases(self, taken_port):
        """(name, address, port, expected detail, runs as nobody)"""
        cases = [("in use", "127.0.0.1", taken_port, IN_USE, False),
                 ("not local", "192.0.2.1", 2121, NOT_LOCAL, False)]
        if privileged_port_needs_root():
            cases.append(("privileged port", "127.0.0.1", 21, DENIED, True))
        return cases

    def command(self, binary, as_nobody, args):
        prefix = []
        if as_nobody and os.geteuid() == 0:
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        return prefix + [binary] + args

    def test_headless_fatal_messages_name_call_address_reason_and_remedy(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            for name, address, port, detail, as_nobody in self.cases(taken.getsockname()[1]):
                with self.subTest(name):
                    self.profile(address, port)
                    r = subprocess.run(self.command(BIN, as_nobody, ["h"]),
                                       env=dict(os.environ, LODAN_INI=self.ini),
                                       capture_output=True, timeout=TIMEOUT,
                                       stdin=subprocess.DEVNULL)
                    self.assertEqual(r.returncode, 1)
                    lines = r.stderr.decode().splitlines()
                    self.assertEqual(lines[0], "LODAN - Fatal (bind)")
                    self.assertEqual(lines[-1], "bind to %s:%d failed: %s" % (address, port, detail))

    @unittest.skipUnless(windowed_program(), "lodan was built without the window")
    def test_windowed_fatal_failures_show_a_box(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            for name, address, port, _, as_nobody in self.cases(taken.getsockname()[1]):
                with self.subTest(name):
                    self.profile(address, port)
                    env = dict(os.environ, LODAN_INI=self.ini, QT_QPA_PLATFORM="offscreen")
                    proc = subprocess.Popen(self.command(LODAN_BIN, as_nobody, []), env=env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
                    try:
                        # The offscreen platform says this as the box is shown; the
                        # box waits for the operator, so the program is still running.
                        err = b""
                        deadline = time.monotonic() + TIMEOUT
                        os.set_blocking(proc.stderr.fileno(), False)
                        while b"propagateSizeHints" not in err and proc.poll() is None \
                                and time.monotonic() < deadline:
                            err += proc.stderr.read() or b""
                            time.sleep(0.02)
                        self.assertIn(b"propagateSizeHints", err)
                        self.assertIsNone(proc.poll())
                        proc.send_signal(signal.SIGTERM)
                        self.assertEqual(proc.wait(TIMEOUT), 1)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                        proc.stderr.close()

    def test_listening_line(self):
        cases = [({"address": "127.0.0.1"}, "127.0.0.1:%d"),
                 ({"address": "::", "extensions": 1}, "[::]:%d")]
        for general, shown in cases:
            with self.subTest(general=general):
                with Server({"general": dict(general)}) as s:
                    line = "lodan: listening on %s, profile %s\n" % (shown % s.port, s.ini)
                    self.assertIn(line, s.read_stderr())


if __name__ == "__main__":
    unittest.main()
