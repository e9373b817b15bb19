"""The rewrite on a file system whose files can share blocks (an XFS image
the test makes and mounts, with 4 KiB and with 1 KiB blocks) and on the
ordinary one.  The new archive is byte for byte the archive up to its end
marker, a fresh end marker and the new comment, whether its blocks are
shared with the old archive or copied; any refusal to share falls back to
the copy unseen; and a failure anywhere in the rewrite, the few bytes
written after the shared blocks included, leaves the old archive whole."""
import contextlib
import errno
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

import harness
import vekdata
from murvelcase import BANNER, PROMPT

BLOCK = 4096            # the block the rewrite shares by on all three file systems
IMAGE_BYTES = 300 << 20


FS_IOC_FIEMAP = 0xC020660B
FIEMAP_FLAG_SYNC = 0x1
FIEMAP_EXTENT_LAST = 0x1
FIEMAP_EXTENT_SHARED = 0x2000
FIEMAP_HEAD = "=QQIIII"           # start, length, flags, mapped, count, reserved
FIEMAP_EXTENT = "=QQQ2QI3I"       # logical, physical, length, reserved, flags, reserved


def shared_bytes(path):
    """The bytes of the file whose blocks the file system reports as
    shared with another file (FIEMAP), read after the file is synced."""
    slots = 256
    head, ext = struct.calcsize(FIEMAP_HEAD), struct.calcsize(FIEMAP_EXTENT)
    shared, start = 0, 0
    with open(path, "rb") as f:
        while True:
            req = bytearray(struct.pack(FIEMAP_HEAD, start, 2**64 - 1 - start, FIEMAP_FLAG_SYNC,
                                        0, slots, 0) + bytes(slots * ext))
            fcntl.ioctl(f.fileno(), FS_IOC_FIEMAP, req)
            mapped = struct.unpack_from(FIEMAP_HEAD, req)[3]
            if mapped == 0:
                return shared
            for i in range(mapped):
                logical, _, length, _, _, flags, *_ = struct.unpack_from(FIEMAP_EXTENT, req,
                                                                         head + i * ext)
                if flags & FIEMAP_EXTENT_SHARED:
                    shared += length
                if flags & FIEMAP_EXTENT_LAST:
                    return shared
                start = logical + length


@contextlib.contextmanager
def xfs_image(block_size):
    """A fresh sparse XFS image under a temporary folder, mounted through a
    loop device; yields the mounted folder, then unmounts it, detaches the
    device and removes the image, whatever happened."""
    harness.need("mkfs.xfs", "losetup")
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting an XFS image needs root")
    top = tempfile.mkdtemp(prefix="murvel-xfs-")
    image, mnt = os.path.join(top, "image"), os.path.join(top, "mnt")
    device = mounted = None
    try:
        with open(image, "wb") as f:
            f.truncate(IMAGE_BYTES)
        subprocess.run(["mkfs.xfs", "-q", "-m", "reflink=1", "-b", f"size={block_size}", image],
                       check=True, capture_output=True)
        os.mkdir(mnt)
        p = subprocess.run(["losetup", "--find", "--show", image], capture_output=True)
        if p.returncode != 0:
            raise unittest.SkipTest("no loop device for an XFS image: " +
                                    p.stderr.decode(errors="replace").strip())
        device = p.stdout.decode().strip()
        p = subprocess.run(["mount", "-t", "xfs", device, mnt], capture_output=True)
        if p.returncode != 0:
            raise unittest.SkipTest("cannot mount an XFS image here: " +
                                    p.stderr.decode(errors="replace").strip())
        mounted = mnt
        yield mnt
    finally:
        if mounted and subprocess.run(["umount", mounted]).returncode != 0:
            subprocess.run(["umount", "-l", mounted])
        if device:
            subprocess.run(["losetup", "-d", device])
        shutil.rmtree(top, ignore_errors=True)


