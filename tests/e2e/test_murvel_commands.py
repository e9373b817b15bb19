"""murvel's command line and its four commands, end to end: exact standard
output, standard error (the console, as there is no terminal) and status."""
import os
import stat
import subprocess
import unittest

import harness
import vekdata
from murvelcase import BANNER, PROMPT, USAGE, MurvelTest, members

MEMBERS = b"".join(members())


# A folder to make, where a file of CASES would be.
FOLDER = harness.FOLDER
NOTED = vekdata.archive(members(), b"fine")
PLAIN = vekdata.archive(members())

# One command on the files before it, and what it gives: status, standard
# output, standard error, and the files after it, every one of them.
# (label, files before, arguments, status, out, err, files after)
CASES = [
    ("missing archive", {}, ["v", "arc"], 255, BANNER, b"\nCan't open archive 'ARC.VEK'\n", {}),
    ("missing archive with its extension", {}, ["d", "nope.x"], 255, BANNER,
     b"\nCan't open archive 'NOPE.X'\n", {}),
    ("folder as the archive", {"dir.vek": FOLDER}, ["v", "dir.vek"], 255, BANNER,
     b"\nCan't open archive 'DIR.VEK'\n", {}),
    ("view without a comment", {"ARC.VEK": PLAIN}, ["v", "arc"], 255, BANNER,
     b"\nNo comments are appended to archive ARC.VEK\n", {"ARC.VEK": PLAIN}),
    ("view the end marker alone", {"ARC.VEK": b"\x00"}, ["v", "arc"], 255, BANNER,
     b"\nNo comments are appended to archive ARC.VEK\n", {"ARC.VEK": b"\x00"}),
    ("view a comment after the end marker alone", {"ARC.VEK": b"\x00hello"}, ["v", "arc"], 0,
     BANNER + b"hello\n", PROMPT, {"ARC.VEK": b"\x00hello"}),
    ("save without a comment", {"ARC.VEK": PLAIN}, ["s", "arc"], 255, BANNER,
     b"\nNo comments are appended to archive ARC.VEK\n", {"ARC.VEK": PLAIN}),
    ("save a comment too long", {"ARC.VEK": vekdata.archive(members(), b"y" * 8192)},
     ["s", "arc"], 255, BANNER, b"\nComment error in archive.\n",
     {"ARC.VEK": vekdata.archive(members(), b"y" * 8192)}),
    ("save where a folder has the name", {"ARC.VEK": NOTED, "ARC.cmt": FOLDER}, ["s", "arc"], 255,
     BANNER, b"\nError in opening comment file: ARC.cmt\n", {"ARC.VEK": NOTED}),
    ("delete without a comment", {"ARC.VEK": PLAIN}, ["d", "arc"], 255, BANNER,
     b"No comments are appended to archive ARC.VEK", {"ARC.VEK": PLAIN}),
    ("delete after the end marker alone", {"ARC.VEK": b"\x00hello"}, ["d", "arc"], 0,
     BANNER + b"\n", PROMPT, {"ARC.VEK": b"\x00"}),
    ("delete 40 bytes after the worked example: 133 bytes",
     {"ARC.VEK": vekdata.archive([vekdata.worked_example()], b"c" * 40)}, ["d", "ARC.VEK"], 0,
     BANNER + b"\n", PROMPT, {"ARC.VEK": vekdata.archive([vekdata.worked_example()])}),
    ("add to the end marker alone", {"ARC.VEK": b"\x00", "c.txt": b"hello"},
     ["a", "arc", "c.txt"], 0, BANNER + b"\n", PROMPT,
     {"ARC.VEK": b"\x00hello", "c.txt": b"hello"}),
]


class CommandResults(MurvelTest):
    def test_cases(self):
        for label, before, args, status, out, err, after in CASES:
            with self.subTest(label):
                harness.lay_out(self.dir, before)
                self.assertResult(self.murvel(*args), status, out, err)
                self.assertEqual({f: self.get(f) for f in self.files()}, after)


class Usage(MurvelTest):
    def test_bad_command_lines_show_only_the_usage_text(self):
        self.put("ARC.VEK", vekdata.archive(members(), b"c"))
        for args in ([], ["v"], ["x", "arc"], ["va", "arc"], ["a", "arc"], ["A", "arc"],
                     ["", "arc"], ["?", "arc", "c"]):
            with self.subTest(args=args):
                self.assertResult(self.murvel(*args), 255, USAGE, b"")
        self.assertEqual(self.files(), ["ARC.VEK"])



