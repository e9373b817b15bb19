"""Signals: a file-size limit is a failed write; every signal that ends
the process, sent or caused by a real fault, puts the terminal back (and
has murvel remove its temporary file) before the process ends by that
signal."""
import fcntl
import os
import resource
import select
import signal
import subprocess
import termios
import time
import unittest

import harness
import lzh
import vekdata
from harness import (HIDE, KESTRAN, MURVEL, SHOW, TempDirTest, check_report, listing, read,
                     write)

SOURCE = lzh.member(b"AAA", b"a" * 100) + lzh.member(b"BBB", b"b" * 100) + b"\0"
# Every signal whose default action ends the process and that can be caught.
ENDING = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGPIPE,
          signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
          signal.SIGXCPU, signal.SIGPWR, signal.SIGIO, signal.SIGSYS, signal.SIGTRAP,
          signal.SIGABRT, signal.SIGSTKFLT, signal.SIGBUS, signal.SIGSEGV, signal.SIGFPE,
          signal.SIGILL, signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX - 1,
          signal.SIGRTMAX]
X86 = harness.MACHINE in ("x86_64", "i386", "i686")
# The faults the preloaded hook makes happen for real (OPEN_HOOK_FAULT), and
# the signal each one ends the process by.  "spin" burns CPU time past a
# soft limit of one second: the kernel's SIGXCPU.
FAULTS = [("segv", signal.SIGSEGV), ("stack", signal.SIGSEGV), ("bus", signal.SIGBUS),
          ("abort", signal.SIGABRT), ("spin", signal.SIGXCPU)]
if X86:
    FAULTS += [("fpe", signal.SIGFPE), ("ill", signal.SIGILL), ("trap", signal.SIGTRAP)]


# The real-time signals qemu-user does not carry between this system and
# the program it runs: it maps the program's real-time signals onto this
# system's, of which this system's C library and qemu itself keep some.
# Sent to it from outside, these never reach the program...
EMULATOR_SENT = {signal.SIGRTMIN, signal.SIGRTMIN + 1}
# ... and raised by the program itself, these go nowhere.
EMULATOR_RAISED = {signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX - 1, signal.SIGRTMAX}
EMULATOR_REASON = ("qemu-user maps the program's real-time signals onto this system's, of "
                   "which some are kept by this system's C library and qemu itself: {} "
                   "cannot pass between this system and the program")


