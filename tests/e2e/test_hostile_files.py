"""Files that are not what they seem: closed standard descriptors, a FIFO
where a volume goes, a folder where an archive was looked for, very long
folder names, private sources, and a source name that leads elsewhere, or
a source another program writes into, by the time the volumes are
written."""
import os
import shutil
import signal
import socket
import stat
import subprocess
import unittest

import harness
import lzh
import vekdata
import zip_build
from harness import KESTRAN, MURVEL, TempDirTest, check_report, listing, read, write

A = lzh.member(b"AAA", b"a" * 100)
B = lzh.member(b"BBB", b"b" * 100)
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

    @harness.posix_only("descriptors 0 to 2 closed are POSIX's (a Windows program has standard "
                        "handles), and wine's server (a wine limit) hangs, with every program of "
                        "its folder, once a program starts with one of them closed")
    def test_closed_descriptors_act_as_dev_null(self):
        vek = vekdata.archive([vekdata.member(b"M1", b"one"), vekdata.member(b"M2", b"two")], b"c")
        cases = [
            # (program and arguments, files before the run)
            ([KESTRAN, "t.lzh", "150"], {"t.lzh": SOURCE}),
            # The member named Y would answer the question if it were read.
            ([KESTRAN, "y.lzh", "150"],
             {"y.lzh": lzh.member(b"Y", b"y" * 100) + B + b"\0", "Y1.LZH": b"old"}),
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


def make_entry(path, kind):
    """Puts an entry of the given kind at path: "fifo", "socket", "folder",
    "dangling" (a link that leads nowhere), "device" (a link to
    /dev/null) or "link:NAME" (a link to NAME)."""
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "socket":
        s = socket.socket(socket.AF_UNIX)
        s.bind(path)
        s.close()
    elif kind == "folder":
        os.mkdir(path)
    elif kind == "dangling":
        os.symlink("nowhere", path)
    elif kind == "device":
        os.symlink("/dev/null", path)
    else:
        os.symlink(kind[len("link:"):], path)


def clear(top):
    for name in os.listdir(top):
        p = os.path.join(top, name)
        if os.path.isdir(p) and not os.path.islink(p):
            os.rmdir(p)
        else:
            os.remove(p)


class SpecialVolumeNames(TempDirTest):
    def test_any_entry_named_like_a_volume_is_asked_about_not_waited_on(self):
        """Only the entry itself is replaced: a link's target is never
        created, written or removed."""
        cases = [
            # (entry at T1.LZH, answer, T1.LZH afterwards: the entry or the volume)
            ("fifo", b"", "entry"),
            ("fifo", b"n", "entry"),
            ("fifo", b"y", "volume"),
            ("dangling", b"", "entry"),
            ("dangling", b"y", "volume"),
            ("link:victim", b"n", "entry"),
            ("link:victim", b"y", "volume"),
        ]
        for kind, answer, after in cases:
            with self.subTest(kind=kind, answer=answer):
                if kind == "fifo" and not harness.posix_case(self, harness.FIFO_REASON):
                    continue
                # A link replaced, or one that leads nowhere (which wine
                # does not show at all).
                if (kind == "dangling" or answer == b"y" and kind.startswith("link:")) and \
                        not harness.posix_case(self, harness.LINK_REASON):
                    continue
                clear(self.dir)
                write(self.path("t.lzh"), SOURCE)
                write(self.path("victim"), b"keep")
                make_entry(self.path("T1.LZH"), kind)
                r = harness.run([KESTRAN, "t.lzh", "150"], self.dir, stdin=answer, timeout=10)
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertIn(b"\nFile T1.LZH exists, overwrite(Y/N/G)?", r.out)
                self.assertEqual(read(self.path("victim")), b"keep")
                self.assertFalse(os.path.lexists(self.path("nowhere")))
                if after == "entry":
                    self.assertFalse(os.path.lexists(self.path("T2.LZH")))
                    if kind == "fifo":
                        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("T1.LZH")).st_mode))
                    else:
                        self.assertEqual(os.readlink(self.path("T1.LZH")), kind.split(":")[-1]
                                         if kind != "dangling" else "nowhere")
                else:
                    self.assertEqual(contents(self.dir),
                                     dict(VOLUMES, **{"t.lzh": SOURCE, "victim": b"keep"}))

    def test_a_link_to_the_source_is_not_replaced(self):
        write(self.path("t.lzh"), SOURCE)
        os.symlink("t.lzh", self.path("T1.LZH"))
        r = harness.run([KESTRAN, "t.lzh", "150"], self.dir, stdin=b"y", timeout=10)
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.err, check_report(b"!remove(temp)", b"Unable to overwrite file\n",
                                             b"Device or resource busy"))
        self.assertEqual(os.readlink(self.path("T1.LZH")), "t.lzh")
        self.assertEqual(read(self.path("t.lzh")), SOURCE)


