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
from test_corpus import READERS as CORPUS_READERS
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

    def test_local_headers_that_overlap(self):
        """m0's local header takes in m1's: m1's entry names no member."""
        a = Archive(self.good)
        (csize,) = struct.unpack_from("<I", self.good, 18)
        longer = csize + len(a.local_part(a.entries[1][0]))
        bad = bytearray(self.good)
        struct.pack_into("<I", bad, 18, longer)
        self.refused(bytes(bad), b"tries<count")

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


class EntryUnlikeItsLocalHeaderTest(TempDirTest):
    """A directory entry belongs to the member whose local header it
    names, whatever else it says: the volumes copy it as it stands, so each
    is as consistent as its source, and a reader that takes the source
    takes every volume."""

    def setUp(self):
        super().setUp()
        need("unzip", "7zz", "bsdtar", "lsar")
        rnd = random.Random(23)
        self.src = self.path("SRC.ZIP")
        with zipfile.ZipFile(self.src, "w") as z:
            for i in range(6):
                method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
                z.writestr(f"docs/part{i}/file{i}.txt",
                           b"".join(b"line %d of %d\n" % (j, i) for j in range(400 * (i + 1))),
                           compress_type=method)
            z.writestr("docs/random.bin", rnd.randbytes(9000))
        self.good = read(self.src)

    def patched(self, index, offset, fmt, value):
        """The archive with one field of its index-th entry changed."""
        a = Archive(self.good)
        at = a.startdir + sum(len(e) for _, e in a.entries[:index])
        bad = bytearray(self.good)
        struct.pack_into(fmt, bad, at + offset, value)
        return bytes(bad)

    def test_each_difference_splits(self):
        a = Archive(self.good)
        entry = a.entries[2][1]   # docs/part2/file2.txt, stored
        deflated = a.entries[3][1]
        (crc, csize, usize) = struct.unpack_from("<III", entry, 16)
        name = entry[46:46 + struct.unpack_from("<H", entry, 28)[0]]
        cases = [
            ("another separator", self.patched(2, 46, f"{len(name)}s", name.replace(b"/", b"\\"))),
            ("another CRC-32", self.patched(2, 16, "<I", crc ^ 0x5A5A5A5A)),
            ("another compressed size", self.patched(2, 20, "<I", csize + 7)),
            ("another uncompressed size", self.patched(2, 24, "<I", usize + 1000)),
            ("another method", self.patched(2, 10, "<H", 8)),
            ("a deflated member said to be stored",
             self.patched(3, 10, "<H", 0 if deflated[10] == 8 else 8)),
        ]
        for what, data in cases:
            with self.subTest(what):
                src = self.path(f"{what.replace(' ', '_')}.ZIP")
                write(src, data)
                readers = [r for r, ok in CORPUS_READERS.items()
                           if r not in ("lhasa", "jlha", "arj") and ok(src) is None]
                # Each reader checks its own side of the difference: some
                # take every such source, none takes them all.
                self.assertTrue(readers, "no reader takes the source")
                if what == "another separator":
                    self.assertGreaterEqual(len(readers), 3, readers)
                size = len(data)
                biggest = max(len(Archive(data).local_part(o)) + len(e)
                              for o, e in Archive(data).entries)
                for limit in (biggest + 22, size // 2):
                    work = self.path(f"{what.replace(' ', '_')}-{limit}")
                    os.mkdir(work)
                    r = run([KESTRAN, src, os.path.join(work, "V"), str(limit)], cwd=self.dir)
                    self.assertEqual((r.status, r.err), (0, b""), r)
                    self.assertEqual(read(src), data, "the source changed")
                    vols = volume_files(work, "V")
                    self.assertGreaterEqual(len(vols), 2)
                    check_volumes(self, src, vols, r.out, limit)
                    for v in vols:
                        for reader in readers:
                            self.assertIsNone(CORPUS_READERS[reader](v), (reader, v))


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
