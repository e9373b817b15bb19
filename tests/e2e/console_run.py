#!/usr/bin/env python3
"""Runs a Windows program under wine on a pseudo-terminal, where wine gives
it a console: console_run.py PROGRAM.exe ARGS...

What the program wrote there is copied to standard output, and this
process ends with its status.  The unit tests of what a console shows run
so (the windows preset's WindowsConsole test)."""
import os
import pty
import sys

from wine_run import fixed_layout, wine_program


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: console_run.py PROGRAM.exe [ARGS...]\n")
        return 2
    wine = wine_program()
    pid, fd = pty.fork()
    if pid == 0:
        fixed_layout()
        os.execv(wine, [wine] + sys.argv[1:])
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:  # the other end closed
            break
        if not data:
            break
        sys.stdout.buffer.write(data)
    sys.stdout.flush()
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
