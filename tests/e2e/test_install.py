"""Installing: cmake --install puts exactly the programs, their gzipped
pages, the change log, the licence, the diskette-image script and the shell
completions under the prefix (below DESTDIR when it is set), zsh's where
zsh looks or where KESTRAN_ZSH_COMPLETION_DIR says; the Debian package holds the same, zsh's
where Debian's zsh looks, suggests the readers of the volumes, passes
lintian, and its programs run."""
import gzip
import os
import shutil
import subprocess
import unittest

import harness
from harness import TempDirTest, listing, need, posix_only, read

BUILD_DIR = os.environ.get("BUILD_DIR", "")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# zsh reads site-functions of its prefix and of /usr/local; Debian's zsh
# reads the packages' completion in vendor-completions.
ZSH_DIR = "share/zsh/site-functions"
DEBIAN_ZSH_DIR = "share/zsh/vendor-completions"


def expected(zsh_dir=ZSH_DIR):
    return sorted(["bin/kestran", "bin/murvel", "share/bash-completion/completions/kestran",
                   "share/bash-completion/completions/murvel", "share/doc/kestran/changelog.gz",
                   "share/doc/kestran/copyright",
                   "share/doc/kestran/examples/floppy-images.sh", "share/man/man1/kestran.1.gz",
                   "share/man/man1/murvel.1.gz", zsh_dir + "/_kestran", zsh_dir + "/_murvel"])


