"""Client text in the event log: control characters are written as \\xNN, so
a client cannot forge lines or reach the operator's terminal raw."""
import re
import unittest

from harness import Server

FORGED = b"[L 0042] 01/01/26 00:00:00 User root logged in."
LINE = re.compile(rb"\[[?!CALGP] [0-9a-f]{4}\] \d\d/\d\d/\d\d \d\d:\d\d:\d\d [\x20-\x7e\x80-\xff]*")


class LogText(unittest.TestCase):
    def test_client_text_cannot_forge_lines(self):
        # (sent before login, reply, logged (category, text))
        cases = [
            (b"XFOO a\r" + FORGED, "500 Unidentified command XFOO a\r" + FORGED.decode(),
             ("!", "Unidentified command XFOO a\\x0D" + FORGED.decode())),
            (b"USER x\r" + FORGED, "331 Give me a password, please", ("C", "USER x")),
            (b"USER \x1b[2J\x1b]0;owned\x07evil", "331 Give me a password, please",
             ("C", "USER \\x1B[2J\\x1B]0;owned\\x07evil")),
            (b"USER caf\xe9\x7f\x1f", "331 Give me a password, please",
             ("C", "USER caf\xe9\\x7F\\x1F")),
            (b"XBAR \x01\tz", "500 Unidentified command XBAR \x01\tz",
             ("!", "Unidentified command XBAR \\x01\\x09z")),
        ]
        with Server({"logging": {"commands": 1}}) as server:
            c = server.connect()
            self.assertEqual(c.line(), "220 Service ready for new user")
            for sent, reply, _ in cases:
                c.send(sent + b"\r\n")
                self.assertEqual(c.reply(), reply)
            self.assertEqual(c.cmd("QUIT"), "221 Ondrel's FTP Server giving up on you")
            c.close()
            lines = server.wait_log("QUIT")
            with open(server.log_path, "rb") as f:
                raw = f.read()
        events = [(l[1], l[9:]) for l in lines]
        self.assertEqual(events, [logged for _, _, logged in cases] + [("C", "QUIT")])
        # One event is one line, and no control character but its CR LF.
        self.assertTrue(raw.endswith(b"\r\n"))
        for line in raw[:-2].split(b"\r\n"):
            self.assertTrue(LINE.fullmatch(line), line)


if __name__ == "__main__":
    unittest.main()
