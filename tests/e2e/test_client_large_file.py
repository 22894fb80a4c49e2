"""A file larger than 2^31 bytes through curl in its default settings
against [general] extensions=1: downloaded and uploaded byte-exact (sha256),
SIZE and a resume beyond 2^31.  The source is sparse with patterned blocks
around 2^31 and at the end, so it is quick to make; one full copy exists at
a time."""
import hashlib
import os
import struct

from clients_common import CLIENT_TIMEOUT, ClientTest, needs, read

BLOCK = 1 << 20
SIZE = (1 << 31) + 3 * BLOCK + 12345
# Patterned blocks: the start, every 256 MiB, across 2^31, the last bytes.
PATTERNED = sorted({0, SIZE - BLOCK, (1 << 31) - BLOCK // 2} |
                   {i << 28 for i in range(1, SIZE >> 28)})


def make_sparse(path):
    """The source file: holes, and a block of numbered 8-byte words at each
    PATTERNED offset."""
    with open(path, "wb") as f:
        f.truncate(SIZE)
        for offset in PATTERNED:
            f.seek(offset)
            words = range(offset // 8, offset // 8 + BLOCK // 8)
            f.write(struct.pack("<%dQ" % len(words), *words))


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(8 * BLOCK)
            if not chunk:
                return h.hexdigest()
            h.update(chunk)


class LargeFile(ClientTest):
    @needs("curl")
    def test_download_and_upload_beyond_2_gib(self):
        remote = self.remote_dir("bob", "large")
        source = os.path.join(remote, "source.bin")
        make_sparse(source)
        self.assertEqual(os.path.getsize(source), SIZE)
        want = sha256(source)
        url = self.server.url("bob", "large/")
        curl = ["curl", "-sS", "--max-time", str(CLIENT_TIMEOUT)]

        head = self.run_client(curl + ["-I", url + "source.bin"]).stdout.decode()
        self.assertIn("Content-Length: %d\r\n" % SIZE, head)

        got = self.scratch("large-got.bin")
        self.run_client(curl + [url + "source.bin", "-o", got])
        self.assertEqual((os.path.getsize(got), sha256(got)), (SIZE, want))
        os.remove(got)

        tail = self.scratch("large-tail.bin")
        offset = (1 << 31) + 7
        self.run_client(curl + ["-C", str(offset), url + "source.bin", "-o", tail])
        with open(source, "rb") as f:
            f.seek(offset)
            self.assertEqual(read(tail), f.read())

        uploaded = os.path.join(remote, "uploaded.bin")
        self.run_client(curl + ["-T", source, url + "uploaded.bin"])
        self.assertEqual((os.path.getsize(uploaded), sha256(uploaded)), (SIZE, want))
        os.remove(uploaded)
