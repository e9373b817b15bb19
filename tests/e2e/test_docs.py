"""The manual pages and the README: they render cleanly, and every example
they show runs and prints exactly what they say."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import doc_examples
from harness import KESTRAN, MURVEL, TempDirTest, need

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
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
            for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "EXAMPLES"):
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
        self.run_all(doc_examples.from_readme(os.path.join(SOURCE_DIR, "README.md")), "README")


if __name__ == "__main__":
    unittest.main()
