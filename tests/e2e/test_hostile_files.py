"""Files that are not what they seem: closed standard descriptors, a FIFO
where a volume goes, a folder where an archive was looked for, very long
folder names, private sources, and a source name that leads elsewhere by
the time the volumes are written."""
import os
import shutil
import stat
import subprocess
import unittest
import zipfile

import harness
import vekdata
from harness import KESTRAN, MURVEL, TempDirTest, listing, read, write
from test_kestran_lzh import check_report, lzh_member

A = lzh_member(b"AAA", b"a" * 100)
B = lzh_member(b"BBB", b"b" * 100)
SOURCE = A + B + b"\0"
VOLUMES = {"T1.LZH": A + b"\0", "T2.LZH": B + b"\0"}


def run_quiet(args, cwd, closed=(), umask=None, env=None, timeout=30):
    """Runs args with /dev/null as its standard streams, then closes the
    descriptors in `closed` before the program starts."""
    def setup():
        if umask is not None:
            os.umask(umask)
        for fd in closed:
            os.close(fd)
    p = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=setup,
                       env=env, timeout=timeout)
    return p.returncode


def contents(top):
    return {name: read(os.path.join(top, name)) for name in listing(top)}


class ClosedDescriptors(TempDirTest):
    """A closed 0, 1 or 2 behaves as /dev/null: nothing the program opens
    takes its number (so no text lands in a volume or an archive, and no
    answer is read from one)."""

    def test_closed_descriptors_act_as_dev_null(self):
        vek = vekdata.archive([vekdata.member(b"M1", b"one"), vekdata.member(b"M2", b"two")], b"c")
        cases = [
            # (program and arguments, files before the run)
            ([KESTRAN, "t.lzh", "150"], {"t.lzh": SOURCE}),
            # The member named Y would answer the question if it were read.
            ([KESTRAN, "y.lzh", "150"],
             {"y.lzh": lzh_member(b"Y", b"y" * 100) + B + b"\0", "Y1.LZH": b"old"}),
            ([MURVEL, "a", "arc", "c.txt"], {"ARC.VEK": vek, "c.txt": b"new comment"}),
            ([MURVEL, "v", "arc"], {"ARC.VEK": vek}),
        ]
        for args, files in cases:
            for closed in [(0,), (1,), (2,), (0, 1), (0, 2), (1, 2), (0, 1, 2)]:
                with self.subTest(args=args[1:], closed=closed):
                    results = []
                    for c in ((), closed):
                        folder = self.path(f"run{len(results)}")
                        os.mkdir(folder)
                        for name, data in files.items():
                            write(os.path.join(folder, name), data)
                        results.append((run_quiet(args, folder, closed=c), contents(folder)))
                        shutil.rmtree(folder)
                    self.assertEqual(results[1], results[0])


class SpecialVolumeNames(TempDirTest):
    def test_fifo_named_like_a_volume_is_asked_about_not_waited_on(self):
        cases = [
            # (answer, T1.LZH afterwards: a FIFO or the volume)
            (b"", "fifo"),
            (b"n", "fifo"),
            (b"y", "volume"),
        ]
        for answer, after in cases:
            with self.subTest(answer=answer):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                write(self.path("t.lzh"), SOURCE)
                os.mkfifo(self.path("T1.LZH"))
                r = harness.run([KESTRAN, "t.lzh", "150"], self.dir, stdin=answer, timeout=10)
                self.assertEqual(r.status, 0, r)
                self.assertIn(b"\nFile T1.LZH exists, overwrite(Y/N/G)?", r.out)
                if after == "fifo":
                    self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("T1.LZH")).st_mode))
                    self.assertEqual(listing(self.dir), ["T1.LZH", "t.lzh"])
                else:
                    self.assertEqual(contents(self.dir), dict(VOLUMES, **{"t.lzh": SOURCE}))


class DefaultExtensions(TempDirTest):
    def test_a_trial_that_names_a_folder_is_passed_over(self):
        cases = [
            # (folders, file, the archive opened)
            (["FOO.LZH"], "FOO.ZIP", b"FOO.ZIP"),
            (["FOO.LZH", "FOO.ARJ"], "FOO.VEK", b"FOO.VEK"),
        ]
        for folders, name, opened in cases:
            with self.subTest(folders=folders):
                for f in listing(self.dir):
                    os.remove(self.path(f))
                for f in os.listdir(self.dir):
                    os.rmdir(self.path(f))
                for f in folders:
                    os.mkdir(self.path(f))
                if name.endswith(".ZIP"):
                    with zipfile.ZipFile(self.path(name), "w") as z:
                        z.writestr("a.txt", b"a" * 100)
                        z.writestr("b.txt", b"b" * 100)
                else:
                    write(self.path(name), vekdata.archive(
                        [vekdata.member(b"M1", b"one"), vekdata.member(b"M2", b"two")]))
                r = harness.run([KESTRAN, "FOO", "10000"], self.dir)
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertTrue(r.out.startswith(b"Opening archive: " + opened +
                                                 b"\n\n...searching file " + opened + b"\n"), r.out)
                self.assertTrue(r.out.endswith(b"Nothing to do!\n"), r.out)


