"""The programs' command lines: --help and --version print and start nothing,
an unknown argument is a usage error, h/H/--headless serve."""
import os
import subprocess
import tempfile
import unittest

from harness import BIN, BUILD_DIR, TRACE_BIN, Server, free_port, write_profile

PASSWD_BIN = os.path.join(BUILD_DIR, "lodan-passwd") if BUILD_DIR else "lodan-passwd"
LODAN_BIN = os.path.join(BUILD_DIR, "lodan") if BUILD_DIR else "lodan"
SERVERS = [("lodan-headless", BIN), ("lodan-trace", TRACE_BIN), ("lodan", LODAN_BIN)]


class CommandLine(unittest.TestCase):
    def run_program(self, binary, args):
        with tempfile.TemporaryDirectory() as d:
            ini = os.path.join(d, "LODAN.INI")
            # A server that started anyway would serve here until the timeout.
            write_profile(ini, {"general": {"port": free_port(), "address": "127.0.0.1"}})
            env = dict(os.environ, LODAN_INI=ini, QT_QPA_PLATFORM="offscreen")
            r = subprocess.run([binary] + args, env=env, capture_output=True, timeout=20,
                               stdin=subprocess.DEVNULL)
            return r.returncode, r.stdout.decode(), r.stderr.decode()

    def test_help_version_and_unknown_arguments(self):
        cases = [
            (["--help"], 0, "Usage: {name} [h | --headless]", ""),
            (["--version"], 0, "{name} 1.0.001\n", ""),
            (["bogus"], 2, "", "{name}: unknown argument 'bogus'\n"
                               "Usage: {name} [h | --headless | --help | --version]\n"),
            ([" h"], 2, "", "{name}: unknown argument ' h'\n"),
            (["--port=21"], 2, "", "{name}: unknown argument '--port=21'\n"),
        ]
        for name, binary in SERVERS:
            if not os.path.exists(binary):
                continue
            for args, status, out, err in cases:
                with self.subTest(program=name, args=args):
                    code, stdout, stderr = self.run_program(binary, args)
                    self.assertEqual(code, status, stderr)
                    self.assertTrue(stdout.startswith(out.format(name=name)), stdout)
                    self.assertTrue(stderr.startswith(err.format(name=name)), stderr)

    def test_passwd_version(self):
        code, stdout, _ = self.run_program(PASSWD_BIN, ["--version"])
        self.assertEqual((code, stdout), (0, "lodan-passwd 1.0.001\n"))

    def test_headless_words_serve(self):
        for args in (["h"], ["H", "more"], ["--headless"], ["hidden"]):
            with self.subTest(args=args):
                with Server(args=args) as server:
                    c = server.connect()
                    self.assertEqual(c.reply(), "220 Service ready for new user")
                    c.sock.close()


if __name__ == "__main__":
    unittest.main()
