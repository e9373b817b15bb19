"""What murvel's rewrite keeps of the old archive, and where it works: the
owner and group as far as the user may set them, the access control list
and user attributes, file systems without Unix modes, folders deeper than
PATH_MAX, one rewrite at a time, and a save file treated as opening it
for writing would treat it."""
import errno
import fcntl
import os
import re
import shutil
import stat
import subprocess
import time
import unittest

import harness
import vekdata
from murvelcase import BANNER, PROMPT, MurvelTest, members

MEMBERS = b"".join(members())
USER = 1001          # the unprivileged user who runs murvel
TEAM = 2000          # a group that user may be in
ACL = "system.posix_acl_access"


OTHER_BUILD = re.compile(
    rb"ERROR: ld\.so: object '[^\n]*' from LD_PRELOAD cannot be preloaded "
    rb"\((wrong ELF class: ELFCLASS\d+|cannot open shared object file)\): ignored\.\n")


def as_user(groups=()):
    """setpriv arguments that run a program as USER, in `groups` only."""
    extra = f"--groups={','.join(map(str, groups))}" if groups else "--clear-groups"
    return ["setpriv", f"--reuid={USER}", f"--regid={USER}", extra]


def hooked(**settings):
    """An environment that preloads the test hook with `settings`."""
    hook = harness.open_hook()
    env = dict(os.environ, LD_PRELOAD=hook, **settings)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def acl_text(path):
    """The access control list of `path` as getfacl shows it, numeric."""
    p = subprocess.run(["getfacl", "-cpnE", path], capture_output=True, check=True)
    return p.stdout.decode()


def user_attributes(path):
    return {n: os.getxattr(path, n) for n in os.listxattr(path) if n.startswith("user.")}


class UserTest(MurvelTest):
    """Runs murvel as USER, in self.home, a folder USER may write."""

    def setUp(self):
        super().setUp()
        self.home = self.user_home(USER, as_user())

    def as_user(self, *args, groups=(), env=None, cwd=None):
        if env is not None and env.get("LD_PRELOAD"):
            # The hook where the user may read it: the build folder may be
            # one only its owner may enter.
            hook = os.path.join(self.dir, "open_hook.so")
            if not os.path.exists(hook):
                shutil.copyfile(env["LD_PRELOAD"], hook)
                os.chmod(hook, 0o755)
            env = dict(env, LD_PRELOAD=hook)
        r = harness.run([*as_user(groups), harness.MURVEL, *args], cwd or self.home, env=env)
        # setpriv, of another word size than a 32-bit build's hook (or
        # another architecture than an emulated build's), says it passes the
        # hook over; murvel itself then loads it.
        r.err = OTHER_BUILD.sub(b"", r.err)
        return r

    def home_files(self):
        return sorted(os.listdir(self.home))

    def put_archive(self, old, owner, group, mode, acl=None, attrs=None):
        arc = os.path.join(self.home, "ARC.VEK")
        if os.path.lexists(arc):
            os.unlink(arc)
        harness.write(arc, old)
        os.chown(arc, owner, group)
        os.chmod(arc, mode)
        if acl:
            subprocess.run(["setfacl", "-m", acl, arc], check=True)
        for name, value in (attrs or {}).items():
            os.setxattr(arc, name, value)
        return arc

    def need_acls(self):
        harness.need("setfacl", "getfacl")
        probe = os.path.join(self.home, "probe")
        harness.write(probe, b"")
        try:
            subprocess.run(["setfacl", "-m", f"u:{USER}:rw-", probe], check=True,
                           capture_output=True)
            os.setxattr(probe, "user.probe", b"1")
        except (subprocess.CalledProcessError, OSError) as e:
            self.skipTest(f"this file system keeps no ACLs or user attributes: {e}")
        finally:
            os.unlink(probe)


