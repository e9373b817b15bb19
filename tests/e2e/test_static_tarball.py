"""The tarball for any Linux (a build with KESTRAN_STATIC=ON, cpack):
kestran-VERSION-linux-MACHINE.tar.gz holds the statically linked programs,
their manuals, the change log, the licence and the shell completions under
one top folder.  Its programs run in a root that holds nothing but
Debian's busybox-static (no C or C++ library, no locale data), and there,
on a pseudo-terminal whose locale is C.UTF-8, split and rewrite showing
the same screen, and writing the same files, as this machine's packaged
build (KESTRAN_LINUX, MURVEL_LINUX) does."""
import functools
import gzip
import os
import shutil
import stat
import subprocess
import tarfile
import unittest

import harness
import lzh
import vekdata
from harness import TempDirTest, need, read, run_pty, screen, write

BUILD_DIR = os.environ.get("BUILD_DIR", "")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
STATIC = os.environ.get("KESTRAN_STATIC") == "1"
NATIVE = {"kestran": os.environ.get("KESTRAN_LINUX", ""),
          "murvel": os.environ.get("MURVEL_LINUX", "")}
TOP = "kestran-1.0-linux-" + harness.MACHINE
CONTENTS = ["bin/kestran", "bin/murvel", "share/bash-completion/completions/kestran",
            "share/bash-completion/completions/murvel", "share/doc/kestran/changelog.gz",
            "share/doc/kestran/copyright", "share/doc/kestran/examples/floppy-images.sh",
            "share/man/man1/kestran.1.gz", "share/man/man1/murvel.1.gz",
            "share/zsh/site-functions/_kestran", "share/zsh/site-functions/_murvel"]
BUSYBOX = shutil.which("busybox") or "/bin/busybox"
UTF8 = {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}

# A source and a VEK archive whose names, and whose members' names, hold
# an accented letter and wide characters: the progress line backspaces
# over each member's name by its display columns.
E, JAPAN = "\u00e9", "\u65e5\u672c"
SOURCE_NAME = f"caf{E}-{JAPAN}.lzh"
SOURCE = b"".join(lzh.member(name.encode(), harness.random_bytes(size, i)) for i, (name, size) in
                  enumerate([(f"r{E}sum{E}-{JAPAN}-long-name.txt", 900),
                             (f"{JAPAN}{JAPAN}.dat", 700), (f"e\u0301t{E}.txt", 500),
                             ("plain.txt", 300)])) + b"\0"
VEK_NAME = f"{JAPAN}{E}.vek"
VEK = vekdata.archive([vekdata.member(f"{JAPAN}.txt".encode(), vekdata.sample_data(400, 1)),
                       vekdata.member(b"two", b"2")], f"old {E} comment".encode())
NEW_COMMENT = f"new comment, {E} and {JAPAN}\r\n".encode()


