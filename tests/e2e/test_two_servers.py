"""Two server processes on one served tree and one profile, as two hosts
behind a load balancer: a file one of them stores or sends is refused to the
other as it is to a second session of the same server, and a user added to
the profile is served by both at the next PASS."""
import os
import unittest

from harness import DataListener, Server, wait_for
from test_passwd import run
from test_transfer import DONE, NO_FILE

LOGGING = {"commands": 1, "gets": 1, "puts": 1}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def beside(first):
    """A second server on the first's profile file and working tree.  Hosts
    would all listen on the same port of their own address; on one machine
    the second one gets its own port (and log file) by changing those keys
    between the two starts: both are read only at the start, so the first
    server keeps its own."""
    second = Server()
    second.ini = first.ini
    second.env["LODAN_INI"] = first.ini
    second.root = first.root
    sections = {k: dict(v) for k, v in first.sections.items()}
    sections["general"]["port"] = second.port
    sections["logging"]["logfile"] = second.log_path
    second.sections = sections
    return second


class TwoServers(unittest.TestCase):
    def setUp(self):
        self.first = Server({"general": {"extensions": 1}, "secure": {"secure": 1},
                              "logging": dict(LOGGING)})
        self.addCleanup(self.first.close)
        self.first.start()
        self.second = beside(self.first)
        self.addCleanup(self.second.close)
        self.second.start()
        self.home = os.path.realpath(self.first.root)
        self.add_user("bob", "Builder7")

    def add_user(self, name, password):
        r = run(self.first.ini, "add", name, "--stdin", "--home", self.home,
                stdin=password.encode() + b"\n")
        self.assertEqual(r.returncode, 0, r.stderr)

    def login(self, server, user="bob", password="Builder7"):
        c = server.login(user, password)
        self.addCleanup(c.close)
        return c

    def listener(self, c):
        l = DataListener()
        self.addCleanup(l.close)
        self.assertEqual(c.cmd(l.port_command()), "200 PORT command okay")
        return l

    def hold_by_storing(self, c, name):
        """A STOR whose data connection stays open: the file is held."""
        l = self.listener(c)
        self.assertTrue(c.cmd("STOR " + name).startswith("150"))
        conn = l.accept()
        conn.sendall(b"new")
        path = os.path.join(self.home, name)
        self.assertTrue(wait_for(lambda: os.path.getsize(path) == 3))

        def finish():
            conn.sendall(b" content")
            conn.close()
            self.assertEqual(c.reply(), DONE)
            return b"new content"
        return finish

    def hold_by_sending(self, c, name):
        """A RETR of a file larger than the socket buffers, not drained: the
        file is held until the client reads it all."""
        l = self.listener(c)
        self.assertTrue(c.cmd("RETR " + name).startswith("150"))
        original = read(os.path.join(self.home, name))

        def finish():
            self.assertEqual(l.read_all(), original, "not changed under the sender")
            self.assertEqual(c.reply(), DONE)
            return original
        return finish

    def test_a_file_held_by_one_server_is_refused_by_the_other(self):
        # (what the first server does, the second's command, its first reply)
        cases = [
            ("stor", "STOR", NO_FILE),
            ("stor", "RETR", NO_FILE),
            ("stor", "APPE", NO_FILE),
            ("retr", "STOR", NO_FILE),
            ("retr", "APPE", NO_FILE),
            ("retr", "RETR", "150"),
        ]
        a = self.login(self.first)
        b = self.login(self.second)
        self.assertTrue(b.cmd("TYPE I").startswith("200"))
        for n, (holder, command, expected) in enumerate(cases):
            with self.subTest(holder=holder, command=command):
                name = "f%d" % n
                path = os.path.join(self.home, name)
                write(path, os.urandom(8 << 20))
                hold = self.hold_by_storing if holder == "stor" else self.hold_by_sending
                finish = hold(a, name)
                lb = self.listener(b)
                first = b.cmd("%s %s" % (command, name))
                if expected == NO_FILE:
                    self.assertEqual(first, NO_FILE)
                else:
                    self.assertTrue(first.startswith(expected), first)
                    lb.read_all()
                    self.assertEqual(b.reply(), DONE)
                content = finish()
                self.assertEqual(read(path), content)
                # Once the first server let go, the second may write it.
                l = self.listener(b)
                self.assertTrue(b.cmd("STOR " + name).startswith("150"))
                conn = l.accept()
                conn.sendall(b"second")
                conn.close()
                self.assertEqual(b.reply(), DONE)
                self.assertEqual(read(path), b"second")

    def test_a_user_added_through_one_is_served_by_both_at_the_next_pass(self):
        waiting = []
        for server in (self.first, self.second):
            c = server.connect()
            self.addCleanup(c.close)
            c.reply()
            self.assertTrue(c.cmd("USER carol").startswith("331"))
            waiting.append(c)
        self.add_user("carol", "Pebble42")
        for server, c in zip((self.first, self.second), waiting):
            with self.subTest(port=server.port):
                self.assertTrue(c.cmd("PASS Pebble42").startswith("230"))
                self.assertIn('"%s"' % self.home, c.cmd("PWD"))
        # Removed through the profile, refused by both at the next PASS.
        self.assertEqual(run(self.first.ini, "del", "carol").returncode, 0)
        for server in (self.first, self.second):
            with self.subTest(port=server.port):
                c = server.connect()
                self.addCleanup(c.close)
                c.reply()
                c.cmd("USER carol")
                self.assertTrue(c.cmd("PASS Pebble42").startswith("530"))


if __name__ == "__main__":
    unittest.main()
