#!/usr/bin/env python3
"""Runs a Windows program under wine as if it were a program of this system:
wine_run.py PROGRAM.exe ARGS...

The standard streams and the arguments pass through unchanged; wine's own
messages are off (WINEDEBUG=-all unless it is set).  SIGINT reaches the
program as Ctrl-C (wine makes it a console control event) and SIGTERM and
SIGHUP end it.  The program's exit status is this process's; a program that
ended by Ctrl-C (STATUS_CONTROL_C_EXIT, of which wine passes on the low
byte) ends this process by SIGINT, as a program of this system would end,
and so does one that wine itself reports killed by a signal.

Wine runs with the address space laid out without randomization: this
wine has no preloader to reserve the addresses a Windows process needs, and
now and then (about one start in 6,000) a randomly placed mapping takes the
shared user data page, wine then ending with status 1 before the program
starts ("failed to map the shared user data: c0000018", seen only with
WINEDEBUG=err+all).  Without randomization the heap starts right after
wine's loader, far below that page.  Where the system refuses the change
(a container's default seccomp filter allows personality() only a few
values), wine runs as before: wine_test.py says so.

The program dies with this process (a test that kills the wrapper kills
the program, as it would a program of this system), and a program still
running after KESTRAN_WINE_SECONDS (300 by default) is killed, this
process saying so on standard error and ending with status 124: a run that
hangs in wine fails loudly and leaves nothing behind.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys

# STATUS_CONTROL_C_EXIT (0xC000013A) as wine's exit status: its low byte.
# The programs themselves end only with 0, 1 and 255.
CONTROL_C_EXIT = 0x3A
FORWARDED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
PR_SET_PDEATHSIG = 1
ADDR_NO_RANDOMIZE = 0x0040000
QUERY_PERSONALITY = 0xFFFFFFFF
TIMED_OUT = 124


def fixed_layout():
    """This process and what it starts: addresses not randomized (inherited
    across fork and exec).  True when that holds now."""
    libc = ctypes.CDLL(None)
    libc.personality.restype = ctypes.c_int
    libc.personality.argtypes = [ctypes.c_ulong]
    current = libc.personality(QUERY_PERSONALITY)
    if current == -1:
        return False
    if not current & ADDR_NO_RANDOMIZE:
        libc.personality(current | ADDR_NO_RANDOMIZE)
    return bool(libc.personality(QUERY_PERSONALITY) & ADDR_NO_RANDOMIZE)


def in_child():
    """In the child before wine starts: killed when this process ends, and
    the fixed layout."""
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    fixed_layout()


def installed(names, what):
    """The first of `names` (program names or paths) that can be run; this
    process ends with status 127, saying so, when none can."""
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    sys.stderr.write(f"{os.path.basename(sys.argv[0])}: {what} is not installed: "
                     "run scripts/install-deps\n")
    sys.exit(127)


def wine_program():
    return installed(("wine", "wine64", "/usr/lib/wine/wine64", "/usr/lib64/wine/wine64"),
                     "wine")


def die_by(sig):
    sys.stdout.flush()
    signal.signal(sig, signal.SIG_DFL)
    os.kill(os.getpid(), sig)
    sys.exit(128 + sig)


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: wine_run.py PROGRAM.exe [ARGS...]\n")
        return 2
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    # The signals are caught before the child starts, so none is lost
    # between its start and the handlers.
    child = None
    pending = []

    def forward(sig, _frame):
        if child is None:
            pending.append(sig)
        else:
            try:
                child.send_signal(sig)
            except ProcessLookupError:
                pass
    for sig in FORWARDED:
        if signal.getsignal(sig) != signal.SIG_IGN:
            signal.signal(sig, forward)
    seconds = float(os.environ.get("KESTRAN_WINE_SECONDS", "300"))
    child = subprocess.Popen([wine_program()] + sys.argv[1:], env=env,
                             preexec_fn=in_child)
    for sig in pending:
        child.send_signal(sig)
    try:
        status = child.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        sys.stderr.write(f"wine_run.py: {sys.argv[1]} still running after {seconds:g} s: "
                         "killed\n")
        return TIMED_OUT
    if status < 0:
        die_by(-status)
    if status == CONTROL_C_EXIT:
        die_by(signal.SIGINT)
    return status


if __name__ == "__main__":
    sys.exit(main())