class SourceKinds(TempDirTest):
    """Only a regular file is an archive.  Naming anything else is refused
    as a source that cannot be opened, without waiting on a FIFO; the
    default-extension trials pass over anything else."""

    def test_a_source_that_is_not_a_regular_file_is_refused(self):
        cases = [
            # (entries, archive argument, name opened, error text)
            ({"P.LZH": "fifo"}, "P.LZH", b"P.LZH", b"Invalid argument"),
            ({"P.LZH": "link:fifo", "fifo": "fifo"}, "P.LZH", b"P.LZH", b"Invalid argument"),
            ({"P.ARJ": "device"}, "P.ARJ", b"P.ARJ", b"Invalid argument"),
            ({"P.VEK": "socket"}, "P.VEK", b"P.VEK", b"Invalid argument"),
            ({"P.ZIP": "folder"}, "P.ZIP", b"P.ZIP", b"Is a directory"),
            ({"P.LZH": "fifo", "P.ARJ": "device", "P.VEK": "socket", "P.ZIP": "folder"},
             "P", b"P.ZIP", b"Is a directory"),
            ({"P.LZH": "fifo", "P.ARJ": "device"}, "P", b"P.ZIP", b"No such file or directory"),
        ]
        for entries, archive, opened, error in cases:
            with self.subTest(entries=entries, archive=archive):
                if "fifo" in entries.values() and not harness.posix_case(self, harness.FIFO_REASON):
                    continue
                clear(self.dir)
                for name, kind in entries.items():
                    make_entry(self.path(name), kind)
                r = harness.run([KESTRAN, archive, "1000"], self.dir, timeout=10)
                self.assertEqual(r.status, 255, r)
                self.assertEqual(r.out, b"Opening archive: " + opened + b"\n")
                self.assertEqual(r.err, check_report(b"fp!=NULL", b"Could not open source file\n",
                                                     error))
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(entries))

    def test_a_special_file_is_never_opened(self):
        """Opening some devices acts on them (a tape rewinds when closed):
        the preloaded hook ends the program by a signal if it opens one."""
        hook = harness.open_hook()
        cases = [
            # (entries, archive argument, the entry that must stay unopened)
            ({"P.ARJ": "device"}, "P.ARJ", "P.ARJ"),
            ({"P.LZH": "fifo"}, "P.LZH", "P.LZH"),
            ({"P.ARJ": "device"}, "P", "P.ARJ"),
            ({"P.LZH": "fifo", "P.ARJ": "device"}, "P", "P.LZH"),
        ]
        for entries, archive, special in cases:
            with self.subTest(entries=entries, archive=archive):
                clear(self.dir)
                for name, kind in entries.items():
                    make_entry(self.path(name), kind)
                env = dict(os.environ, LD_PRELOAD=hook, OPEN_HOOK_PATH=special,
                           OPEN_HOOK_RAISE=str(int(signal.SIGUSR1)),
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                           ":verify_asan_link_order=0")
                r = harness.run([KESTRAN, archive, "1000"], self.dir, env=env, timeout=10)
                self.assertEqual(r.status, 255, r)

    def test_a_trial_that_names_no_regular_file_is_passed_over(self):
        cases = [
            # (entries, file, the archive opened)
            ({"FOO.LZH": "folder"}, "FOO.ZIP", b"FOO.ZIP"),
            ({"FOO.LZH": "folder", "FOO.ARJ": "folder"}, "FOO.VEK", b"FOO.VEK"),
            ({"FOO.LZH": "fifo"}, "FOO.ZIP", b"FOO.ZIP"),
            ({"FOO.LZH": "device", "FOO.ARJ": "socket"}, "FOO.VEK", b"FOO.VEK"),
            ({"FOO.LZH": "link:fifo", "fifo": "fifo", "FOO.ARJ": "dangling"}, "FOO.ZIP",
             b"FOO.ZIP"),
        ]
        for entries, name, opened in cases:
            with self.subTest(entries=entries):
                if "fifo" in entries.values() and not harness.posix_case(self, harness.FIFO_REASON):
                    continue
                clear(self.dir)
                for entry, kind in entries.items():
                    make_entry(self.path(entry), kind)
                if name.endswith(".ZIP"):
                    zip_build.write(self.path(name), [("a.txt", b"a" * 100), ("b.txt", b"b" * 100)])
                else:
                    write(self.path(name), vekdata.archive(
                        [vekdata.member(b"M1", b"one"), vekdata.member(b"M2", b"two")]))
                r = harness.run([KESTRAN, "FOO", "10000"], self.dir, timeout=10)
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


    @harness.posix_only("a name past PATH_MAX: Windows allows 32767 characters, and wine (a "
                        "wine limit) never ends given a name longer than this system's PATH_MAX")
    def test_a_source_path_past_path_max_is_reported_as_too_long(self):
        # The archive is there, 25 folders of 200 characters down: the
        # report names the system's reason, not a missing file.
        fd = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        parts = [chr(ord("a") + i) * 200 for i in range(25)]
        for part in parts:
            os.mkdir(part, dir_fd=fd)
            nxt = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
        with os.fdopen(os.open("t.lzh", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write(SOURCE)
        os.close(fd)
        far = "/".join(parts)
        for archive in (far + "/t.lzh", far + "/t"):
            with self.subTest(archive=archive[-6:]):
                r = harness.run([KESTRAN, archive, "150"], self.dir)
                self.assertEqual(r.status, 255, r)
                self.assertTrue(r.err.startswith(b"\nError ->  fp!=NULL\nCould not open source "
                                                  b"file\nerror: File name too long\n"), r.err)


class VolumeModes(TempDirTest):
    @harness.posix_only(harness.MODE_REASON)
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
        hook = harness.open_hook()
        other = lzh.member(b"AAA", b"X" * 100) + lzh.member(b"BBB", b"Y" * 100) + b"\0"
        cases = [
            # (the link afterwards leads to, status, the check that fails, volumes)
            ("other.lzh", 255,
             check_report(b"fp==source", b"\"Unable to open source file\"\n",
                          b"No such file or directory"), {}),
            # A FIFO without a writer: refused, not waited on.
            ("fifo", 255,
             check_report(b"fp!=NULL", b"\"Unable to open source file\"\n",
                          b"Invalid argument"), {}),
            ("real.lzh", 0, b"", {"T.LZH": None, **VOLUMES}),
        ]
        for target, status, err, volumes in cases:
            with self.subTest(target=target):
                for f in os.listdir(self.dir):
                    os.remove(self.path(f))
                write(self.path("real.lzh"), SOURCE)
                write(self.path("other.lzh"), other)
                os.mkfifo(self.path("fifo"))
                os.symlink("real.lzh", self.path("T.LZH"))
                env = dict(os.environ, LD_PRELOAD=hook, OPEN_HOOK_PATH="T.LZH",
                           OPEN_HOOK_RELINK=target,
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                           ":verify_asan_link_order=0")
                r = harness.run([KESTRAN, "T.LZH", "150"], self.dir, env=env, timeout=10)
                self.assertEqual(os.readlink(self.path("T.LZH")), target)  # the hook ran
                self.assertEqual((r.status, r.err), (status, err), r)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 sorted(["real.lzh", "other.lzh", "fifo", "T.LZH"] +
                                        [v for v in volumes if v != "T.LZH"]))
                for v, data in volumes.items():
                    if data is not None:
                        self.assertEqual(read(self.path(v)), data)


class SourceChangedInPlace(TempDirTest):
    """Another program writes into the source (the same file, and the same
    size unless it appends) after the catalogue: at the moment the
    preloaded hook picks, right after an open.  The run never ends as a
    success over bytes the catalogue did not see."""

    def test_a_source_written_meanwhile_is_a_check_failure(self):
        hook = harness.open_hook()
        reopen = check_report(b"fp!=NULL", b"\"Unable to open source file\"\n", b"Success")
        after = check_report(b"!ferror(fp)", b"Read error\n", b"Success")
        cases = [
            # (hook: the open it follows, which file it writes and where
            # (None: at the end), status, report, volumes left)
            (dict(OPEN_HOOK_PATH="T.LZH", OPEN_HOOK_NTH="2"), "T.LZH", 40, 255, reopen, []),
            (dict(OPEN_HOOK_PATH="T.LZH", OPEN_HOOK_NTH="2"), "T.LZH", None, 255, reopen, []),
            (dict(OPEN_HOOK_PATH="T1.LZH"), "T.LZH", 40, 255, after, ["T1.LZH", "T2.LZH"]),
            (dict(OPEN_HOOK_PATH="T2.LZH"), "T.LZH", 170, 255, after, ["T1.LZH", "T2.LZH"]),
            # The hook's write lands in another file: the source is as it was.
            (dict(OPEN_HOOK_PATH="T.LZH", OPEN_HOOK_NTH="2"), "other", 40, 0, b"",
             list(VOLUMES)),
        ]
        for opened, written, at, status, err, volumes in cases:
            with self.subTest(opened=opened, written=written, at=at):
                for f in os.listdir(self.dir):
                    os.remove(self.path(f))
                write(self.path("T.LZH"), SOURCE)
                write(self.path("other"), SOURCE)
                # An old modification time, so that the write shows in it
                # however coarse the file system's clock is.
                os.utime(self.path("T.LZH"), (1e9, 1e9))
                env = dict(os.environ, LD_PRELOAD=hook, OPEN_HOOK_WRITE=self.path(written),
                           OPEN_HOOK_WRITE_DATA="Z" * 10,
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                           ":verify_asan_link_order=0", **opened)
                if at is not None:
                    env["OPEN_HOOK_WRITE_AT"] = str(at)
                r = harness.run([KESTRAN, "T.LZH", "150"], self.dir, env=env, timeout=10)
                self.assertNotEqual(read(self.path(written)), SOURCE)  # the hook ran
                self.assertEqual((r.status, r.err), (status, err), r)
                self.assertEqual(listing(self.dir), sorted(["T.LZH", "other", *volumes]))
                if status == 0:
                    for v, data in VOLUMES.items():
                        self.assertEqual(read(self.path(v)), data)


if __name__ == "__main__":
    unittest.main()
