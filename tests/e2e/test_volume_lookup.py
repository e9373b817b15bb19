"""Existing entries named like a volume: found as DOS finds names (the
exact name, else the first in byte order ignoring case) from one read of
the folder, asked about before anything is replaced, whatever appears
during the run; and a file the user may not write is never replaced."""
import os
import re
import shutil
import stat
import unittest

import harness
import lzh
from harness import KESTRAN, TempDirTest, check_report, read, write

A = lzh.member(b"AAA", b"a" * 100)
B = lzh.member(b"BBB", b"b" * 100)
C = lzh.member(b"CCC", b"c" * 100)
SOURCE = A + B + C + b"\0"
LIMIT = str(len(A) + 1)
VOLUME = {"T1.LZH": A + b"\0", "T2.LZH": B + b"\0", "T3.LZH": C + b"\0"}
USER = 65534          # runs kestran in the permission cases
OTHER = 4243          # another user
AS_USER = ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups"]


def questions(out):
    """The names asked about, in order."""
    return re.findall(rb"\nFile (\S+) exists, overwrite\(Y/N/G\)\?", out)


def entries(top):
    """Every entry of the folder: a file's bytes, "folder", "fifo" or
    "link:TARGET"."""
    found = {}
    for name in os.listdir(top):
        p = os.path.join(top, name)
        st = os.lstat(p)
        if stat.S_ISLNK(st.st_mode):
            found[name] = "link:" + os.readlink(p)
        elif stat.S_ISDIR(st.st_mode):
            found[name] = "folder"
        elif stat.S_ISFIFO(st.st_mode):
            found[name] = "fifo"
        else:
            found[name] = read(p)
    return found


def make(path, kind):
    if kind == "file":
        write(path, b"old")
    elif kind == "folder":
        os.mkdir(path)
    elif kind == "fifo":
        os.mkfifo(path)
    else:
        os.symlink(kind[len("link:"):], path)


