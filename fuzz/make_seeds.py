#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz targets whose inputs are not
plain archives (fuzz_split_limits, fuzz_command_line, fuzz_naming,
fuzz_murvel_commands) into tests/data/fuzz/<target>/.  A longer fuzz run
grows them, and scripts/fuzz --merge keeps what it adds."""
import io
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import arj_build  # noqa: E402
import lzh  # noqa: E402
import vekdata  # noqa: E402

OUT = os.path.join(HERE, "..", "tests", "data", "fuzz")


def zip_pieces(name, data):
    """A one-member stored ZIP as (local part, directory entry, end record)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo(name.decode(), (1996, 1, 1, 0, 0, 0)), data)
    raw = buf.getvalue()
    end = raw.rfind(b"PK\x05\x06")
    (cd,) = struct.unpack_from("<I", raw, end + 16)
    return raw[:cd], raw[cd:end], raw[end:]


def piece(b):
    return struct.pack("<H", len(b)) + b


def recipe(kind, count, limit, head, member, entry, tail, offset_at=0xFFFF):
    return (bytes([kind]) + struct.pack("<HIH", count, limit, offset_at) + piece(head)
            + piece(member) + piece(entry) + tail)


def split_limit_seeds():
    data = bytes(range(24))
    lzh_m = lzh.member(b"M.TXT", data, 2)
    arj_head = arj_build.main_header()
    arj_m = arj_build.member(b"M.TXT", data)
    vek_m = vekdata.member(b"M.TXT", data)
    zl, zc, ze = zip_pieces(b"M.TXT", data)
    # (kind, head, member, directory entry, tail, bytes every volume holds)
    kinds = {
        "lzh": (0, b"", lzh_m, b"", b"\x00", 1),
        "arj": (1, arj_head, arj_m, b"", arj_build.END_HEADER, len(arj_head) + 4),
        "vek": (2, b"", vek_m, b"", b"\x00", 1),
        "zip": (3, b"", zl, zc, ze, len(ze)),
    }
    # Where each copy of a ZIP directory entry gets its member's offset.
    offsets = {"zip": 42}
    seeds = {}
    for name, (kind, head, m, e, tail, overhead) in kinds.items():
        one = len(m) + len(e)
        # (count, members a volume holds): the most members in fewer than
        # 254 volumes, one too many members, exactly 254 volumes, one more.
        for count, per in ((3999, 16), (4000, 16), (254, 1), (255, 1), (3999, 1)):
            limit = overhead + per * one
            seeds[f"{name}-{count}x{per}"] = recipe(kind, count, limit, head, m, e, tail,
                                                    offsets.get(name, 0xFFFF))
    return seeds


