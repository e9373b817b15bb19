"""Building VEK archives from made-up member data, for the tests and the
example archive.  A member is a header (hdrlen, hdrsum, the block) and its
packed data; the archive ends with one zero byte, then the comment."""
import struct

OFF_NAME = 16
HDRTAIL_LEN = 11


def header_sum(block):
    return sum(block) & 0xFF


def member(name, data, method=b"-lh0-", unpacksize=None, hdrtail=None):
    """The bytes of one member; name and data are bytes."""
    if unpacksize is None:
        unpacksize = len(data)
    if hdrtail is None:
        hdrtail = bytes((0x21 + i + len(name)) & 0xFF for i in range(HDRTAIL_LEN))
    assert len(method) == 5 and len(hdrtail) == HDRTAIL_LEN and len(name) <= 230
    block = (method + struct.pack("<II", len(data), unpacksize) + bytes([len(name)])
             + name + hdrtail)
    return bytes([len(block), header_sum(block)]) + block + data


def archive(members, comment=b""):
    return b"".join(members) + b"\x00" + comment


def sample_data(n, seed):
    """n bytes of made-up packed data, different for every seed."""
    out = bytearray(n)
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def worked_example():
    """A.TXT, -lh5-, packsize 100, unpacksize 200, a hdrtail of zeros:
    the 132-byte member of the format's worked example."""
    return member(b"A.TXT", bytes(range(100)), method=b"-lh5-", unpacksize=200,
                  hdrtail=bytes(HDRTAIL_LEN))


def walk(data, check_sum=True):
    """[(offset, extent)] of the members, and the offset after the end
    marker; raises ValueError on damage."""
    pos, out = 0, []
    while True:
        if pos >= len(data):
            raise ValueError("no end marker")
        hdrlen = data[pos]
        if hdrlen == 0:
            return out, pos + 1
        block = data[pos + 2:pos + 2 + hdrlen]
        if len(block) < hdrlen or (check_sum and header_sum(block) != data[pos + 1]):
            raise ValueError("header sum error")
        packsize = struct.unpack_from("<I", block, 5)[0]
        out.append((pos, hdrlen + 2 + packsize))
        pos += hdrlen + 2 + packsize


def member_name(data, offset):
    n = data[offset + 15]
    return data[offset + OFF_NAME:offset + OFF_NAME + n]
