"""Checks shared by the ARJ end-to-end tests."""
import os
import re
import subprocess

import arj_build
from harness import read


def volume_names(folder, prefix):
    """The volume files PREFIX1.ARJ, PREFIX2.ARJ, ... in number order."""
    found = []
    for n in os.listdir(folder):
        m = re.fullmatch(re.escape(prefix) + r"(\d+)\.ARJ", n)
        if m:
            found.append((int(m.group(1)), n))
    return [os.path.join(folder, n) for _, n in sorted(found)]


def check_volumes(test, source, volumes, limit, out):
    """Every volume is the source's main header, members of the source in
    non-increasing size, and the end header; every member is in exactly one
    volume; no volume exceeds the limit; the progress lines show HEADER
    first and each volume's length."""
    head, members, _, _ = arj_build.split(source)
    remaining = list(members)
    lines = [l for l in out.split(b"\n") if l.startswith(b"...writing file ")]
    test.assertEqual(len(lines), len(volumes), out[:300])
    reported = []
    for line, path in zip(lines, volumes):
        m = re.match(rb"\.\.\.writing file (.*) - HEADER\x08", line)
        test.assertTrue(m and m.group(1).upper().endswith(os.path.basename(path).encode()),
                        line[:100])
        reported.append(int(re.search(rb"(\d+) bytes$", line).group(1)))
    for path, length in zip(volumes, reported):
        data = read(path)
        test.assertEqual(len(data), length, path)
        test.assertLessEqual(len(data), limit, path)
        vhead, vmembers, vend, trailing = arj_build.split(data)
        test.assertEqual(vhead, head, path)
        test.assertEqual(vend, arj_build.END_HEADER, path)
        test.assertEqual(trailing, b"", path)
        test.assertTrue(vmembers, path)
        test.assertEqual(len(data), len(head) + 4 + sum(map(len, vmembers)), path)
        sizes = [len(m) for m in vmembers]
        test.assertEqual(sizes, sorted(sizes, reverse=True), path)
        for m in vmembers:
            test.assertIn(m, remaining, path)
            remaining.remove(m)
    test.assertEqual(remaining, [], "members missing from the volumes")


def oracle(args, cwd):
    p = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=120)
    return p.returncode, p.stdout


def check_readers(test, volumes):
    """Every volume passes `arj t` and `7zz t`."""
    for v in volumes:
        folder = os.path.dirname(v)
        rc, log = oracle(["arj", "t", "-y", v], folder)
        test.assertEqual(rc, 0, log)
        test.assertNotIn(b"CRC error", log)
        rc, log = oracle(["7zz", "t", v], folder)
        test.assertEqual(rc, 0, log)
        test.assertIn(b"Everything is Ok", log)
