"""kestran on ZIP archives: the volume layout byte for byte, the planner's
ZIP wording, and the damage it refuses before writing anything."""
import os
import random
import struct
import unittest
import zipfile
import zlib

import zip_build
from harness import KESTRAN, TempDirTest, need, read, run, write
from zip_checks import (Archive, check_readers, check_volumes, digest, extract_all,
                        reorder_directory, same_tree, volume_files)


def extra_field(tag, payload):
    return struct.pack("<HH", tag, len(payload)) + payload


class LayoutTest(TempDirTest):
    """Directory in another order, file comments, extra fields, an entry
    remainder and an archive comment longer than the 2048-byte buffer."""

    def setUp(self):
        super().setUp()
        need("unzip", "zipinfo", "7zz", "bsdtar")
        rnd = random.Random(4)
        self.members = []
        for i in range(12):
            data = bytes(rnd.getrandbits(8) for _ in range(rnd.randrange(0, 9000)))
            fcomment = b"comment of member %d" % i if i % 3 else b""
            extra = extra_field(0x6B65, bytes(rnd.getrandbits(8) for _ in range(i * 7)))
            if i == 5:  # remainder of 2 + 3000 + 1500 + ... bytes
                extra = extra_field(0x6B65, b"E" * 2996)
                fcomment = b"C" * 1500
            self.members.append((f"dir{i % 3}/member{i:02d}.bin", data, fcomment, extra))
        self.src = self.path("MIXED.ZIP")
        zip_build.write(self.src, self.members, comment=b"A" * 3000 + b" archive comment")
        data = read(self.src)
        order = list(range(12))
        rnd.shuffle(order)
        write(self.src, reorder_directory(data, order))
        self.before = digest(self.src)

    def split(self, limit, expect_volumes=None):
        r = run([KESTRAN, "MIXED.ZIP", str(limit)], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        vols = volume_files(self.dir, "MIXED")
        if expect_volumes is not None:
            self.assertEqual(len(vols), expect_volumes)
        self.assertGreaterEqual(len(vols), 2)
        return r, vols

    def test_volumes_byte_for_byte_at_several_limits(self):
        src = Archive(read(self.src))
        biggest = max(len(src.local_part(o)) + len(e) for o, e in src.entries)
        overhead = 22 + len(src.comment)
        for limit in (biggest + overhead, biggest + overhead + 5000, 40000, 60000):
            with self.subTest(limit=limit):
                r, vols = self.split(limit)
                check_volumes(self, self.src, vols, r.out, limit)
                for v in vols:
                    check_readers(self, v)
                out = self.path(f"x{limit}")
                extract_all(self, vols, out)
                ref = self.path(f"ref{limit}")
                os.makedirs(ref)
                for name, data, _, _ in self.members:
                    os.makedirs(os.path.dirname(os.path.join(ref, name)), exist_ok=True)
                    write(os.path.join(ref, name), data)
                same_tree(self, out, ref)
                for v in vols:
                    os.remove(v)
                self.assertEqual(digest(self.src), self.before)

    def test_offsets_and_entries_of_each_volume(self):
        src = Archive(read(self.src))
        r, vols = self.split(30000)
        for v in vols:
            vol = Archive(read(v))
            self.assertEqual(vol.entries[0][0], 0)
            sizes = []
            for off, entry in vol.entries:
                sizes.append(len(vol.local_part(off)) + len(entry))
            # Members stand largest first, as the planner ordered them.
            self.assertEqual(sizes, sorted(sizes, reverse=True))
            self.assertEqual(len(read(v)), vol.end + 22 + len(src.comment))

    def test_empty_archive_comment_gives_22_byte_end_records(self):
        zip_build.write(self.path("PLAIN.ZIP"), [(f"f{i}", b"x" * 1000 * i, b"", b"")
                                            for i in range(1, 6)])
        r = run([KESTRAN, "PLAIN.ZIP", "6000"], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        vols = volume_files(self.dir, "PLAIN")
        check_volumes(self, self.path("PLAIN.ZIP"), vols, r.out, 6000)
        for v in vols:
            data = read(v)
            self.assertEqual(data[-22:-18], b"PK\x05\x06")
            self.assertEqual(data[-2:], b"\0\0")


class PlannerWordingTest(TempDirTest):
    def test_member_too_big_for_the_limit(self):
        zip_build.write(self.path("TWO.ZIP"), [("big", b"b" * 500, b"", b""),
                                          ("small", b"s" * 10, b"", b"")], comment=b"hello")
        # big: 30 + 3 + 500 local, 46 + 3 entry; end record 22 + 5.
        need_bytes = 30 + 3 + 500 + 46 + 3 + 22 + 5
        r = run([KESTRAN, "TWO.ZIP", str(need_bytes - 1)], cwd=self.dir)
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.out.endswith(
            b"...sizing to %d bytes\n"
            b"Error: Impossible to size archive to %d bytes.\n"
            b"TWO.ZIP contains a file, big, that is %d bytes compressed.\n"
            b"Target file size must be at least %d bytes to accomodate this file\n"
            b"If you require a %d byte file size use a physical file splitting utility\n"
            % (need_bytes - 1, need_bytes - 1, need_bytes - 27, need_bytes, need_bytes - 1)),
            r.out)
        self.assertEqual(volume_files(self.dir, "TWO"), [])
        # At exactly the bytes needed the big member has a volume to itself.
        r = run([KESTRAN, "TWO.ZIP", str(need_bytes)], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        vols = volume_files(self.dir, "TWO")
        self.assertEqual(len(read(vols[0])), need_bytes)
        check_volumes(self, self.path("TWO.ZIP"), vols, r.out, need_bytes)

    def test_one_member_and_nothing_to_do(self):
        zip_build.write(self.path("ONE.ZIP"), [("only", b"o" * 50, b"", b"")])
        r = run([KESTRAN, "ONE.ZIP", "100000"], cwd=self.dir)
        self.assertEqual(r.status, 1, r)
        self.assertIn(b"ONE.ZIP only contains one file!\n", r.out)
        zip_build.write(self.path("FEW.ZIP"), [("a", b"a", b"", b""), ("b", b"b", b"", b"")])
        r = run([KESTRAN, "FEW.ZIP", "100000"], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out.endswith(b"Nothing to do!\n"), r)
        self.assertEqual(volume_files(self.dir, "FEW"), [])


class DamageTest(TempDirTest):
    """Archives kestran cannot split whole are refused before any volume
    file exists, with the CHECK report on standard error."""

    def setUp(self):
        super().setUp()
        zip_build.write(self.path("good.zip"), [(f"m{i}", os.urandom(3000), b"", b"")
                                           for i in range(4)], comment=b"cmt")
        self.good = read(self.path("good.zip"))

    def refused(self, data, expression, name="BAD.ZIP"):
        if data is not None:
            write(self.path(name), data)
        before = sorted(os.listdir(self.dir))
        r = run([KESTRAN, name, "7000"], cwd=self.dir)
        self.assertEqual(r.status, 255, r)
        self.assertTrue(r.err.startswith(
            b"\nError ->  " + expression + b"\nZIP file is damaged\nerror: "), r)
        self.assertTrue(r.err.endswith(b"ABNORMAL TERMINATION\r\n"), r)
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        if data is not None:
            self.assertEqual(read(self.path(name)), data)

    def test_self_extracting_stub_before_the_first_header(self):
        self.refused(b"MZ" + b"\0" * 510 + self.good, b"1==0")

    def test_bytes_before_the_first_header_with_adjusted_offsets(self):
        need("zip")
        write(self.path("stub.zip"), b"#!junk\n" * 20 + self.good)
        r = run(["zip", "-A", "stub.zip"], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        self.refused(read(self.path("stub.zip")), b"1==0")

    def test_data_descriptors_from_a_streaming_zip(self):
        need("zip")
        write(self.path("a.txt"), b"text\n" * 2000)
        write(self.path("b.txt"), b"more\n" * 2000)
        p = run(["sh", "-c", "zip -q - a.txt b.txt | cat > dd.zip"], cwd=self.dir)
        self.assertEqual(p.status, 0, p)
        self.refused(read(self.path("dd.zip")), b"(flags&8)==0")

    def test_data_descriptors_from_python_zipfile(self):
        class Unseekable:
            def __init__(self):
                self.data = bytearray()

            def write(self, b):
                self.data += b
                return len(b)

            def flush(self):
                pass

        sink = Unseekable()
        with zipfile.ZipFile(sink, "w") as z:
            z.writestr("a", b"a" * 100)
            z.writestr("b", b"b" * 100)
        self.refused(bytes(sink.data), b"(flags&8)==0")

    def test_zip64(self):
        need("zip")
        write(self.path("a.txt"), b"text\n" * 2000)
        write(self.path("b.txt"), b"more\n" * 2000)
        r = run(["zip", "-q", "-fz", "z64.zip", "a.txt", "b.txt"], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        self.refused(read(self.path("z64.zip")), b"csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF")

    def test_directory_entry_naming_no_member(self):
        a = Archive(self.good)
        bad = bytearray(self.good)
        struct.pack_into("<I", bad, a.startdir + 42, 17)
        self.refused(bytes(bad), b"tries<count")

    def test_directory_entry_unlike_its_local_header(self):
        """Readers take a member from its local header or from its directory
        entry: where the two differ, or member ranges overlap, a volume
        would fail their tests."""
        a = Archive(self.good)
        at = a.startdir + len(a.entries[0][1])   # the entry of m1
        local_len = len(a.local_part(0))

        def patched(offset, fmt, value):
            bad = bytearray(self.good)
            struct.pack_into(fmt, bad, offset, value)
            return bytes(bad)

        def renamed(name):
            entry = a.entries[1][1]
            entry = entry[:28] + struct.pack("<H", len(name)) + entry[30:46] + name + entry[48:]
            return (self.good[:a.startdir] + a.entries[0][1] + entry +
                    b"".join(e for _, e in a.entries[2:]) + self.good[a.end:])

        (csize,) = struct.unpack_from("<I", self.good, at + 20)
        cases = [
            # (what, archive, the check that refuses it)
            ("compressed size", patched(at + 20, "<I", csize - 1), b"csize==lcsize"),
            ("uncompressed size", patched(at + 24, "<I", csize + 1), b"usize==lusize"),
            ("CRC-32", patched(at + 16, "<I", zlib.crc32(b"other")), b"crc==lcrc"),
            ("method", patched(at + 10, "<H", 8), b"method==lmethod"),
            ("name", renamed(b"M1"), b"!memcmp(name,lname,namelen)"),
            ("name length", renamed(b"m1/"), b"namelen==lnamelen"),
            # m0's directory entry takes in m1's local part as well.
            ("overlap in the directory", patched(a.startdir + 20, "<I", csize + local_len),
             b"csize==lcsize"),
            # m0's local header takes in m1's: m1's entry names no member.
            ("overlap in the local headers",
             patched(a.startdir + 20, "<I", csize + local_len)[:18] +
             struct.pack("<I", csize + local_len) +
             patched(a.startdir + 20, "<I", csize + local_len)[22:], b"tries<count"),
        ]
        for what, data, expression in cases:
            with self.subTest(what=what):
                self.refused(data, expression)

    def test_two_entries_for_one_member(self):
        a = Archive(self.good)
        first = a.entries[0][1]
        # The second entry replaced by a copy of the first: counts agree.
        dup = self.good[:a.startdir] + first + first + b"".join(
            e for _, e in a.entries[2:]) + self.good[a.end:]
        self.refused(dup, b"file[k]->size2!=0")
        extra = self.good[:a.startdir] + b"".join(e for _, e in a.entries) + first + \
            self.good[a.end:]
        self.refused(extra, b"count==count2")

    def test_source_ends_before_its_end_record(self):
        self.refused(self.good[:-30], b"!feof(fp)")
        self.refused(self.good[:-1], b"!feof(fp)")
        self.refused(b"", b"!feof(fp)")


class MemberLimitTest(TempDirTest):
    def test_4000_members_split_and_4001_refused(self):
        need("unzip")
        members = [(f"f{i:04d}", b"%d" % i * 40, b"", b"") for i in range(4001)]
        zip_build.write(self.path("FULL.ZIP"), members[:4000])
        r = run([KESTRAN, "FULL.ZIP", "200000"], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        vols = volume_files(self.dir, "FULL")
        self.assertGreaterEqual(len(vols), 2)
        check_volumes(self, self.path("FULL.ZIP"), vols, r.out, 200000)
        for v in vols:
            p = run(["unzip", "-tq", v], cwd=self.dir)
            self.assertEqual(p.status, 0, p)
        zip_build.write(self.path("OVER.ZIP"), members)
        r = run([KESTRAN, "OVER.ZIP", "200000"], cwd=self.dir)
        self.assertEqual(r.status, 255, r)
        self.assertTrue(r.err.startswith(
            b"\nError ->  count<MAX_SUB_FILES\nSorry - Too many files in ZIP\n"), r)
        self.assertEqual(volume_files(self.dir, "OVER"), [])


if __name__ == "__main__":
    unittest.main()
