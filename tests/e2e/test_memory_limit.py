"""A tight address-space limit: wherever memory runs out, the programs end
with their clean out-of-memory report (never "terminate called", never a
signal), or, with enough of it, run as they do without the limit."""
import os
import resource
import signal
import subprocess
import unittest

import lzh
import vekdata
from harness import (KESTRAN, MURVEL, TempDirTest, check_report, listing, native_only,
                     posix_only, read, write)

STEP = 4096
LOADER_FAILURES = (b"error while loading shared libraries", b"cannot allocate TLS")

# kestran's report: the member table's checks, in the words of the kind.
KESTRAN_OOM = [check_report(b"file[count]!=NULL", b"Out of memory\n", b"Cannot allocate memory"),
               check_report(b"file[count]->name!=NULL", b"Out of memory!\n",
                            b"Cannot allocate memory")]
MURVEL_OOM = [b"\nOut of memory\n"]

VEK = vekdata.archive([vekdata.member(b"M1", vekdata.sample_data(5000, 1)),
                       vekdata.member(b"M2", b"two")], b"old comment")


def many_members(n):
    """An LZH archive of n small members with long names: its member table
    takes some hundreds of kilobytes."""
    return b"".join(lzh.member(b"%04d-" % i + b"n" * 200, b"x" * (i % 7 + 1))
                    for i in range(n)) + b"\0"


# (name, arguments, files, reports).
CASES = [
    ("kestran splits", [KESTRAN, "t.lzh", "300"],
     {"t.lzh": lzh.member(b"A", b"a" * 200) + lzh.member(b"B", b"b" * 200) + b"\0"},
     KESTRAN_OOM),
    ("kestran catalogues many members", [KESTRAN, "t.lzh", "40000"],
     {"t.lzh": many_members(2500)}, KESTRAN_OOM),
    ("murvel views", [MURVEL, "v", "arc"], {"ARC.VEK": VEK}, MURVEL_OOM),
    ("murvel adds", [MURVEL, "a", "arc", "c.txt"], {"ARC.VEK": VEK, "c.txt": b"new"},
     MURVEL_OOM),
]


def sanitized(program):
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


@posix_only("an address-space limit (setrlimit) is POSIX's; wine reserves its own address space")
@native_only("an address-space limit binds qemu-user itself, which needs far more of it than "
             "the program: it cannot even start its threads")
class AddressSpaceLimit(TempDirTest):
    def start(self, files):
        for f in listing(self.dir):
            os.remove(self.path(f))
        for name, data in files.items():
            write(self.path(name), data)

    def run_limited(self, args, limit):
        def apply():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        p = subprocess.run(args, cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL,
                           start_new_session=True, preexec_fn=apply, timeout=60)
        return p.returncode, p.stdout, p.stderr, {f: read(self.path(f)) for f in listing(self.dir)}

    @staticmethod
    def in_loader(status, out, err):
        """Whether the run ended in the dynamic loader, before the program:
        its report, or (the 32-bit loader) a crash when a mapping fails."""
        return ((status == 127 and any(m in err for m in LOADER_FAILURES)) or
                (status == -signal.SIGSEGV and out == err == b""))

    def loads(self, args, files, limit):
        self.start(files)
        status, out, err, _ = self.run_limited(args, limit)
        return not self.in_loader(status, out, err)

    def test_memory_running_out_anywhere_is_the_clean_report(self):
        if sanitized(KESTRAN):
            self.skipTest("AddressSanitizer needs more address space than any such limit")
        for what, args, files, reports in CASES:
            with self.subTest(what):
                self.start(files)
                normal = self.run_limited(args, None)
                # The smallest limit under which the program gets past the
                # dynamic loader, to a page.
                low, high = 1 << 20, 256 << 20
                self.assertFalse(self.loads(args, files, low))
                self.assertTrue(self.loads(args, files, high))
                while high - low > STEP:
                    mid = (low + high) // 2 // STEP * STEP
                    if self.loads(args, files, mid):
                        high = mid
                    else:
                        low = mid
                reported = completed = 0
                limit = high
                reached = False  # the program itself has run
                while completed < 8:
                    self.assertLess(limit, high + (16 << 20), (reported, completed))
                    self.start(files)
                    status, out, err, after = self.run_limited(args, limit)
                    seen = (limit, status, out[-200:], err)
                    self.assertNotIn(b"terminate called", err, seen)
                    if not reached and self.in_loader(status, out, err):
                        pass  # not as far as main
                    elif (status, out, err, after) == normal:
                        completed += 1
                    else:
                        # Out of memory: the report, after what the run had
                        # written so far; the inputs as they were, no
                        # temporary file, no volume that the run would not
                        # have made.
                        self.assertEqual(status, 255, seen)
                        self.assertIn(err, reports, seen)
                        self.assertTrue(normal[1].startswith(out), seen)
                        for name, data in files.items():
                            self.assertEqual(after[name], data, seen)
                        for name, data in after.items():
                            if name not in files:
                                self.assertEqual(data, normal[3].get(name), seen)
                        reported += 1
                    reached = reached or not self.in_loader(status, out, err)
                    limit += STEP
                self.assertGreater(reported, 0, "no limit made memory run out")


if __name__ == "__main__":
    unittest.main()
