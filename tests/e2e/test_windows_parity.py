"""The Windows build does what the Linux build does: for the same files and
the same command, both end with the same status, write the same standard
output and standard error, and leave the same files (volumes, saved
comments, rewritten archives) byte for byte.  KESTRAN and MURVEL are the
Windows ones (through the wine wrapper); the Linux ones are those
KESTRAN_LINUX and MURVEL_LINUX name, else those the Windows build made in
LINUX_BUILD_DIR first (tests/e2e/linux_programs.py).  In the Windows build
the test fails without them; elsewhere it does not run."""
import os
import shutil
import unittest

import arj_build
import harness
import lzh
import vekdata
import zip_build
from harness import FOLDER, TempDirTest, random_bytes, read

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LINUX_BUILD_DIR = os.environ.get("LINUX_BUILD_DIR", "")


def linux_program(name):
    given = os.environ.get(name.upper() + "_LINUX", "")
    return given or (os.path.join(LINUX_BUILD_DIR, name) if LINUX_BUILD_DIR else "")


LINUX = {"kestran": linux_program("kestran"), "murvel": linux_program("murvel")}
WINDOWS = {"kestran": harness.KESTRAN, "murvel": harness.MURVEL}


def example(name):
    return read(os.path.join(SOURCE_DIR, "examples", name))


def blobs(*sizes):
    return [random_bytes(n, i) for i, n in enumerate(sizes)]


DEMO_LZH = example("demo.lzh")
DEMO_VEK = example("demo.vek")
A, B, C, D = blobs(3000, 2000, 1500, 700)
LZH_LEVELS = b"".join(lzh.member(name, data, level=level) for name, data, level in (
    (b"ZERO.BIN", A, 0), (b"ONE.BIN", B, 1), (b"dir/TWO.BIN", C, 2), (b"EXTRA.TXT", D, 1))) + b"\0"
ARJ = arj_build.archive([arj_build.member(b"ONE.BIN", A), arj_build.member(b"sub/TWO.BIN", B),
                         arj_build.member(b"THREE.BIN", C, comment=b"third")],
                        arj_build.main_header(name=b"FIX.ARJ", comment=b"an archive comment"))
ARJ_SECURED = arj_build.archive([arj_build.member(b"ONE.BIN", A)],
                                arj_build.main_header(flags=0x40, envelope=(100, 10)))
ZIP_STORED = zip_build.archive([("one.bin", A), ("two/", b""), ("two/three.bin", B),
                                ("four.txt", D, b"a file comment", b"")], comment=b"zip comment")
ZIP_DEFLATED = zip_build.archive([("one.txt", b"line\r\n" * 800), ("two.txt", b"x" * 5000)],
                                 method=zip_build.DEFLATED)
VEK_MEMBERS = [vekdata.member(b"M1", vekdata.sample_data(2500, 1)),
               vekdata.member(b"M2", vekdata.sample_data(1200, 2)),
               vekdata.member(b"M3", b"three")]
VEK = vekdata.archive(VEK_MEMBERS, b"a comment\r\nof two lines")
VEK_PLAIN = vekdata.archive(VEK_MEMBERS)
LZH_TWO = lzh.member(b"A", b"a" * 500) + lzh.member(b"B", b"b" * 500) + b"\0"

