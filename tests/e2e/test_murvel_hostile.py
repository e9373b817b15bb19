"""murvel among hostile names: it rewrites only the regular file it read,
only when the user may write it, whatever happens to names meanwhile; it
never writes through a link, never blocks on a FIFO, reads a comment
from a pipe, and keeps a comment from driving the user's terminal."""
import os
import shutil
import socket
import stat
import subprocess
import threading
import time
import unittest

import harness
import vekdata
from murvelcase import BANNER, PROMPT, MurvelTest, members

MEMBERS = b"".join(members())
NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def on_terminal(data):
    """What a terminal receives for program output: LF becomes CR LF."""
    return data.replace(b"\n", b"\r\n")


class SpecialFiles(MurvelTest):
    def make_nodes(self):
        """The nodes a rewrite must refuse, by archive name, and whether
        this system lets us make each."""
        made = {}
        try:
            os.mknod(self.path("ZERO.VEK"), 0o666 | stat.S_IFCHR, os.makedev(1, 5))
            made["ZERO.VEK"] = made["LDEV.VEK"] = True
            os.symlink("ZERO.VEK", self.path("LDEV.VEK"))
        except OSError as e:
            print(f"no device node can be made here ({e}): the device cases are skipped")
            made["ZERO.VEK"] = made["LDEV.VEK"] = False
        fifos = not harness.WINDOWS
        if fifos:
            os.mkfifo(self.path("FIFO.VEK"))
            os.symlink("FIFO.VEK", self.path("LFIFO.VEK"))
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.bind(self.path("SOCK.VEK"))
        self.addCleanup(self.sock.close)
        made.update({"FIFO.VEK": fifos, "LFIFO.VEK": fifos, "SOCK.VEK": True})
        return made

    def test_rewrite_refuses_anything_but_a_regular_file(self):
        made = self.make_nodes()
        self.put("c.txt", b"new")
        before = {n: os.lstat(self.path(n)) for n, ok in made.items() if ok}
        for name, kind in [("ZERO.VEK", "character device"), ("FIFO.VEK", "FIFO"),
                           ("SOCK.VEK", "socket"), ("LDEV.VEK", "link to a device"),
                           ("LFIFO.VEK", "link to a FIFO")]:
            for args in (["d", name], ["a", name, "c.txt"]):
                with self.subTest(kind=kind, command=args[0]):
                    if not made[name] and "FIFO" in name:
                        harness.skip_on_windows(self.id(), harness.FIFO_REASON)
                    if not made[name]:
                        self.skipTest("no device node can be made here")
                    r = harness.run([harness.MURVEL, *args], self.dir, timeout=20)
                    self.assertResult(r, 255, BANNER, b"\nCan't open archive '%s'\n" % name.encode())
                    for n, st in before.items():
                        now = os.lstat(self.path(n))
                        self.assertEqual((now.st_mode, now.st_rdev, now.st_ino),
                                         (st.st_mode, st.st_rdev, st.st_ino), n)
                    self.assertEqual(sorted(os.listdir(self.dir)), sorted([n for n, ok in made.items() if ok] + ["c.txt"]))


