#!/usr/bin/env python3
"""Runs a command in a process group of its own that holds the terminal's
foreground, so that Ctrl+C reaches only the command and not make above it
(make would report the interrupt as a failure).  Exits with the command's
status.  Without a terminal the command simply runs in its place."""
import os
import signal
import sys


def main(argv):
    try:
        tty = os.open("/dev/tty", os.O_RDWR)
        before = os.tcgetpgrp(tty)
    except OSError:
        os.execvp(argv[0], argv)
    # Handing the terminal back from the background must not stop this process.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(tty, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.close(tty)
        os.execvp(argv[0], argv)
    try:   # the child does the same; whichever comes first
        os.setpgid(pid, pid)
        os.tcsetpgrp(tty, pid)
    except OSError:
        pass
    while True:
        try:
            _, status = os.waitpid(pid, 0)
            break
        except InterruptedError:
            continue
    try:
        os.tcsetpgrp(tty, before)
    except OSError:
        pass
    code = os.waitstatus_to_exitcode(status)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
