"""Splitting archives made by the ARJ archiver: every volume passes the
ARJ archiver's and 7-Zip's tests, and the volumes together give back
exactly the files that went into the source."""
import os
import random
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))

import arj_build  # noqa: E402
from arj_check import check_readers, check_volumes, oracle, volume_names  # noqa: E402
from harness import KESTRAN, TempDirTest, need, read, run, write  # noqa: E402


def tree_files(root):
    """{relative path: contents} of the regular files under root."""
    found = {}
    for folder, _, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            found[os.path.relpath(p, root)] = read(p)
    return found


def arj(args, cwd):
    rc, log = oracle(["arj", *args], cwd)
    if rc != 0:
        raise AssertionError(f"arj {' '.join(args)} failed: {log[-500:]!r}")


class ArjInterop(TempDirTest):
    def make_tree(self, root, files):
        for rel, data in files.items():
            p = os.path.join(root, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            write(p, data)

    def split_and_check(self, archive, source_files, limits):
        data = read(self.path(archive))
        head, members, _, _ = arj_build.split(data)
        self.assertGreaterEqual(len(members), 3)
        floor = len(head) + 4 + max(map(len, members))
        tried = 0
        for limit in limits(floor, len(data)):
            if limit >= len(data):
                continue  # one volume would hold everything
            tried += 1
            with self.subTest(archive=archive, limit=limit):
                work = self.path(f"split-{limit}")
                os.mkdir(work)
                r = run([KESTRAN, self.path(archive), os.path.join(work, "VOL"), str(limit)],
                        cwd=self.dir)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(read(self.path(archive)), data, "source changed")
                vols = volume_names(work, "VOL")
                self.assertGreaterEqual(len(vols), 2)
                check_volumes(self, data, vols, limit, r.out)
                check_readers(self, vols)
                out_arj = os.path.join(work, "by-arj")
                out_7z = os.path.join(work, "by-7zz")
                os.mkdir(out_arj)
                for v in vols:
                    arj(["x", "-y", v, out_arj + "/"], work)
                    p = subprocess.run(["7zz", "x", "-y", "-o" + out_7z, v], cwd=work,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    self.assertEqual(p.returncode, 0, p.stdout[-500:])
                self.assertEqual(tree_files(out_arj), source_files)
                self.assertEqual(tree_files(out_7z), source_files)
        self.assertGreaterEqual(tried, 2)

    @staticmethod
    def limits(floor, total):
        return sorted({floor, floor + 1, floor + 5000, (floor + total) // 2, total - 1})

    def test_several_files(self):
        rnd = random.Random(5)
        files = {
            "RANDOM.BIN": rnd.randbytes(200_000),
            "SMALL.BIN": rnd.randbytes(3_000),
            "TEXT.TXT": b"".join(b"line %d of the text\n" % i for i in range(4000)),
            "EMPTY.DAT": b"",
            "MEDIUM.BIN": rnd.randbytes(40_000),
            "EXACT.BIN": rnd.randbytes(2048),
        }
        src = self.path("src")
        self.make_tree(src, files)
        arj(["a", "-y", self.path("FILES.ARJ"), *sorted(files)], src)
        self.split_and_check("FILES.ARJ", files, self.limits)

    def test_directory_tree_with_paths(self):
        rnd = random.Random(7)
        files = {
            "top.txt": b"top level\n" * 100,
            os.path.join("docs", "readme.txt"): b"read me\n" * 500,
            os.path.join("docs", "guide", "part1.bin"): rnd.randbytes(30_000),
            os.path.join("docs", "guide", "part2.bin"): rnd.randbytes(12_000),
            os.path.join("src", "a", "b", "c", "deep.dat"): rnd.randbytes(9_000),
            os.path.join("src", "main.c"): b"int main(void) { return 0; }\n" * 50,
        }
        src = self.path("tree")
        self.make_tree(src, files)
        arj(["a", "-r", "-y", self.path("TREE.ARJ"), "*"], src)
        names = arj_build.split(read(self.path("TREE.ARJ")))[1]
        self.assertTrue(any(b"docs/guide/" in m for m in names), "paths not stored")
        self.split_and_check("TREE.ARJ", files, self.limits)

    def test_archive_comment(self):
        rnd = random.Random(9)
        files = {f"F{i}.BIN": rnd.randbytes(1000 * (i + 1)) for i in range(8)}
        src = self.path("src")
        self.make_tree(src, files)
        arj(["a", "-y", self.path("NOTE.ARJ"), *sorted(files)], src)
        comment = self.path("comment.txt")
        write(comment, b"An archive comment\nthat spans two lines\n")
        arj(["c", "-y", self.path("NOTE.ARJ"), "-z" + comment], self.dir)
        head = arj_build.split(read(self.path("NOTE.ARJ")))[0]
        self.assertIn(b"that spans two lines", head)
        self.split_and_check("NOTE.ARJ", files, self.limits)
        # Every volume shows the archive comment.
        splits = [d for d in os.listdir(self.dir) if d.startswith("split-")]
        self.assertTrue(splits)
        for d in splits:
            for v in volume_names(self.path(d), "VOL"):
                rc, log = oracle(["arj", "l", "-y", v], self.dir)
                self.assertEqual(rc, 0, log)
                self.assertIn(b"that spans two lines", log)

    def test_protected_archive(self):
        """arj a -hk keeps recovery data after the end header (flag 0x08,
        its offset in the envelope position): the archive splits, each
        volume with the main header unchanged and without the recovery
        data, and arj passes each volume, saying that none is there."""
        rnd = random.Random(11)
        files = {f"P{i}.BIN": rnd.randbytes(3000 * (i + 1)) for i in range(6)}
        files["NOTES.TXT"] = b"".join(b"note %d\n" % i for i in range(3000))
        src = self.path("src")
        self.make_tree(src, files)
        arj(["a", "-hk", "-y", self.path("PROT.ARJ"), *sorted(files)], src)
        data = read(self.path("PROT.ARJ"))
        head, _, _, recovery = arj_build.split(data)
        self.assertTrue(head[8] & 0x08, "no protection flag")
        self.assertFalse(head[8] & 0x40)
        (recovery_at,) = struct.unpack_from("<I", head, 4 + 20)
        self.assertEqual(recovery_at, len(data) - len(recovery))
        self.assertTrue(recovery, "no recovery data after the end header")
        # Only the archive proper takes room in the volumes.
        self.split_and_check("PROT.ARJ", files,
                             lambda floor, total: self.limits(floor, total - len(recovery)))
        splits = [d for d in os.listdir(self.dir) if d.startswith("split-")]
        self.assertTrue(splits)
        for d in splits:
            for v in volume_names(self.path(d), "VOL"):
                rc, log = oracle(["arj", "t", "-y", v], self.dir)
                self.assertEqual(rc, 0, log)
                self.assertIn(b"No ARJ-PROTECT recovery data found", log)
        # As the manual says, arj t -hk protects a volume again.
        v = volume_names(self.path(splits[0]), "VOL")[0]
        unprotected = len(read(v))
        rc, log = oracle(["arj", "t", "-hk", "-y", v], self.dir)
        self.assertEqual(rc, 0, log)
        self.assertGreater(len(read(v)), unprotected)
        rc, log = oracle(["arj", "t", "-y", v], self.dir)
        self.assertEqual(rc, 0, log)
        self.assertIn(b"No damage found", log)


if __name__ == "__main__":
    need("arj", "7zz")
    unittest.main()
