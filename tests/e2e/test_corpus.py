"""kestran against archives that other programs made (LHA for many systems,
PKZIP, Info-ZIP, 7-Zip, WinZip, Java, ARJ): the collection in
shared/corpus beside the checkout, whose MANIFEST.tsv says for each file
what kestran does with it and which independent readers read it whole.

A file that splits is split at the smallest limit kestran accepts, at half
and at a quarter of its size; every volume must be within the limit, pass
every reader of its row, and the volumes together must hold the source's
members byte for byte.  A file that is refused must be refused with the
report of its class before any volume exists.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import arj_build  # noqa: E402
import arj_check  # noqa: E402
import lzh  # noqa: E402
import zip_checks  # noqa: E402
from harness import KESTRAN, need, read  # noqa: E402

ROOT = os.environ.get("SOURCE_DIR",
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CORPUS = os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus"))

# What kestran reports for each class of refusal in the manifest: its exit
# status, the message, and the failed conditions that may stand in the report.
# Status 255 is a check: "\nError ->  CONDITION\nMESSAGE\nerror: ..." on
# standard error.  Any other status is a plain message on standard output,
# a line that ends with MESSAGE (no condition; leave the set empty).
REFUSALS = {
    "data descriptor":
        (255, b"ZIP file is damaged", {b"(flags&8)==0"}),
    "ZIP64":
        (255, b"ZIP file is damaged", {b"csize!=0xFFFFFFFF&&usize!=0xFFFFFFFF"}),
    "bytes that are no ZIP record (damaged)":
        (255, b"ZIP file is damaged", {b"1==0"}),
    "directory entry names no member, or one twice":
        (255, b"ZIP file is damaged", {b"tries<count", b"file[k]->size2!=0"}),
    "ends before its end record":
        (255, b"ZIP file is damaged", {b"!feof(fp)"}),
    "method not -lh":
        (255, b"LZH file has problems", {b'!strncmp(temp,"-lh",3)'}),
    "header length out of range":
        (255, b"LZH file has problems", {b"hsize<=0x100000", b"22+n<=hsize"}),
    "member runs past the end":
        (255, b"LZH file has problems", {b"srcpos+size<=filesize"}),
    "one member (the planner's refusal)":
        (1, b" only contains one file!", set()),
    "ARJ main header cut short":
        (255, b"ARJ main header file is corrupt", {b"fread(&extsize,2,1,fp)==1"}),
}


def tool(args, cwd, timeout=120):
    """(status, standard output and error together) of a reader."""
    p = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout


def brief(log, n=400):
    """A reader's log on one line (its own summary lines must not look like
    this test's), cut to its last n bytes."""
    return log[-n:].decode("utf-8", "replace").replace("\n", " | ")


# Each reader: a function that tests the whole archive at path and returns
# None when it reads clean, or what went wrong.
def read_7zz(path):
    rc, log = tool(["7zz", "t", path], os.path.dirname(path))
    if rc != 0 or b"Everything is Ok" not in log or b"Warnings:" in log:
        return f"7zz t: status {rc}: {brief(log)}"
    return None


def read_bsdtar(path):
    p = subprocess.run(["bsdtar", "-xOf", path], cwd=os.path.dirname(path),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=120)
    if p.returncode != 0:
        return f"bsdtar -xO: status {p.returncode}: {brief(p.stderr)}"
    return None


def read_lsar(path):
    rc, log = tool(["lsar", "-t", path], os.path.dirname(path))
    return f"lsar -t: status {rc}: {brief(log)}" if rc != 0 else None


def read_unzip(path):
    rc, log = tool(["unzip", "-tq", path], os.path.dirname(path))
    return f"unzip -t: status {rc}: {brief(log)}" if rc != 0 else None


def read_pyzip(path):
    try:
        with zipfile.ZipFile(path) as z:
            bad = z.testzip()
    except Exception as e:  # any failure to read is the finding
        return f"zipfile: {type(e).__name__}: {e}"
    return f"zipfile: bad member {bad!r}" if bad is not None else None


def read_lhasa(path):
    rc, log = tool(["lhasa", "t", path], os.path.dirname(path))
    return f"lhasa t: status {rc}: {brief(log)}" if rc != 0 else None


def read_jlha(path):
    # jlha's test reads every header but ends with 0 whatever it meets:
    # its complaints are in its log.
    rc, log = tool(["jlha", "t", path], os.path.dirname(path))
    if rc != 0 or re.search(rb"(?i)error|exception", log):
        return f"jlha t: status {rc}: {brief(log)}"
    return None


