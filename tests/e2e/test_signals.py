"""Signals: a file-size limit is a failed write; every signal that ends
the process puts the terminal back (and has murvel remove its temporary
file) before the process ends by that signal."""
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
import vekdata
from harness import KESTRAN, MURVEL, TempDirTest, listing, read, write
from test_kestran_lzh import HIDE, SHOW, check_report, lzh_member

SOURCE = lzh_member(b"AAA", b"a" * 100) + lzh_member(b"BBB", b"b" * 100) + b"\0"
ENDING = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGPIPE,
          signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF]
VEK = vekdata.archive([vekdata.member(b"M1", vekdata.sample_data(5000, 1)),
                       vekdata.member(b"M2", b"two")], b"old comment")


class FileSizeLimit(TempDirTest):
    def test_a_write_past_the_limit_fails_as_a_write(self):
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        big = lzh_member(b"AAA", b"a" * 3000) + lzh_member(b"BBB", b"b" * 3000) + b"\0"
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


class OnATerminal(TempDirTest):
    """The program waits for a key on its controlling terminal (the
    overwrite question, the exit prompt) when the signal comes."""

    def run_until_signal(self, args, waiting_for, sig):
        master, slave = os.openpty()
        try:
            before = termios.tcgetattr(slave)
            p = subprocess.Popen(args, cwd=self.dir, stdin=slave, stdout=slave, stderr=slave,
                                 start_new_session=True,
                                 preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
            screen = b""
            deadline = time.time() + 20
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
            status = p.wait(timeout=20)
            while True:
                more = read_some(master, 0.2)
                if not more:
                    break
                screen += more
            return status, screen, termios.tcgetattr(slave) == before
        finally:
            os.close(master)
            os.close(slave)

    def test_the_terminal_is_put_back_and_the_signal_ends_the_process(self):
        for program in (KESTRAN, MURVEL):
            for sig in ENDING:
                if program == MURVEL and sig == signal.SIGPIPE:
                    continue  # murvel ignores it: a closed pipe is a failed write
                with self.subTest(program=os.path.basename(program), signal=sig.name):
                    for f in listing(self.dir):
                        os.remove(self.path(f))
                    if program == KESTRAN:
                        write(self.path("t.lzh"), SOURCE)
                        write(self.path("T1.LZH"), b"old")
                        args, waiting_for = [KESTRAN, "t.lzh", "150"], b"overwrite(Y/N/G)?"
                    else:
                        write(self.path("ARC.VEK"), VEK)
                        args, waiting_for = [MURVEL, "v", "arc"], b"Hit any key to EXIT:"
                    status, screen, restored = self.run_until_signal(args, waiting_for, sig)
                    self.assertEqual(status, -sig, screen)
                    self.assertTrue(restored, screen)
                    if program == KESTRAN:
                        self.assertTrue(screen.startswith(HIDE), screen)
                        self.assertTrue(screen.endswith(waiting_for + SHOW), screen)
                        self.assertEqual(read(self.path("T1.LZH")), b"old")


class MurvelCleanUp(TempDirTest):
    """The signal comes while the new archive is half made (the preloaded
    hook raises it right after murvel opens the comment file)."""

    def test_the_temporary_file_goes_and_the_archive_stays(self):
        hook = os.environ.get("OPEN_HOOK", "")
        if not hook:
            raise AssertionError("OPEN_HOOK is not set")
        for sig in ENDING:
            if sig == signal.SIGPIPE:
                continue
            with self.subTest(signal=sig.name):
                for f in listing(self.dir):
                    os.remove(self.path(f))
                write(self.path("ARC.VEK"), VEK)
                write(self.path("c.txt"), b"new comment")
                env = dict(os.environ, LD_PRELOAD=hook, OPEN_HOOK_PATH="c.txt",
                           OPEN_HOOK_RAISE=str(int(sig)),
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                           ":verify_asan_link_order=0")
                r = harness.run([MURVEL, "a", "arc", "c.txt"], self.dir, env=env)
                self.assertEqual(r.status, -sig, r)
                self.assertEqual(listing(self.dir), ["ARC.VEK", "c.txt"])
                self.assertEqual(read(self.path("ARC.VEK")), VEK)


if __name__ == "__main__":
    unittest.main()