def command_line_seeds():
    lzh_a = lzh.member(b"A.TXT", bytes(300), 2) + lzh.member(b"B.TXT", bytes(300), 0) + b"\x00"
    arj_a = arj_build.archive([arj_build.member(b"A.TXT", bytes(300)),
                               arj_build.member(b"B/C.TXT", bytes(300))])
    vek_a = vekdata.archive([vekdata.member(b"A.TXT", bytes(300)),
                             vekdata.member(b"B.TXT", bytes(300))], b"note")
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr("A.TXT", bytes(300))
        z.writestr("B.TXT", bytes(300))
    zip_a = buf.getvalue()
    # (flags, run, arguments, archive); flags: the place of the archive
    # (0-13, 15 none), 0x10 terminal, 0x20 UTF-8, 0x40 the first volume
    # names taken, 0x80 a large member first; run: the key on standard
    # input (0-7: y Y n N g G x ESC), 0x40 a small member before the large
    # one, 0x80 the whole of kestran_main
    cases = {
        "usage": (15, b"", [], b""),
        "usage-two": (15, b"", ["S"], b""),
        "zero": (0, b"", ["S", "0"], lzh_a),
        "negative": (15, b"", ["S", "-1"], b""),
        "blank-sign": (15, b"", ["S", " \t+12x"], b""),
        "huge": (15, b"", ["S", "99999999999999999999"], b""),
        "keyword": (3, b"", ["S", "720K"], zip_a),
        "keyword-12": (0, b"", ["S", "1.2m"], lzh_a),
        "lzh-default": (0, b"", ["S", "400"], lzh_a),
        "lzh-lower": (4, b"", ["s.LZH", "400"], lzh_a),
        "lzh-big": (0x80, b"", ["S", "70100"], lzh_a),
        "lzh-big-moved": (0x80, b"\x40", ["S", "70100"], lzh_a),
        "arj": (1, b"", ["S.ARJ", "PREFIXLONG", "700"], arj_a),
        "arj-folder": (6, b"", ["D/S", "D\\OUT", "700"], arj_a),
        "arj-into-folder": (1, b"", ["S", "D/V", "700"], arj_a),
        "vek": (2, b"", ["S", "400"], vek_a),
        "vek-folder": (7, b"", ["d/S.VEK", "400"], vek_a),
        "zip": (3, b"", ["S", "X", "500"], zip_a),
        "zip-case": (5, b"", ["S", "400"], zip_a),
        "no-ext": (8, b"", ["S", "400"], lzh_a),
        "other-ext": (9, b"", ["S.TXT", "400"], lzh_a),
        "long-name": (10, b"", ["LONGARCHIVENAME", "400"], lzh_a),
        "utf8-name": (11, b"", ["\u00dcBER", "400"], zip_a),
        "two-dots": (12, b"", ["S.LZH.ARJ", "C:1000"], arj_a),
        "dot-dot": (13, b"", ["S..ZIP", "400"], zip_a),
        "terminal": (0x30, b"", ["S", "\u00e4" * 9, "400"], lzh_a),
        "terminal-cp437": (0x13, b"", ["S", "\u00e4", "500"], zip_a),
        "missing": (15, b"", ["NONE", "400"], b""),
        "missing-folder": (0, b"", ["S", "E/V", "400"], lzh_a),
        "taken-no": (0x40, b"\x02", ["S", "400"], lzh_a),
        "taken-yes": (0x40, b"\x00", ["S", "400"], lzh_a),
        "taken-all": (0x43, b"\x05", ["S", "500"], zip_a),
        "taken-other-key": (0x41, b"\x06", ["S", "700"], arj_a),
        "one-volume": (0, b"", ["S", "100000"], lzh_a),
        "too-small": (0, b"", ["S", "50"], lzh_a),
        "whole": (0, b"\x80", ["S", "400"], lzh_a),
        "whole-damaged": (0, b"\x80", ["S", "400"], lzh_a[:40]),
        "whole-usage": (15, b"\x80", [], b""),
        "whole-taken": (0x41, b"\x80", ["S", "700"], arj_a),
    }
    seeds = {}
    for name, (flags, key, args, archive) in cases.items():
        a = b"\x00".join(x.encode() for x in args)
        seeds[name] = bytes([flags]) + (key or b"\0") + struct.pack("<H", len(a)) + a + archive
    return seeds


def naming_seeds():
    cases = {
        "default": (1, 0, "ARCHIVE.LZH", ""),
        "default-long": (120, 0, "VERYLONGNAME.ZIP", ""),
        "given": (9, 1, "A.ZIP", "PREFIX"),
        "given-cut": (10, 1, "A.ZIP", "PREFIXES"),
        "given-cut-3": (200, 1, "A.ZIP", "D:\\DIR\\ABCDEFGH.X"),
        "utf8": (50, 1, "a.zip", "\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6"),
        "utf8-default": (3, 0, "dir/\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6.arj", ""),
        "half-utf8": (7, 1, "a.zip", "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"),
        "drive": (1, 0, "c:/x/y\\ARCHIVE.VEK", ""),
    }
    seeds = {}
    for name, (count, given, archive, prefix) in cases.items():
        seeds[name] = bytes([count - 1, given]) + archive.encode() + b"\x00" + prefix.encode()
    seeds["invalid-utf8"] = bytes([99, 1]) + b"a.zip\x00\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xff\xa4"
    return seeds