class KeptAttributes(UserTest):
    ATTRS = {"user.origin": b"scanner 7", "user.empty": b""}

    def test_owner_group_acl_and_attributes_are_kept_as_far_as_the_user_may(self):
        self.need_acls()
        old = vekdata.archive(members(), b"old")
        plain = "user::rw-\nuser:1001:rw-\ngroup::---\nmask::rw-\nother::---\n\n"
        cases = [
            # what, owner, group, mode, ACL set, user's groups, command,
            # then the new file's owner, group, mode and ACL (None: none)
            ("group member, not the owner", 0, TEAM, 0o660, None, [TEAM], "d",
             USER, TEAM, 0o660, None),
            ("owner outside the file's group", USER, TEAM, 0o640, None, [], "a",
             USER, USER, 0o600, None),
            ("named user, group shut out", 0, 0, 0o600, "u:1001:rw-,g::---,o::---", [], "d",
             USER, USER, 0o660, plain),
            ("named user, group may read", 0, TEAM, 0o600, "u:1001:rw-,g::r--,o::---", [], "a",
             USER, USER, 0o660, plain),
            ("group member, named group", 0, TEAM, 0o600, "g:3000:r--,g::rw-,o::---", [TEAM],
             "d", USER, TEAM, 0o660,
             "user::rw-\ngroup::rw-\ngroup:3000:r--\nmask::rw-\nother::---\n\n"),
        ]
        for (what, owner, group, mode, acl, groups, command,
             new_owner, new_group, new_mode, new_acl) in cases:
            with self.subTest(what=what):
                arc = self.put_archive(old, owner, group, mode, acl, self.ATTRS)
                harness.write(os.path.join(self.home, "c.txt"), b"new")
                args = ["a", "arc", "c.txt"] if command == "a" else ["d", "arc"]
                r = self.as_user(*args, groups=groups)
                self.assertResult(r, 0, BANNER + b"\n", PROMPT)
                self.assertEqual(harness.read(arc), MEMBERS + (b"\x00new" if command == "a"
                                                               else b"\x00"))
                st = os.stat(arc)
                self.assertEqual((st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))),
                                 (new_owner, new_group, oct(new_mode)))
                self.assertEqual(ACL in os.listxattr(arc), new_acl is not None)
                if new_acl is not None:
                    self.assertEqual(acl_text(arc), new_acl)
                self.assertEqual(user_attributes(arc), self.ATTRS)
                self.assertEqual(self.home_files(), ["ARC.VEK", "c.txt"])

    def test_an_acl_that_cannot_be_kept_is_a_refusal(self):
        self.need_acls()
        old = vekdata.archive(members(), b"old")
        acl = "u:1001:rw-,g::---,o::---"
        cases = [
            # what, attribute names that fail, errno, refused
            ("ACL not supported", ACL, errno.EOPNOTSUPP, True),
            ("no room for the ACL", ACL, errno.ENOSPC, True),
            ("user attributes not supported", "user.", errno.EOPNOTSUPP, False),
            ("no room for a user attribute", "user.", errno.ENOSPC, True),
        ]
        for what, name, err, refused in cases:
            with self.subTest(what=what):
                arc = self.put_archive(old, 0, 0, 0o600, acl, self.ATTRS)
                before = acl_text(arc)
                env = hooked(OPEN_HOOK_XATTR_NAME=name, OPEN_HOOK_XATTR_ERRNO=str(err))
                r = self.as_user("d", "arc", env=env)
                self.assertEqual(acl_text(arc), before)
                if refused:
                    self.assertResult(r, 255, BANNER, b"\nCan't write\n")
                    self.assertEqual(harness.read(arc), old)
                    self.assertEqual(user_attributes(arc), self.ATTRS)
                else:
                    self.assertResult(r, 0, BANNER + b"\n", PROMPT)
                    self.assertEqual(harness.read(arc), MEMBERS + b"\x00")
                    self.assertEqual(user_attributes(arc), {})
                self.assertEqual(self.home_files(), ["ARC.VEK"])

    def test_a_list_the_folder_hands_down_is_not_added(self):
        self.need_acls()
        subprocess.run(["setfacl", "-d", "-m", "u:3000:rw-", self.home], check=True)
        arc = self.put_archive(vekdata.archive(members(), b"old"), USER, USER, 0o660)
        os.removexattr(arc, ACL)  # made after the default: it has the folder's list
        r = self.as_user("d", "arc")
        self.assertResult(r, 0, BANNER + b"\n", PROMPT)
        self.assertNotIn(ACL, os.listxattr(arc))
        self.assertEqual(stat.S_IMODE(os.stat(arc).st_mode), 0o660)


