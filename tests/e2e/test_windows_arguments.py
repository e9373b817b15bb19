"""Arguments that are no valid UTF-16, as another Windows program can start
kestran and murvel with (an unpaired surrogate): such a name is refused
where the program first uses it, as the system would refuse a name it
cannot take, and never taken for the file whose name has U+FFFD in its
place.  An argument the program does not use, and its own name, are no
names of files and are never refused.  The programs are started by
tests/hooks/wide_args.cpp (WIDE_ARGS), in which "\\uXXXX" is one UTF-16
unit."""
import os
import sys
import unittest

import harness
import lzh
import vekdata
from harness import TempDirTest, check_report, read

WIDE_ARGS = os.environ.get("WIDE_ARGS", "")
WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_run.py")

LZH_TWO = lzh.member(b"A", b"a" * 500) + lzh.member(b"B", b"b" * 500) + b"\0"
VEK = vekdata.archive([vekdata.member(b"M1", vekdata.sample_data(900, 1))], b"old comment")
# The UTF-8 bytes of U+FFFD, which the system's own conversion makes of an
# unpaired surrogate, and the bytes the programs keep it as.
REPLACED = "\ufffd"
HIGH = b"\xed\xa0\x80"  # U+D800
LOW = b"\xed\xb0\x80"   # U+DC00
CANT_OPEN_V = b"\nCan't open archive 'V" + HIGH + b".VEK'\n"
INVALID = check_report(b"fp!=NULL", b"Could not open source file\n", b"Invalid argument")


def files(top):
    """{relative name: bytes, or FOLDER} of everything under top."""
    out = {}
    for root, dirs, names in os.walk(top):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), top)] = harness.FOLDER
        for n in names:
            out[os.path.relpath(os.path.join(root, n), top)] = read(os.path.join(root, n))
    return out


@unittest.skipUnless(harness.WINDOWS and WIDE_ARGS, "the Windows build's programs, started "
                     "through WIDE_ARGS (tests/hooks/wide_args.cpp) under wine")
class ArgumentsThatAreNoUtf16(TempDirTest):
    def run_wide(self, program, args, argv0=None):
        return harness.run([sys.executable, "-S", WRAPPER, WIDE_ARGS, program + ".exe",
                            argv0 or program] + args, self.dir)

    def test_a_source_name_is_refused_where_it_is_opened(self):
        cases = [
            ("high surrogate", "S\\uD800.LZH", b"S" + HIGH + b".LZH"),
            ("low surrogate", "S\\uDC00.LZH", b"S" + LOW + b".LZH"),
            # Each default extension tried, none opened, then ".ZIP".
            ("no extension", "S\\uD800", b"S" + HIGH + b".ZIP"),
            ("in the folder's name", "D\\uD800/S.LZH", b"D" + HIGH + b"/S.LZH"),
        ]
        for label, arg, shown in cases:
            with self.subTest(label):
                harness.lay_out(self.dir, {"S" + REPLACED + ".LZH": LZH_TWO,
                                           "D" + REPLACED: harness.FOLDER})
                harness.write(self.path("D" + REPLACED, "S.LZH"), LZH_TWO)
                before = files(self.dir)
                r = self.run_wide("kestran", [arg, "600"])
                self.assertEqual((r.status, r.out, r.err),
                                 (255, b"Opening archive: " + shown + b"\n", INVALID))
                self.assertEqual(files(self.dir), before)

    def test_a_prefix_is_refused_where_a_volume_is_made(self):
        for label, prefix in (("a new volume", "P\\uD800"), ("in a folder", "D\\uD800/P")):
            with self.subTest(label):
                harness.lay_out(self.dir, {"T.LZH": LZH_TWO, "P" + REPLACED + "1.LZH": b"keep",
                                           "D" + REPLACED: harness.FOLDER})
                r = self.run_wide("kestran", ["T.LZH", prefix, "600"])
                self.assertEqual(r.status, 255, r)
                self.assertTrue(r.err.endswith(check_report(
                    b"sfp!=NULL", b"Unable to open output file\n", b"Invalid argument")), r)
                # No question: the name refused is no file there.
                self.assertNotIn(b"exists", r.out)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 sorted(["T.LZH", "P" + REPLACED + "1.LZH", "D" + REPLACED]))
                self.assertEqual(os.listdir(self.path("D" + REPLACED)), [])
                self.assertEqual(read(self.path("P" + REPLACED + "1.LZH")), b"keep")

    def test_what_is_no_file_name_is_not_refused(self):
        harness.lay_out(self.dir, {"T.LZH": LZH_TWO})
        cases = [
            # With four arguments the two in the middle are not used.
            ("an argument not used", ["T.LZH", "X\\uD800", "Y", "600"], None),
            ("the program's own name", ["T.LZH", "600"], "K\\uD800"),
        ]
        for label, args, argv0 in cases:
            with self.subTest(label):
                r = self.run_wide("kestran", args, argv0)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(sorted(os.listdir(self.dir)), ["T.LZH", "T1.LZH", "T2.LZH"])
                for volume in ("T1.LZH", "T2.LZH"):
                    os.remove(self.path(volume))

    def test_a_valid_pair_names_its_file(self):
        harness.lay_out(self.dir, {"S\U0001F600.LZH": LZH_TWO})
        r = self.run_wide("kestran", ["S\\uD83D\\uDE00.LZH", "600"])
        self.assertEqual(r.status, 0, r)
        self.assertIn("S\U0001F600.LZH".encode(), r.out)
        self.assertTrue(os.path.exists(self.path("S\U0001F6001.LZH")))

    def test_murvel_refuses_its_archive_and_comment_file(self):
        cases = [
            ("archive", ["a", "V\\uD800", "C.TXT"], CANT_OPEN_V),
            ("comment file", ["a", "ARC", "C\\uD800.TXT"],
             b"Error in opening comment file: C" + HIGH + b".TXT"),
            ("archive to save from", ["s", "V\\uD800"], CANT_OPEN_V),
        ]
        for label, args, err in cases:
            with self.subTest(label):
                harness.lay_out(self.dir, {"V" + REPLACED + ".VEK": VEK, "ARC.VEK": VEK,
                                           "C.TXT": b"new", "C" + REPLACED + ".TXT": b"new"})
                before = files(self.dir)
                r = self.run_wide("murvel", args)
                self.assertEqual((r.status, r.err), (255, err), r)
                # Both archives whole, and no temporary or save file left.
                self.assertEqual(files(self.dir), before)


if __name__ == "__main__":
    unittest.main()