class ArchiveName(MurvelTest):
    def test_default_extension_and_case(self):
        # arc finds ARC.VEK; arc.x finds arc.x as typed; ../arc gets no extension.
        self.put("ARC.VEK", vekdata.archive(members(), b"one"))
        self.put("arc.x", vekdata.archive(members(), b"two"))
        os.mkdir(self.path("sub"))
        self.put("arc", vekdata.archive([], b"three"))
        for args, comment in ((["v", "arc"], b"one"), (["V", "ARC.x"], b"two"),
                              (["v", "../arc"], b"three")):
            with self.subTest(args=args):
                cwd = self.path("sub") if args[1].startswith("..") else self.dir
                r = self.murvel(*args, cwd=cwd)
                self.assertResult(r, 0, BANNER + comment + b"\n", PROMPT)



class View(MurvelTest):
    def test_shows_the_comment_bytes_unchanged(self):
        comment = b"line one\r\nline two\nbox \xC9\xCD\xBB\x00end"
        self.put("ARC.VEK", vekdata.archive(members(), comment))
        for key in (b"", b"k"):
            r = self.murvel("v", "arc", stdin=key)
            self.assertResult(r, 0, BANNER + comment + b"\n", PROMPT)

    def test_comment_sizes(self):
        for n in (1, 40, 8191):
            comment = bytes((i * 31) & 0xFF for i in range(n))
            self.put("ARC.VEK", vekdata.archive(members(), comment))
            with self.subTest(n=n):
                self.assertResult(self.murvel("v", "arc"), 0, BANNER + comment + b"\n", PROMPT)
        self.put("ARC.VEK", vekdata.archive(members(), b"x" * 8192))
        self.assertResult(self.murvel("v", "arc"), 255, BANNER, b"\nComment error in archive.\n")

    def test_failed_writes_are_reported(self):
        self.put("ARC.VEK", vekdata.archive(members(), b"the comment"))
        with open("/dev/full", "wb") as full:
            p = subprocess.run([harness.MURVEL, "v", "arc"], cwd=self.dir, stdout=full,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                               start_new_session=True)
        self.assertEqual((p.returncode, p.stderr), (255, b"\nCan't write\n"))
        # A reader that has gone away.
        rd, wr = os.pipe()
        os.close(rd)
        p = subprocess.run([harness.MURVEL, "v", "arc"], cwd=self.dir, stdout=wr,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           start_new_session=True)
        os.close(wr)
        self.assertEqual((p.returncode, p.stderr), (255, b"\nCan't write\n"))


class Save(MurvelTest):
    def test_writes_base_name_cmt_in_the_current_folder(self):
        os.mkdir(self.path("x"))
        self.put("x/arc.vek", vekdata.archive(members(), b"saved text\n"))
        self.put("ARC.cmt", b"an older, longer file that is replaced")
        r = self.murvel("s", "x/arc")
        self.assertResult(r, 0, BANNER + b"\n", PROMPT)
        self.assertEqual(self.get("ARC.cmt"), b"saved text\n")
        self.assertEqual(self.files(), ["ARC.cmt", "x/arc.vek"])

    def test_never_saves_over_the_archive_itself(self):
        data = vekdata.archive(members(), b"keep me")
        self.put("ARC.cmt", data)
        self.assertResult(self.murvel("s", "ARC.cmt"), 255, BANNER,
                          b"\nError in opening comment file: ARC.cmt\n")
        self.assertEqual(self.get("ARC.cmt"), data)

    @harness.posix_only(harness.MODE_REASON)
    def test_save_file_is_as_private_as_the_archive(self):
        cases = [
            # umask, archive's mode, save file's mode
            (0o022, 0o600, 0o600),
            (0o022, 0o644, 0o644),
            (0o077, 0o644, 0o600),
            (0o000, 0o666, 0o666),
            (0o002, 0o440, 0o440),
            (0o022, 0o4775, 0o755),  # rwx bits only
        ]
        for umask, archive_mode, expected in cases:
            with self.subTest(umask=oct(umask), archive=oct(archive_mode)):
                self.put("ARC.VEK", vekdata.archive(members(), b"secret"))
                os.chmod(self.path("ARC.VEK"), archive_mode)
                old = os.umask(umask)
                try:
                    r = self.murvel("s", "arc")
                finally:
                    os.umask(old)
                self.assertResult(r, 0, BANNER + b"\n", PROMPT)
                self.assertEqual(self.get("ARC.cmt"), b"secret")
                self.assertEqual(stat.S_IMODE(os.stat(self.path("ARC.cmt")).st_mode), expected)
                os.unlink(self.path("ARC.cmt"))

    def test_failed_save_is_reported(self):
        self.put("ARC.VEK", vekdata.archive(members(), b"z" * 5000))
        p = subprocess.run([harness.MURVEL, "s", "arc"], cwd=self.dir,
                           capture_output=True, stdin=subprocess.DEVNULL,
                           start_new_session=True, preexec_fn=harness.limit_file_size(1000))
        self.assertEqual((p.returncode, p.stderr), (255, b"\nCan't write\n"))