# (label, files before, program, arguments, standard input)
CASES = [
    # The demo archives, as scripts/demo runs them and more.
    ("demo.lzh into volumes", {"demo.lzh": DEMO_LZH}, "kestran", ["demo.lzh", "DEMO", "21000"], b""),
    ("demo.lzh in one volume", {"demo.lzh": DEMO_LZH}, "kestran", ["demo.lzh", "720K"], b""),
    ("demo.lzh too small a size", {"demo.lzh": DEMO_LZH}, "kestran", ["demo.lzh", "100"], b""),
    ("demo.lzh into a folder", {"demo.lzh": DEMO_LZH, "out": FOLDER}, "kestran",
     ["DEMO", "out/PART", "12000"], b""),
    ("demo.vek into volumes", {"demo.vek": DEMO_VEK}, "kestran", ["demo.vek", "2500"], b""),
    ("demo.vek comment viewed", {"demo.vek": DEMO_VEK}, "murvel", ["v", "demo"], b""),
    ("demo.vek comment saved", {"demo.vek": DEMO_VEK}, "murvel", ["s", "demo"], b"x"),
    ("demo.vek comment deleted", {"demo.vek": DEMO_VEK}, "murvel", ["d", "demo.vek"], b""),
    ("demo.vek comment replaced", {"demo.vek": DEMO_VEK, "new.txt": b"new\r\ncomment\n"},
     "murvel", ["a", "DEMO", "new.txt"], b""),
    # Each kind of archive, as the end-to-end tests build them.
    ("LZH of levels 0 to 2", {"LEVELS.LZH": LZH_LEVELS}, "kestran", ["levels", "4000"], b""),
    ("ARJ with comments", {"FIX.ARJ": ARJ}, "kestran", ["FIX.ARJ", "V", "3300"], b""),
    ("ARJ secured", {"S.ARJ": ARJ_SECURED}, "kestran", ["S.ARJ", "4000"], b""),
    ("ZIP stored, with comments", {"z.zip": ZIP_STORED}, "kestran", ["z.zip", "3500"], b""),
    ("ZIP deflated", {"D.ZIP": ZIP_DEFLATED}, "kestran", ["D.ZIP", "200"], b""),
    ("ZIP damaged", {"BAD.ZIP": ZIP_STORED[:-5]}, "kestran", ["BAD.ZIP", "3500"], b""),
    ("VEK", {"ARC.VEK": VEK}, "kestran", ["arc.vek", "3000"], b""),
    ("LZH cut inside a member", {"CUT.LZH": LZH_LEVELS[:-900]}, "kestran", ["CUT", "4000"], b""),
    ("LZH damaged header", {"BAD.LZH": b"\x20" + LZH_TWO[1:]}, "kestran", ["BAD.LZH", "600"], b""),
    # The command line and the file names.
    ("usage", {}, "kestran", [], b""),
    ("size not a number", {}, "kestran", ["T.LZH", "abc"], b""),
    ("negative size", {}, "kestran", ["T.LZH", "-5"], b""),
    ("diskette size", {"T.LZH": LZH_TWO}, "kestran", ["T.LZH", "360K"], b""),
    ("missing archive", {}, "kestran", ["FOO", "720K"], b""),
    ("default extensions in order", {"FOO.ARJ": ARJ, "FOO.ZIP": ZIP_STORED}, "kestran",
     ["FOO", "3300"], b""),
    ("name found ignoring case", {"t.lzh": LZH_TWO}, "kestran", ["T.LZH", "600"], b""),
    ("folder as the archive", {"dir.lzh": FOLDER}, "kestran", ["dir.lzh", "720K"], b""),
    ("missing target folder", {"T.LZH": LZH_TWO}, "kestran", ["T.LZH", "nowhere/DISK", "600"], b""),
    ("prefix cut to 8 characters", {"T.LZH": LZH_TWO}, "kestran", ["T.LZH", "LONGPREFIX", "600"],
     b""),
    # The overwrite question, answered from standard input.
    ("existing volume, yes", {"T.LZH": LZH_TWO, "T1.LZH": b"old"}, "kestran", ["T.LZH", "600"],
     b"Y"),
    ("existing volume, no", {"T.LZH": LZH_TWO, "T1.LZH": b"old"}, "kestran", ["T.LZH", "600"],
     b"n"),
    ("existing volumes, go on", {"T.LZH": LZH_TWO, "T1.LZH": b"1", "T2.LZH": b"2"}, "kestran",
     ["T.LZH", "600"], b"G"),
    ("existing volume, end of input", {"T.LZH": LZH_TWO, "T2.LZH": b"old"}, "kestran",
     ["T.LZH", "600"], b""),
    ("the source named as a volume", {"T1.LZH": LZH_TWO}, "kestran", ["T1.LZH", "T", "600"], b"y"),
    # murvel's commands and refusals.
    ("murvel usage", {}, "murvel", [], b""),
    ("murvel view", {"ARC.VEK": VEK}, "murvel", ["v", "arc"], b""),
    ("murvel view without a comment", {"ARC.VEK": VEK_PLAIN}, "murvel", ["v", "arc"], b""),
    ("murvel save", {"ARC.VEK": VEK}, "murvel", ["s", "ARC"], b""),
    ("murvel save over a folder", {"ARC.VEK": VEK, "ARC.cmt": FOLDER}, "murvel", ["s", "arc"], b""),
    ("murvel add", {"ARC.VEK": VEK_PLAIN, "c.txt": b"hello"}, "murvel", ["a", "arc", "c.txt"], b""),
    ("murvel add a missing file", {"ARC.VEK": VEK_PLAIN}, "murvel", ["a", "arc", "no.txt"], b""),
    ("murvel delete", {"ARC.VEK": VEK}, "murvel", ["d", "arc"], b""),
    ("murvel missing archive", {}, "murvel", ["v", "nope"], b""),
    ("murvel damaged archive", {"ARC.VEK": VEK[:40]}, "murvel", ["d", "arc"], b""),
]


