"""ABOR sent as urgent data, in both dialects: Python's ftplib.abort() sends
the line with MSG_OOB, BSD-style clients send Telnet IP, then IAC as the
urgent byte, then DM and the line.  Either way the line is answered as a
plain ABOR and the connection goes on."""
import ftplib
import os
import socket
import unittest

from harness import TIMEOUT
from test_transfer import Served, reset, write

IAC, IP, DM = b"\xff", b"\xf4", b"\xf2"
NOOP_OK = "200 No operation completed successfully"
ABORTED = "426 Transfer aborted."
ABORT_DONE = "226 Abort successful."


def send_urgent(c, before, urgent, after):
    """before in band, the byte urgent as TCP urgent data, then after."""
    if before:
        c.sock.sendall(before)
    c.sock.send(urgent, socket.MSG_OOB)
    if after:
        c.sock.sendall(after)


class UrgentAbor:
    def test_urgent_forms_without_a_transfer(self):
        cases = [
            ("ftplib: the whole line urgent, its LF the urgent byte", b"ABOR\r", b"\n", b""),
            ("Telnet IP, urgent IAC, DM", IAC + IP, IAC, DM + b"ABOR\r\n"),
            ("urgent IAC, DM", b"", IAC, DM + b"ABOR\r\n"),
        ]
        c = self.login()
        for name, before, urgent, after in cases:
            with self.subTest(name):
                send_urgent(c, before, urgent, after)
                self.assertEqual(c.reply(), ABORT_DONE)
                self.assertEqual(c.cmd("NOOP"), NOOP_OK)

    def test_urgent_line_after_others_in_one_packet(self):
        c = self.login()
        send_urgent(c, b"NOOP\r\nABOR\r", b"\n", b"NOOP\r\n")
        self.assertEqual([c.reply() for _ in range(3)], [NOOP_OK, ABORT_DONE, NOOP_OK])

    def test_ftplib_abort_during_a_download(self):
        data = os.urandom(32 << 20)
        write(os.path.join(self.home, "big"), data)
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        self.addCleanup(ftp.close)
        ftp.login("bob", "x")
        ftp.set_pasv(self.passive)
        ftp.voidcmd("TYPE I")
        conn = ftp.transfercmd("RETR big")
        self.assertTrue(conn.recv(65536))
        # abort() takes the first reply; the 226 follows it.
        self.assertEqual(ftp.abort(), ABORTED)
        self.assertEqual(ftp.getresp(), ABORT_DONE)
        conn.close()
        self.assertEqual(ftp.voidcmd("NOOP"), NOOP_OK)
        # The connection is whole: a second download arrives complete.
        got = bytearray()
        ftp.retrbinary("RETR big", got.extend)
        self.assertEqual(bytes(got), data)
        ftp.quit()


class AbortAfterAReset(Served):
    """A client that resets the data connection and then sends ABOR gets 426,
    then 226, as when its ABOR comes first: never a 451 first."""
    profile = {"general": {"extensions": 1}}

    def test_reset_then_abor(self):
        write(os.path.join(self.home, "big"), os.urandom(16 << 20))
        c = self.login()
        for command in ["RETR big", "STOR up"]:
            with self.subTest(command=command):
                conn = socket.create_connection(ftplib.parse227(c.cmd("PASV")), timeout=TIMEOUT)
                self.assertTrue(c.cmd(command).startswith("150"))
                if command.startswith("STOR"):
                    conn.sendall(b"x" * 100000)
                else:
                    conn.recv(65536)
                reset(conn)
                self.assertEqual(c.reply(), "426 Connection closed; transfer aborted.")
                self.assertEqual(c.cmd("ABOR"), ABORT_DONE)
                self.assertEqual(c.cmd("NOOP"), NOOP_OK)


class ClassicUrgentAbor(UrgentAbor, Served):
    passive = False


class ExtendedUrgentAbor(UrgentAbor, Served):
    profile = {"general": {"extensions": 1}}
    passive = True


if __name__ == "__main__":
    unittest.main()
