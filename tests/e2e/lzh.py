"""An independent reading of LZH archives, for checking kestran's volumes."""
import struct


def members(data):
    """(offset, extent, name) of every member, by header level."""
    out = []
    pos = 0
    while pos < len(data) and data[pos] != 0:
        level = data[pos + 20]
        packed = struct.unpack_from("<I", data, pos + 7)[0]
        if level in (0, 1):
            h = data[pos]
            n = data[pos + 21]
            name = data[pos + 22:pos + 22 + n]
            extent = h + 2 + packed
        elif level in (2, 3):
            # Level 3 has 32-bit header fields; LHa for OS-9/68k (OS id
            # "K") writes a level-2 total 2 bytes short.
            w = 2 if level == 2 else 4
            fmt = "<H" if w == 2 else "<I"
            if level == 2:
                total = struct.unpack_from("<H", data, pos)[0]
                total += 2 if data[pos + 23:pos + 24] == b"K" else 0
            else:
                total = struct.unpack_from("<I", data, pos + 24)[0]
            name = b""
            p = pos + (24 if level == 2 else 28)
            size = struct.unpack_from(fmt, data, p)[0]
            p += w
            while size:
                if data[p] == 1:
                    name = data[p + 1:p + size - w]
                p += size
                size = struct.unpack_from(fmt, data, p - w)[0]
            extent = total + packed
        else:
            raise ValueError(f"level {level}")
        out.append((pos, extent, name))
        pos += extent
    return out


def plan(sizes, max_size, overhead=1):
    """First-fit decreasing: the volume number (1-based) of each index, and
    the order (indexes, largest first, stable)."""
    order = sorted(range(len(sizes)), key=lambda i: -sizes[i])
    fill = []
    volume = {}
    for i in order:
        for v, f in enumerate(fill):
            if f + sizes[i] <= max_size:
                fill[v] += sizes[i]
                volume[i] = v + 1
                break
        else:
            fill.append(overhead + sizes[i])
            volume[i] = len(fill)
    return volume, order, fill


def crc16(data):
    """The CRC-16 LHA keeps of a member's original data."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def stored_member(name, data, level, os_id=b"U", short_by=0):
    """A level-2 or level-3 member stored as is ("-lh0-"), its name in
    extended header 1.  short_by makes the level-2 total header length
    that many bytes short, as LHa for OS-9/68k writes it."""
    w = 2 if level == 2 else 4
    ext = bytes([1]) + name
    ext += (len(ext) + w).to_bytes(w, "little")   # the size counts the next size field
    first = len(ext).to_bytes(w, "little")
    base = b"-lh0-" + len(data).to_bytes(4, "little") + len(data).to_bytes(4, "little")
    base += bytes(4) + bytes([0x20 if level == 2 else 0, level])
    base += crc16(data).to_bytes(2, "little") + os_id
    body = ext[:-w] + (0).to_bytes(w, "little")
    if level == 2:
        total = 2 + len(base) + w + len(body)
        head = (total - short_by).to_bytes(2, "little") + base + first + body
    else:
        total = 2 + len(base) + 4 + w + len(body)
        head = (4).to_bytes(2, "little") + base + total.to_bytes(4, "little") + first + body
    assert len(head) == total
    return head + data
