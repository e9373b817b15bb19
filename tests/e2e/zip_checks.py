"""Checks shared by the ZIP end-to-end tests: the layout of every volume
against its source, byte for byte, and the verdict of independent readers."""
import filecmp
import hashlib
import os
import re
import struct
import subprocess
import zipfile

from harness import listing, read, run

READERS = ("unzip", "zipinfo", "7zz", "bsdtar")


class Archive:
    """A single-disk ZIP file taken apart: its local parts by offset, its
    central entries in directory order and its end record."""

    def __init__(self, data):
        self.data = data
        end = data.rfind(b"PK\x05\x06")
        assert end >= 0, "no end record"
        (self.disk, self.dirdisk, self.here, self.total, self.dirsize, self.startdir,
         clen) = struct.unpack_from("<HHHHIIH", data, end + 4)
        self.end = end
        self.end_head = data[end:end + 8]
        self.comment = data[end + 22:end + 22 + clen]
        self.entries = []  # (offset of local header, entry bytes)
        pos = self.startdir
        while pos < self.startdir + self.dirsize:
            assert data[pos:pos + 4] == b"PK\x01\x02", f"no directory entry at {pos}"
            n, m, k = struct.unpack_from("<HHH", data, pos + 28)
            (offset,) = struct.unpack_from("<I", data, pos + 42)
            self.entries.append((offset, data[pos:pos + 46 + n + m + k]))
            pos += 46 + n + m + k

    def local_part(self, offset):
        assert self.data[offset:offset + 4] == b"PK\x03\x04", f"no local header at {offset}"
        (d,) = struct.unpack_from("<I", self.data, offset + 18)
        n, m = struct.unpack_from("<HH", self.data, offset + 26)
        return self.data[offset:offset + 30 + n + m + d]


def volume_sizes(stdout):
    """The "%7lu bytes" figure of each volume line, by the name shown.
    Member names reach a pipe as they are, line feeds and all, so a volume's
    line runs from its "...writing file " to the last figure before the
    next one."""
    sizes = {}
    for part in re.split(rb"(?:^|\n)\.\.\.writing file ", stdout)[1:]:
        name = part.split(b" - ", 1)[0]
        figures = list(re.finditer(rb"( *)(\d+) bytes(?=\n|$)", part))
        assert figures, part
        m = figures[-1]
        size = int(m.group(2))
        assert len(m.group(1) + m.group(2)) >= 7, part
        sizes[os.path.basename(name.decode())] = size
    return sizes


def check_volumes(test, source, volumes, stdout=None, limit=None):
    """Every volume is its members' local parts copied unchanged, then
    their source directory entries with only bytes 42-45 (the new offset)
    changed, then the source's end record with the volume's own counts,
    size and offset of its directory and the source's comment.  Every
    source member is in exactly one volume."""
    src = Archive(read(source))
    by_offset = {off: entry for off, entry in src.entries}
    seen = []
    shown = volume_sizes(stdout) if stdout is not None else {}
    for path in volumes:
        data = read(path)
        vol = Archive(data)
        test.assertEqual(vol.end, len(data) - 22 - len(vol.comment), path)
        pos = 0
        for off, entry in vol.entries:
            test.assertEqual(off, pos, path)
            # The source entry this one copies: equal but for bytes 42-45.
            matches = [e for e in by_offset.values()
                       if e[:42] == entry[:42] and e[46:] == entry[46:]]
            test.assertEqual(len(matches), 1, f"{path}: entry at {off}")
            (src_off,) = struct.unpack_from("<I", matches[0], 42)
            test.assertEqual(vol.local_part(off), src.local_part(src_off), path)
            seen.append(src_off)
            pos += len(vol.local_part(off))
        test.assertEqual(vol.startdir, pos, path)
        test.assertEqual(vol.dirsize, sum(len(e) for _, e in vol.entries), path)
        test.assertEqual(vol.here, len(vol.entries), path)
        test.assertEqual(vol.total, len(vol.entries), path)
        test.assertEqual(vol.end, vol.startdir + vol.dirsize, path)
        test.assertEqual(vol.end_head, src.end_head, path)
        test.assertEqual(vol.comment, src.comment, path)
        if limit is not None:
            test.assertLessEqual(len(data), limit, path)
        if stdout is not None:
            test.assertEqual(shown.get(os.path.basename(path)), len(data), path)
    test.assertEqual(sorted(seen), sorted(by_offset), "each member in exactly one volume")
    if stdout is not None:
        test.assertEqual(len(shown), len(volumes))


def check_readers(test, path):
    """unzip -t, zipinfo, 7zz t, bsdtar -tf and Python's zipfile accept it."""
    names = sorted(zipfile.ZipFile(path).namelist())
    r = run(["unzip", "-tq", path], cwd=os.path.dirname(path))
    test.assertEqual(r.status, 0, (path, r))
    r = run(["zipinfo", path], cwd=os.path.dirname(path))
    test.assertEqual(r.status, 0, (path, r))
    r = run(["7zz", "t", path], cwd=os.path.dirname(path))
    test.assertEqual(r.status, 0, (path, r))
    test.assertIn(b"Everything is Ok", r.out, path)
    test.assertNotIn(b"Warnings", r.out, path)
    r = run(["bsdtar", "-tf", path], cwd=os.path.dirname(path))
    test.assertEqual(r.status, 0, (path, r))
    test.assertEqual(sorted(r.out.decode("utf-8", "replace").splitlines()), names, path)
    with zipfile.ZipFile(path) as z:
        test.assertIsNone(z.testzip(), path)


def extract_all(test, volumes, into):
    """Extracts every volume into one folder (no file may be met twice)."""
    os.makedirs(into, exist_ok=True)
    for v in volumes:
        r = run(["unzip", "-q", "-n", v, "-d", into], cwd=os.path.dirname(v))
        test.assertEqual(r.status, 0, (v, r))


def same_tree(test, a, b):
    """The two folders hold the same files with the same bytes."""
    la, lb = listing(a), listing(b)
    test.assertEqual(la, lb)
    _, mismatch, errors = filecmp.cmpfiles(a, b, la, shallow=False)
    test.assertEqual((mismatch, errors), ([], []))


def digest(path):
    return hashlib.sha256(read(path)).hexdigest()


def reorder_directory(data, order):
    """The same archive with its central directory in another order."""
    a = Archive(data)
    entries = [a.entries[i][1] for i in order]
    return data[:a.startdir] + b"".join(entries) + data[a.end:]


def volume_files(folder, prefix, ext=".ZIP"):
    names = [f for f in os.listdir(folder)
             if f.startswith(prefix) and f.endswith(ext) and f[len(prefix):-len(ext)].isdigit()]
    names.sort(key=lambda f: int(f[len(prefix):-len(ext)]))
    return [os.path.join(folder, f) for f in names]


def tool_ok(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