def members_ending_at(end, last_header_at=None):
    """Members whose bytes run from 0 to exactly `end` (where the end marker
    then goes); the last member's header starts at `last_header_at` when
    that is given, else the last member is empty."""
    header = 2 + 25 + len(b"F000.BIN")
    stop = end - header if last_header_at is None else last_header_at
    out, at = [], 0
    while at < stop:
        room = stop - at - header             # the data the next member may hold
        size = room if room <= 50000 else 50000 if room - 50000 >= header else 40000
        out.append(vekdata.member(b"F%03d.BIN" % len(out), os.urandom(size)))
        at += len(out[-1])
    out.append(vekdata.member(b"F%03d.BIN" % len(out), os.urandom(end - stop - header)))
    body = b"".join(out)
    assert len(body) == end
    return body


def refusing(clone_errno=None, copy_errno=None):
    """The environment of a run whose requests to share blocks, and whose
    kernel copies, fail with those errno numbers (the preloaded hook)."""
    hook = harness.open_hook()
    env = dict(os.environ, LD_PRELOAD=hook)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    if clone_errno is not None:
        env["OPEN_HOOK_CLONE_ERRNO"] = str(clone_errno)
    if copy_errno is not None:
        env["OPEN_HOOK_COPY_ERRNO"] = str(copy_errno)
    return env


# The copying path: no block shared, no kernel copy.
COPYING = dict(clone_errno=errno.EOPNOTSUPP, copy_errno=errno.EXDEV)


