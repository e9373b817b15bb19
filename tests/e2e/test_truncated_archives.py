"""kestran on a source cut short at every offset.

A cut inside a header (two bytes of it or more) or inside a member's data
is damage: the run stops with the kind's message before any volume is
written.  An LZH or VEK archive cut where a header begins, or one byte
into it, ends quietly: the volumes hold exactly the members before the
cut.  An ARJ archive has no quiet end: without its end header it is
damaged wherever it is cut, and a cut inside a member's data is found
where the walk looks for the next header.  A ZIP archive is read from
its start to its end record, whose comment every volume copies: cut
anywhere, it is damaged.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))

import arj_build  # noqa: E402
import lzh  # noqa: E402
import vekdata  # noqa: E402
import zip_build  # noqa: E402
import zip_checks  # noqa: E402
from harness import (KESTRAN, TempDirTest, listing, need, random_bytes, read, run,  # noqa: E402
                     write)

EXTENT = b"srcpos+size<=filesize"

# Members of about the same size, so that no two share a volume with room
# for the largest.
FILES = {"ONE.BIN": random_bytes(60, 1), "TWO.BIN": random_bytes(70, 2),
         "THREE.BIN": random_bytes(65, 3)}


def damage(message, expression=None):
    """Status 255 with the message (and the expression, when given)."""
    return ("damage", (message, expression))


def quiet(members):
    """The first `members` members, as from an archive ending there."""
    return ("quiet", members)


def lha_outcome(cut, members, end, message):
    """What a cut LZH or VEK archive gives: members is [(offset, extent,
    header length)], end the offset of the end-of-archive byte."""
    starts = [m[0] for m in members] + [end]
    for k, s in enumerate(starts):
        if cut in (s, s + 1):
            return quiet(k)
    if cut > end:
        return quiet(len(members))
    for offset, extent, header in members:
        if offset < cut < offset + extent:
            return damage(message, EXTENT if cut >= offset + header else None)
    raise AssertionError(f"cut {cut} lies nowhere")


class Truncated(TempDirTest):
    def check_cuts(self, data, ext, outcome, pieces, check_volume):
        """Runs kestran on data cut at every offset 0 .. len(data) and checks
        the outcome(cut) against what it did.  pieces(bytes) are the members
        of an archive as bytes; check_volume(path) tests one volume with an
        independent reader."""
        source = pieces(data)
        # Room for the largest member and what every volume repeats.
        limit = len(data) - sum(map(len, source)) + max(map(len, source))
        for cut in range(len(data) + 1):
            want, detail = outcome(cut)
            with self.subTest(cut=cut, want=want, detail=detail):
                folder = tempfile.mkdtemp(prefix=f"cut{cut}-", dir=self.dir)
                name = "CUT" + ext
                write(os.path.join(folder, name), data[:cut])
                r = run([KESTRAN, name, str(limit)], folder)
                volumes = [v for v in listing(folder) if v != name]
                if want == "damage":
                    message, expression = detail
                    self.assertEqual(r.status, 255, r)
                    head = b"\nError ->  " + (expression + b"\n" if expression else b"")
                    self.assertTrue(r.err.startswith(head), r.err)
                    self.assertIn(b"\n" + message + b"error: ", r.err)
                    self.assertEqual(volumes, [])
                elif detail < 2:
                    self.assertEqual(r.status, 1, r)
                    self.assertIn(b" only contains one file!\n", r.out)
                    self.assertEqual(volumes, [])
                else:
                    self.assertEqual((r.status, r.err), (0, b""), r)
                    got = []
                    for v in volumes:
                        path = os.path.join(folder, v)
                        check_volume(path)
                        got += pieces(read(path))
                    self.assertEqual(sorted(got), sorted(source[:detail]))

    def test_lzh_cut_at_every_offset(self):
        need("jlha", "lhasa", "7zz")

        def check_volume(path):
            for tool in (["lhasa", "t", path], ["7zz", "t", path]):
                p = subprocess.run(tool, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(p.returncode, 0, p.stdout)

        def pieces(d):
            return [d[o:o + n] for o, n, _ in lzh.members(d)]

        for level in (0, 1, 2):
            work = self.path(f"level{level}")
            os.mkdir(work)
            archive = os.path.join(work, "SRC.LZH")
            lzh.made_by_jlha(work, archive, FILES, level)
            data = read(archive)
            members = []
            for offset, extent, _ in lzh.members(data):
                # The basic header: h + 2 bytes at levels 0 and 1, the
                # 16-bit total at level 2.
                header = (data[offset] + 2 if level < 2
                          else struct.unpack_from("<H", data, offset)[0])
                members.append((offset, extent, header))
            self.assertEqual(len(members), len(FILES))
            end = members[-1][0] + members[-1][1]
            self.assertEqual(data[end:], b"\0")
            with self.subTest(level=level):
                self.check_cuts(data, ".LZH",
                                lambda cut: lha_outcome(cut, members, end,
                                                        b"LZH file has problems\n"),
                                pieces, check_volume)

    def test_lzh_level3_and_os9_cut_at_every_offset(self):
        """The same for level-3 headers and the short level-2 headers of LHa
        for OS-9/68k (7-Zip does not read level 3: lhasa alone tests those
        volumes)."""
        need("lhasa", "7zz")
        for label, layout, tools in (("level3", dict(level=3), ["lhasa"]),
                                     ("os9", dict(level=2, os_id=b"K", short_by=2),
                                      ["lhasa", "7zz"])):
            def check_volume(path, tools=tools):
                for tool in tools:
                    p = subprocess.run([tool, "t", path], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
                    self.assertEqual(p.returncode, 0, p.stdout)

            data = b"".join(lzh.member(n.encode(), d, **layout)
                            for n, d in FILES.items()) + b"\0"
            members = [(o, n, n - len(d)) for (o, n, _), d in zip(lzh.members(data),
                                                                 FILES.values())]
            with self.subTest(layout=label):
                self.check_cuts(data, ".LZH",
                                lambda cut: lha_outcome(cut, members, len(data) - 1,
                                                        b"LZH file has problems\n"),
                                lambda d: [d[o:o + n] for o, n, _ in lzh.members(d)],
                                check_volume)

    def test_vek_cut_at_every_offset(self):
        data = vekdata.archive([vekdata.member(n.encode(), d, method=b"-lh5-")
                                for n, d in FILES.items()], b"a comment")
        walked, after_end = vekdata.walk(data)
        members = [(o, n, data[o] + 2) for o, n in walked]

        def pieces(d):
            got, _ = vekdata.walk(d)
            return [d[o:o + n] for o, n in got]

        def check_volume(path):
            # Members and the end marker, without the source's comment.
            got, after = vekdata.walk(read(path))
            self.assertEqual(after, len(read(path)))

        self.check_cuts(data, ".VEK",
                        lambda cut: lha_outcome(cut, members, after_end - 1,
                                                b"VEK file has problems\n"),
                        pieces, check_volume)

    def test_arj_cut_at_every_offset(self):
        need("arj", "7zz")
        src = self.path("src")
        os.mkdir(src)
        for n, d in FILES.items():
            write(os.path.join(src, n), d)
        p = subprocess.run(["arj", "a", "-y", self.path("SRC.ARJ"), *sorted(FILES)], cwd=src,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        self.assertEqual(p.returncode, 0, p.stdout)
        data = read(self.path("SRC.ARJ"))
        head, members, end, trailing = arj_build.split(data)
        self.assertEqual((len(members), end, trailing), (len(FILES), arj_build.END_HEADER, b""))
        data_starts = []  # (first byte of a member's data, its end)
        pos = len(head)
        for m in members:
            (packed,) = struct.unpack_from("<I", m, 4 + 12)
            data_starts.append((pos + len(m) - packed, pos + len(m)))
            pos += len(m)

        def outcome(cut):
            if cut == len(data):
                return quiet(len(members))
            if cut < len(head):
                return damage(b"ARJ main header file is corrupt\n")
            for first, after in data_starts:
                if first <= cut < after:
                    return damage(b"ARJ local hdr file is corrupt\n", b"hsize==0xEA60")
            return damage(b"ARJ local hdr file is corrupt\n")

        def check_volume(path):
            for tool in (["arj", "t", "-y", path], ["7zz", "t", path]):
                p = subprocess.run(tool, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, cwd=os.path.dirname(path))
                self.assertEqual(p.returncode, 0, p.stdout)

        def pieces(d):
            return arj_build.split(d)[1]

        self.check_cuts(data, ".ARJ", outcome, pieces, check_volume)

    def test_zip_cut_at_every_offset(self):
        need("unzip", "7zz")
        data = zip_build.archive(list(FILES.items()), comment=b"a comment")

        def outcome(cut):
            if cut == len(data):
                return quiet(len(FILES))
            return damage(b"ZIP file is damaged\n", b"!feof(fp)")

        def check_volume(path):
            for tool in (["unzip", "-tq", path], ["7zz", "t", path]):
                p = subprocess.run(tool, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
                self.assertEqual(p.returncode, 0, p.stdout)

        def pieces(d):
            # The local parts, which volumes copy unchanged (a directory
            # entry changes in its offset).
            a = zip_checks.Archive(d)
            return [a.local_part(offset) for offset, _ in a.entries]

        self.check_cuts(data, ".ZIP", outcome, pieces, check_volume)


if __name__ == "__main__":
    unittest.main()
