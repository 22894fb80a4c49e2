"""Clients resuming cut transfers against [general] extensions=1: curl -C -
for a download and an upload, lftp mirror --continue, and lftp pget, which
fetches one file in segments over parallel connections (REST, then ABOR
when a segment is complete).  The part already
transferred is made to differ from the source (its bytes inverted), so the
result shows that the client asked for the rest only: the kept part, then
the source from that offset."""
import os

from clients_common import CLIENT_TIMEOUT, ClientTest, PASSWORD, make_tree, needs, read
from test_transfer import write

SIZE = 1000003
CUT = 400000


def inverted(data):
    return bytes(b ^ 0xFF for b in data)


class CurlResume(ClientTest):
    def curl(self, *args):
        return self.run_client(["curl", "-sS", "--max-time", str(CLIENT_TIMEOUT)] + list(args))

    @needs("curl")
    def test_download_and_upload_resume_in_both_passive_modes(self):
        for mode, flags in [("EPSV", []), ("PASV", ["--disable-epsv"])]:
            with self.subTest(mode=mode):
                data = os.urandom(SIZE)
                remote = self.remote_dir("bob", "resume " + mode)
                url = self.server.url("bob", "resume%%20%s/" % mode)

                write(os.path.join(remote, "source.bin"), data)
                local = self.scratch("resumed-%s.bin" % mode)
                write(local, inverted(data[:CUT]))
                self.curl(*flags, "-C", "-", url + "source.bin", "-o", local)
                self.assertEqual(read(local), inverted(data[:CUT]) + data[CUT:])

                write(os.path.join(remote, "partial.bin"), inverted(data[:CUT]))
                upload = self.scratch("upload-%s.bin" % mode)
                write(upload, data)
                self.curl(*flags, "-C", "-", "-T", upload, url + "partial.bin")
                self.assertEqual(read(os.path.join(remote, "partial.bin")),
                                 inverted(data[:CUT]) + data[CUT:])

                # Complete already: nothing more is fetched or sent.
                self.curl(*flags, "-C", "-", url + "source.bin", "-o", local)
                self.assertEqual(read(local), inverted(data[:CUT]) + data[CUT:])
                self.curl(*flags, "-C", "-", "-T", upload, url + "partial.bin")
                self.assertEqual(read(os.path.join(remote, "partial.bin")),
                                 inverted(data[:CUT]) + data[CUT:])

                # A range from an offset to the end: REST, then RETR.
                tail = self.scratch("tail-%s.bin" % mode)
                self.curl(*flags, "-r", "%d-" % (SIZE - 1000), url + "source.bin", "-o", tail)
                self.assertEqual(read(tail), data[-1000:])


class LftpResume(ClientTest):
    @needs("lftp")
    def test_mirror_continue_after_a_partial_download(self):
        source = self.remote_dir("alice", "ctree")
        make_tree(source, 30, seed=21)
        big = os.path.join(source, "dir00", "big caf\u00e9.bin")
        os.makedirs(os.path.dirname(big), exist_ok=True)
        data = os.urandom(SIZE)
        write(big, data)
        down = self.scratch("lftp-continue")
        settings = "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
        lftp = lambda script: self.run_client(["lftp", "-u", "alice," + PASSWORD, "-e",
                                               settings + script + "; quit",
                                               "ftp://127.0.0.1:%d" % self.server.port])
        lftp('mirror ctree "%s"' % down)

        # The first mirror was cut: one file is partial (written after the
        # source's time, as a cut download is), others are missing.
        mirrored = os.path.join(down, "dir00", "big caf\u00e9.bin")
        write(mirrored, inverted(data[:CUT]))
        os.utime(mirrored, (os.stat(big).st_mtime + 60,) * 2)
        removed = []
        for dirpath, _, files in os.walk(down):
            for name in files[::3]:
                if os.path.join(dirpath, name) != mirrored:
                    os.remove(os.path.join(dirpath, name))
                    removed.append(name)
        self.assertTrue(removed)
        lftp('mirror --continue ctree "%s"' % down)
        self.assertEqual(read(mirrored), inverted(data[:CUT]) + data[CUT:])
        for dirpath, _, files in os.walk(source):
            for name in files:
                if name != "big caf\u00e9.bin":
                    path = os.path.join(dirpath, name)
                    self.assertEqual(read(os.path.join(down, os.path.relpath(path, source))),
                                     read(path), path)

    @needs("lftp")
    def test_pget_fetches_segments_in_parallel(self):
        data = os.urandom(20 * SIZE)
        write(self.home("alice", "segmented.bin"), data)
        self.addCleanup(os.remove, self.home("alice", "segmented.bin"))
        down = self.scratch("pget")
        os.mkdir(down)
        self.run_client(["lftp", "-u", "alice," + PASSWORD, "-e",
                         "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
                         'lcd "%s"; pget -n 4 segmented.bin; quit' % down,
                         "ftp://127.0.0.1:%d" % self.server.port])
        self.assertEqual(read(os.path.join(down, "segmented.bin")), data)