class Delete(MurvelTest):
    def test_removes_the_comment(self):
        self.put("ARC.VEK", vekdata.archive(members(), b"x" * 40))
        os.chmod(self.path("ARC.VEK"), 0o640)
        self.assertResult(self.murvel("d", "arc"), 0, BANNER + b"\n", PROMPT)
        self.assertEqual(self.get("ARC.VEK"), MEMBERS + b"\x00")
        if harness.posix_case(self, harness.MODE_REASON):
            self.assertEqual(stat.S_IMODE(os.stat(self.path("ARC.VEK")).st_mode), 0o640)
        self.assertEqual(self.files(), ["ARC.VEK"])

    def test_removes_a_comment_too_long_to_show(self):
        self.put("ARC.VEK", vekdata.archive(members(), b"x" * 8192))
        self.assertResult(self.murvel("d", "arc"), 0, BANNER + b"\n", PROMPT)
        self.assertEqual(self.get("ARC.VEK"), MEMBERS + b"\x00")



class Add(MurvelTest):
    def test_replaces_any_comment(self):
        for old in (b"", b"an old comment", b"o" * 9000):
            with self.subTest(old=len(old)):
                self.put("ARC.VEK", vekdata.archive(members(), old))
                self.put("NEW.TXT", b"new comment\n")
                self.assertResult(self.murvel("a", "arc", "new.txt"), 0, BANNER + b"\n", PROMPT)
                self.assertEqual(self.get("ARC.VEK"), MEMBERS + b"\x00new comment\n")
                self.assertEqual(self.files(), ["ARC.VEK", "NEW.TXT"])

    def test_comment_sizes(self):
        for n in (0, 1, 40, 8191):
            comment = bytes((i * 7 + 1) & 0xFF for i in range(n))
            with self.subTest(n=n):
                self.put("ARC.VEK", vekdata.archive(members(), b"old"))
                self.put("c.txt", comment)
                self.assertResult(self.murvel("a", "arc", "c.txt"), 0, BANNER + b"\n", PROMPT)
                self.assertEqual(self.get("ARC.VEK"), MEMBERS + b"\x00" + comment)

    @harness.posix_only(harness.MODE_REASON)
    def test_keeps_permission_bits(self):
        self.put("ARC.VEK", vekdata.archive(members()))
        os.chmod(self.path("ARC.VEK"), 0o604)
        self.put("c.txt", b"x")
        self.assertEqual(self.murvel("a", "arc", "c.txt").status, 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("ARC.VEK")).st_mode), 0o604)

    @harness.posix_only(harness.MODE_REASON)
    def test_keeps_the_owner_where_it_can(self):
        if os.geteuid() != 0:
            self.skipTest("only the superuser can give a file away")
        self.put("ARC.VEK", vekdata.archive(members()))
        os.chown(self.path("ARC.VEK"), 1234, 5678)
        self.put("c.txt", b"x")
        self.assertEqual(self.murvel("a", "arc", "c.txt").status, 0)
        st = os.stat(self.path("ARC.VEK"))
        self.assertEqual((st.st_uid, st.st_gid), (1234, 5678))

    def test_refusals_leave_the_archive_alone(self):
        data = vekdata.archive(members(), b"old")
        self.put("ARC.VEK", data)
        self.put("big.txt", b"b" * 8192)
        os.mkdir(self.path("folder"))
        cases = [
            (["a", "arc", "big.txt"], BANNER, b"\nComment error in file: BIG.TXT\n"),
            (["a", "arc", "missing.txt"], BANNER, b"Error in opening comment file: MISSING.TXT"),
            (["a", "arc", "folder"], BANNER, b"Error in opening comment file: FOLDER"),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                self.assertResult(self.murvel(*args), 255, out, err)
                self.assertEqual(self.get("ARC.VEK"), data)
                self.assertEqual(self.files(), ["ARC.VEK", "big.txt"])

    def test_archive_in_another_folder(self):
        os.mkdir(self.path("far"))
        self.put("far/ARC.VEK", vekdata.archive(members(), b"old"))
        self.put("c.txt", b"new")
        self.assertEqual(self.murvel("a", "far/arc", "c.txt").status, 0)
        self.assertEqual(self.get("far/ARC.VEK"), MEMBERS + b"\x00new")
        self.assertEqual(self.files(), ["c.txt", "far/ARC.VEK"])

    @harness.posix_only(harness.LINK_REASON)
    def test_link_to_the_archive_stays_a_link(self):
        os.mkdir(self.path("real"))
        self.put("real/ARC.VEK", vekdata.archive(members(), b"old"))
        os.symlink("real/ARC.VEK", self.path("LINK.VEK"))
        self.put("c.txt", b"new")
        self.assertEqual(self.murvel("a", "link", "c.txt").status, 0)
        self.assertTrue(os.path.islink(self.path("LINK.VEK")))
        self.assertEqual(self.get("real/ARC.VEK"), MEMBERS + b"\x00new")


if __name__ == "__main__":
    unittest.main()
