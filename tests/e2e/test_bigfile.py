"""A file over 4 GiB is sent whole (sizes are 64-bit)."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Server

SIZE = 5 << 30
# Stretches of data in a sparse file; the rest is holes (zeros).  One
# straddles the 4 GiB mark, one ends the file.
MARKS = [(0, 4096), ((4 << 30) - 1000, 3000), (SIZE - 5000, 5000)]


def expected_digest(pieces):
    h = hashlib.sha1()
    zeros = bytes(1 << 20)
    position = 0
    for offset, data in pieces:
        gap = offset - position
        while gap > 0:
            n = min(gap, len(zeros))
            h.update(zeros[:n])
            gap -= n
        h.update(data)
        position = offset + len(data)
    return h.hexdigest()


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class BigFile(unittest.TestCase):
    def setUp(self):
        self.home = os.path.realpath(tempfile.mkdtemp(prefix="lodan-big-"))
        self.addCleanup(shutil.rmtree, self.home, True)
        self.pieces = [(offset, os.urandom(length)) for offset, length in MARKS]
        with open(os.path.join(self.home, "five.gib"), "wb") as f:
            for offset, data in self.pieces:
                f.seek(offset)
                f.write(data)
        self.server = Server({"secure": {"secure": 0}, "homes": {"bob": self.home},
                              "logging": {"gets": 1}})
        self.server.start()
        self.addCleanup(self.server.close)

    def test_five_gib_sparse_file_with_curl(self):
        url = "ftp://bob:x@127.0.0.1:%d/five.gib" % self.server.port
        curl = subprocess.Popen(["curl", "-sS", "-v", "--max-time", "600",
                                 "--ftp-port", "127.0.0.1", url],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        h = hashlib.sha1()
        total = 0
        while True:
            chunk = os.read(curl.stdout.fileno(), 1 << 18)
            if not chunk:
                break
            total += len(chunk)
            h.update(chunk)
        curl.stdout.close()
        err = curl.stderr.read().decode("latin-1")
        self.assertEqual(curl.wait(), 0, err)
        self.assertEqual(total, SIZE)
        self.assertEqual(h.hexdigest(), expected_digest(self.pieces))
        self.assertIn("< 150 File %s ready to send %d bytes in IMAGE mode"
                      % (os.path.join(self.home, "five.gib"), SIZE), err)
        self.assertIn("< 226 Transfer Complete", err)


if __name__ == "__main__":
    unittest.main()