def murvel_seeds():
    members = [vekdata.member(b"A.TXT", vekdata.sample_data(40, 1)),
               vekdata.member(b"B.TXT", vekdata.sample_data(60, 2))]
    plain = vekdata.archive(members)
    noted = vekdata.archive(members, b"A comment\r\n\x1b[2J")
    long_note = vekdata.archive(members, b"x" * 8192)
    bad_sum = bytearray(noted)
    bad_sum[1] ^= 1
    cut = noted[:50]
    # command index: a v d s A S x vd; 0x08 "A.VEK", 0x10 no comment
    # file, 0x20 three arguments, 0x40 terminal, 0x80 UTF-8.  Layout: 1
    # the whole run, 2 the archive through a link, 4 A.cmt there, 8 A.cmt
    # a link, 16 a large member first, 32 the comment file a folder.
    # Attributes (third byte): 1 user.note, 2 an access control list; 4, 8
    # and 12 the link (layout 2) to itself, to a folder, to nothing.
    cases = {
        "add": (0, 0, 0, b"new comment\n", plain),
        "add-over": (0, 0, 0, b"new", noted),
        "add-long": (0, 0, 0, b"y" * 8192, plain),
        "add-no-file": (0x10, 0, 0, b"", plain),
        "add-folder": (0, 32, 0, b"", plain),
        "add-three": (0x20, 0, 0, b"", plain),
        "add-linked": (0, 2, 0, b"new", noted),
        "add-big": (0, 16, 0, b"new", noted),
        "add-whole": (0, 1, 0, b"new", noted),
        "view": (1, 0, 0, b"", noted),
        "view-terminal": (0x41, 0, 0, b"", noted),
        "view-utf8": (0xC9, 0, 0, b"", noted),
        "view-none": (1, 0, 0, b"", plain),
        "view-none-whole": (1, 1, 0, b"", plain),
        "view-long": (1, 0, 0, b"", long_note),
        "view-linked": (1, 2, 0, b"", noted),
        "delete": (2, 0, 0, b"", noted),
        "delete-none": (2, 0, 0, b"", plain),
        "delete-big": (2, 16, 0, b"", noted),
        "delete-linked-whole": (2, 3, 0, b"", noted),
        "save": (3, 0, 0, b"", noted),
        "save-upper": (0x0D, 0, 0, b"", noted),
        "save-over": (3, 4, 0, b"", noted),
        "save-link": (3, 8, 0, b"", noted),
        "save-none-link": (3, 8, 0, b"", plain),
        "bad-sum": (1, 0, 0, b"", bytes(bad_sum)),
        "bad-sum-whole": (2, 1, 0, b"", bytes(bad_sum)),
        "cut": (2, 0, 0, b"", cut),
        "usage": (6, 0, 0, b"", plain),
        "usage-long": (7, 1, 0, b"", plain),
        "add-attributes": (0, 0, 3, b"new", noted),
        "delete-attributes-whole": (2, 1, 3, b"", noted),
        "link-loop": (1, 2, 4, b"", noted),
        "link-folder": (2, 2, 8, b"", noted),
        "link-nowhere": (3, 2, 12, b"", noted),
    }
    return {n: bytes([c, layout, attrs]) + struct.pack("<H", len(cm)) + cm + a
            for n, (c, layout, attrs, cm, a) in cases.items()}


def main():
    for target, seeds in (("fuzz_split_limits", split_limit_seeds()),
                          ("fuzz_command_line", command_line_seeds()),
                          ("fuzz_naming", naming_seeds()),
                          ("fuzz_murvel_commands", murvel_seeds())):
        folder = os.path.join(OUT, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