def read_arj(path):
    rc, log = tool(["arj", "t", "-y", path], os.path.dirname(path))
    if rc != 0 or b"CRC error" in log:
        return f"arj t: status {rc}: {brief(log)}"
    return None


READERS = {
    "7zz": read_7zz,
    "bsdtar": read_bsdtar,
    "lsar": read_lsar,
    "unzip": read_unzip,
    "pyzip": read_pyzip,
    "lhasa": read_lhasa,
    "jlha": read_jlha,
    "arj": read_arj,
}
PROGRAMS = {"7zz": "7zz", "bsdtar": "bsdtar", "lsar": "lsar", "unzip": "unzip",
            "lhasa": "lhasa", "jlha": "jlha", "arj": "arj"}


# Member lists (name, size, CRC) by one reader, to compare the source with
# its volumes taken together; the first of these that a row names is used.
def list_7zz(path):
    rc, log = tool(["7zz", "l", "-slt", path], os.path.dirname(path))
    assert rc == 0, f"7zz l: status {rc}: {brief(log)}"
    # 7-Zip shows a member without a name under the archive's own name.
    stem = os.path.splitext(os.path.basename(path))[0].encode()
    out = []
    body = log.split(b"\n----------\n", 1)[1]
    for block in re.split(rb"\n\s*\n", body):
        fields = dict(line.split(b" = ", 1) for line in block.splitlines() if b" = " in line)
        if b"Path" in fields:
            name = b"" if fields[b"Path"] == stem else fields[b"Path"]
            out.append((name, fields.get(b"Size", b""), fields.get(b"CRC", b"")))
    return out


def list_lsar(path):
    p = subprocess.run(["lsar", "-j", path], cwd=os.path.dirname(path), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert p.returncode == 0, f"lsar -j: status {p.returncode}: {brief(p.stdout + p.stderr)}"
    out = []
    for e in json.loads(p.stdout.decode("utf-8", "replace"))["lsarContents"]:
        crcs = tuple(sorted((k, e[k]) for k in e if "CRC" in k))
        out.append((e.get("XADFileName"), e.get("XADFileSize"), crcs))
    return out


UNZIP_ROW = re.compile(rb"^\s*(\d+)\s+\S+\s+\d+\s+\S+\s+\S+\s+\S+\s+([0-9a-f]{8})  (.*)$")


def list_unzip(path):
    rc, log = tool(["unzip", "-v", path], os.path.dirname(path))
    assert rc == 0, f"unzip -v: status {rc}: {brief(log)}"
    return [m.groups() for m in map(UNZIP_ROW.match, log.splitlines()) if m]


def list_pyzip(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.file_size, i.CRC) for i in z.infolist()]


LISTERS = {"7zz": list_7zz, "lsar": list_lsar, "unzip": list_unzip, "pyzip": list_pyzip}