def name_of(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return f"SIGRTMIN+{sig - signal.SIGRTMIN}"


def plain_start(cpu_seconds=None, ignored=()):
    """A preexec_fn: every ending signal at its default action (but those in
    `ignored`, which are ignored, as nohup does), no core files, and a soft
    CPU time limit when asked for."""
    def apply():
        for sig in ENDING:
            signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if cpu_seconds is not None:
            resource.setrlimit(resource.RLIMIT_CPU, (cpu_seconds, cpu_seconds + 10))
    return apply


def hook_env(**settings):
    hook = harness.open_hook()
    return dict(os.environ, LD_PRELOAD=hook,
                ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
                **settings)
VEK = vekdata.archive([vekdata.member(b"M1", vekdata.sample_data(5000, 1)),
                       vekdata.member(b"M2", b"two")], b"old comment")


@harness.posix_only(harness.FSIZE_REASON)
class FileSizeLimit(TempDirTest):
    def test_a_write_past_the_limit_fails_as_a_write(self):
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        big = lzh.member(b"AAA", b"a" * 3000) + lzh.member(b"BBB", b"b" * 3000) + b"\0"
        cases = [
            # (arguments, files, status, stderr)
            ([KESTRAN, "t.lzh", "4000"], {"t.lzh": big}, 255,
             check_report(b"!ferror(sfp)", b"Write error\n", b"File too large")),
            ([MURVEL, "d", "arc"], {"ARC.VEK": VEK}, 255, b"\nCan't write\n"),
            ([MURVEL, "a", "arc", "c.txt"], {"ARC.VEK": VEK, "c.txt": b"new"}, 255,
             b"\nCan't write\n"),
        ]
        for args, files, status, err in cases:
            with self.subTest(args=args[1:]):
                for f in listing(self.dir):
                    os.remove(self.path(f))
                for name, data in files.items():
                    write(self.path(name), data)
                p = subprocess.run(args, cwd=self.dir, capture_output=True,
                                   stdin=subprocess.DEVNULL, start_new_session=True,
                                   preexec_fn=limited)
                self.assertEqual((p.returncode, p.stderr), (status, err), p)
                # The source or archive as it was; no temporary file.
                for name, data in files.items():
                    self.assertEqual(read(self.path(name)), data)
                extra = [f for f in listing(self.dir) if f not in files]
                self.assertEqual(extra, ["T1.LZH"] if args[0] == KESTRAN else [])


def read_some(fd, timeout):
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return b""


@harness.posix_only("a Windows console is no pseudo-terminal, and " + harness.SIGNAL_REASON)
class OnATerminal(TempDirTest):
    """The program runs on a pseudo-terminal, its controlling terminal.
    Either it waits for a key there (the overwrite question, the exit
    prompt) when the test sends the signal, or the preloaded hook makes a
    fault happen."""

    def run_on_terminal(self, args, waiting_for=None, sig=None, env=None, preexec=None,
                        then_type=None):
        """Runs args until they end; with waiting_for, sends sig once that
        text is on the screen and the key read has begun (and, with
        then_type, types those keys a moment later).  Returns (status,
        screen bytes, whether the terminal's settings are as before)."""
        master, slave = os.openpty()
        try:
            before = termios.tcgetattr(slave)

            def start():
                (preexec or plain_start())()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            p = subprocess.Popen(args, cwd=self.dir, stdin=slave, stdout=slave, stderr=slave,
                                 start_new_session=True, env=env, preexec_fn=start)
            screen = b""
            deadline = time.time() + 20
            if waiting_for is not None:
                while waiting_for not in screen:
                    self.assertLess(time.time(), deadline, screen)
                    screen += read_some(master, 0.1)
                # In the key read once the terminal's echo is off.
                while termios.tcgetattr(slave)[3] == before[3]:
                    self.assertLess(time.time(), deadline, screen)
                    time.sleep(0.02)
                if sig == signal.SIGQUIT:
                    os.write(master, b"\x1c")  # Ctrl-\ typed
                else:
                    p.send_signal(sig)
                if then_type is not None:
                    screen += read_some(master, 0.3)
                    self.assertIsNone(p.poll(), screen)
                    os.write(master, then_type)
            while p.poll() is None:
                self.assertLess(time.time(), deadline, screen)
                screen += read_some(master, 0.1)
            while True:
                more = read_some(master, 0.2)
                if not more:
                    break
                screen += more
            # Under an emulator, its own note of the ending comes last.
            return (p.returncode, harness.without_emulator_note(screen),
                    termios.tcgetattr(slave) == before)
        finally:
            os.close(master)
            os.close(slave)

    def start_files(self, program):
        for f in listing(self.dir):
            os.remove(self.path(f))
        if program == KESTRAN:
            write(self.path("t.lzh"), SOURCE)
            write(self.path("T1.LZH"), b"old")
            return [KESTRAN, "t.lzh", "150"], b"overwrite(Y/N/G)?"
        write(self.path("ARC.VEK"), VEK)
        return [MURVEL, "v", "arc"], b"Hit any key to EXIT:"

    def test_the_terminal_is_put_back_and_the_signal_ends_the_process(self):
        for program in (KESTRAN, MURVEL):
            for sig in ENDING:
                if program == MURVEL and sig == signal.SIGPIPE:
                    continue  # murvel ignores it: a closed pipe is a failed write
                with self.subTest(program=os.path.basename(program), signal=name_of(sig)):
                    if sig in EMULATOR_SENT and not harness.native_case(
                            self, EMULATOR_REASON.format(name_of(sig))):
                        continue
                    args, waiting_for = self.start_files(program)
                    status, screen, restored = self.run_on_terminal(args, waiting_for, sig)
                    self.assertEqual(status, -sig, screen)
                    self.assertTrue(restored, screen)
                    if program == KESTRAN:
                        self.assertTrue(screen.startswith(HIDE), screen)
                        self.assertTrue(screen.endswith(waiting_for + SHOW), screen)
                        self.assertEqual(read(self.path("T1.LZH")), b"old")
                    self.assertEqual(listing(self.dir), ["T1.LZH", "t.lzh"]
                                     if program == KESTRAN else ["ARC.VEK"])

    def test_kestran_shows_the_cursor_again_after_a_fault(self):
        for kind, sig in FAULTS:
            with self.subTest(fault=kind):
                args, _ = self.start_files(KESTRAN)
                env = hook_env(OPEN_HOOK_PATH="t.lzh", OPEN_HOOK_FAULT=kind)
                status, screen, _ = self.run_on_terminal(
                    args, env=env, preexec=plain_start(cpu_seconds=1 if kind == "spin" else None))
                self.assertEqual(status, -sig, screen)
                self.assertTrue(screen.startswith(HIDE), screen)
                self.assertTrue(screen.endswith(SHOW), screen)
                self.assertEqual(listing(self.dir), ["T1.LZH", "t.lzh"])

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        # As under nohup: the hang-up does not end the run, the key does.
        for program, key, ending in ((KESTRAN, b"n", 0), (MURVEL, b" ", 0)):
            with self.subTest(program=os.path.basename(program)):
                args, waiting_for = self.start_files(program)
                status, screen, restored = self.run_on_terminal(
                    args, waiting_for, signal.SIGHUP,
                    preexec=plain_start(ignored=(signal.SIGHUP,)), then_type=key)
                self.assertEqual(status, ending, screen)
                self.assertTrue(restored, screen)


class MurvelCleanUp(TempDirTest):
    """The signal comes, or the fault happens, while the new archive is half
    made (the preloaded hook acts right after murvel opens the comment
    file)."""

    def test_the_temporary_file_goes_and_the_archive_stays(self):
        cases = [(name_of(sig), {"OPEN_HOOK_RAISE": str(int(sig))}, sig)
                 for sig in ENDING if sig != signal.SIGPIPE]
        cases += [(kind, {"OPEN_HOOK_FAULT": kind}, sig) for kind, sig in FAULTS]
        for what, settings, sig in cases:
            with self.subTest(what):
                if "OPEN_HOOK_RAISE" in settings and sig in EMULATOR_RAISED and \
                        not harness.native_case(self, EMULATOR_REASON.format(what)):
                    continue
                for f in listing(self.dir):
                    os.remove(self.path(f))
                write(self.path("ARC.VEK"), VEK)
                write(self.path("c.txt"), b"new comment")
                env = hook_env(OPEN_HOOK_PATH="c.txt", **settings)
                p = subprocess.run([MURVEL, "a", "arc", "c.txt"], cwd=self.dir, env=env,
                                   capture_output=True, stdin=subprocess.DEVNULL,
                                   start_new_session=True, timeout=60,
                                   preexec_fn=plain_start(1 if what == "spin" else None))
                self.assertEqual(p.returncode, -sig, p)
                self.assertEqual(listing(self.dir), ["ARC.VEK", "c.txt"])
                self.assertEqual(read(self.path("ARC.VEK")), VEK)


if __name__ == "__main__":
    unittest.main()