def files(top):
    """{relative name: bytes, or FOLDER} of everything under top."""
    out = {}
    for root, dirs, names in os.walk(top):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), top)] = FOLDER
        for n in names:
            path = os.path.join(root, n)
            out[os.path.relpath(path, top)] = read(path)
    return out


def short(result):
    """A result for a failure message: long outputs cut."""
    status, out, err, after = result
    shown = {name: (data if data is FOLDER or len(data) <= 40 else f"<{len(data)} bytes>")
             for name, data in sorted(after.items())}
    return f"status {status}\nout {out[:600]!r}\nerr {err[:600]!r}\nfiles {shown}"


@unittest.skipUnless(harness.WINDOWS, "compares the Windows build (KESTRAN, MURVEL, "
                     "KESTRAN_TARGET=windows) with the Linux one")
class SameAsLinux(TempDirTest):
    def setUp(self):
        super().setUp()
        missing = [f"{build} {name} ({path or 'not given'})"
                   for build, programs in (("Linux", LINUX), ("Windows", WINDOWS))
                   for name, path in programs.items()
                   if not (path and os.path.isfile(path) and os.access(path, os.X_OK))]
        if missing:
            self.fail("no program to compare: " + ", ".join(missing) + "; the Linux ones are "
                      "KESTRAN_LINUX and MURVEL_LINUX, else built by the e2e.linux_programs test")

    def outcome(self, build, label, before, program, args, stdin):
        folder = self.path(build, label.replace(" ", "_"))
        os.makedirs(folder)
        harness.lay_out(folder, before)
        r = harness.run([(LINUX if build == "linux" else WINDOWS)[program]] + args, folder,
                        stdin=stdin)
        after = files(folder)
        shutil.rmtree(folder)
        return r.status, r.out, r.err, after

    def test_same_status_output_and_files(self):
        for label, before, program, args, stdin in CASES:
            with self.subTest(label):
                linux = self.outcome("linux", label, before, program, args, stdin)
                windows = self.outcome("windows", label, before, program, args, stdin)
                self.assertEqual(windows, linux,
                                 f"\nWindows:\n{short(windows)}\nLinux:\n{short(linux)}")

    def test_absolute_paths_name_the_same_files(self):
        """The source and the prefix given as full paths: the messages name
        them as typed, so only the two folders' own paths differ."""
        for build in ("linux", "windows"):
            os.makedirs(self.path(build, "out"))
            harness.lay_out(self.path(build), {"T.LZH": LZH_TWO, "out": FOLDER})
        results = {}
        for build in ("linux", "windows"):
            top = self.path(build)
            r = harness.run([(LINUX if build == "linux" else WINDOWS)["kestran"],
                             os.path.join(top, "T.LZH"), os.path.join(top, "out", "V"), "600"],
                            top)

            def general(text):
                # The source's name is shown in capitals too.
                return text.replace(top.encode(), b"<top>").replace(top.upper().encode(), b"<TOP>")
            results[build] = (r.status, general(r.out), general(r.err), files(top))
        self.assertEqual(results["windows"], results["linux"])
        self.assertEqual(sorted(results["linux"][3]), ["T.LZH", "out", "out/V1.LZH", "out/V2.LZH"])


if __name__ == "__main__":
    unittest.main()