def manifest():
    rows = []
    with open(os.path.join(CORPUS, "MANIFEST.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            name, _, _, kind, expected, readers = line.rstrip("\n").split("\t")
            rows.append((name, kind, expected, [r for r in readers.split(",") if r]))
    return rows


def kestran(args, cwd):
    p = subprocess.run([KESTRAN] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       start_new_session=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def needed_figure(out):
    """The "at least N bytes" of the planner's refusal, or None."""
    m = re.search(rb"Target file size must be at least (\d+) bytes", out)
    return int(m.group(1)) if m else None


def volume_paths(folder, kind):
    """The volumes V1.EXT, V2.EXT, ... in number order; anything else in
    the folder is a fault."""
    found = []
    for n in os.listdir(folder):
        m = re.fullmatch(r"V(\d+)\." + kind, n)
        assert m, f"unexpected file {n} beside the volumes"
        found.append((int(m.group(1)), os.path.join(folder, n)))
    return [p for _, p in sorted(found)]


def check_lzh_volumes(source, volumes, out):
    """Every volume is members of the source, each header and data
    unchanged, then the closing zero byte; every member is in exactly one
    volume; each volume's length is the one shown."""
    data = read(source)
    remaining = [data[o:o + n] for o, n, _ in lzh.members(data)]
    shown = zip_checks.volume_sizes(out)
    assert len(shown) == len(volumes), (shown, volumes)
    for path in volumes:
        vol = read(path)
        assert shown.get(os.path.basename(path)) == len(vol), (path, shown)
        assert vol.endswith(b"\0"), f"{path}: no closing zero byte"
        members = lzh.members(vol)
        assert sum(n for _, n, _ in members) == len(vol) - 1, f"{path}: bytes besides members"
        for o, n, _ in members:
            assert vol[o:o + n] in remaining, f"{path}: member at {o} is not the source's"
            remaining.remove(vol[o:o + n])
    assert not remaining, f"{len(remaining)} members missing from the volumes"


def overhead(kind, volume):
    """The bytes a volume of this kind holds besides its members."""
    data = read(volume)
    if kind == "LZH":
        return 1
    if kind == "ZIP":
        return 22 + len(zip_checks.Archive(data).comment)
    return len(arj_build.split(data)[0]) + 4


def split_once(src, kind, work, limit, readers, lister, one_volume):
    """Splits src at limit into work/V*.EXT and checks everything; returns
    the volume paths (none when one volume would hold everything)."""
    os.mkdir(work)
    status, out, err = kestran([src, os.path.join(work, "V"), str(limit)], os.path.dirname(src))
    if one_volume is not None and limit >= one_volume:
        assert (status, err) == (0, b"") and out.endswith(b"Nothing to do!\n"), \
            (limit, status, out[-300:], err)
        assert os.listdir(work) == [], "a volume was written"
        return []
    assert (status, err) == (0, b""), (limit, status, out[-300:], err)
    volumes = volume_paths(work, kind)
    assert len(volumes) >= 2, (limit, out[-300:])
    for v in volumes:
        assert os.path.getsize(v) <= limit, f"{v}: {os.path.getsize(v)} bytes over {limit}"
    case = unittest.TestCase()  # the assertion methods the shared checks call
    if kind == "ZIP":
        zip_checks.check_volumes(case, src, volumes, out, limit)
    elif kind == "ARJ":
        arj_check.check_volumes(case, read(src), volumes, limit, out)
    else:
        check_lzh_volumes(src, volumes, out)
    for v in volumes:
        for r in readers:
            problem = READERS[r](v)
            assert problem is None, f"{os.path.basename(v)} at {limit}: {problem}"
    if lister:
        whole = sorted(LISTERS[lister](src), key=repr)
        parts = sorted((e for v in volumes for e in LISTERS[lister](v)), key=repr)
        assert parts == whole, f"{lister} lists other members in the volumes at {limit}"
    return volumes


def smallest_limit(src, kind, scratch):
    """(the limit the planner asks for at least, the smallest limit kestran
    splits at).  The first is the figure of its refusal, or found by a
    bounded search when it names none; one byte less must be refused,
    writing nothing.  The second is larger when the first needs more than
    254 volumes."""
    size = os.path.getsize(src)
    probe = os.path.join(scratch, "probe")
    os.mkdir(probe)

    def refused(limit):
        status, out, err = kestran([src, os.path.join(probe, "V"), str(limit)],
                                   os.path.dirname(src))
        if status == 1 and b"Error: Impossible to size archive to %d bytes." % limit in out:
            assert os.listdir(probe) == [], f"a volume was written at {limit}"
            return True, needed_figure(out)
        for f in os.listdir(probe):
            os.remove(os.path.join(probe, f))
        return False, None

    no, figure = refused(1)
    assert no, "a limit of 1 byte is accepted"
    if figure is None:
        lo, hi = 1, max(2 * size, 64)
        while hi - lo > 1:
            mid = (lo + hi) // 2
            lo, hi = (mid, hi) if refused(mid)[0] else (lo, mid)
        figure = hi
    no, again = refused(figure - 1)
    assert no and again in (None, figure), f"{figure - 1} refused asking for {again}"
    # More than 254 volumes at that limit: the planner's check.  Search up.
    least = figure
    if too_many_volumes(src, probe, figure):
        lo, hi = figure, size
        while hi - lo > 1:
            mid = (lo + hi) // 2
            lo, hi = (mid, hi) if too_many_volumes(src, probe, mid) else (lo, mid)
        least = hi
    return figure, least


def too_many_volumes(src, probe, limit):
    """Whether the plan at limit fails for wanting a 255th volume (before
    writing any); probe is left empty."""
    status, _, err = kestran([src, os.path.join(probe, "V"), str(limit)], os.path.dirname(src))
    failed = status == 255 and b"\nError ->  subfile<=254\n" in err
    assert not failed or os.listdir(probe) == [], f"a volume was written at {limit}"
    for f in os.listdir(probe):
        os.remove(os.path.join(probe, f))
    return failed


def check_splits(src, kind, readers, scratch):
    """Problems of a "splits" row, one line each (none when it passes)."""
    problems = []
    before = hashlib.sha256(read(src)).hexdigest()
    size = os.path.getsize(src)
    lister = next((r for r in readers if r in LISTERS), None)
    try:
        figure, least = smallest_limit(src, kind, scratch)
        volumes = split_once(src, kind, os.path.join(scratch, f"at-{least}"), least,
                             readers, lister, None)
    except Exception as e:  # noqa: BLE001 (each fault is this row's finding)
        return [f"at the smallest limit: {type(e).__name__}: {e}"]
    # What one volume holding every member would take.
    one_volume = (sum(os.path.getsize(v) for v in volumes)
                  - (len(volumes) - 1) * overhead(kind, volumes[0]))
    for limit in sorted({size // 2, size // 4} - {least}):
        try:
            if limit < figure:
                work = os.path.join(scratch, f"at-{limit}")
                os.mkdir(work)
                status, out, err = kestran([src, os.path.join(work, "V"), str(limit)],
                                           os.path.dirname(src))
                assert status == 1 and needed_figure(out) in (None, figure), \
                    (limit, status, out[-300:])
                assert os.listdir(work) == [], f"a volume was written at {limit}"
            elif limit < least:
                assert too_many_volumes(src, os.path.join(scratch, "probe"), limit), limit
            else:
                split_once(src, kind, os.path.join(scratch, f"at-{limit}"), limit,
                           readers, lister, one_volume)
        except Exception as e:  # noqa: BLE001
            problems.append(f"at {limit}: {type(e).__name__}: {e}")
    if hashlib.sha256(read(src)).hexdigest() != before:
        problems.append("the source changed")
    return problems


def check_refused(src, kind, expected, scratch):
    """Problems of a "refused: CLASS" row."""
    cls = expected.split(": ", 1)[1]
    if cls not in REFUSALS:
        return [f"no report is known for the class {cls!r}"]
    want_status, message, conditions = REFUSALS[cls]
    work = os.path.join(scratch, "out")
    os.mkdir(work)
    limit = max(os.path.getsize(src) // 2, 64)
    status, out, err = kestran([src, os.path.join(work, "V"), str(limit)], os.path.dirname(src))
    problems = []
    left = sorted(os.listdir(work)) + sorted(set(os.listdir(scratch)) - {"out", "SRC." + kind})
    if left:
        problems.append(f"files written: {left}")
    if b"...writing file" in out:
        problems.append("a volume was begun")
    if status != want_status:
        problems.append(f"status {status}, not {want_status}: {out[-200:]!r} {err[:200]!r}")
    elif want_status == 255:
        m = re.match(rb"\nError ->  (.*)\n(.*)\nerror: ", err)
        if (not m or (conditions and m.group(1) not in conditions) or m.group(2) != message
                or b"ABNORMAL TERMINATION" not in err):
            problems.append(f"reported {err[:200]!r}, not {message!r} "
                            f"on {sorted(conditions)}")
    elif not any(line.endswith(message) for line in out.splitlines()):
        problems.append(f"printed {out[-300:]!r}, not {message!r}")
    return problems


def check_row(row):
    name, kind, expected, readers = row
    with tempfile.TemporaryDirectory(prefix="kestran-corpus-") as scratch:
        # The kind comes from the extension; the volumes go to a folder of
        # their own under a short prefix.
        src = os.path.join(scratch, "SRC." + kind)
        shutil.copyfile(os.path.join(CORPUS, name), src)
        if expected == "splits":
            return check_splits(src, kind, readers, scratch)
        return check_refused(src, kind, expected, scratch)


@unittest.skipUnless(os.path.isfile(os.path.join(CORPUS, "MANIFEST.tsv")),
                     f"no corpus at {CORPUS}")
class Corpus(unittest.TestCase):
    def test_every_row_as_the_manifest_says(self):
        rows = manifest()
        named = {r for row in rows for r in row[3]}
        unknown = named - set(READERS)
        self.assertFalse(unknown, "readers with no test here")
        need(*(PROGRAMS[r] for r in named if r in PROGRAMS))
        self.assertGreater(len(rows), 0)
        workers = max(2, min(6, os.cpu_count() or 2))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(check_row, rows))
        for (name, _, expected, _), problems in zip(rows, results):
            with self.subTest(file=name, expected=expected):
                self.assertEqual(problems, [])


if __name__ == "__main__":
    if not os.path.isfile(os.path.join(CORPUS, "MANIFEST.tsv")):
        print(f"test_corpus: skipped, no corpus at {CORPUS}")
    unittest.main()