class LongFolderNames(TempDirTest):
    def test_folders_are_used_whole(self):
        deep = "d" * 120 + "/" + "e" * 79      # 200 characters with the last "/"
        os.makedirs(self.path(deep))
        cases = [
            # (archive argument, target prefix, folder of the volumes, shown folder)
            (deep + "/t.lzh", None, deep, deep.upper()),
            ("t.lzh", deep + "/t", deep, deep),
        ]
        for archive, prefix, folder, shown in cases:
            with self.subTest(prefix=prefix):
                for f in listing(self.dir):
                    os.remove(self.path(f))
                write(self.path(archive), SOURCE)
                args = [KESTRAN, archive] + ([prefix] if prefix else []) + ["150"]
                r = harness.run(args, self.dir)
                self.assertEqual((r.status, r.err), (0, b""), r)
                # The prefix as typed: t1.LZH, t2.LZH.
                made = {os.path.join(folder, ("t" if prefix else "T") + v[1:]): data
                        for v, data in VOLUMES.items()}
                self.assertEqual(contents(self.dir), dict(made, **{archive: SOURCE}))
                self.assertIn(b"...writing file " + shown.encode() + b"/", r.out)


class VolumeModes(TempDirTest):
    def test_volumes_get_the_source_bits_less_the_umask(self):
        cases = [
            # (umask, source mode, volume mode)
            (0o022, 0o600, 0o600),
            (0o022, 0o644, 0o644),
            (0o077, 0o644, 0o600),
            (0o077, 0o600, 0o600),
            (0o002, 0o664, 0o664),
        ]
        for umask, source_mode, volume_mode in cases:
            with self.subTest(umask=oct(umask), source=oct(source_mode)):
                for f in listing(self.dir):
                    os.remove(self.path(f))
                write(self.path("t.lzh"), SOURCE)
                os.chmod(self.path("t.lzh"), source_mode)
                self.assertEqual(run_quiet([KESTRAN, "t.lzh", "150"], self.dir, umask=umask), 0)
                for v in VOLUMES:
                    self.assertEqual(stat.S_IMODE(os.stat(self.path(v)).st_mode), volume_mode, v)


class SourceNameChanges(TempDirTest):
    """The source is opened again to be copied; the name now leads to
    another file when a link was swapped in between (the preloaded hook
    swaps it right after the first open)."""

    def test_only_the_catalogued_file_is_copied(self):
        hook = os.environ.get("OPEN_HOOK", "")
        if not hook:
            raise AssertionError("OPEN_HOOK is not set")
        other = lzh_member(b"AAA", b"X" * 100) + lzh_member(b"BBB", b"Y" * 100) + b"\0"
        cases = [
            # (the link afterwards leads to, status, volumes)
            ("other.lzh", 255, {}),
            ("real.lzh", 0, {"T.LZH": None, **VOLUMES}),
        ]
        for target, status, volumes in cases:
            with self.subTest(target=target):
                for f in os.listdir(self.dir):
                    os.remove(self.path(f))
                write(self.path("real.lzh"), SOURCE)
                write(self.path("other.lzh"), other)
                os.symlink("real.lzh", self.path("T.LZH"))
                env = dict(os.environ, LD_PRELOAD=hook, OPEN_HOOK_PATH="T.LZH",
                           OPEN_HOOK_RELINK=target,
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                           ":verify_asan_link_order=0")
                r = harness.run([KESTRAN, "T.LZH", "150"], self.dir, env=env)
                self.assertEqual(os.readlink(self.path("T.LZH")), target)  # the hook ran
                self.assertEqual(r.status, status, r)
                if status == 255:
                    self.assertEqual(r.err, check_report(b"fp==source",
                                                         b"Unable to open source file\n",
                                                         b"No such file or directory"))
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 sorted(["real.lzh", "other.lzh", "T.LZH"] +
                                        [v for v in volumes if v != "T.LZH"]))
                for v, data in volumes.items():
                    if data is not None:
                        self.assertEqual(read(self.path(v)), data)


if __name__ == "__main__":
    unittest.main()
