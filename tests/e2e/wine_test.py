#!/usr/bin/env python3
"""Runs a test of the Windows build in a wine folder of its own:
wine_test.py TEMPLATE SECONDS COMMAND...
(COMMAND a program of this system, or a Windows one, PROGRAM.exe, which
wine runs.)

Each run gets a copy of the TEMPLATE wine folder (made on the first run,
the others waiting for it; in the copy the files are hard links, but the
registry, which wine rewrites in place, is copied), so each test has a wine server of its own and the tests can run at
once without waiting on one server.  The server is started before the test
and one program is run with its streams on /dev/null, so wine's own
background programs (services.exe and the rest, which it starts with the
first program) hold none of the test's pipes open.

This process takes in every process the test leaves behind (it is their
subreaper): when the test ends, or SECONDS have passed (the test is then
killed and fails, saying so), the folder's wine server is told to end every
program of the folder, and this process waits for all of them and removes
the folder.  No wine process outlives the test.
"""
import ctypes
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from wine_run import fixed_layout, installed, wine_program as wine

PR_SET_CHILD_SUBREAPER = 36
# Made by --init once the template is whole.
READY = ".kestran-template-ready"


def say(text):
    sys.stderr.write(f"wine_test.py: {text}\n")
    sys.stderr.flush()


def wine_env(prefix):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix
    env.setdefault("WINEDEBUG", "-all")
    return env


def wineserver():
    return installed(("wineserver", "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"),
                     "wineserver")


def start(prefix):
    """Starts the folder's wine server (kept up until it is told to end) and
    wine's background programs, none of them holding the test's streams."""
    env = wine_env(prefix)
    subprocess.run([wineserver(), "-p"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([wine(), "cmd.exe", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def children():
    """The processes whose parent this process is (some are the test's
    orphans, taken in)."""
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == me:
            found.append(int(entry))
    return found


def reap():
    """Waits for the exited children; true when none is left."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return True
        if pid == 0:
            return False


def stop(prefix):
    """Ends every program of the folder and its server, and waits for every
    process this one took in."""
    env = wine_env(prefix)
    try:
        subprocess.run([wineserver(), "-k"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    except subprocess.TimeoutExpired:
        say("wineserver -k did not end in 30 s")
    deadline = time.monotonic() + 20
    while not reap():
        if time.monotonic() > deadline:
            left = children()
            say(f"processes still up after the wine server ended, killed: {left}")
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 20
        time.sleep(0.05)


def copy_template(template, prefix):
    """Fills prefix from the template: hard links for wine's files, copies of
    the files wine changes in place (the registry, at the top)."""
    for root, dirs, files in os.walk(template):
        rel = os.path.relpath(root, template)
        target = os.path.normpath(os.path.join(prefix, rel))
        os.makedirs(target, exist_ok=True)
        for name in dirs + files:
            source = os.path.join(root, name)
            if os.path.islink(source):
                os.symlink(os.readlink(source), os.path.join(target, name))
                if name in dirs:
                    dirs.remove(name)
        for name in files:
            source = os.path.join(root, name)
            if os.path.islink(source) or (rel == "." and name in ("wineserver", READY)):
                continue
            if rel == ".":
                shutil.copy2(source, os.path.join(target, name))
            else:
                os.link(source, os.path.join(target, name))


def init(template):
    """Makes the template wine folder, once (wine fills a new folder on its
    first run, which takes some seconds and says so on standard error); the
    runs that find it being made wait."""
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(template, READY)):
            return
        shutil.rmtree(template, ignore_errors=True)
        os.makedirs(template)
        try:
            start(template)
        finally:
            stop(template)
        with open(os.path.join(template, READY), "w"):
            pass


def main():
    if len(sys.argv) < 4:
        say("usage: wine_test.py TEMPLATE SECONDS COMMAND...")
        return 2
    template, seconds, command = os.path.abspath(sys.argv[1]), float(sys.argv[2]), sys.argv[3:]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        say("prctl(PR_SET_CHILD_SUBREAPER): " + os.strerror(ctypes.get_errno()))
        return 2
    # Every wine program of the test (the server's first ones too) starts in
    # a fixed address layout: see wine_run.py.
    if not fixed_layout():
        say("address randomization could not be turned off (personality refused: a seccomp "
            "filter?): now and then a wine start may end with status 1 and no output")
    init(template)
    base = template + "-copies"
    os.makedirs(base, exist_ok=True)
    name = "".join(c if c.isalnum() or c in "_-" else "_"
                   for c in os.path.basename(command[-1]).split(".")[0])[:40] or "run"
    prefix = tempfile.mkdtemp(prefix=name + "-", dir=base)
    ended = []

    def end(sig, _frame):
        ended.append(sig)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, end)
    status = 1
    test = None
    try:
        copy_template(template, prefix)
        start(prefix)
        if command[0].lower().endswith(".exe"):
            command = [wine()] + command
        test = subprocess.Popen(command, env=wine_env(prefix), start_new_session=True)
        deadline = time.monotonic() + seconds
        while True:
            try:
                pid, st = os.waitpid(test.pid, os.WNOHANG)
            except InterruptedError:
                continue
            if pid:
                test.returncode = os.waitstatus_to_exitcode(st)
                status = test.returncode if test.returncode >= 0 else 128 - test.returncode
                break
            if ended or time.monotonic() > deadline:
                why = (f"signal {ended[0]}" if ended else f"no end after {seconds:g} s")
                say(f"{why}: the test and its wine programs are killed")
                os.killpg(test.pid, signal.SIGKILL)
                test.wait()
                status = 1
                break
            time.sleep(0.05)
    finally:
        stop(prefix)
        shutil.rmtree(prefix, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
