"""[logging] connections: one 'N' line when a client connects and one when it
leaves, with its address and port; absent, no such line."""
import socket
import unittest

from harness import Server


class ConnectionLog(unittest.TestCase):
    def session(self, server, how):
        c = server.connect()
        port = c.sock.getsockname()[1]
        c.reply()
        if how == "quit":
            c.cmd("QUIT")
        elif how == "reset":
            c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        c.sock.close()
        return port

    def test_connect_and_leave_lines(self):
        with Server({"logging": {"connections": 1}}) as server:
            for how in ["quit", "close", "reset"]:
                with self.subTest(how):
                    port = self.session(server, how)
                    lines = server.wait_log("Disconnected from 127.0.0.1 port %d" % port)
                    mine = [l[9:] for l in lines if l.startswith("[N ") and
                            l.endswith(" port %d" % port)]
                    self.assertEqual(mine, ["Connected from 127.0.0.1 port %d" % port,
                                            "Disconnected from 127.0.0.1 port %d" % port])

    def test_refused_connection_is_logged_both_ways(self):
        with Server({"logging": {"connections": 1}, "limits": {"max_sessions": 1}}) as server:
            first = None
            for _ in range(100):   # until the start-up probe's session has gone
                first = server.connect()
                if first.reply().startswith("220"):
                    break
                first.sock.close()
                server.wait_log("never", timeout=0.02)
            port = self.session(server, "close")
            lines = server.wait_log("Disconnected from 127.0.0.1 port %d" % port)
            number = [l[3:7] for l in lines if l.endswith("Connected from 127.0.0.1 port %d" % port)]
            self.assertEqual(len(number), 1, lines)
            self.assertEqual([l[1] for l in lines if l[3:7] == number[0]], ["N", "X", "N"], lines)
            first.sock.close()

    def test_absent_switch_writes_none(self):
        with Server({"logging": {"commands": 1}}) as server:
            port = self.session(server, "quit")
            c = server.connect()   # a later session, to know the first one's lines are out
            c.reply()
            self.assertEqual(c.cmd("BOGUS"), "500 Unidentified command BOGUS")
            c.sock.close()
            lines = server.wait_log("Unidentified command BOGUS")
            self.assertFalse([l for l in lines if l.startswith("[N")], lines)
            self.assertFalse([l for l in lines if ("port %d" % port) in l])


if __name__ == "__main__":
    unittest.main()