def hook_env(**hook):
    lib = harness.open_hook()
    return dict(os.environ, LD_PRELOAD=lib, **hook,
                ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")


class NamesInAnotherCase(TempDirTest):
    def run_case(self, made, keys, env=None):
        for name in os.listdir(self.dir):
            p = self.path(name)
            if os.path.isdir(p) and not os.path.islink(p):
                os.rmdir(p)
            else:
                os.remove(p)
        write(self.path("t.lzh"), SOURCE)
        write(self.path("victim"), b"keep")
        for name, kind in made.items():
            make(self.path(name), kind)
        return harness.run([KESTRAN, "t.lzh", LIMIT], self.dir, stdin=keys, env=env, timeout=10)

    def test_names_differing_only_in_case_are_asked_about(self):
        """The question names the volume; only the entry found is replaced
        (a link, never what it leads to), and a folder cannot be."""
        folder_err = check_report(b"!remove(temp)", b"Unable to overwrite file\n",
                                  b"Is a directory")
        base = {"t.lzh": SOURCE, "victim": b"keep"}
        cases = [
            # (entries, keys, status, names asked about, standard error, entries afterwards)
            ({"t1.lzh": "file", "t3.LZH": "link:victim"}, b"yy", 0, [b"T1.LZH", b"T3.LZH"], b"",
             dict(base, **VOLUME)),
            ({"T2.LZH": "folder"}, b"y", 255, [b"T2.LZH"], folder_err,
             dict(base, **{"T1.LZH": VOLUME["T1.LZH"], "T2.LZH": "folder"})),
            ({"t1.lzh": "file", "T2.LZH": "folder", "t3.LZH": "link:victim"}, b"g", 255,
             [b"T1.LZH"], folder_err,
             dict(base, **{"T1.LZH": VOLUME["T1.LZH"], "T2.LZH": "folder",
                           "t3.LZH": "link:victim"})),
            # Of several, the first in byte order is the one replaced.
            ({"t1.lzh": "file", "T1.lzh": "file", "t1.LZH": "file"}, b"y", 0, [b"T1.LZH"], b"",
             dict(base, **VOLUME, **{"t1.lzh": b"old", "t1.LZH": b"old"})),
            ({"t3.LZH": "link:victim"}, b"n", 0, [b"T3.LZH"], b"",
             dict(base, **{"T1.LZH": VOLUME["T1.LZH"], "T2.LZH": VOLUME["T2.LZH"],
                           "t3.LZH": "link:victim"})),
        ]
        for made, keys, status, asked, err, after in cases:
            with self.subTest(made=made, keys=keys):
                if len({n.upper() for n in made}) < len(made) and \
                        not harness.posix_case(self, "names that differ only in case cannot be "
                                               "in one folder of Windows"):
                    continue
                # A link answered "y" to is the entry replaced.
                if "link:victim" in made.values() and keys.endswith(b"y") and \
                        not harness.posix_case(self, harness.LINK_REASON):
                    continue
                r = self.run_case(made, keys)
                self.assertEqual((r.status, r.err), (status, err), r)
                self.assertEqual(questions(r.out), asked, r.out)
                self.assertEqual(entries(self.dir), after)

    def test_names_made_during_the_run_are_never_replaced_unasked(self):
        """The folder is read once, at the first volume; names another
        program makes later are asked about when they are the exact name,
        left alone in another case, and when one appears between the
        look-up and the creation, creating the volume fails."""
        base = {"t.lzh": SOURCE, "victim": b"keep"}
        first = {"T1.LZH": VOLUME["T1.LZH"]}
        cases = [
            # (hook, keys, status, names asked about, standard error, entries afterwards)
            (dict(OPEN_HOOK_PATH="T1.LZH", OPEN_HOOK_LINK="T2.LZH", OPEN_HOOK_RELINK="victim"),
             b"", 0, [b"T2.LZH"], b"", dict(base, **first, **{"T2.LZH": "link:victim"})),
            (dict(OPEN_HOOK_PATH="T1.LZH", OPEN_HOOK_LINK="T2.LZH", OPEN_HOOK_RELINK="victim"),
             b"y", 0, [b"T2.LZH"], b"", dict(base, **VOLUME)),
            (dict(OPEN_HOOK_PATH="T1.LZH", OPEN_HOOK_LINK="t2.lzh", OPEN_HOOK_RELINK="victim"),
             b"", 0, [], b"", dict(base, **VOLUME, **{"t2.lzh": "link:victim"})),
            (dict(OPEN_HOOK_MISS_PATH="T2.LZH", OPEN_HOOK_RELINK="victim"), b"y", 255, [],
             check_report(b"sfp!=NULL", b"Unable to open output file\n", b"File exists"),
             dict(base, **first, **{"T2.LZH": "link:victim"})),
        ]
        for hook, keys, status, asked, err, after in cases:
            with self.subTest(hook=hook, keys=keys):
                r = self.run_case({}, keys, env=hook_env(**hook))
                self.assertEqual((r.status, r.err), (status, err), r)
                self.assertEqual(questions(r.out), asked, r.out)
                self.assertEqual(entries(self.dir), after)


class FilesTheUserMayNotWrite(TempDirTest):
    """DOS's read-only file: kestran runs as an unprivileged user in a
    folder of that user's."""

    def setUp(self):
        super().setUp()
        if harness.WINDOWS:
            harness.skip_on_windows(self.id(), "runs the program as another user (setpriv); "
                                    "wine serves only its folder's owner")
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs the superuser and setpriv to run kestran as another user")
        os.chmod(self.dir, 0o755)
        self.home = self.path("home")
        os.mkdir(self.home)
        os.chown(self.home, USER, USER)
        probe = harness.run([*AS_USER, KESTRAN], self.home)
        if probe.status != 0:
            self.skipTest(f"kestran cannot run as user {USER} here: {probe!r}")

    def test_a_file_the_user_may_not_write_is_never_replaced(self):
        def fail(expression, message):
            return check_report(expression, message, b"Permission denied")
        cannot_remove = fail(b"!remove(temp)", b"Unable to overwrite file\n")
        cannot_open = fail(b"sfp!=NULL", b"Unable to open output file\n")
        cases = [
            # (entries {name: (kind, owner, mode)}, keys, status, names asked about,
            #  standard error, volumes written)
            ({"T1.LZH": ("file", USER, 0o444)}, b"y", 255, [b"T1.LZH"], cannot_remove, []),
            ({"T1.LZH": ("file", USER, 0o444)}, b"n", 0, [b"T1.LZH"], b"", []),
            ({"T1.LZH": ("file", OTHER, 0o644)}, b"y", 255, [b"T1.LZH"], cannot_remove, []),
            ({"t1.lzh": ("file", OTHER, 0o644)}, b"g", 255, [b"T1.LZH"], cannot_remove, []),
            # G given at a file the user may replace holds for the next one.
            ({"T1.LZH": ("file", USER, 0o644), "T2.LZH": ("file", OTHER, 0o444)}, b"g", 255,
             [b"T1.LZH"], cannot_remove, ["T1.LZH"]),
            # One the user cannot read either counts as absent: no question.
            ({"T1.LZH": ("file", OTHER, 0o600)}, b"y", 255, [], cannot_open, []),
            ({"t2.lzh": ("file", USER, 0o000)}, b"y", 255, [], cannot_open, ["T1.LZH"]),
            # What the user may write is replaced after the question, as are
            # special entries of another user's (only the entry).
            ({"T1.LZH": ("file", USER, 0o200)}, b"y", 0, [b"T1.LZH"], b"", list(VOLUME)),
            ({"T1.LZH": ("file", OTHER, 0o666)}, b"y", 0, [b"T1.LZH"], b"", list(VOLUME)),
            ({"T1.LZH": ("fifo", OTHER, 0o644)}, b"y", 0, [b"T1.LZH"], b"", list(VOLUME)),
        ]
        for made, keys, status, asked, err, written in cases:
            with self.subTest(made=made, keys=keys):
                for name in os.listdir(self.home):
                    os.remove(os.path.join(self.home, name))
                src = os.path.join(self.home, "t.lzh")
                write(src, SOURCE)
                os.chown(src, USER, USER)
                for name, (kind, owner, mode) in made.items():
                    p = os.path.join(self.home, name)
                    make(p, kind)
                    os.chown(p, owner, owner)
                    os.chmod(p, mode)
                before = {n: (os.lstat(os.path.join(self.home, n)), e)
                          for n, e in entries(self.home).items()}
                r = harness.run([*AS_USER, KESTRAN, "t.lzh", LIMIT], self.home, stdin=keys,
                                timeout=10)
                self.assertEqual((r.status, r.err), (status, err), r)
                self.assertEqual(questions(r.out), asked, r.out)
                now = entries(self.home)
                for v in written:
                    self.assertEqual(now.pop(v), VOLUME[v], v)
                for n in made:
                    if n.upper() in written:
                        before.pop(n, None)
                self.assertEqual(set(now), set(before))
                for n, (st, e) in before.items():
                    after = os.lstat(os.path.join(self.home, n))
                    self.assertEqual((after.st_ino, after.st_uid, after.st_mode, now[n]),
                                     (st.st_ino, st.st_uid, st.st_mode, e), n)


if __name__ == "__main__":
    unittest.main()
