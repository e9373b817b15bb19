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
        elif level == 2:
            total = struct.unpack_from("<H", data, pos)[0]
            name = b""
            p = pos + 24
            size = struct.unpack_from("<H", data, p)[0]
            p += 2
            while size:
                if data[p] == 1:
                    name = data[p + 1:p + size - 2]
                p += size
                size = struct.unpack_from("<H", data, p - 2)[0]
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
