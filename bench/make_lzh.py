"""Writes an LZH archive of stored (-lh0-) level-1 members of random data:
python3 make_lzh.py OUT TOTAL_BYTES [MIN_SIZE MAX_SIZE [MEMBERS]]
Members of MIN_SIZE to MAX_SIZE bytes (default 200,000 to 3,800,000) are
added until TOTAL_BYTES are written, or MEMBERS of them."""
import os
import random
import sys

out, total = sys.argv[1], int(sys.argv[2])
low, high = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (200_000, 3_800_000)
members = int(sys.argv[5]) if len(sys.argv) > 5 else None
rng = random.Random(1)
pool = os.urandom(min(64 << 20, max(total, high) * 2))
written = 0
with open(out + ".part", "wb") as f:
    i = 0
    while written < total and (members is None or i < members):
        size = rng.randint(low, high)
        name = b"data/file%05d.bin" % i
        n = len(name)
        head = bytearray([25 + n, 0]) + b"-lh0-" + size.to_bytes(4, "little") * 2
        head += bytes(4) + bytes([0x20, 1, n]) + name + bytes(2) + b"U" + bytes(2)
        head[1] = sum(head[2:]) & 0xFF
        f.write(head)
        start = rng.randrange(0, len(pool) - size)
        f.write(pool[start:start + size])
        written += len(head) + size
        i += 1
    f.write(b"\0")
os.rename(out + ".part", out)
