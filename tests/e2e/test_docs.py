"""The manual pages and the README: they render cleanly, every example
they show runs and prints exactly what they say, and the README's loops
get the files back out of the volumes."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import doc_examples
import lzh
import zip_build
from harness import KESTRAN, MURVEL, TempDirTest, need, write

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
README = os.path.join(SOURCE_DIR, "README.md")
PAGES = ["kestran", "murvel"]


def programs():
    return sorted({os.path.dirname(p) for p in (KESTRAN, MURVEL) if p})


class ManualPages(unittest.TestCase):
    def render(self, page):
        need("man")
        env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8")
        p = subprocess.run(["man", "--warnings", "-l", os.path.join(SOURCE_DIR, "man", page + ".1")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout.decode(), p.stderr.decode()

    def test_pages_render_without_warnings(self):
        for page in PAGES:
            out, err = self.render(page)
            self.assertEqual(err, "", page)
            for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "CAVEATS",
                            "EXAMPLES", "SEE ALSO"):
                self.assertIn("\n" + section + "\n", out, (page, section))

    def test_synopsis_is_the_usage_screens(self):
        usage = {
            "kestran": "KESTRAN <Archive[.ext]> [Target_Prefix] <Max_Size>",
            "murvel": "MURVEL <Command> <Archive_Name> [Comment_File]",
        }
        for page in PAGES:
            out, _ = self.render(page)
            synopsis = out.split("\nSYNOPSIS\n", 1)[1].split("\n\n", 1)[0]
            self.assertEqual(" ".join(synopsis.split()).upper(), usage[page].upper(), page)

    def test_kestran_usage_screen_has_the_same_syntax(self):
        r = subprocess.run([KESTRAN], stdout=subprocess.PIPE, start_new_session=True)
        self.assertIn(b"KESTRAN <Archive[.ext]> [Target_Prefix] <Max_Size>", r.stdout)


class Examples(TempDirTest):
    def run_all(self, examples, where):
        self.assertTrue(examples, f"{where} shows no examples")
        doc_examples.make_for(self.dir, examples)
        for command, shown in examples:
            status, got = doc_examples.run_example(command, self.dir, programs())
            self.assertEqual(got, shown, f"{where}: {command}")

    def test_manual_page_examples(self):
        for page in PAGES:
            with self.subTest(page=page):
                self.run_all(doc_examples.from_man_page(os.path.join(SOURCE_DIR, "man", page + ".1")),
                             page + "(1)")
                for f in os.listdir(self.dir):
                    p = os.path.join(self.dir, f)
                    shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)

    def test_readme_examples(self):
        """Every section's examples, each section in a folder of its own."""
        sections = [(section, doc_examples.from_readme(README, section))
                    for section, _ in doc_examples.readme_sections(README)]
        sections = [(section, examples) for section, examples in sections if examples]
        self.assertLessEqual({"Using it", "Scripting"}, {s for s, _ in sections})
        for section, examples in sections:
            with self.subTest(section=section):
                with tempfile.TemporaryDirectory(dir=self.dir) as folder:
                    doc_examples.make_for(folder, examples)
                    for command, lines in examples:
                        status, got = doc_examples.run_example(command, folder, programs())
                        self.assertEqual(got, lines, f"README, {section}: {command}")


def make_small_lzh(folder):
    members = [lzh.member(n.encode(), doc_examples.pseudo_random(size, n), 2)
               for n, size in (("a.txt", 50000), ("b.txt", 40000), ("c.txt", 30000))]
    write(os.path.join(folder, "small.lzh"), b"".join(members) + b"\0")


def make_small_zip(folder):
    zip_build.write(os.path.join(folder, "small.zip"),
                    [(name, doc_examples.pseudo_random(size, name))
                     for name, size in (("a.txt", 50000), ("b.txt", 40000), ("c.txt", 30000))])


# Each kind's source: its maker, its name and a size that gives several volumes.
SOURCES = {
    "LZH": (make_small_lzh, "small.lzh", "60000"),
    "ARJ": (doc_examples.make_source_arj, "source.arj", "120000"),
    "ZIP": (make_small_zip, "small.zip", "60000"),
}


class GettingFilesBack(TempDirTest):
    """The README's loops over the volumes give the files the same command
    gives from the source archive."""

    def extract(self, line, folder):
        p = subprocess.run(["/bin/sh", "-c", line], cwd=folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        self.assertEqual(p.returncode, 0, p.stdout.decode(errors="replace"))
        return {f: open(os.path.join(folder, f), "rb").read()
                for f in os.listdir(folder) if not f.startswith("DISK")}

    def test_loops(self):
        need("lhasa", "arj", "unzip", "7zz")
        lines = [line for line in doc_examples.sh_lines(README, "Getting the files back")
                 if line.startswith("for v in ")]
        self.assertTrue(lines, "README shows no loop that gets the files back")
        for line in lines:
            kind = re.match(r"for v in DISK\*\.(\S+);", line).group(1)
            for ext in (SOURCES if kind == "*" else [kind]):
                with self.subTest(line=line, kind=ext):
                    make, name, size = SOURCES[ext]
                    work, whole, parts = (tempfile.mkdtemp(dir=self.dir) for _ in range(3))
                    make(work)
                    shutil.copy(os.path.join(work, name), os.path.join(whole, "DISK." + ext))
                    r = subprocess.run([KESTRAN, os.path.join(work, name),
                                        os.path.join(parts, "DISK"), size],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       start_new_session=True)
                    self.assertEqual(r.returncode, 0, r.stdout)
                    self.assertGreater(len(os.listdir(parts)), 1)
                    expected = self.extract(line, whole)
                    self.assertTrue(expected, "the loop gets nothing from the source itself")
                    self.assertEqual(self.extract(line, parts), expected)


if __name__ == "__main__":
    unittest.main()
