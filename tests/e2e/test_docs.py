"""The manual pages, the README and HACKING.md: the pages render cleanly,
every example they show runs and prints exactly what they say, the
README's diskette recipe copies each volume of this run, whole, to a
diskette of its own, its loops get the files back out of the volumes, and
every file of the source tree the documents name exists."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import arj_build
import doc_examples
import lzh
import zip_build
import harness
from harness import KESTRAN, MURVEL, TempDirTest, need, read, write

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
        self.assertLessEqual({"A first split", "Using kestran", "Using murvel", "Scripting"},
                             {s for s, _ in sections})
        for section, examples in sections:
            with self.subTest(section=section):
                with tempfile.TemporaryDirectory(dir=self.dir) as folder:
                    doc_examples.make_for(folder, examples)
                    for command, lines in examples:
                        status, got = doc_examples.run_example(command, folder, programs())
                        self.assertEqual(got, lines, f"README, {section}: {command}")


# Members in folders, so that each volume makes a folder its archiver may
# ask about.
SMALL = (("a.txt", 50000), ("docs/b.txt", 40000), ("docs/old/c.txt", 30000))


class DocumentedPaths(unittest.TestCase):
    """Every file or folder of the source tree that README.md or HACKING.md
    names (in backticks or in a command) exists: a renamed or removed one
    leaves no stale name behind.  A placeholder is written <like-this>."""

    # What the documents name that is no part of the source tree: what
    # builds and runs make, where files are installed, the examples' own
    # folders, and the system folders of platform/.
    ELSEWHERE = re.compile(r"^(build[^/]*|bench/cache|bin|share|floppy|out|posix|windows|"
                           r"wine-template-copies)(/|$)")

    def test_named_paths_exist(self):
        for doc in ("README.md", "HACKING.md"):
            with open(os.path.join(SOURCE_DIR, doc), encoding="utf-8") as f:
                text = f.read()
            words = re.findall(r"`([^`\s]+)`", text)
            for block in re.findall(r"```[a-z]*\n(.*?)```", text, re.S):
                words += block.split()
            named = {w.rstrip(".,;:)") for w in words}
            named = {w for w in named
                     if re.fullmatch(r"\.?[a-z][\w.-]*/[\w./-]*", w) and not self.ELSEWHERE.match(w)}
            self.assertTrue(named, doc)
            for path in sorted(named):
                with self.subTest(doc=doc, path=path):
                    self.assertTrue(os.path.exists(os.path.join(SOURCE_DIR, path)))


def make_small_lzh(folder):
    members = [lzh.member(n.encode(), doc_examples.pseudo_random(size, n), 2)
               for n, size in SMALL]
    write(os.path.join(folder, "small.lzh"), b"".join(members) + b"\0")


def make_small_arj(folder):
    members = [arj_build.member(n.upper().encode(), doc_examples.pseudo_random(size, n))
               for n, size in SMALL]
    write(os.path.join(folder, "small.arj"),
          arj_build.archive(members, arj_build.main_header(b"SMALL.ARJ")))


def make_small_zip(folder):
    zip_build.write(os.path.join(folder, "small.zip"),
                    [(name, doc_examples.pseudo_random(size, name)) for name, size in SMALL])


# Each kind's source: its maker, its name and a size that gives several volumes.
SOURCES = {
    "LZH": (make_small_lzh, "small.lzh", "60000"),
    "ARJ": (make_small_arj, "small.arj", "60000"),
    "ZIP": (make_small_zip, "small.zip", "60000"),
}


class GettingFilesBack(TempDirTest):
    """The README's loops over the volumes give the files the same command
    gives from the source archive."""

    def extract(self, line, folder):
        p = subprocess.run(["/bin/sh", "-c", line], cwd=folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        self.assertEqual(p.returncode, 0, p.stdout.decode(errors="replace"))
        return {os.path.relpath(os.path.join(root, f), folder): read(os.path.join(root, f))
                for root, _, files in os.walk(folder) for f in files if not f.startswith("DISK")}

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
                    self.assertEqual(len(expected), len(SMALL),
                                     "the loop gets not every file from the source itself")
                    self.assertEqual(self.extract(line, parts), expected)


class Diskettes(TempDirTest):
    """The README's recipe for diskettes, run as it stands but for the
    diskette drive, which folders play: mount makes the drive's folder,
    umount takes it out as the next diskette."""

    DRIVE = r"""
