"""The Windows package: cpack -G ZIP in the Windows build makes
kestran-<version>-win64.zip, one folder holding both programs, the read-me,
the licence, the change log and the manuals as plain text; the programs
unpacked from it run."""
import os
import re
import subprocess
import unittest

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
            "CHANGELOG.txt", "LICENSE.txt", "README.md", "kestran.exe", "kestran.txt",
            "murvel.exe", "murvel.txt")])
        folder = os.path.join(root, top)
        for shipped, source in (("README.md", "README.md"), ("LICENSE.txt", "LICENSE"),
                                ("CHANGELOG.txt", "CHANGELOG")):
            self.assertEqual(read(os.path.join(folder, shipped)),
                             read(os.path.join(SOURCE_DIR, source)), shipped)
        for program in ("kestran", "murvel"):
            kind = subprocess.run(["file", "-b", os.path.join(folder, program + ".exe")],
                                  stdout=subprocess.PIPE, check=True).stdout
            self.assertRegex(kind, rb"^PE32\+ executable \(console\) x86-64", program)

    def test_the_manuals_are_plain_text_with_every_section(self):
        root, top = self.make()
        for program in ("kestran", "murvel"):
            text = read(os.path.join(root, top, program + ".txt"))
            page = read(os.path.join(SOURCE_DIR, "man", program + ".1")).decode()
            with self.subTest(program):
                lines = text.decode("utf-8").splitlines()
                self.assertTrue(lines[0].startswith(program.upper() + "(1)"), lines[0])
                # No overstrike, escape or other control character: only
                # line feeds, and no hyphen the renderer put in.
                self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", text))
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
