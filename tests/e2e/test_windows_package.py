"""The Windows package: cpack -G ZIP in the Windows build makes
kestran-<version>-win64.zip, one folder holding both programs, the read-me
for Windows, the licence, the change log and the manuals as plain text, all
texts with CR LF line ends; the programs unpacked from it run, and the
read-me's first example prints what it shows."""
import os
import re
import subprocess
import unittest

import doc_examples
import harness
from harness import TempDirTest, listing, need, read

BUILD_DIR = os.environ.get("BUILD_DIR", "")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_run.py")


def version():
    """The version of the first entry of the change log."""
    first = read(os.path.join(SOURCE_DIR, "CHANGELOG")).decode().splitlines()[0]
    return re.match(r"kestran \(([^)]+)\)", first).group(1)


@unittest.skipUnless(harness.WINDOWS, "the Windows package is made by the Windows build")
class Package(TempDirTest):
    def make(self):
        need("cpack", "unzip", "file")
        out = self.path("pkg")
        p = subprocess.run(["cpack", "-G", "ZIP", "-B", out], cwd=BUILD_DIR,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(p.returncode, 0, p.stdout.decode())
        zips = [f for f in os.listdir(out) if f.endswith(".zip")]
        self.assertEqual(zips, [f"kestran-{version()}-win64.zip"], os.listdir(out))
        root = self.path("unpacked")
        subprocess.run(["unzip", "-q", os.path.join(out, zips[0]), "-d", root], check=True)
        return root, f"kestran-{version()}-win64"

    def test_the_zip_holds_the_programs_and_the_documents(self):
        root, top = self.make()
        self.assertEqual(listing(root), [f"{top}/{f}" for f in (
            "CHANGELOG.txt", "LICENSE.txt", "README.txt", "kestran.exe", "kestran.txt",
            "murvel.exe", "murvel.txt")])
        folder = os.path.join(root, top)
        for shipped, source in (("README.txt", "packaging/windows/README.txt"),
                                ("LICENSE.txt", "LICENSE"), ("CHANGELOG.txt", "CHANGELOG")):
            self.assertEqual(read(os.path.join(folder, shipped)),
                             read(os.path.join(SOURCE_DIR, source)).replace(b"\n", b"\r\n"),
                             shipped)
        for program in ("kestran", "murvel"):
            kind = subprocess.run(["file", "-b", os.path.join(folder, program + ".exe")],
                                  stdout=subprocess.PIPE, check=True).stdout
            self.assertRegex(kind, rb"^PE32\+ executable \(console\) x86-64", program)

    def test_every_text_has_cr_lf_line_ends(self):
        root, top = self.make()
        for name in ("CHANGELOG.txt", "LICENSE.txt", "README.txt", "kestran.txt", "murvel.txt"):
            with self.subTest(name):
                text = read(os.path.join(root, top, name))
                self.assertGreater(text.count(b"\r\n"), 10)
                self.assertTrue(text.endswith(b"\r\n"))
                self.assertIsNone(re.search(rb"[^\r]\n|\r[^\n]", text))

    def test_the_readme_example_runs(self):
        """The read-me's first split, typed at a prompt in C:\\WORK, prints
        what it shows."""
        root, top = self.make()
        folder = os.path.join(root, top)
        lines = read(os.path.join(folder, "README.txt")).decode().split("\r\n")
        start = lines.index("  C:\\WORK> mkdir PARTS")
        self.assertEqual(lines[start + 1], "  C:\\WORK> kestran BACKUP.LZH PARTS\\DISK 720K <NUL")
        shown = []
        for line in lines[start + 2:]:
            if line.startswith("  C:\\WORK> ") or not (line.startswith("  ") or line == ""):
                break
            shown.append(line[2:])
        while shown and shown[-1] == "":
            shown.pop()
        work = self.path("WORK")
        os.mkdir(work)
        doc_examples.make_backup_lzh(work)
        os.rename(os.path.join(work, "backup.lzh"), os.path.join(work, "BACKUP.LZH"))
        os.mkdir(os.path.join(work, "PARTS"))
        r = harness.run([WRAPPER, os.path.join(folder, "kestran.exe"), "BACKUP.LZH", "PARTS\\DISK",
                         "720K"], work, stdin=b"")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(doc_examples.as_shown(r.out + r.err), shown)
        self.assertEqual(sorted(os.listdir(os.path.join(work, "PARTS"))),
                         ["DISK1.LZH", "DISK2.LZH"])

    def test_the_manuals_are_plain_text_with_every_section(self):
        root, top = self.make()
        for program in ("kestran", "murvel"):
            text = read(os.path.join(root, top, program + ".txt"))
            page = read(os.path.join(SOURCE_DIR, "man", program + ".1")).decode()
            with self.subTest(program):
                lines = text.decode("utf-8").splitlines()
                self.assertTrue(lines[0].startswith(program.upper() + "(1)"), lines[0])
                # No overstrike, escape or other control character: only
                # line ends, and no hyphen the renderer put in.
                self.assertIsNone(re.search(rb"[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]", text))
                self.assertNotIn("\u2010", text.decode("utf-8"))
                self.assertTrue(all(len(line) <= 80 for line in lines))
                headings = [h.strip('"') for h in re.findall(r"^\.SH +(.+)$", page, re.M)]
                self.assertGreater(len(headings), 3)
                self.assertEqual([line for line in lines if line in headings], headings)

    def test_the_unpacked_programs_run(self):
        root, top = self.make()
        folder = os.path.join(root, top)
        usage = harness.run([WRAPPER, os.path.join(folder, "kestran.exe")], self.dir)
        self.assertEqual(usage.status, 0, usage)
        self.assertTrue(usage.out.startswith(b"KESTRAN version 1.00"), usage)
        murvel = harness.run([WRAPPER, os.path.join(folder, "murvel.exe")], self.dir)
        self.assertEqual(murvel.status, 255, murvel)
        self.assertTrue(murvel.out.startswith(b"MURVEL Ver. 1.00"), murvel)


if __name__ == "__main__":
    unittest.main()
