"""A small ARJ writer and reader for the end-to-end tests.

The writer makes archives of stored members (method 0) with correct
CRC-32s and optional extended headers; the reader splits any ARJ archive
into its headers and members by the format's frame rule, so that volumes
can be compared piece by piece with their source.
"""
import struct
import zlib

HEADER_ID = b"\x60\xea"
END_HEADER = b"\x60\xea\x00\x00"
DOS_TIME = 0x5A210000


def frame(basic, ext=()):
    """Header id, size, basic header, CRC-32, extended headers, final size 0."""
    out = HEADER_ID + struct.pack("<H", len(basic)) + basic
    out += struct.pack("<I", zlib.crc32(basic))
    for x in ext:
        out += struct.pack("<H", len(x)) + x + struct.pack("<I", zlib.crc32(x))
    return out + b"\x00\x00"


def main_header(name=b"TEST.ARJ", comment=b"", ext=(), flags=0, archive_size=0,
                envelope=(0, 0), first=30):
    """The main header; a secured archive has flag 0x40, its archive size
    and its security envelope (position, length); a protected one flag
    0x08 and its recovery data's offset as the envelope position.  A first
    header size below 30 leaves out the fixed fields from there on: the
    name takes their place."""
    basic = bytes([first, 11, 1, 2, flags, 0, 2, 0])
    basic += struct.pack("<IIIIHHBB", DOS_TIME, DOS_TIME, archive_size, envelope[0], 0,
                         envelope[1], 0, 0)
    basic = basic[:first] + name + b"\x00" + comment + b"\x00"
    return frame(basic, ext)


def member(path, data, comment=b"", ext=(), name_pos=None):
    """A stored member: local header, extended headers and data."""
    if name_pos is None:
        name_pos = path.rfind(b"/") + 1
    flags = 0x10 if b"/" in path else 0  # path separators translated
    basic = bytes([30, 11, 1, 2, flags, 0, 0, 0])
    basic += struct.pack("<IIIIHHBB", DOS_TIME, len(data), len(data), zlib.crc32(data),
                         name_pos, 0o100644, 0, 0)
    basic += path + b"\x00" + comment + b"\x00"
    return frame(basic, ext) + data


def archive(members, head=None):
    head = main_header() if head is None else head
    return head + b"".join(members) + END_HEADER


def split(data):
    """Returns (main header, [members], end header, trailing bytes) of an
    archive, each member as its header and data bytes."""
    def one(pos, local):
        if data[pos:pos + 2] != HEADER_ID:
            raise ValueError(f"no header id at {pos}")
        (bsize,) = struct.unpack_from("<H", data, pos + 2)
        if bsize == 0:
            return pos + 4, True
        end = pos + 4 + bsize + 4
        (ext,) = struct.unpack_from("<H", data, end)
        end += 2
        while ext:
            end += ext + 4
            (ext,) = struct.unpack_from("<H", data, end)
            end += 2
        if local:
            (packed,) = struct.unpack_from("<I", data, pos + 4 + 12)
            end += packed
        return end, False

    pos, _ = one(0, False)
    head = data[:pos]
    members = []
    while True:
        nxt, last = one(pos, True)
        if last:
            return head, members, data[pos:nxt], data[nxt:]
        members.append(data[pos:nxt])
        pos = nxt
