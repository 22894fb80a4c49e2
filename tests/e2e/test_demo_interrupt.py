"""Ctrl+C under `make run`: the demo runs the server through
scripts/foreground.py, so the interrupt reaches the server alone (which ends
cleanly) and not the make or shell above it."""
import os
import pty
import select
import tempfile
import time
import unittest

from harness import BIN, TIMEOUT, free_port, write_profile

FOREGROUND = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "foreground.py")


class DemoInterrupt(unittest.TestCase):
    def test_ctrl_c_ends_the_server_and_not_its_caller(self):
        with tempfile.TemporaryDirectory() as d:
            ini = os.path.join(d, "LODAN.INI")
            write_profile(ini, {"general": {"port": free_port(), "address": "127.0.0.1",
                                            "user": "root" if os.geteuid() == 0 else None}})
            # A non-interactive shell dies of SIGINT: it only prints when the
            # interrupt went to the server alone.
            script = 'python3 "%s" "%s" h; echo "after=$?"' % (FOREGROUND, BIN)
            pid, fd = pty.fork()
            if pid == 0:
                os.environ["LODAN_INI"] = ini
                os.execvp("sh", ["sh", "-c", script])
            out = b""

            def read_until(token):
                nonlocal out
                deadline = time.monotonic() + TIMEOUT
                while token not in out and time.monotonic() < deadline:
                    if select.select([fd], [], [], 0.1)[0]:
                        try:
                            out += os.read(fd, 4096)
                        except OSError:
                            return
            read_until(b"lodan: listening on")
            os.write(fd, b"\x03")
            read_until(b"after=")
            read_until(b"\n")
            _, status = os.waitpid(pid, 0)
            os.close(fd)
            self.assertIn(b"after=0", out, out)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)


if __name__ == "__main__":
    unittest.main()