class ReadOnly(MurvelTest):
    """Runs murvel as an unprivileged user in a folder that user may write."""

    def setUp(self):
        super().setUp()
        self.home = self.user_home(NOBODY, AS_NOBODY)

    def test_archive_the_user_may_not_write_is_refused(self):
        old = vekdata.archive(members(), b"old")
        cases = [
            # owner, mode, command, refused
            (NOBODY, 0o444, ["d", "arc"], True),
            (NOBODY, 0o444, ["a", "arc", "c.txt"], True),
            (0, 0o644, ["a", "arc", "c.txt"], True),
            (0, 0o666, ["d", "arc"], False),
            (NOBODY, 0o644, ["a", "arc", "c.txt"], False),
        ]
        for owner, mode, args, refused in cases:
            with self.subTest(owner=owner, mode=oct(mode), command=args[0]):
                arc = os.path.join(self.home, "ARC.VEK")
                harness.write(arc, old)
                os.chown(arc, owner, owner)
                os.chmod(arc, mode)
                harness.write(os.path.join(self.home, "c.txt"), b"new")
                os.chmod(os.path.join(self.home, "c.txt"), 0o644)
                r = harness.run([*AS_NOBODY, harness.MURVEL, *args], self.home)
                if refused:
                    self.assertResult(r, 255, BANNER, b"\nCan't write\n")
                    self.assertEqual(harness.read(arc), old)
                else:
                    self.assertEqual(r.status, 0, r)
                    self.assertNotEqual(harness.read(arc), old)
                self.assertEqual(sorted(os.listdir(self.home)), ["ARC.VEK", "c.txt"])


    def test_folder_the_user_may_search_but_not_read(self):
        old = vekdata.archive(members(), b"old")
        arc = os.path.join(self.home, "ARC.VEK")
        harness.write(arc, old)
        os.chown(arc, NOBODY, NOBODY)
        harness.write(self.path("c.txt"), b"new")
        os.chown(self.home, 0, 0)
        os.chmod(self.home, 0o733)
        r = harness.run([*AS_NOBODY, harness.MURVEL, "v", "home/ARC.VEK"], self.dir)
        self.assertResult(r, 0, BANNER + b"old\n", PROMPT)
        r = harness.run([*AS_NOBODY, harness.MURVEL, "a", "home/ARC.VEK", "c.txt"], self.dir)
        self.assertResult(r, 0, BANNER + b"\n", PROMPT)
        self.assertEqual(harness.read(arc), MEMBERS + b"\x00new")
        self.assertEqual(sorted(os.listdir(self.home)), ["ARC.VEK"])


class SaveName(MurvelTest):
    def test_save_replaces_the_name_never_what_it_points_to(self):
        data = vekdata.archive(members(), b"the comment")
        mask = os.umask(0)
        os.umask(mask)
        cases = [
            ("link to another file", lambda: os.symlink("other.txt", self.path("ARC.cmt"))),
            ("link to nowhere", lambda: os.symlink("made.txt", self.path("ARC.cmt"))),
            ("link to the archive", lambda: os.symlink("ARC.VEK", self.path("ARC.cmt"))),
            ("FIFO", lambda: os.mkfifo(self.path("ARC.cmt"))),
        ]
        for what, plant in cases:
            with self.subTest(what=what):
                if what == "FIFO" and not harness.posix_case(self, harness.FIFO_REASON):
                    continue
                if what in ("link to another file", "link to the archive") and \
                        not harness.posix_case(self, harness.LINK_REASON):
                    continue
                for n in os.listdir(self.dir):
                    os.unlink(self.path(n))
                self.put("ARC.VEK", data)
                self.put("other.txt", b"precious")
                plant()
                r = harness.run([harness.MURVEL, "s", "arc"], self.dir, timeout=20)
                self.assertResult(r, 0, BANNER + b"\n", PROMPT)
                st = os.lstat(self.path("ARC.cmt"))
                self.assertTrue(stat.S_ISREG(st.st_mode))
                if harness.posix_case(self, harness.MODE_REASON):
                    self.assertEqual(stat.S_IMODE(st.st_mode), 0o666 & ~mask)
                self.assertEqual(self.get("ARC.cmt"), b"the comment")
                self.assertEqual(self.get("other.txt"), b"precious")
                self.assertEqual(self.get("ARC.VEK"), data)
                self.assertEqual(self.files(), ["ARC.VEK", "ARC.cmt", "other.txt"])


