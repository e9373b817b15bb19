"""Splitting ARJ archives built byte by byte: the volume layout, the
refusals and the damage reports."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))

import arj_build  # noqa: E402
from arj_check import check_readers, check_volumes, oracle, volume_names  # noqa: E402
from harness import KESTRAN, TempDirTest, need, read, run, write  # noqa: E402


def sized(path, size, fill=b"x", **kw):
    """A stored member whose whole span (header and data) is `size` bytes."""
    header = len(arj_build.member(path, b"", **kw))
    return arj_build.member(path, fill * (size - header), **kw)


class ArjVolumes(TempDirTest):
    def split(self, name, data, limit, *extra):
        write(self.path(name), data)
        r = run([KESTRAN, name, *extra, str(limit)], cwd=self.dir)
        self.assertEqual(read(self.path(name)), data, "source changed")
        return r

    def volumes(self, prefix):
        return volume_names(self.dir, prefix)

    def test_volumes_byte_for_byte(self):
        head = arj_build.main_header(comment=b"the archive comment")
        m300, m600, m200, m500 = (sized(b"M3", 300), sized(b"M6", 600, b"y"),
                                  sized(b"M2", 200, b"z"), sized(b"M5", 500, b"w"))
        data = arj_build.archive([m300, m600, m200, m500], head)
        limit = len(head) + 4 + 900  # 600 + 300 fill volume 1 exactly
        r = self.split("SRC.ARJ", data, limit)
        self.assertEqual(r.status, 0, r)
        vols = self.volumes("SRC")
        end = arj_build.END_HEADER
        self.assertEqual([read(v) for v in vols],
                         [head + m600 + m300 + end, head + m500 + m200 + end])
        self.assertEqual(len(read(vols[0])), limit)
        self.assertIn(b"...writing file SRC1.ARJ - HEADER\x08", r.out)
        self.assertIn(b"...writing file SRC2.ARJ - HEADER\x08", r.out)
        self.assertIn(b"%7d bytes\n" % limit, r.out)
        check_volumes(self, data, vols, limit, r.out)
        check_readers(self, vols)

    def test_main_header_larger_than_every_member_stays_first(self):
        head = arj_build.main_header(comment=b"C" * 2000)
        members = [sized(b"S%d" % i, 100 + 37 * i, bytes([65 + i])) for i in range(12)]
        data = arj_build.archive(members, head)
        limit = len(head) + 4 + 1000
        r = self.split("BIG.ARJ", data, limit, "PART")
        self.assertEqual(r.status, 0, r)
        vols = self.volumes("PART")
        self.assertGreaterEqual(len(vols), 3)
        check_volumes(self, data, vols, limit, r.out)
        check_readers(self, vols)

        # Too small for the largest member: the main header is counted,
        # the member is named.
        largest = max(members, key=len)
        r = self.split("BIG.ARJ", data, limit - 1000 + len(largest) - 1, "NONE")
        self.assertEqual(r.status, 1, r)
        self.assertIn(b"BIG.ARJ contains a file, S11, that is %d bytes compressed.\n"
                      % len(largest), r.out)
        self.assertIn(b"Target file size must be at least %d bytes to accomodate this file\n"
                      % (len(head) + 4 + len(largest)), r.out)
        self.assertEqual(self.volumes("NONE"), [])

    def test_bytes_needed_past_four_gigabytes_are_shown_whole(self):
        # One member that fills a 4 GiB file up to its last byte (sparse):
        # with the main header and the end header a volume would need 4 bytes
        # more than 4 GiB, a number that a 32-bit count would show as 4.
        head = arj_build.main_header()

        def local(data_size):
            basic = bytes([30, 11, 1, 2, 0, 0, 0, 0])
            basic += struct.pack("<IIIIHHBB", arj_build.DOS_TIME, data_size, data_size, 0, 0,
                                 0o100644, 0, 0)
            return arj_build.frame(basic + b"BIG.BIN\0\0")
        size = (1 << 32) - len(head)
        with open(self.path("t.arj"), "wb") as f:
            f.write(head + local(size - len(local(0))))
            f.seek(1 << 32)
            f.write(arj_build.END_HEADER)
        r = run([KESTRAN, "t.arj", "1000"], cwd=self.dir)
        self.assertEqual(r.status, 1, r)
        self.assertIn(b"T.ARJ contains a file, BIG.BIN, that is %d bytes compressed.\n" % size,
                      r.out)
        self.assertIn(b"Target file size must be at least %d bytes to accomodate this file\n"
                      % ((1 << 32) + 4), r.out)

    def test_extended_headers_are_kept_whole(self):
        head = arj_build.main_header(comment=b"with extended headers",
                                     ext=[b"Xmain-one", b"Ymain-two" * 30])
        members = [arj_build.member(b"ONE.TXT", b"one\n" * 300, ext=[b"Aext" * 50]),
                   arj_build.member(b"TWO.TXT", b"two\n" * 200),
                   arj_build.member(b"d/THREE.TXT", b"three\n" * 100,
                                    ext=[b"Bfirst", b"Csecond" * 10, b"Dthird"]),
                   arj_build.member(b"FOUR.TXT", b"four\n" * 250, ext=[b"Eext" * 5])]
        data = arj_build.archive(members, head)
        limit = len(head) + 4 + max(map(len, members)) + 200
        r = self.split("EXT.ARJ", data, limit)
        self.assertEqual(r.status, 0, r)
        vols = self.volumes("EXT")
        self.assertGreaterEqual(len(vols), 2)
        check_volumes(self, data, vols, limit, r.out)
        joined = b"".join(read(v) for v in vols)
        for m in members:
            self.assertEqual(joined.count(m), 1)
        check_readers(self, vols)

    def test_member_stored_with_a_directory_path(self):
        members = [sized(b"docs/sub/README.TXT", 900), sized(b"A.TXT", 300)]
        data = arj_build.archive(members)
        r = self.split("DIR.ARJ", data, 500)
        self.assertEqual(r.status, 1, r)
        self.assertIn(b"DIR.ARJ contains a file, README.TXT, that is 900 bytes compressed.\n",
                      r.out)
        r = self.split("DIR.ARJ", data, len(arj_build.main_header()) + 4 + 900)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"HEADER\x08\x08\x08\x08\x08\x08README.TXT\x08", r.out)
        vols = self.volumes("DIR")
        check_volumes(self, data, vols, 10**6, r.out)
        check_readers(self, vols)

    def test_refusals(self):
        one = sized(b"ONLY.TXT", 400)
        head = arj_build.main_header()
        cases = [
            ("no members", arj_build.archive([]), 1,
             b"NOMEM.ARJ only contains one file!\n"
             b"File cannot be sized!  Use a physical file splitting utility\n", b""),
            ("one member", arj_build.archive([one]), 0, b"Nothing to do!\n", b""),
            ("wrong header id", b"PK\x03\x04" + bytes(60), 255, b"",
             b"\nError ->  hsize==0xEA60\nARJ main header file is corrupt\n"),
            ("short header id", b"\x60", 255, b"",
             b"\nError ->  hsize==0xEA60\nARJ main header file is corrupt\n"),
            ("empty file", b"", 255, b"",
             b"\nError ->  hsize==0xEA60\nARJ main header file is corrupt\n"),
            ("no end header", head + one + sized(b"TWO", 300), 255, b"",
             b"\nError ->  hsize==0xEA60\nARJ local hdr file is corrupt\n"),
            ("name without terminator", head + one + arj_build.frame(bytes([30]) + bytes(29) + b"NAME"),
             255, b"", b"\nError ->  memchr(name,0,header+bsize-name)!=NULL\n"
             b"ARJ local hdr file is corrupt\n"),
        ]
        for what, data, status, out, err in cases:
            with self.subTest(what):
                name = "NOMEM.ARJ" if what == "no members" else "R.ARJ"
                r = self.split(name, data, 100000)
                self.assertEqual(r.status, status, r)
                self.assertIn(out, r.out)
                self.assertTrue(r.err.startswith(err), r)
                if status == 255:
                    self.assertIn(b"ABNORMAL TERMINATION\r\n", r.err)
                self.assertEqual(self.volumes("NOMEM") + self.volumes("R"), [])

    def test_secured_archives_are_refused(self):
        """An ARJ-SECURED archive (flag 0x40, or an envelope's length) is
        signed as a whole, so no volume could carry its envelope: refused
        before any volume, status 1.  An ARJ-PROTECT one (flag 0x08, its
        recovery data's offset where the envelope's position stands) and
        the archive size alone are not; nor are bytes past the first header
        size, where the name stands."""
        members = [sized(b"ONE.TXT", 400), sized(b"TWO.TXT", 300, b"y")]
        refusal = (b"Error: R.ARJ is a secured ARJ archive.\n"
                   b"Its security envelope signs the whole archive, so no volume of it "
                   b"would be valid.\n")
        cases = [
            # (main header fields, refused, what reads source and volumes)
            (dict(flags=0x40), True, "all"),
            (dict(flags=0x50), True, "all"),
            (dict(envelope=(0, 120)), True, "all"),
            (dict(flags=0x40, envelope=(900, 120), archive_size=5000), True, "all"),
            (dict(flags=0x10), False, "all"),
            (dict(flags=0x08, envelope=(900, 0)), False, "all"),
            # 7-Zip takes the archive size for the file's: it fails this
            # source as it fails the volumes.
            (dict(archive_size=5000), False, "arj"),
            # F of 28 holds the envelope's length, 26 does not: there the
            # name's first bytes stand.  (arj and 7-Zip read the fixed
            # fields past F, so they accept neither source nor volumes.)
            (dict(first=28, envelope=(0, 120)), True, None),
            (dict(first=26, name=b"AB.ARJ"), False, None),
            (dict(first=4, name=b"P.ARJ"), False, None),  # 'P' is 0x50
        ]
        for fields, refused, readers in cases:
            with self.subTest(fields=fields):
                for v in self.volumes("R"):
                    os.remove(v)
                head = arj_build.main_header(**fields)
                data = arj_build.archive(members, head)
                limit = len(head) + 4 + 500  # a volume for each member
                r = self.split("R.ARJ", data, limit)
                if refused:
                    self.assertEqual((r.status, r.err), (1, b""), r)
                    self.assertEqual(r.out, b"Opening archive: R.ARJ\n\n"
                                            b"...searching file R.ARJ\n" + refusal)
                    self.assertEqual(self.volumes("R"), [])
                else:
                    self.assertEqual((r.status, r.err), (0, b""), r)
                    vols = self.volumes("R")
                    self.assertEqual(len(vols), 2)
                    check_volumes(self, data, vols, limit, r.out)
                    if readers == "all":
                        check_readers(self, vols)
                    for v in vols if readers == "arj" else []:
                        rc, log = oracle(["arj", "t", "-y", v], self.dir)
                        self.assertEqual(rc, 0, log)

    def test_member_limit(self):
        member = arj_build.member(b"F", b"")
        head = arj_build.main_header()
        data = arj_build.archive([member] * 3998, head)
        r = self.split("MANY.ARJ", data, len(head) + 4 + 2000 * len(member))
        self.assertEqual(r.status, 0, r)
        vols = self.volumes("MANY")
        self.assertEqual(len(vols), 2)
        check_volumes(self, data, vols, len(data), r.out)
        check_readers(self, vols)

        r = self.split("MORE.ARJ", arj_build.archive([member] * 3999, head), 10**6)
        self.assertEqual(r.status, 255, r)
        self.assertTrue(r.err.startswith(
            b"\nError ->  count<MAX_SUB_FILES\nSorry - Too many files in ARJ\n"), r)
        self.assertEqual(self.volumes("MORE"), [])


if __name__ == "__main__":
    need("arj", "7zz")
    unittest.main()
