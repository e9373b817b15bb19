"""Rewrites that cannot finish, and rewrites cut off by a signal: the
archive's name always holds the whole old archive or the whole new one,
and no temporary file is left where the program could remove it."""
import os
import signal
import subprocess
import time
import unittest

import harness
import vekdata
from murvelcase import BANNER, PROMPT, MurvelTest, members


class FileSizeLimit(MurvelTest):
    def run_limited(self, limit, *args):
        p = subprocess.run([harness.MURVEL, *args], cwd=self.dir, capture_output=True,
                           stdin=subprocess.DEVNULL, start_new_session=True,
                           preexec_fn=harness.limit_file_size(limit))
        return harness.Result(p.returncode, p.stdout, p.stderr)

    def test_rewrite_that_cannot_complete_leaves_the_archive(self):
        big = [vekdata.member(b"HUGE.BIN", vekdata.sample_data(300000, 3)),
               vekdata.member(b"SMALL", b"s" * 50)]
        body = b"".join(big)
        old = vekdata.archive(big, b"old comment")
        cases = [
            ("in the member data", 100000, ["a", "arc", "c.txt"]),
            ("in the member data", 100000, ["d", "arc"]),
            ("at the end marker", len(body), ["d", "arc"]),
            ("in the new comment", len(body) + 10, ["a", "arc", "c.txt"]),
        ]
        for what, limit, args in cases:
            with self.subTest(where=what, command=args[0]):
                self.put("ARC.VEK", old)
                self.put("c.txt", b"a new comment of some forty bytes.......")
                r = self.run_limited(limit, *args)
                self.assertResult(r, 255, BANNER, b"\nCan't write\n")
                self.assertEqual(self.get("ARC.VEK"), old)
                self.assertEqual(self.files(), ["ARC.VEK", "c.txt"])

    def test_header_that_cannot_be_written(self):
        empty = [vekdata.member(b"E%04d.TXT" % i, b"") for i in range(3000)]
        old = vekdata.archive(empty, b"old")
        self.put("ARC.VEK", old)
        r = self.run_limited(40000, "d", "arc")
        self.assertResult(r, 255, BANNER, b"\nUnable to write\n")
        self.assertEqual(self.get("ARC.VEK"), old)
        self.assertEqual(self.files(), ["ARC.VEK"])

    def test_rewrite_that_just_fits_completes(self):
        ms = members()
        self.put("ARC.VEK", vekdata.archive(ms, b"old"))
        self.put("c.txt", b"1234")
        limit = len(vekdata.archive(ms, b"1234"))
        r = self.run_limited(limit, "a", "arc", "c.txt")
        self.assertResult(r, 0, BANNER + b"\n", PROMPT)
        self.assertEqual(self.get("ARC.VEK"), vekdata.archive(ms, b"1234"))


class Interrupted(MurvelTest):
    def make_big(self):
        ms = [vekdata.member(b"M%04d.BIN" % i, os.urandom(200000)) for i in range(200)]
        return vekdata.archive(ms, b"old comment"), vekdata.archive(ms, b"new comment")

    def timed_rewrite(self):
        start = time.monotonic()
        r = self.murvel("a", "arc", "c.txt")
        self.assertEqual(r.status, 0, r)
        return time.monotonic() - start

    def test_signal_mid_rewrite_leaves_old_or_new_archive(self):
        old, new = self.make_big()
        self.put("c.txt", b"new comment")
        self.put("ARC.VEK", old)
        span = self.timed_rewrite()
        seen = set()
        signals = [signal.SIGKILL, signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
        if not harness.posix_case(self, "SIGTERM and SIGHUP: " + harness.SIGNAL_REASON):
            signals = [signal.SIGKILL, signal.SIGINT]
        for i, sig in enumerate(signals * 5):
            self.put("ARC.VEK", old)
            p = subprocess.Popen([harness.MURVEL, "a", "arc", "c.txt"], cwd=self.dir,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
            time.sleep(span * (i % 10) / 10)
            p.send_signal(sig)
            p.wait()
            p.stdin.close()
            got = self.get("ARC.VEK")
            self.assertIn(got, (old, new), f"signal {sig} after {i % 10}/10 of the run")
            seen.add(got == new)
            leftovers = [f for f in self.files() if f not in ("ARC.VEK", "c.txt")]
            if sig != signal.SIGKILL:
                self.assertEqual(leftovers, [], f"signal {sig}")
            for f in leftovers:           # only SIGKILL may leave a temporary file
                self.assertTrue(f.startswith("murvel-"), f)
                os.remove(self.path(f))
        self.assertIn(False, seen)

    def test_signal_at_the_prompt_keeps_the_new_archive(self):
        old, new = self.make_big()
        self.put("ARC.VEK", old)
        self.put("c.txt", b"new comment")
        p = subprocess.Popen([harness.MURVEL, "a", "arc", "c.txt"], cwd=self.dir,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
        self.assertEqual(p.stderr.read(len(PROMPT)), PROMPT)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(), -signal.SIGTERM)
        p.stdin.close()
        p.stdout.close()
        p.stderr.close()
        self.assertEqual(self.get("ARC.VEK"), new)
        self.assertEqual(self.files(), ["ARC.VEK", "c.txt"])


if __name__ == "__main__":
    unittest.main()