class CommentStream(MurvelTest):
    def add_from_pipe(self, chunks, named):
        """murvel a ARC.VEK with a comment file fed by a writer that sends
        `chunks` one by one: a named FIFO, or a pipe as /dev/fd/N."""
        if named:
            fifo = self.path("c.fifo")
            os.mkfifo(fifo)
            name, fds, rd = "c.fifo", (), None

            def opener():
                return os.open(fifo, os.O_WRONLY)
        else:
            rd, wr = os.pipe()
            name, fds = f"/dev/fd/{rd}", (rd,)

            def opener():
                return wr

        def feed():
            fd = opener()
            try:
                for c in chunks:
                    os.write(fd, c)
                    time.sleep(0.01)
            except BrokenPipeError:
                pass
            finally:
                os.close(fd)

        writer = threading.Thread(target=feed)
        writer.start()
        try:
            p = subprocess.run([harness.MURVEL, "a", "arc", name], cwd=self.dir, pass_fds=fds,
                               capture_output=True, stdin=subprocess.DEVNULL,
                               start_new_session=True, timeout=20)
        finally:
            if rd is not None:
                os.close(rd)
            writer.join()
        return harness.Result(p.returncode, p.stdout, p.stderr), name.upper().encode()

    @harness.posix_only("a FIFO, or a pipe named /dev/fd/N: neither exists on Windows "
                        "(wine's server waits for a FIFO's writer, hanging every program)")
    def test_comment_file_may_be_a_pipe_or_fifo(self):
        old = vekdata.archive(members(), b"old")
        cases = [
            ("hello", [b"hello"], b"hello"),
            ("empty", [], b""),
            ("8191 bytes in pieces", [b"p" * 1000] * 8 + [b"q" * 191], b"p" * 8000 + b"q" * 191),
            ("8192 bytes", [b"p" * 4096, b"q" * 4096], None),
            ("more than 8192", [b"r" * 5000] * 3, None),
        ]
        for what, chunks, comment in cases:
            for named in (False, True):
                with self.subTest(what=what, fifo=named):
                    for n in os.listdir(self.dir):
                        os.unlink(self.path(n))
                    self.put("ARC.VEK", old)
                    r, shown = self.add_from_pipe(chunks, named)
                    if comment is None:
                        self.assertResult(r, 255, BANNER, b"\nComment error in file: %s\n" % shown)
                        self.assertEqual(self.get("ARC.VEK"), old)
                    else:
                        self.assertResult(r, 0, BANNER + b"\n", PROMPT)
                        self.assertEqual(self.get("ARC.VEK"), MEMBERS + b"\x00" + comment)
                    self.assertEqual([f for f in self.files() if f.startswith("murvel-")], [])


class ViewControls(MurvelTest):
    def test_control_bytes_reach_a_terminal_as_question_marks(self):
        raw = b"one\ttwo\r\nesc\x1b[2Jbell\x07del\x7fnul\x00c1\x9bend\n"
        utf8 = "caf\u00e9 \u009b[2J \x1b]0;t\x07 \u2554\n".encode()
        glyph_banner = "MURVEL ver 1.00  \u25a0 A VEK Comment Utility \u25a0\n\n".encode()
        cases = [
            ("C", raw, BANNER + b"one\ttwo\r\nesc?[2Jbell?del?nul?c1?end\n"),
            ("C.UTF-8", utf8, glyph_banner + "caf\u00e9 ?[2J ?]0;t? \u2554\n".encode()),
        ]
        for lang, comment, shown in cases:
            with self.subTest(lang=lang):
                self.put("ARC.VEK", vekdata.archive(members(), comment))
                env = dict(os.environ, LANG=lang, LC_ALL=lang)
                status, out = harness.run_pty([harness.MURVEL, "v", "arc"], self.dir,
                                              keys=b"k", env=env, prompt=PROMPT)
                self.assertEqual(status, 0)
                self.assertEqual(out, on_terminal(shown) + PROMPT + b"\r\n")
                # To a pipe every byte goes out as it is.
                r = self.murvel("v", "arc")
                self.assertResult(r, 0, BANNER + comment + b"\n", PROMPT)


