"""What the murvel end-to-end tests share: the exact usage text and
banner, and a test case that runs murvel in its scratch folder."""
import os
import shutil

import harness
import vekdata

USAGE_LINES = [
    b"MURVEL Ver. 1.00",
    b"======= <<< A Comment Utility for VEK Archives >>> ========= 01/01/96 =========",
    b"\xC9" + b"\xCD" * 77 + b"\xBB",
    b"\xC8" + b"\xCD" * 77 + b"\xBC",
    b"   Usage:",
    b"                MURVEL <Command> <Archive_Name> [Comment_File]",
    b"\xB2" * 79,
    b"   Commands:",
    b"       a: Add Comments from [Comment_File] to existing VEK archive. This",
    b"          will overwrite any existing comments in the archive.",
    b"       v: View comments (if any) in a VEK archive. If no comments are",
    b"          detected, a message is issued and execution terminates.",
    b"       d: Delete comments in a VEK archive. If no comments are detected,",
    b"          a message is issued and execution terminates.",
    b"       s: Save comments (if any) from a VEK archive to a 'comment file'",
    b"          called ARCHIVE.CMT. This command will also terminate if no",
    b"          comments are detected in the VEK archive.",
    b"   Note: Comments cannot exceed 8K in size (8192 bytes).",
]
USAGE = b"".join(line.ljust(79) + b"\n" for line in USAGE_LINES)
BANNER = b"MURVEL ver 1.00  \xFE A VEK Comment Utility \xFE\n\n"
PROMPT = b"Hit any key to EXIT:"


def members():
    """Three members: the worked example, a 2 x 8192 + 100 byte one and an
    empty one."""
    return [vekdata.worked_example(),
            vekdata.member(b"BIG.DAT", vekdata.sample_data(2 * 8192 + 100, 7), b"-lh5-"),
            vekdata.member(b"EMPTY", b"")]


class MurvelTest(harness.TempDirTest):
    def user_home(self, uid, as_user):
        """A folder `uid` may write, for murvel runs as that user (`as_user`:
        the setpriv words); the test is skipped where that cannot be done."""
        if harness.WINDOWS:
            harness.skip_on_windows(self.id(), "runs the program as another user (setpriv); "
                                    "wine serves only its folder's owner")
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs the superuser and setpriv to run murvel as another user")
        os.chmod(self.dir, 0o755)
        home = self.path("home")
        os.mkdir(home)
        os.chown(home, uid, uid)
        probe = harness.run([*as_user, harness.MURVEL], home)
        if probe.status != 255:
            self.skipTest(f"murvel cannot run as user {uid} here: {probe!r}")
        return home

    def setUp(self):
        super().setUp()
        if not harness.MURVEL:
            raise AssertionError("MURVEL is not set")

    def murvel(self, *args, stdin=b"", cwd=None):
        return harness.run([harness.MURVEL, *args], cwd or self.dir, stdin=stdin)

    def put(self, name, data):
        harness.write(self.path(name), data)
        return self.path(name)

    def get(self, name):
        return harness.read(self.path(name))

    def files(self):
        return harness.listing(self.dir)

    def assertResult(self, r, status, out, err):
        self.assertEqual((r.status, r.out, r.err), (status, out, err))