class NoUnixModes(MurvelTest):
    """fchmod and fchown fail as on a FUSE FAT mount (staged by the hook)."""

    def test_rewrite_goes_on_where_the_file_system_has_no_modes(self):
        old = vekdata.archive(members(), b"old")
        cases = [(errno.EOPNOTSUPP, True), (errno.ENOSYS, True), (errno.EIO, False)]
        for err, done in cases:
            for args, comment in ((["d", "arc"], b""), (["a", "arc", "c.txt"], b"new")):
                with self.subTest(errno=errno.errorcode[err], command=args[0]):
                    self.put("ARC.VEK", old)
                    self.put("c.txt", b"new")
                    env = hooked(OPEN_HOOK_MODE_ERRNO=str(err))
                    r = harness.run([harness.MURVEL, *args], self.dir, env=env)
                    if done:
                        self.assertResult(r, 0, BANNER + b"\n", PROMPT)
                        self.assertEqual(self.get("ARC.VEK"), MEMBERS + b"\x00" + comment)
                    else:
                        self.assertResult(r, 255, BANNER, b"\nCan't write\n")
                        self.assertEqual(self.get("ARC.VEK"), old)
                    self.assertEqual(self.files(), ["ARC.VEK", "c.txt"])


class DeepFolder(MurvelTest):
    """25 folders of 200 characters: a path longer than PATH_MAX."""
    DEPTH, WIDTH = 25, 200

    def setUp(self):
        super().setUp()
        self.parts = [chr(ord("a") + i % 26) * self.WIDTH for i in range(self.DEPTH)]
        fd = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        for part in self.parts:
            os.mkdir(part, dir_fd=fd)
            nxt = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
        self.deep = fd
        self.addCleanup(os.close, fd)
        self.assertGreater(len(self.dir) + len("/".join(self.parts)),
                           os.pathconf("/", "PC_PATH_MAX"))

    def put_deep(self, name, data):
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=self.deep)
        with os.fdopen(fd, "wb") as f:
            f.write(data)

    def get_deep(self, name):
        with os.fdopen(os.open(name, os.O_RDONLY, dir_fd=self.deep), "rb") as f:
            return f.read()

    def deep_files(self):
        return sorted(os.listdir(self.deep))

    def run_in(self, deep, *args):
        fd = self.deep
        p = subprocess.run([harness.MURVEL, *args], cwd=self.dir, capture_output=True,
                           stdin=subprocess.DEVNULL, start_new_session=True, pass_fds=(fd,),
                           preexec_fn=(lambda: os.fchdir(fd)) if deep else None, timeout=60)
        return harness.Result(p.returncode, p.stdout, p.stderr)

    def test_every_command_works_below_path_max(self):
        old = vekdata.archive(members(), b"old")
        far = "/".join(self.parts) + "/"
        cases = [
            # what, run in the deep folder, arguments, output, archive after, save file
            ("v there", True, ["v", "arc"], BANNER + b"old\n", old, None),
            ("s there", True, ["s", "arc"], BANNER + b"\n", old, b"old"),
            ("d there", True, ["d", "arc"], BANNER + b"\n", MEMBERS + b"\x00", None),
            ("a there", True, ["a", "arc", "c.txt"], BANNER + b"\n", MEMBERS + b"\x00new", None),
            ("v by its long name", False, ["v", far + "arc.vek"], BANNER + b"old\n", old, None),
            ("d by its long name", False, ["d", far + "ARC.VEK"], BANNER + b"\n",
             MEMBERS + b"\x00", None),
        ]
        for what, deep, args, out, after, saved in cases:
            with self.subTest(what=what):
                if deep and not harness.posix_case(
                        self, "a Windows program's current folder is at most MAX_PATH (260) long"):
                    continue
                if not deep and not harness.posix_case(
                        self, "wine limit: wine opens a file by its whole name on this system, "
                        "which may not be longer than PATH_MAX"):
                    continue
                for n in self.deep_files():
                    os.unlink(n, dir_fd=self.deep)
                self.put_deep("ARC.VEK", old)
                self.put_deep("c.txt", b"new")
                r = self.run_in(deep, *args)
                self.assertResult(r, 0, out, PROMPT)
                self.assertEqual(self.get_deep("ARC.VEK"), after)
                expected = ["ARC.VEK", "c.txt"]
                if saved is not None:
                    self.assertEqual(self.get_deep("ARC.cmt"), saved)
                    expected.append("ARC.cmt")
                self.assertEqual(self.deep_files(), sorted(expected))


