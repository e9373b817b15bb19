"""examples/floppy-images.sh: an archive split with the kestran on PATH into
a fresh folder, one FAT12 diskette image per volume, each of the diskette
format asked for, holding its volume whole (read back by 7-Zip, which knows
FAT images, not only by the mtools that wrote them)."""
import os
import re
import shutil
import struct
import subprocess
import unittest

import harness
import lzh
from harness import KESTRAN, TempDirTest, need, posix_only, read, write

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "examples", "floppy-images.sh")

# Format: the space it holds (the volume size), the image's size, and its
# boot sector's media byte, sectors per track and heads.
FORMATS = {
    "1.44M": (1457664, 1474560, 0xF0, 18, 2),
    "720K": (730112, 737280, 0xF9, 9, 2),
    "360K": (362496, 368640, 0xFD, 9, 2),
    "1.2M": (1213952, 1228800, 0xF9, 15, 2),
}


def lzh_archive(members):
    """An LZH archive of stored members, (name, size of its data) each."""
    return b"".join(lzh.member(n, harness.random_bytes(size, n)) for n, size in members) + b"\0"


def filling(capacity, name):
    """A member that fills a volume of `capacity` to its last byte, with the
    volume's closing zero byte."""
    return name, capacity - 1 - len(lzh.member(name, b""))


