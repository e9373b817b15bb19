"""ZIP archives for the end-to-end tests, made by Python's zipfile with
fixed times and modes, so that every run makes the same bytes."""
import io
import zipfile

STORED = zipfile.ZIP_STORED
DEFLATED = zipfile.ZIP_DEFLATED
DATE_TIME = (2024, 5, 6, 7, 8, 10)


def write(target, members, comment=b"", method=STORED, date_time=DATE_TIME):
    """Writes the archive to `target` (a path or a binary file).  members:
    (name, data) or (name, data, file comment, central extra field)."""
    with zipfile.ZipFile(target, "w", method) as z:
        for name, data, *more in members:
            fcomment, extra = more if more else (b"", b"")
            zi = zipfile.ZipInfo(name, date_time)
            zi.compress_type = method
            zi.comment = fcomment
            zi.extra = extra
            zi.external_attr = 0o644 << 16
            z.writestr(zi, data)
        z.comment = comment


def archive(members, comment=b"", method=STORED):
    """The bytes of the archive `write` makes."""
    out = io.BytesIO()
    write(out, members, comment, method)
    return out.getvalue()