class Rewrites:
    """The cases, run on the file system under self.top."""
    shares = False       # whether the file system shares blocks between files

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.top)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, data):
        harness.write(self.path(name), data)

    def get(self, name):
        return harness.read(self.path(name))

    def murvel(self, *args, env=None, limit=None):
        p = subprocess.run([harness.MURVEL, *args], cwd=self.dir, capture_output=True,
                           stdin=subprocess.DEVNULL, start_new_session=True, env=env,
                           preexec_fn=harness.limit_file_size(limit) if limit else None,
                           timeout=120)
        return harness.Result(p.returncode, p.stdout, p.stderr)

    def rewrite(self, old, args, env=None):
        """Runs the rewrite of `old` with a second name kept on the old
        archive; the new archive and how many of its bytes share blocks
        with the old one."""
        self.put("ARC.VEK", old)
        os.link(self.path("ARC.VEK"), self.path("KEEP"))
        try:
            r = self.murvel(*args, env=env)
            self.assertEqual((r.status, r.out, r.err), (0, BANNER + b"\n", PROMPT))
            shared = shared_bytes(self.path("ARC.VEK")) if self.shares else 0
            self.assertEqual(self.get("KEEP"), old)
        finally:
            os.remove(self.path("KEEP"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["ARC.VEK", "c.txt"])
        return self.get("ARC.VEK"), shared

    def test_new_archive_is_the_same_shared_or_copied(self):
        comment = b"A new comment\r\nof two lines.\r\n"
        cases = [
            ("only the end marker", b""),
            ("smaller than a block", vekdata.worked_example()),
            ("end marker at a block boundary", members_ending_at(3 * BLOCK)),
            ("end marker a byte past a boundary", members_ending_at(3 * BLOCK + 1)),
            ("end marker a byte before a boundary", members_ending_at(3 * BLOCK - 1)),
            ("several MiB", members_ending_at(6_000_000 + 123)),
        ]
        self.put("c.txt", comment)
        for what, body in cases:
            for args, old, new in [(["a", "arc", "c.txt"], vekdata.archive([body]),
                                    vekdata.archive([body], comment)),
                                   (["a", "arc", "c.txt"], vekdata.archive([body], b"old"),
                                    vekdata.archive([body], comment)),
                                   (["d", "arc"], vekdata.archive([body], b"old\x00\x1a"),
                                    vekdata.archive([body]))]:
                with self.subTest(what=what, command=args[0], old_comment=len(old) - len(body)):
                    got, shared = self.rewrite(old, args)
                    self.assertEqual(got, new)
                    copied, copy_shared = self.rewrite(old, args, env=refusing(**COPYING))
                    self.assertEqual(copied, new)
                    if self.shares and len(body) > 1 << 20:
                        # All but the tail shares the old archive's blocks;
                        # the copy shares none.
                        self.assertGreater(shared, len(body) - (256 << 10))
                        self.assertEqual(copy_shared, 0)

    def test_refused_share_falls_back_to_the_copy(self):
        body = members_ending_at(400_000 + 7)
        old, new = vekdata.archive([body], b"old"), vekdata.archive([body], b"new")
        self.put("c.txt", b"new")
        for name in ["EXDEV", "EOPNOTSUPP", "EINVAL", "ENOSYS", "ENOTTY", "ETXTBSY", "EPERM",
                     "EBADF", "EFBIG", "ENOSPC", "EDQUOT"]:
            for copy_errno in (None, errno.EXDEV):
                with self.subTest(clone=name, kernel_copy=copy_errno):
                    env = refusing(getattr(errno, name), copy_errno)
                    self.assertEqual(self.rewrite(old, ["a", "arc", "c.txt"], env)[0], new)

    def test_failed_share_leaves_the_archive(self):
        body = members_ending_at(400_000 + 7)
        old = vekdata.archive([body], b"old")
        self.put("c.txt", b"new")
        for name in ["EIO", "ENOMEM", "EACCES"]:
            for args in (["a", "arc", "c.txt"], ["d", "arc"]):
                with self.subTest(clone=name, command=args[0]):
                    self.put("ARC.VEK", old)
                    r = self.murvel(*args, env=refusing(getattr(errno, name)))
                    self.assertEqual((r.status, r.out, r.err), (255, BANNER, b"\nCan't write\n"))
                    self.assertEqual(self.get("ARC.VEK"), old)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["ARC.VEK", "c.txt"])

    def test_rewrite_cut_short_leaves_the_archive(self):
        # The last block boundary before the end marker lies in the first
        # member's data; the last member's header and data come after it.
        shared = 5 * BLOCK
        last_header = shared + 100
        end = last_header + 35 + 2000
        body = members_ending_at(end, last_header_at=last_header)
        old = vekdata.archive([body], b"old comment")
        self.put("c.txt", b"a new comment of some forty bytes.......")
        cases = [
            ("in the first header", 5, "Unable to write"),
            ("in the shared blocks", shared // 2, "Can't write"),
            ("in the tail, data", shared + 50, "Can't write"),
            ("in the tail, the last header", last_header + 10, "Unable to write"),
            ("in the tail, the last data", last_header + 1000, "Can't write"),
            ("at the end marker", end, "Can't write"),
            ("in the new comment", end + 1 + 5, "Can't write"),
        ]
        for what, limit, message in cases:
            for args in (["a", "arc", "c.txt"], ["d", "arc"]):
                if args[0] == "d" and limit > end:
                    continue
                with self.subTest(where=what, command=args[0]):
                    self.put("ARC.VEK", old)
                    r = self.murvel(*args, limit=limit)
                    self.assertEqual((r.status, r.out, r.err),
                                     (255, BANNER, b"\n" + message.encode() + b"\n"))
                    self.assertEqual(self.get("ARC.VEK"), old)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["ARC.VEK", "c.txt"])


class OnTheOrdinaryFileSystem(Rewrites, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="murvel-sharing-")
        cls.top = cls._tmp.name

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()


class XfsImage(Rewrites):
    shares = True
    block_size = 4096

    @classmethod
    def setUpClass(cls):
        cls._stack = contextlib.ExitStack()
        try:
            cls.top = cls._stack.enter_context(xfs_image(cls.block_size))
        except unittest.SkipTest as skip:
            cls._stack.close()
            print(f"{cls.__name__} skipped: {skip}", file=sys.stderr)
            raise

    @classmethod
    def tearDownClass(cls):
        cls._stack.close()


class OnXfsOf4KiBBlocks(XfsImage, unittest.TestCase):
    block_size = 4096


class OnXfsOf1KiBBlocks(XfsImage, unittest.TestCase):
    block_size = 1024


if __name__ == "__main__":
    # Ended from outside (a test timeout), the images are still unmounted.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main()