class OneRewriteAtATime(UserTest):
    def test_a_run_that_cannot_take_the_lock_is_refused(self):
        old = vekdata.archive(members(), b"old")
        cases = [
            # lock held by another program, command, refused
            (fcntl.LOCK_EX, ["d", "arc"], True),
            (fcntl.LOCK_EX, ["a", "arc", "c.txt"], True),
            (fcntl.LOCK_SH, ["d", "arc"], True),
            (fcntl.LOCK_EX, ["v", "arc"], False),
        ]
        for lock, args, refused in cases:
            with self.subTest(lock="exclusive" if lock == fcntl.LOCK_EX else "shared",
                              command=args[0]):
                arc = self.put_archive(old, USER, USER, 0o644)
                harness.write(os.path.join(self.home, "c.txt"), b"new")
                with open(arc, "rb") as held:
                    fcntl.flock(held, lock)
                    r = self.as_user(*args)
                if refused:
                    self.assertResult(r, 255, BANNER, b"\nCan't write\n")
                else:
                    self.assertResult(r, 0, BANNER + b"old\n", PROMPT)
                self.assertEqual(harness.read(arc), old)
                self.assertEqual(self.home_files(), ["ARC.VEK", "c.txt"])

    def test_two_runs_at_once_never_lose_a_change(self):
        # The first run waits for its comment from a FIFO, its members
        # copied; the second starts meanwhile.
        arc = self.put_archive(vekdata.archive(members(), b"old"), USER, USER, 0o644)
        fifo = os.path.join(self.home, "c.fifo")
        os.mkfifo(fifo)
        os.chown(fifo, USER, USER)
        first = subprocess.Popen([*as_user(), harness.MURVEL, "a", "arc", "c.fifo"],
                                 cwd=self.home, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
        try:
            self.assertTrue(self.wait_until_locked(arc), "the first run takes the lock")
            second = self.as_user("d", "arc")
            self.assertResult(second, 255, BANNER, b"\nCan't write\n")
        finally:
            self.feed(fifo, b"first")
            out, err = first.communicate(timeout=30)
        self.assertEqual((first.returncode, out, err), (0, BANNER + b"\n", PROMPT))
        self.assertEqual(harness.read(arc), MEMBERS + b"\x00first")
        self.assertEqual(self.home_files(), ["ARC.VEK", "c.fifo"])

    @staticmethod
    def feed(fifo, data, seconds=10):
        """Writes data to the FIFO once its reader has opened it."""
        deadline = time.time() + seconds
        while True:
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as e:
                if e.errno != errno.ENXIO or time.time() > deadline:
                    return
                time.sleep(0.02)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)

    @staticmethod
    def wait_until_locked(path, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline:
            with open(path, "rb") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    return True
            time.sleep(0.02)
        return False


class SaveFile(UserTest):
    def test_an_existing_save_file_is_treated_as_opening_it_for_writing_would(self):
        data = vekdata.archive(members(), b"the comment")
        gone = b"what the file held before, longer than the comment"
        refused = (255, BANNER, b"\nError in opening comment file: ARC.cmt\n")
        cases = [
            # what, folder (the user's own; "fixed": one the user may not
            # write; "sticky": a sticky one everybody may write), ARC.cmt's
            # owner and mode (None: none; "link": a link to a file the user
            # may write), outcome
            ("own read-only file", "own", (USER, 0o444), "refused"),
            ("another user's file", "own", (0, 0o644), "refused"),
            ("another user's file the user may write", "own", (0, 0o666), "in place"),
            ("own private file", "own", (USER, 0o600), "in place"),
            ("fixed folder, file the user may write", "fixed", (0, 0o666), "in place"),
            ("fixed folder, own file", "fixed", (USER, 0o600), "in place"),
            ("fixed folder, file the user may not write", "fixed", (0, 0o644), "refused"),
            ("fixed folder, a link to a writable file", "fixed", "link", "refused"),
            ("fixed folder, no file", "fixed", None, "refused"),
            ("sticky folder, another user's file the user may write", "sticky", (0, 0o666),
             "in place"),
            ("sticky folder, own file", "sticky", (USER, 0o600), "in place"),
            ("sticky folder, no file", "sticky", None, "replaced"),
        ]
        for what, kind, existing, outcome in cases:
            with self.subTest(what=what):
                writable = kind == "own"
                folder = self.home if writable else self.path(kind)
                for k in ("fixed", "sticky"):
                    shutil.rmtree(self.path(k), ignore_errors=True)
                for n in self.home_files():
                    os.unlink(os.path.join(self.home, n))
                os.makedirs(folder, exist_ok=True)
                if kind == "sticky":
                    os.chmod(folder, 0o1777)
                harness.write(os.path.join(folder, "ARC.VEK"), data)
                cmt = os.path.join(folder, "ARC.cmt")
                other = os.path.join(self.home, "other.txt")
                harness.write(other, gone)
                os.chown(other, USER, USER)
                if existing == "link":
                    os.symlink(other, cmt)
                elif existing is not None:
                    harness.write(cmt, gone)
                    os.chown(cmt, existing[0], existing[0])
                    os.chmod(cmt, existing[1])
                before = os.lstat(cmt) if existing is not None else None
                r = self.as_user("s", "arc", cwd=folder)
                self.assertEqual(harness.read(other), gone)
                if outcome == "refused":
                    self.assertEqual((r.status, r.out, r.err), refused)
                    if existing is None:
                        self.assertFalse(os.path.lexists(cmt))
                    else:
                        now = os.lstat(cmt)
                        self.assertEqual((now.st_ino, now.st_mode), (before.st_ino, before.st_mode))
                        self.assertEqual(harness.read(cmt), gone)
                else:
                    self.assertResult(r, 0, BANNER + b"\n", PROMPT)
                    self.assertEqual(harness.read(cmt), b"the comment")
                    now = os.lstat(cmt)
                    if before is not None:
                        self.assertEqual(now.st_ino == before.st_ino, outcome == "in place")
                    if outcome == "in place":
                        self.assertEqual((now.st_uid, now.st_mode), (before.st_uid, before.st_mode))
                self.assertEqual(sorted(os.listdir(folder)),
                                 sorted(["ARC.VEK"] + (["ARC.cmt"] if existing or
                                                       outcome != "refused" else [])
                                        + (["other.txt"] if writable else [])))


if __name__ == "__main__":
    unittest.main()
