"""SIGHUP reopens the log file by its name: after a rotation (the file moved
away, then SIGHUP) every line is whole in one of the files, none lost."""
import os
import re
import signal
import threading
import unittest

from harness import Server, wait_for

LINE = re.compile(r"^\[! [0-9a-f]{4}\] \d\d/\d\d/\d\d \d\d:\d\d:\d\d Unidentified command "
                  r"ROTATE (\d+)$")
COUNT = 3000
ROTATIONS = 5


class LogRotation(unittest.TestCase):
    def test_lines_survive_rotation_whole(self):
        rotated = []
        with Server() as server:
            c = server.connect()
            c.reply()
            # One thread sends and reads; the test rotates meanwhile.
            def talk():
                for i in range(COUNT):
                    c.cmd("ROTATE %d" % i)
            talker = threading.Thread(target=talk)
            talker.start()
            for n in range(ROTATIONS):
                marker = COUNT * (n + 1) // (ROTATIONS + 1)
                wait_for(lambda: marker_seen(rotated + [server.log_path], marker), 20)
                moved = "%s.%d" % (server.log_path, n)
                os.rename(server.log_path, moved)
                rotated.append(moved)
                server.proc.send_signal(signal.SIGHUP)
                self.assertTrue(wait_for(lambda: os.path.exists(server.log_path)))
            talker.join(60)
            self.assertFalse(talker.is_alive())
            self.assertEqual(c.cmd("NOOP")[:3], "200")
            c.sock.close()
            self.assertEqual(server.stop(), 0)
            seen = []
            for path in rotated + [server.log_path]:
                with open(path, "rb") as f:
                    data = f.read().decode("latin-1")
                # A file the talker finished before may be empty; else it ends whole.
                self.assertTrue(data == "" or data.endswith("\r\n"), path)
                for line in data.split("\r\n")[:-1]:
                    m = LINE.match(line)
                    self.assertIsNotNone(m, (path, line))
                    seen.append(int(m.group(1)))
            self.assertEqual(sorted(seen), list(range(COUNT)))


def marker_seen(paths, number):
    """True once the line of that number is in one of the files."""
    for path in paths:
        try:
            with open(path, "rb") as f:
                if b"ROTATE %d\r\n" % number in f.read():
                    return True
        except OSError:
            pass
    return False


if __name__ == "__main__":
    unittest.main()