def archive_for(capacity):
    """Three members: the largest fills one volume, the other two share a
    second."""
    return lzh_archive([filling(capacity, b"FULL.DAT"), (b"HALF.DAT", capacity // 2),
                        (b"THIRD.DAT", capacity // 3)])


@posix_only("a shell script for POSIX systems, run with mtools; the Windows package has "
            "no shell to run it")
class FloppyImages(TempDirTest):
    def setUp(self):
        super().setUp()
        need("mformat", "mcopy", "7zz", "cmp")
        self.env = dict(os.environ, PATH=os.path.dirname(KESTRAN) + os.pathsep +
                        os.environ.get("PATH", ""))

    def run_script(self, *args, env=None):
        return subprocess.run([SCRIPT, *args], cwd=self.dir, env=env or self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=300)

    def folders(self):
        return sorted(f for f in os.listdir(self.dir) if os.path.isdir(self.path(f)))

    def check_image(self, image, volume, fmt):
        capacity, size, media, sectors, heads = FORMATS[fmt]
        data = read(image)
        self.assertEqual(len(data), size, image)
        field = lambda fmt, at: struct.unpack_from(fmt, data, at)[0]   # noqa: E731
        self.assertEqual((field("<H", 11), field("<B", 16), field("<H", 19), field("<B", 21),
                          field("<H", 24), field("<H", 26)),
                         (512, 2, size // 512, media, sectors, heads), image)
        self.assertEqual(data[510:512], b"\x55\xaa", image)
        # What the format holds for files: all but the boot sectors, the
        # two FATs and the root folder.
        reserved, fat, root = field("<H", 14), field("<H", 22), field("<H", 17)
        self.assertEqual((size // 512 - reserved - 2 * fat - root * 32 // 512) * 512, capacity)
        out = self.path("read-back")
        shutil.rmtree(out, ignore_errors=True)
        p = subprocess.run(["7zz", "x", "-o" + out, image], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        self.assertEqual(p.returncode, 0, p.stdout.decode())
        self.assertEqual(os.listdir(out), [os.path.basename(volume)])
        self.assertEqual(read(os.path.join(out, os.path.basename(volume))), read(volume))

    def test_each_format(self):
        for fmt, (capacity, *_) in FORMATS.items():
            with self.subTest(format=fmt):
                write(self.path("backup.lzh"), archive_for(capacity))
                args = ["backup.lzh"] + ([] if fmt == "1.44M" else [fmt])
                before = self.folders()
                p = self.run_script(*args)
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                made = [f for f in self.folders() if f not in before]
                self.assertEqual(len(made), 1, self.folders())
                self.assertRegex(made[0], r"^backup-" + re.escape(fmt) + r"\.")
                folder = self.path(made[0])
                self.assertEqual(sorted(os.listdir(folder)),
                                 ["DISK1.LZH", "DISK1.img", "DISK2.LZH", "DISK2.img"])
                volumes = [os.path.join(folder, f"DISK{n}.LZH") for n in (1, 2)]
                self.assertEqual(len(read(volumes[0])), capacity)
                names = sorted(name for v in volumes for _, _, name in lzh.members(read(v)))
                self.assertEqual(names, [b"FULL.DAT", b"HALF.DAT", b"THIRD.DAT"])
                for n, volume in enumerate(volumes, 1):
                    self.check_image(os.path.join(folder, f"DISK{n}.img"), volume, fmt)
                    self.assertIn(f"DISK{n}.img  holds DISK{n}.LZH ({len(read(volume))} bytes)",
                                  p.stdout.decode())
                self.assertIn(f"Made in ./{made[0]}, one {fmt} diskette image", p.stdout.decode())

    def test_a_second_run_never_takes_the_first_ones_volumes(self):
        capacity = FORMATS["360K"][0]
        write(self.path("a.lzh"), lzh_archive([filling(capacity, b"FULL1.DAT"),
                                               filling(capacity, b"FULL2.DAT"),
                                               (b"REST.DAT", 1000)]))
        self.assertEqual(self.run_script("a.lzh", "360K").returncode, 0)
        first = self.folders()
        self.assertEqual(len(os.listdir(self.path(first[0]))), 6)
        # Another archive of the same name, of other members, in two volumes.
        write(self.path("a.lzh"), archive_for(capacity))
        self.assertEqual(self.run_script("a.lzh", "360K").returncode, 0)
        second = [f for f in self.folders() if f not in first]
        self.assertEqual(len(second), 1)
        folder = self.path(second[0])
        self.assertEqual(sorted(os.listdir(folder)),
                         ["DISK1.LZH", "DISK1.img", "DISK2.LZH", "DISK2.img"])
        names = sorted(name for n in (1, 2)
                       for _, _, name in lzh.members(read(os.path.join(folder, f"DISK{n}.LZH"))))
        self.assertEqual(names, [b"FULL.DAT", b"HALF.DAT", b"THIRD.DAT"])

    def test_nothing_made_when_it_cannot_be_done(self):
        write(self.path("small.lzh"), lzh.member(b"A", b"a" * 100) + lzh.member(b"B", b"b") + b"\0")
        write(self.path("bad.lzh"), lzh.member(b"A", bytes(800000)) +
              lzh.member(b"B", bytes(800000), method=b"-zz0-") + b"\0")
        write(self.path("big.lzh"), archive_for(FORMATS["720K"][0]))
        # A copy that does not come back as it went in: mcopy changes a
        # byte of every volume it copies into an image.
        bent = self.path("bent")
        os.mkdir(bent)
        write(os.path.join(bent, "mcopy"), (
            "#!/bin/sh\n"
            'if [ "$1" = -i ] && [ "$4" != - ]; then\n'
            '  t=$(mktemp); cp "$3" "$t"; printf X | dd of="$t" bs=1 seek=100 conv=notrunc 2>/dev/null\n'
            f'  exec {shutil.which("mcopy")} -i "$2" "$t" "$4"\n'
            "fi\n"
            f'exec {shutil.which("mcopy")} "$@"\n').encode())
        os.chmod(os.path.join(bent, "mcopy"), 0o755)
        bent_env = dict(self.env, PATH=bent + os.pathsep + self.env["PATH"])
        # Arguments, the environment, the status, what standard error says.
        cases = [
            (["big.lzh", "2.88M"], None, 2, "2.88M is no diskette format"),
            (["big.lzh", "1.4M"], None, 2, "1.4M is no diskette format"),
            (["big.lzh", "720K", "more"], None, 2, "usage: floppy-images.sh"),
            ([], None, 2, "usage: floppy-images.sh"),
            (["small.lzh"], None, 1, "kestran wrote no volume"),
            (["bad.lzh"], None, 1, "kestran ended with status 255"),
            (["missing.lzh"], None, 1, "kestran ended with status 255"),
            (["big.lzh", "720K"], bent_env, 1, "read back from the image differs"),
        ]
        for args, env, status, message in cases:
            with self.subTest(args=args, bent=env is not None):
                p = self.run_script(*args, env=env)
                self.assertEqual(p.returncode, status, p.stderr.decode())
                self.assertIn(message, p.stderr.decode())
                self.assertEqual(self.folders(), ["bent"])


if __name__ == "__main__":
    unittest.main()