class SwappedLinks(MurvelTest):
    """Someone who may write a folder on the archive's path changes a link
    there right after murvel has opened the archive (the preloaded hook
    makes the moment exact).  The file rewritten is the one that was read;
    another file the new name points to is never touched."""

    def test_the_file_replaced_is_the_file_read(self):
        hook = harness.open_hook()
        theirs = vekdata.archive([vekdata.member(b"THEIRS.TXT", b"t" * 300)], b"theirs")
        private = vekdata.archive([vekdata.member(b"PRIVATE.KEY", b"k" * 200)], b"private")
        cases = [
            # what, link, first target, target after the swap, arguments, result
            ("folder link", "pub/dir", "../mine", "../root", ["d", "pub/dir/ARC.VEK"],
             "rewritten"),
            ("archive link", "pub/ARC.VEK", "../mine/ARC.VEK", "../root/ARC.VEK",
             ["a", "pub/ARC.VEK", "c.txt"], "rewritten"),
            ("archive's own name", "mine/ARC.VEK", None, "../root/ARC.VEK",
             ["a", "mine/ARC.VEK", "c.txt"], "refused"),
        ]
        for what, link, first, second, args, result in cases:
            with self.subTest(what=what):
                for sub in ("pub", "mine", "root"):
                    shutil.rmtree(self.path(sub), ignore_errors=True)
                    os.mkdir(self.path(sub))
                os.chmod(self.path("pub"), 0o1777)
                os.chmod(self.path("root"), 0o700)
                self.put("mine/ARC.VEK", theirs)
                self.put("root/ARC.VEK", private)
                os.chmod(self.path("root/ARC.VEK"), 0o600)
                self.put("c.txt", b"new")
                if first is not None:
                    os.symlink(first, self.path(link))
                env = dict(os.environ, LD_PRELOAD=hook, OPEN_HOOK_PATH="ARC.VEK",
                           OPEN_HOOK_LINK=self.path(link), OPEN_HOOK_RELINK=second)
                env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
                r = harness.run([harness.MURVEL, *args], self.dir, env=env)
                self.assertEqual(os.readlink(self.path(link)), second, "the swap happened")
                self.assertEqual(self.get("root/ARC.VEK"), private)
                st = os.stat(self.path("root/ARC.VEK"))
                self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (0o600, os.geteuid()))
                if result == "rewritten":
                    self.assertEqual(r.status, 0, r)
                    body = theirs[:-len(b"theirs")]
                    self.assertEqual(self.get("mine/ARC.VEK"),
                                     body + (b"new" if args[0] == "a" else b""))
                else:
                    self.assertResult(r, 255, BANNER, b"\nCan't write\n")
                self.assertEqual([f for f in self.files() if "murvel-" in f], [])


class ChangedMeanwhile(MurvelTest):
    """Another program writes to the archive while murvel rewrites it (the
    preloaded hook makes the moment exact: for a, when murvel opens the
    comment file, after it has copied the members; for d, when it creates
    its temporary file, before the walk).  The rewrite, built from what
    murvel read, is refused; what the other program wrote stays."""

    def test_a_change_made_meanwhile_is_never_undone(self):
        hook = harness.open_hook()
        old = vekdata.archive(members(), b"old")
        cases = [
            # what the other program does, where, what it writes
            ("appends", None, b"APPENDED"),
            ("overwrites in place", len(old) - 3, b"OLD"),
        ]
        for what, at, data in cases:
            for args, opened in ((["a", "arc", "c.txt"], "c.txt"), (["d", "arc"], "murvel-*")):
                with self.subTest(what=what, command=args[0]):
                    self.put("ARC.VEK", old)
                    # Written long ago: a write now changes its time for sure.
                    os.utime(self.path("ARC.VEK"), (1e9, 1e9))
                    self.put("c.txt", b"new")
                    env = dict(os.environ, LD_PRELOAD=hook, OPEN_HOOK_PATH=opened,
                               OPEN_HOOK_WRITE=self.path("ARC.VEK"), OPEN_HOOK_WRITE_DATA=data)
                    if at is not None:
                        env["OPEN_HOOK_WRITE_AT"] = str(at)
                    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
                    r = harness.run([harness.MURVEL, *args], self.dir, env=env)
                    theirs = old + data if at is None else old[:at] + data
                    self.assertResult(r, 255, BANNER, b"\nCan't write\n")
                    self.assertEqual(self.get("ARC.VEK"), theirs)
                    self.assertEqual(self.files(), ["ARC.VEK", "c.txt"])


if __name__ == "__main__":
    unittest.main()