@posix_only("the POSIX install tree and the Debian package belong to the Linux build")
class Install(TempDirTest):
    def check_programs(self, bindir, emulator=None):
        # A build for another architecture runs under its emulator.
        emulator = harness.EMULATOR if emulator is None else emulator
        usage = subprocess.run(emulator + [os.path.join(bindir, "kestran")],
                               stdout=subprocess.PIPE, start_new_session=True)
        self.assertEqual(usage.returncode, 0)
        self.assertTrue(usage.stdout.startswith(b"KESTRAN version 1.00"))
        murvel = subprocess.run(emulator + [os.path.join(bindir, "murvel")],
                                stdout=subprocess.PIPE, start_new_session=True)
        self.assertEqual(murvel.returncode, 255)
        self.assertTrue(murvel.stdout.startswith(b"MURVEL Ver. 1.00"))

    def check_documents(self, prefix, zsh_dir=ZSH_DIR):
        """The installed pages and change log are the sources, gzipped; the
        copyright file is the licence."""
        share = os.path.join(prefix, "share")
        for page in ("kestran", "murvel"):
            self.assertEqual(gzip.decompress(read(os.path.join(share, "man", "man1", page + ".1.gz"))),
                             read(os.path.join(SOURCE_DIR, "man", page + ".1")), page)
        doc = os.path.join(share, "doc", "kestran")
        self.assertEqual(gzip.decompress(read(os.path.join(doc, "changelog.gz"))),
                         read(os.path.join(SOURCE_DIR, "CHANGELOG")))
        self.assertEqual(read(os.path.join(doc, "copyright")), read(os.path.join(SOURCE_DIR, "LICENSE")))
        script = os.path.join(doc, "examples", "floppy-images.sh")
        self.assertEqual(read(script), read(os.path.join(SOURCE_DIR, "examples", "floppy-images.sh")))
        self.assertTrue(os.access(script, os.X_OK))
        for program in ("kestran", "murvel"):
            source = os.path.join(SOURCE_DIR, "completion")
            self.assertEqual(read(os.path.join(share, "bash-completion", "completions", program)),
                             read(os.path.join(source, program + ".bash")), program)
            self.assertEqual(read(os.path.join(prefix, zsh_dir, "_" + program)),
                             read(os.path.join(source, "_" + program)), program)

    def test_install_into_a_prefix(self):
        # (DESTDIR, prefix): where the files land is DESTDIR + prefix.
        for destdir, prefix in ((None, self.path("prefix")), (self.path("stage"), "/usr/local")):
            with self.subTest(destdir=destdir, prefix=prefix):
                env = dict(os.environ)
                env.pop("DESTDIR", None)
                if destdir:
                    env["DESTDIR"] = destdir
                p = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(p.returncode, 0, p.stdout)
                top = destdir or prefix
                root = (destdir or "") + prefix
                under = os.path.relpath(root, top)
                self.assertEqual(listing(top), [os.path.normpath(os.path.join(under, f))
                                                for f in expected()])
                self.check_programs(os.path.join(root, "bin"))
                self.check_documents(root)

    def test_demo_then_install_in_a_fresh_checkout(self):
        """The README's first commands: scripts/demo in a checkout that has
        no build yet, then cmake --install of the build it made."""
        need("cmake")
        checkout = self.path("checkout")
        # The files git tracks, where git is there; else the tree without
        # its builds.
        tracked = None
        if shutil.which("git"):
            tracked = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if tracked is not None and tracked.returncode == 0 and tracked.stdout:
            for name in tracked.stdout.decode().split("\0"):
                if name and os.path.lexists(os.path.join(SOURCE_DIR, name)):
                    os.makedirs(os.path.dirname(os.path.join(checkout, name)), exist_ok=True)
                    shutil.copy2(os.path.join(SOURCE_DIR, name), os.path.join(checkout, name))
        else:
            shutil.copytree(SOURCE_DIR, checkout,
                            ignore=shutil.ignore_patterns("build*", "__pycache__", ".git"))
        demo = subprocess.run([os.path.join(checkout, "scripts", "demo")], cwd=checkout,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, start_new_session=True, timeout=550)
        out = demo.stdout.decode(errors="replace")
        self.assertEqual(demo.returncode, 0, out)
        self.assertIn("...writing file", out)
        self.assertIn("No comments are appended to archive", out)
        prefix = self.path("prefix")
        p = subprocess.run(["cmake", "--install", os.path.join(checkout, "build"), "--prefix",
                            prefix], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(p.returncode, 0, p.stdout.decode())
        self.assertEqual(listing(prefix), expected())
        # scripts/demo builds for this machine, whatever build runs the test.
        self.check_programs(os.path.join(prefix, "bin"), emulator=[])
        self.check_documents(prefix)

    def test_zsh_folder_is_an_option(self):
        """KESTRAN_ZSH_COMPLETION_DIR puts the zsh completion elsewhere (the
        completion alone is installed here: it needs no build)."""
        need("cmake")
        build = self.path("build")
        for option, where in (("share/zsh/vendor-completions", "share/zsh/vendor-completions"),
                              (self.path("zsh-functions"), self.path("zsh-functions")[1:])):
            with self.subTest(option=option):
                p = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build, "-DKESTRAN_TESTS=OFF",
                                    "-DKESTRAN_ZSH_COMPLETION_DIR=" + option],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(p.returncode, 0, p.stdout.decode())
                stage = self.path("stage")
                p = subprocess.run(["cmake", "--install", build, "--component", "zsh",
                                    "--prefix", "/usr/local"],
                                   env=dict(os.environ, DESTDIR=stage),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(p.returncode, 0, p.stdout.decode())
                under = where if os.path.isabs(option) else "usr/local/" + where
                self.assertEqual(listing(stage), [under + "/_kestran", under + "/_murvel"])
                shutil.rmtree(stage)

    @unittest.skipIf(os.environ.get("KESTRAN_STATIC") == "1",
                     "the static build's package is the tarball (test_static_tarball)")
    def test_debian_package(self):
        need("cpack", "dpkg-deb", "file", "lintian")
        out = self.path("pkg")
        p = subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD_DIR,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(p.returncode, 0, p.stdout)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])

        info = subprocess.run(["dpkg-deb", "-f", deb], stdout=subprocess.PIPE, check=True)
        control = dict(line.split(": ", 1) for line in info.stdout.decode().splitlines()
                       if ": " in line and not line.startswith(" "))
        self.assertEqual(control["Package"], "kestran")
        self.assertEqual(control["Version"], "1.0")
        self.assertIn("Section", control)
        self.assertEqual(control["Suggests"], "lhasa, arj, unzip, 7zip")
        # The long description: lines of one leading blank each, as apt
        # shows them, none too long.
        fields = info.stdout.decode().split("\nDescription: ", 1)[1].splitlines()
        long = [line for line in fields[1:] if line.startswith(" ")]
        self.assertTrue(long, fields)
        for line in long:
            self.assertRegex(line, r"^ [^ ]", long)
            self.assertLessEqual(len(line), 80)
        # The package is of the programs' architecture (a cross build's too),
        # and depends on that architecture's own packages: a cross build
        # finds its libraries in the cross root, whose packages here are
        # the cross copies (libc6-arm64-cross, ...), no package of a system
        # of that architecture.
        arch = os.environ.get("KESTRAN_DEBIAN_ARCH") or subprocess.run(
            ["dpkg", "--print-architecture"], stdout=subprocess.PIPE, check=True,
            text=True).stdout.strip()
        self.assertEqual(control["Architecture"], arch)
        depends = [d.strip().split()[0] for d in control.get("Depends", "").split(",")]
        # libc6, or libc6-i386 for the 32-bit programs of an amd64 system.
        self.assertTrue(any(d.startswith("libc6") for d in depends), control["Depends"])
        for d in depends:
            self.assertNotIn(":", d, control["Depends"])
            self.assertFalse(d.endswith("-cross"), control["Depends"])

        listing = subprocess.run(["dpkg-deb", "-c", deb], stdout=subprocess.PIPE, check=True)
        files = sorted(line.split()[-1].lstrip(".") for line in listing.stdout.decode().splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, ["/usr/" + f for f in expected(DEBIAN_ZSH_DIR)])

        root = self.path("root")
        subprocess.run(["dpkg", "-x", deb, root], check=True)
        self.check_programs(os.path.join(root, "usr", "bin"))
        self.check_documents(os.path.join(root, "usr"), DEBIAN_ZSH_DIR)
        for program in ("kestran", "murvel"):
            kind = subprocess.run(["file", "-b", os.path.join(root, "usr", "bin", program)],
                                  stdout=subprocess.PIPE, check=True).stdout
            self.assertIn(b", stripped", kind, program)

        # Errors fail the run; warnings are shown with them.  Its scratch
        # files go to the test's folder.
        verdict = subprocess.run(["lintian", "--fail-on", "error", "--display-level", ">=warning",
                                  deb], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=dict(os.environ, TMPDIR=self.path()))
        self.assertEqual(verdict.returncode, 0, verdict.stdout.decode() + verdict.stderr.decode())
        self.assertNotIn(b"E: ", verdict.stdout, verdict.stdout.decode())


if __name__ == "__main__":
    unittest.main()
