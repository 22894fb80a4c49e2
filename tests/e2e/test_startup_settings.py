"""Start-up with settings that cannot be used: one line on standard error,
exit status 2, nothing bound; a missing profile gives the defaults."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from harness import BIN, TIMEOUT, Server, free_port, wait_for, write_profile

NOT_A_PORT = "is not a port number (1-65535)"
NOT_IPV4 = "is not an IPv4 address (such as 127.0.0.1)"
IPV6 = "is an IPv6 address; IPv6 needs [general] extensions=1"
# Texts of a failed bind: the port is taken, or needs root.
BIND_FAILURES = ("LODAN - Fatal (bind)\nAddress already in use\n",
                 "LODAN - Fatal (bind)\nbind to 127.0.0.1:")


def run(ini, prefix=()):
    """Runs the headless server on ini until it ends (bounded): status, stderr."""
    r = subprocess.run(list(prefix) + [BIN, "h"], env=dict(os.environ, LODAN_INI=ini),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=TIMEOUT)
    return r.returncode, r.stderr.decode("latin-1")


def listening(pid):
    """The (address, port) pairs of the TCP sockets process pid listens on."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    found = []
    with open("/proc/%d/net/tcp" % pid) as f:
        for row in list(f)[1:]:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in inodes:   # state LISTEN
                address, port = fields[1].split(":")
                ip = socket.inet_ntoa(bytes.fromhex(address)[::-1])
                found.append((ip, int(port, 16)))
    return found


def listens_or_ends(proc, where):
    """Waits until proc listens on where or ends; True when it listens."""
    def settled():
        try:
            return proc.poll() is not None or where in listening(proc.pid)
        except OSError:   # it ended while being looked at
            return True
    wait_for(settled)
    return proc.poll() is None and where in listening(proc.pid)


class Temporary(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lodan-settings-")
        os.chmod(self.dir, 0o755)   # an account other than root may look for the file
        self.ini = os.path.join(self.dir, "LODAN.INI")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class BadSettings(Temporary):
    def test_bad_port_ends_before_bind(self):
        # Any bind to 192.0.2.1 fails loudly, so the one line also shows that
        # nothing was bound.
        for value in ["0", "abc", "70000", "-1", "2221x", "65536", ""]:
            with self.subTest(port=value):
                write_profile(self.ini, {"general": {"port": value, "address": "192.0.2.1"}})
                self.assertEqual(run(self.ini), (2, "lodan: %s: [general] port=%s %s\n"
                                                 % (self.ini, value, NOT_A_PORT)))

    def test_bad_address_ends_before_bind(self):
        cases = [("localhost", "localhost", NOT_IPV4),
                 ("::1", "::1", IPV6),
                 ("127.0.0.l", "127.0.0.l", NOT_IPV4),
                 ("127.0.0.1 # note", "127.0.0.1 # note", NOT_IPV4),
                 ("127.0.0.1\x1b[31m\rX", "127.0.0.1\\x1B[31m\\x0DX", NOT_IPV4)]
        # The port is held on loopback: listening on any address with it
        # (what these values gave before) would fail to bind.
        with socket.socket() as held:
            held.bind(("127.0.0.1", free_port()))
            held.listen(1)
            port = held.getsockname()[1]
            for value, shown, problem in cases:
                with self.subTest(address=value):
                    write_profile(self.ini, {"general": {"port": port, "address": value}})
                    self.assertEqual(run(self.ini), (2, "lodan: %s: [general] address=%s %s\n"
                                                     % (self.ini, shown, problem)))

    def test_profile_that_is_a_directory(self):
        os.mkdir(self.ini)
        self.assertEqual(run(self.ini),
                         (2, "lodan: %s: cannot read the profile: Is a directory\n" % self.ini))

    def test_profile_without_read_permission(self):
        prefix = []
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("root can read any file, and setpriv is missing")
            prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        write_profile(self.ini, {"general": {"port": free_port(), "address": "127.0.0.1"}})
        os.chmod(self.ini, 0)
        self.assertEqual(run(self.ini, prefix),
                         (2, "lodan: %s: cannot read the profile: Permission denied\n" % self.ini))


class AcceptedSettings(Temporary):
    def test_missing_profile_gives_the_defaults_with_a_note(self):
        proc = subprocess.Popen([BIN, "h"], env=dict(os.environ, LODAN_INI=self.ini),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            served = listens_or_ends(proc, ("0.0.0.0", 21))
            if served:
                proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        err = err.decode("latin-1")
        note = "lodan: no profile at %s; using the defaults\n" % self.ini
        self.assertTrue(err.startswith(note), err)
        if served:
            self.assertEqual(proc.returncode, 0, err)
        else:   # port 21 is taken, or needs root: the defaults were still used
            self.assertEqual(proc.returncode, 1, err)
            self.assertTrue(err[len(note):].startswith(BIND_FAILURES), err)

    def test_edge_ports_are_accepted(self):
        for port in [1, 65535]:
            with self.subTest(port=port):
                server = Server({"general": {"port": port}})
                server.port = port
                try:
                    try:
                        server.start()
                    except RuntimeError:
                        pass
                    if listens_or_ends(server.proc, ("127.0.0.1", port)):
                        c = server.connect()
                        self.assertEqual(c.line(), "220 Service ready for new user")
                        c.close()
                        self.assertEqual(server.stop(), 0)
                    else:   # taken by another program, or needs root
                        self.assertEqual(server.proc.wait(TIMEOUT), 1)
                        self.assertTrue(server.read_stderr().startswith(BIND_FAILURES))
                finally:
                    server.close()


if __name__ == "__main__":
    unittest.main()