mount() { mkdir "$FLOPPY"; }
umount() { n=$(ls "$DISKS" | wc -l); mv "$FLOPPY" "$DISKS/$((n + 1))"; }
"""

    def run_recipe(self, folder, archive_members, drive=""):
        """Runs the recipe in `folder` on a backup.lzh of `archive_members`
        (name, size); returns its output, the diskettes ({number: {file:
        bytes}}) and the folders of volumes it made, newest last."""
        block = doc_examples.sh_block(README, "Onto diskettes, one at a time")
        self.assertIn("/media/floppy", block)
        write(os.path.join(folder, "backup.lzh"),
              b"".join(lzh.member(n, bytes([len(n)]) * size) for n, size in archive_members) + b"\0")
        disks = tempfile.mkdtemp(dir=self.dir)
        before = set(os.listdir(folder))
        env = dict(os.environ, FLOPPY=os.path.join(self.dir, "floppy"), DISKS=disks,
                   PATH=os.pathsep.join(programs() + [os.environ.get("PATH", "")]))
        p = subprocess.run(["/bin/sh", "-c", self.DRIVE + drive + block.replace("/media/floppy", "$FLOPPY")],
                           cwd=folder, env=env, input=b"\n" * 40, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0, out)
        self.assertFalse(os.path.exists(env["FLOPPY"]), "the drive was left mounted")
        made = sorted(set(os.listdir(folder)) - before)
        got = {int(d): {f: read(os.path.join(disks, d, f)) for f in os.listdir(os.path.join(disks, d))}
               for d in os.listdir(disks)}
        return out, got, [os.path.join(folder, m) for m in made]

    def assert_one_volume_each(self, disks, parts):
        volumes = sorted(os.listdir(parts))
        self.assertEqual(sorted(disks), list(range(1, len(volumes) + 1)))
        for n, volume in enumerate(volumes, 1):
            self.assertEqual(disks[n], {volume: read(os.path.join(parts, volume))})

    def test_each_volume_onto_a_diskette_of_its_own(self):
        # (members, the volumes' names): fewer than ten volumes, and more.
        for count, first in ((3, "DISK1.LZH"), (11, "DISK01.LZH")):
            with self.subTest(volumes=count):
                folder = tempfile.mkdtemp(dir=self.dir)
                members = [(b"PART%02d.DAT" % i, 1000000) for i in range(count)]
                out, disks, made = self.run_recipe(folder, members)
                self.assertEqual(len(made), 1, made)
                self.assertEqual(sorted(os.listdir(made[0]))[0], first)
                self.assertEqual(len(os.listdir(made[0])), count)
                self.assert_one_volume_each(disks, made[0])
                self.assertEqual(out.count("Insert a formatted diskette"), count)
                self.assertNotIn("stopped", out)

    def test_a_second_run_copies_only_its_own_volumes(self):
        folder = self.path()
        self.run_recipe(folder, [(b"OLD%d.DAT" % i, 1000000) for i in range(3)])
        out, disks, made = self.run_recipe(folder, [(b"NEW%d.DAT" % i, 1000000) for i in range(2)])
        self.assertEqual(len(made), 1, made)
        self.assert_one_volume_each(disks, made[0])
        names = {name for d in disks.values() for v in d.values() for _, _, name in lzh.members(v)}
        self.assertEqual(names, {b"NEW0.DAT", b"NEW1.DAT"})

    def test_no_volume_no_copy(self):
        out, disks, made = self.run_recipe(self.path(), [(b"A.DAT", 1000), (b"B.DAT", 1000)])
        self.assertIn("Nothing to do!", out)
        self.assertIn("kestran wrote no volume: nothing to copy", out)
        self.assertEqual(disks, {})
        self.assertNotIn("Insert", out)

    def test_a_copy_not_whole_stops(self):
        # The drive takes only the first 1000 bytes of what is copied to it.
        short_cp = 'cp() { head -c 1000 "$1" > "$2/${1##*/}"; }\n'
        out, disks, made = self.run_recipe(self.path(), [(b"A%d.DAT" % i, 1000000) for i in range(3)],
                                           drive=short_cp)
        self.assertIn("DISK1.LZH was not copied whole: stopped", out)
        self.assertEqual(sorted(disks), [1])
        self.assertEqual(out.count("Insert a formatted diskette"), 1)

    def test_a_failed_run_copies_nothing(self):
        # Members of 1,100,000, 600,000 and 600,000 bytes give a first volume
        # of one and a second of two; under a file size limit between the
        # two volumes' sizes kestran fails while writing the second, which
        # stays cut short in the folder.
        limit = "ulimit -f %d\n" % (1150000 // 512)
        out, disks, made = self.run_recipe(
            self.path(), [(b"BIG.DAT", 1100000), (b"A.DAT", 600000), (b"B.DAT", 600000)],
            drive=limit)
        # kestran reports the failed write; a Windows program under wine is
        # ended by the limit's signal instead.  Either way it fails.
        if not harness.WINDOWS:
            self.assertIn("Write error", out)
            self.assertRegex(out, r"kestran failed \(status 255\): nothing copied")
        self.assertRegex(out, r"kestran failed \(status [1-9][0-9]*\): nothing copied")
        self.assertEqual(disks, {})
        self.assertNotIn("Insert", out)
        self.assertEqual(len(made), 1, made)
        self.assertEqual(sorted(os.listdir(made[0])), ["DISK1.LZH", "DISK2.LZH"])

if __name__ == "__main__":
    unittest.main()
