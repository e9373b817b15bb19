"""A build for another architecture (arm64, or big-endian s390x, run here
under qemu-user) does what this machine's own build does: every archive of
the corpus split at the smallest limit this machine's build accepts and at
half its size, the VEK fixtures split likewise, and murvel's commands on
the VEK fixtures end with the same status, write the same standard output
and standard error, and leave the same files byte for byte.  A header field
read or written in the machine's own byte order shows here.  Runs where
both builds are given: KESTRAN and MURVEL the emulated ones (through the
emulator's wrapper), KESTRAN_LINUX and MURVEL_LINUX this machine's."""
import concurrent.futures
import os
import re
import tempfile
import unittest

import harness
import vekdata
from harness import read
from murvelcase import members

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CORPUS = os.path.normpath(os.path.join(SOURCE_DIR, "..", "shared", "corpus"))
NATIVE = {"kestran": os.environ.get("KESTRAN_LINUX", ""),
          "murvel": os.environ.get("MURVEL_LINUX", "")}
EMULATED = {"kestran": harness.KESTRAN, "murvel": harness.MURVEL}
BOTH = harness.EMULATED and all(NATIVE.values()) and all(EMULATED.values())
WORKERS = max(2, min(4, os.cpu_count() or 2))


def vek_fixtures():
    """(file name, bytes) of the VEK archives murvel's tests use, and the
    example archive."""
    three = members()
    noted = vekdata.archive(three, b"fine")
    bad_sum = bytearray(noted)
    bad_sum[1] ^= 0xFF
    return [
        ("DEMO.VEK", read(os.path.join(SOURCE_DIR, "examples", "demo.vek"))),
        ("NOTED.VEK", noted),
        ("PLAIN.VEK", vekdata.archive(three)),
        ("FULL.VEK", vekdata.archive(three, b"y" * 8192)),
        ("OVER.VEK", vekdata.archive(three, b"z" * 8193)),
        ("GLYPHS.VEK", vekdata.archive(three, b"\xc9\xcd\xbb line\r\n\xb2\xfe\x00end")),
        ("SUM.VEK", bytes(bad_sum)),
        ("CUT.VEK", noted[:len(three[0]) + 40]),
        ("EMPTY.VEK", vekdata.archive([], b"only a comment")),
    ]


def corpus_files():
    """(corpus path, kind) of every row of the corpus's manifest."""
    rows = []
    with open(os.path.join(CORPUS, "MANIFEST.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            rows.append((fields[0], fields[3]))
    return rows


def files(top):
    """{relative name: bytes} of every file under top (and None for a
    folder)."""
    out = {}
    for root, dirs, names in os.walk(top):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), top)] = None
        for n in names:
            path = os.path.join(root, n)
            out[os.path.relpath(path, top)] = read(path)
    return out


def outcome(program, args, before, stdin=b""):
    """(status, standard output, standard error, files after) of program run
    with args in a fresh folder holding `before` ({name: bytes})."""
    with tempfile.TemporaryDirectory(prefix="kestran-parity-") as folder:
        for name, data in before.items():
            harness.write(os.path.join(folder, name), data)
        r = harness.run([program] + args, folder, stdin=stdin)
        return r.status, r.out, r.err, files(folder)


def needed_figure(out):
    m = re.search(rb"Target file size must be at least (\d+) bytes", out)
    return int(m.group(1)) if m else None


def smallest_limit(name, data):
    """The smallest limit at which this machine's kestran splits `data`:
    the planner's figure, or above it where that many volumes would be
    more than it makes; 1 for an archive refused whatever the limit."""
    kestran = NATIVE["kestran"]
    status, out, _, _ = outcome(kestran, [name, "1"], {name: data})
    figure = needed_figure(out) if status == 1 else None
    if figure is None:
        return 1

    def too_many(limit):
        status, _, err, _ = outcome(kestran, [name, str(limit)], {name: data})
        return status == 255 and b"subfile<=254" in err
    if not too_many(figure):
        return figure
    lo, hi = figure, max(figure, len(data))
    while hi - lo > 1:
        mid = (lo + hi) // 2
        lo, hi = (mid, hi) if too_many(mid) else (lo, mid)
    return hi


def short(result):
    status, out, err, after = result
    shown = {n: (d if d is None or len(d) <= 40 else f"<{len(d)} bytes>")
             for n, d in sorted(after.items())}
    return f"status {status}\nout {out[-600:]!r}\nerr {err[:600]!r}\nfiles {shown}"


def differences(cases):
    """For each (label, program, args, files, stdin): None when both builds
    do the same, else what each did."""
    def compare(case):
        label, program, args, before, stdin = case
        native = outcome(NATIVE[program], args, before, stdin)
        emulated = outcome(EMULATED[program], args, before, stdin)
        if native == emulated:
            return None
        return f"{label}:\nemulated ({harness.MACHINE}):\n{short(emulated)}\nnative:\n{short(native)}"
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        return list(pool.map(compare, cases))


def split_cases(name, data):
    limits = sorted({smallest_limit(name, data), max(len(data) // 2, 1)})
    return [(f"{name} at {limit}", "kestran", [name, str(limit)], {name: data}, b"")
            for limit in limits]


@unittest.skipUnless(BOTH, "needs both builds: the emulated one (KESTRAN, MURVEL, "
                     "KESTRAN_EMULATOR) and this machine's (KESTRAN_LINUX, MURVEL_LINUX)")
class SameAsThisMachine(unittest.TestCase):
    def assertSame(self, cases):
        found = [d for d in differences(cases) if d is not None]
        if found:
            self.fail(f"{len(found)} of {len(cases)} cases differ; the first of them:\n\n" +
                      "\n\n".join(found[:5]))

    @unittest.skipUnless(os.path.isfile(os.path.join(CORPUS, "MANIFEST.tsv")),
                         f"no corpus at {CORPUS}")
    def test_every_corpus_archive_splits_alike(self):
        rows = corpus_files()
        self.assertGreater(len(rows), 0)

        def cases_of(row):
            path, _ = row
            return split_cases(os.path.basename(path), read(os.path.join(CORPUS, path)))
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            cases = [c for found in pool.map(cases_of, rows) for c in found]
        self.assertSame(cases)

    def test_vek_fixtures_split_alike(self):
        self.assertSame([c for name, data in vek_fixtures() for c in split_cases(name, data)])

    def test_murvel_commands_on_the_vek_fixtures(self):
        comment = b"a new comment\r\nof two lines\r\n"
        cases = []
        for name, data in vek_fixtures():
            stem = name.split(".")[0]
            for command in ("v", "s", "d"):
                cases.append((f"murvel {command} {name}", "murvel", [command, stem.lower()],
                              {name: data}, b"x"))
            cases.append((f"murvel a {name}", "murvel", ["a", stem, "new.txt"],
                          {name: data, "new.txt": comment}, b"x"))
        self.assertSame(cases)


if __name__ == "__main__":
    unittest.main()
