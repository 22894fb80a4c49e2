"""QUIT while a transfer runs: with the extensions the transfer finishes (or
fails by data_timeout), its reply comes, then 221 and the close; without
them QUIT answers at once, as always."""
import ftplib
import os
import socket
import unittest

from harness import TIMEOUT, read_all
from test_transfer import DONE, Served, write

GOODBYE = "221 Ondrel's FTP Server giving up on you"


def pasv_connection(c):
    return socket.create_connection(ftplib.parse227(c.cmd("PASV")), timeout=TIMEOUT)


class QuitWaitsForTheTransfer(Served):
    profile = {"general": {"extensions": 1}}

    def test_download_finishes_before_the_goodbye(self):
        data = os.urandom(64 << 20)
        write(os.path.join(self.home, "big"), data)
        c = self.login()
        c.cmd("TYPE I")
        conn = pasv_connection(c)
        self.assertTrue(c.cmd("RETR big").startswith("150"))
        first = conn.recv(65536)
        c.send("QUIT\r\nNOOP\r\n")   # nothing after QUIT is run
        got = first + read_all(conn)
        conn.close()
        self.assertEqual(len(got), len(data))
        self.assertEqual(got, data)
        self.assertEqual([c.reply(), c.reply()], [DONE, GOODBYE])
        self.assertTrue(c.closed())

    def test_upload_is_kept_whole_before_the_goodbye(self):
        data = os.urandom(8 << 20)
        c = self.login()
        c.cmd("TYPE I")
        conn = pasv_connection(c)
        self.assertTrue(c.cmd("STOR up").startswith("150"))
        conn.sendall(data[:1 << 20])
        c.send("QUIT\r\n")
        conn.sendall(data[1 << 20:])
        conn.close()
        self.assertEqual([c.reply(), c.reply()], [DONE, GOODBYE])
        self.assertTrue(c.closed())
        with open(os.path.join(self.home, "up"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_without_a_data_connection_quit_answers_at_once(self):
        write(os.path.join(self.home, "small"), b"x")
        c = self.login()
        c.cmd("PASV")   # a listener, no transfer
        self.assertEqual(c.cmd("QUIT"), GOODBYE)
        self.assertTrue(c.closed())


class QuitWaitsForTheDataTimeout(Served):
    profile = {"general": {"extensions": 1}, "limits": {"data_timeout": 1}}

    def test_stalled_download_fails_then_goodbye(self):
        write(os.path.join(self.home, "big"), os.urandom(32 << 20))
        c = self.login()
        conn = pasv_connection(c)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.addCleanup(conn.close)
        self.assertTrue(c.cmd("RETR big").startswith("150"))
        self.assertEqual(c.cmd("QUIT"), "426 Data connection timed out.")
        self.assertEqual(c.reply(), GOODBYE)
        self.assertTrue(c.closed())


class ClassicQuitAnswersAtOnce(Served):
    def test_quit_during_a_download(self):
        write(os.path.join(self.home, "big"), os.urandom(32 << 20))
        c = self.login()
        l = self.port(c)
        self.assertTrue(c.cmd("RETR big").startswith("150"))
        conn = l.accept()
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        conn.recv(4096)
        self.assertEqual(c.cmd("QUIT"), GOODBYE)
        self.assertTrue(c.closed())


if __name__ == "__main__":
    unittest.main()