@functools.lru_cache(maxsize=None)
def tarball():
    """Makes the tarball with cpack in the build folder (once); its path."""
    out = os.path.join(BUILD_DIR, "tarball-test")
    shutil.rmtree(out, ignore_errors=True)
    p = subprocess.run(["cpack", "-B", out], cwd=BUILD_DIR, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    assert p.returncode == 0, p.stdout.decode()
    made = [f for f in os.listdir(out) if f.endswith(".tar.gz")]
    assert made == [TOP + ".tar.gz"], os.listdir(out)
    return os.path.join(out, made[0])


@unittest.skipUnless(STATIC, "the tarball is made by a build with KESTRAN_STATIC=ON")
class Tarball(TempDirTest):
    def test_holds_the_static_programs_manuals_and_completions(self):
        need("cpack", "file")
        with tarfile.open(tarball()) as t:
            names = sorted(m.name for m in t.getmembers() if not m.isdir())
            self.assertEqual(names, [f"{TOP}/{f}" for f in CONTENTS])
            for m in t.getmembers():
                self.assertTrue(m.name == TOP or m.name.startswith(TOP + "/"), m.name)
            t.extractall(self.dir)
        top = self.path(TOP)
        for program in ("kestran", "murvel"):
            path = os.path.join(top, "bin", program)
            self.assertTrue(os.stat(path).st_mode & stat.S_IXOTH, program)
            kind = subprocess.run(["file", "-b", path], stdout=subprocess.PIPE,
                                  check=True).stdout
            self.assertIn(b"statically linked", kind, program)
            self.assertIn(b", stripped", kind, program)
        for page in ("kestran", "murvel"):
            self.assertEqual(gzip.decompress(read(os.path.join(top, "share", "man", "man1",
                                                               page + ".1.gz"))),
                             read(os.path.join(SOURCE_DIR, "man", page + ".1")))
        self.assertEqual(read(os.path.join(top, "share", "doc", "kestran", "copyright")),
                         read(os.path.join(SOURCE_DIR, "LICENSE")))


@unittest.skipUnless(STATIC, "the tarball is made by a build with KESTRAN_STATIC=ON")
@unittest.skipUnless(all(NATIVE.values()), "needs this machine's packaged build to compare "
                     "with (KESTRAN_LINUX, MURVEL_LINUX)")
class BareRoot(TempDirTest):
    """A root with busybox-static alone, the tarball unpacked in /opt, and a
    folder /work to run in; the same files in a folder outside for the
    packaged build."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("chroot needs the superuser")
        self.root = self.path("root")
        os.makedirs(os.path.join(self.root, "bin"))
        shutil.copy(BUSYBOX, os.path.join(self.root, "bin", "busybox"))
        os.symlink("busybox", os.path.join(self.root, "bin", "sh"))
        os.mkdir(os.path.join(self.root, "work"))
        os.mkdir(os.path.join(self.root, "opt"))
        with tarfile.open(tarball()) as t:
            t.extractall(os.path.join(self.root, "opt"))
        # The terminal the programs open as the console; where the system
        # refuses the node, they write their console text to standard error,
        # the same pseudo-terminal.
        os.mkdir(os.path.join(self.root, "dev"))
        try:
            os.mknod(os.path.join(self.root, "dev", "tty"), 0o666 | stat.S_IFCHR,
                     os.makedev(5, 0))
        except OSError:
            pass
        self.outside = self.path("outside")
        os.mkdir(self.outside)

    def lay_out(self, entries):
        for top in (os.path.join(self.root, "work"), self.outside):
            harness.lay_out(top, entries)

    def in_root(self, program, args, keys=b"", prompt=None):
        """(status, screen lines) of the tarball's program run in the root,
        in /work, by its own shell."""
        command = [shutil.which("chroot"), self.root, "/bin/sh", "-c",
                   f'cd /work && exec /opt/{TOP}/bin/{program} "$@"', "sh", *args]
        status, out = run_pty(command, self.dir, keys=keys, env=dict(os.environ, **UTF8),
                              prompt=prompt)
        return status, screen(out)

    def packaged(self, program, args, keys=b"", prompt=None):
        status, out = run_pty([NATIVE[program], *args], self.outside, keys=keys,
                              env=dict(os.environ, **UTF8), prompt=prompt)
        return status, screen(out)

    def assertSameFiles(self):
        inside = os.path.join(self.root, "work")
        self.assertEqual(sorted(os.listdir(inside)), sorted(os.listdir(self.outside)))
        for name in os.listdir(self.outside):
            self.assertEqual(read(os.path.join(inside, name)), read(os.path.join(self.outside, name)),
                             name)

    def test_the_root_has_no_c_library(self):
        """The packaged build, copied into the root, cannot even start
        there: the root really lacks what the tarball's programs do
        without."""
        shutil.copy(NATIVE["kestran"], os.path.join(self.root, "work", "kestran"))
        p = subprocess.run(["chroot", self.root, "/work/kestran"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 127, p)
        p = subprocess.run(["chroot", self.root, f"/opt/{TOP}/bin/kestran"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p)
        self.assertTrue(p.stdout.startswith(b"KESTRAN version 1.00"), p.stdout)

    def test_split_shows_the_packaged_builds_screen(self):
        self.lay_out({SOURCE_NAME: SOURCE})
        args = [SOURCE_NAME, "1200"]
        inside = self.in_root("kestran", args)
        self.assertEqual(inside, self.packaged("kestran", args))
        status, lines = inside
        self.assertEqual(status, 0, lines)
        written = [line for line in lines if line.startswith("...writing file")]
        self.assertGreaterEqual(len(written), 2, lines)
        for line in written:
            self.assertRegex(line, rf"^\.\.\.writing file CAF{E}-{JAPAN}\d\.LZH - +\d+ bytes$")
        self.assertSameFiles()

    def test_rewrite_shows_the_packaged_builds_screen(self):
        self.lay_out({VEK_NAME: VEK, "new.txt": NEW_COMMENT})
        args, prompt = ["a", VEK_NAME, "new.txt"], b"Hit any key to EXIT:"
        inside = self.in_root("murvel", args, keys=b" ", prompt=prompt)
        self.assertEqual(inside, self.packaged("murvel", args, keys=b" ", prompt=prompt))
        self.assertEqual(inside[0], 0, inside[1])
        self.assertSameFiles()
        self.assertEqual(read(os.path.join(self.outside, VEK_NAME)),
                         vekdata.archive([vekdata.member(f"{JAPAN}.txt".encode(),
                                                         vekdata.sample_data(400, 1)),
                                          vekdata.member(b"two", b"2")], NEW_COMMENT))
        inside = self.in_root("murvel", ["v", VEK_NAME], keys=b" ", prompt=prompt)
        self.assertEqual(inside, self.packaged("murvel", ["v", VEK_NAME], keys=b" ",
                                               prompt=prompt))
        self.assertIn(f"new comment, {E} and {JAPAN}", inside[1])


if __name__ == "__main__":
    unittest.main()
