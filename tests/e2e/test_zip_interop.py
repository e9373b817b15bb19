"""kestran on archives made by Info-ZIP zip and Python's zipfile: every
volume passes unzip -t, zipinfo, 7zz t, bsdtar -tf and zipfile's testzip,
extracting all volumes gives exactly the source's files, and the source
is left byte for byte as it was."""
import os
import random
import shutil
import unittest
import zipfile

from harness import KESTRAN, TempDirTest, need, read, run, write
from zip_checks import (Archive, check_readers, check_volumes, digest, extract_all,
                        same_tree, volume_files)


def make_tree(root, seed):
    """Random and text files of many sizes, a sub-folder, an empty file."""
    rnd = random.Random(seed)
    os.makedirs(os.path.join(root, "docs", "deep"))
    files = {"empty.txt": b""}
    for i in range(14):
        size = rnd.choice([1, 100, 2047, 2048, 2049, 5000, 30000, 70000, 140000])
        if i % 2:
            data = bytes(rnd.getrandbits(8) for _ in range(size))
        else:
            data = (b"line %d of a text file\n" % i) * (size // 22 + 1)
        where = ["", "docs", os.path.join("docs", "deep")][i % 3]
        files[os.path.join(where, f"file{i:02d}.{'bin' if i % 2 else 'txt'}")] = data
    for name, data in files.items():
        write(os.path.join(root, name), data)
    return files


class InteropTest(TempDirTest):
    def setUp(self):
        super().setUp()
        need("zip", "zipnote", "unzip", "zipinfo", "7zz", "bsdtar")
        self.tree = self.path("tree")
        make_tree(self.tree, 7)

    def split_and_check(self, name, limits):
        src = self.path(name)
        before = digest(src)
        a = Archive(read(src))
        biggest = max(len(a.local_part(o)) + len(e) for o, e in a.entries)
        smallest = biggest + 22 + len(a.comment)
        prefix = name[:-4][:7]
        ref = self.path("ref-" + name)
        r = run(["unzip", "-q", src, "-d", ref], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        for limit in [smallest] + limits:
            with self.subTest(archive=name, limit=limit):
                r = run([KESTRAN, name, str(limit)], cwd=self.dir)
                self.assertEqual(r.status, 0, r)
                vols = volume_files(self.dir, prefix)
                self.assertGreaterEqual(len(vols), 2)
                check_volumes(self, src, vols, r.out, limit)
                for v in vols:
                    check_readers(self, v)
                out = self.path(f"out-{name}-{limit}")
                extract_all(self, vols, out)
                same_tree(self, out, ref)
                shutil.rmtree(out)
                for v in vols:
                    os.remove(v)
                self.assertEqual(digest(src), before)

    def test_info_zip_with_comments(self):
        r = run(["sh", "-c", "printf 'made by zip -z\\nsecond line\\n' | "
                 "zip -q -r -z ../INFOZIP.ZIP ."], cwd=self.tree)
        self.assertEqual(r.status, 0, r)
        notes = run(["zipnote", "INFOZIP.ZIP"], cwd=self.dir)
        self.assertEqual(notes.status, 0, notes)
        lines = []
        for line in notes.out.split(b"\n"):
            if line == b"@ (comment above this line)":
                lines.append(b"a file comment for " + lines[-1][2:])
            lines.append(line)
        r = run(["zipnote", "-w", "INFOZIP.ZIP"], cwd=self.dir, stdin=b"\n".join(lines))
        self.assertEqual(r.status, 0, r)
        a = Archive(read(self.path("INFOZIP.ZIP")))
        self.assertTrue(all(e[32:34] != b"\0\0" for _, e in a.entries))
        self.assertTrue(a.comment.startswith(b"made by zip -z"), a.comment)
        self.split_and_check("INFOZIP.ZIP", [150000, 300000])

    def test_info_zip_stored(self):
        r = run(["zip", "-q", "-0", "-r", "../STORED.ZIP", "."], cwd=self.tree)
        self.assertEqual(r.status, 0, r)
        self.split_and_check("STORED.ZIP", [200000, 400000])

    def test_info_zip_to_a_pipe_then_fixed(self):
        """zip writing to a pipe puts a data descriptor after its members:
        such an archive is refused before any volume is written, and the
        copy `zip -F` makes of it splits."""
        r = run(["sh", "-c", "zip -q -r - . | cat > ../PIPED.ZIP"], cwd=self.tree)
        self.assertEqual(r.status, 0, r)
        a = Archive(read(self.path("PIPED.ZIP")))
        self.assertTrue(any(int.from_bytes(e[8:10], "little") & 8 for _, e in a.entries))
        r = run([KESTRAN, "PIPED.ZIP", "200000"], cwd=self.dir)
        self.assertEqual(r.status, 255, r)
        self.assertIn(b"\nZIP file is damaged\n", r.err)
        self.assertEqual(volume_files(self.dir, "PIPED"), [])
        r = run(["zip", "-q", "-F", "PIPED.ZIP", "--out", "FIXED.ZIP"], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        self.split_and_check("FIXED.ZIP", [200000])

    def test_python_zipfile_stored_and_deflated(self):
        for name, method in (("PYSTORE.ZIP", zipfile.ZIP_STORED),
                             ("PYDEFL.ZIP", zipfile.ZIP_DEFLATED)):
            with zipfile.ZipFile(self.path(name), "w", method) as z:
                for d, _, files in sorted(os.walk(self.tree)):
                    for f in sorted(files):
                        full = os.path.join(d, f)
                        z.write(full, os.path.relpath(full, self.tree))
                z.comment = b"python " + name.encode()
            self.split_and_check(name, [160000, 250000])


if __name__ == "__main__":
    unittest.main()
