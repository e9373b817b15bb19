"""The examples shown in the manual pages and the README, and the archives
they are run on.

An example is a command line after "$ " and the lines it prints, as a
person sees them on a terminal (member names written over by backspaces).
The archives are made here, byte for byte the same every time, so the
sizes shown in the documents stay true.
"""
import hashlib
import os
import re
import subprocess

import arj_build
import lzh
import vekdata
import zip_build
from harness import write


def pseudo_random(n, seed):
    out = bytearray()
    block = hashlib.sha256(seed.encode()).digest()
    while len(out) < n:
        block = hashlib.sha256(block).digest()
        out += block * 64
    return bytes(out[:n])


def make_backup_lzh(folder):
    members = [(b"REPORT.DOC", 410000), (b"LEDGER.DAT", 350000), (b"PHOTO.BMP", 300000),
               (b"NOTES.TXT", 260000), (b"INDEX.DAT", 120000)]
    write(os.path.join(folder, "backup.lzh"),
          b"".join(lzh.member(n, pseudo_random(s, n.decode())) for n, s in members) + b"\0")
    os.makedirs(os.path.join(folder, "floppy"), exist_ok=True)


def make_photos_zip(folder):
    zip_build.write(os.path.join(folder, "photos.zip"),
                    [(name, bytes(size)) for name, size in
                     (("beach.jpg", 60_000_000), ("city.jpg", 45_000_000),
                      ("forest.jpg", 40_000_000), ("snow.jpg", 30_000_000))],
                    date_time=(2026, 1, 1, 12, 0, 0))


def make_source_arj(folder):
    data = [(b"MAIN.C", pseudo_random(90000, "main")), (b"UTIL.C", pseudo_random(70000, "util")),
            (b"README", pseudo_random(50000, "readme"))]
    archive = arj_build.archive([arj_build.member(name, body) for name, body in data],
                                arj_build.main_header(b"SOURCE.ARJ"))
    write(os.path.join(folder, "source.arj"), archive)


def make_notes_vek(folder):
    members = [(b"LETTER.TXT", 5000), (b"BUDGET.WKS", 3000), (b"TODO.TXT", 800)]
    body = vekdata.archive([vekdata.member(n, pseudo_random(s, n.decode())) for n, s in members])
    write(os.path.join(folder, "notes.vek"), body + b"Notes for the trip, version 2.\n")
    write(os.path.join(folder, "plain.vek"), body)
    write(os.path.join(folder, "new.txt"), b"Notes for the trip, version 3.\n")


# Each archive's maker, by the words that name what it makes.
FIXTURES = [
    (("backup",), make_backup_lzh),
    (("photos",), make_photos_zip),
    (("source",), make_source_arj),
    (("notes", "plain", "new.txt"), make_notes_vek),
]


def make_for(folder, examples):
    """Makes the archives that the examples' command lines name."""
    commands = " ".join(command for command, _ in examples)
    for words, make in FIXTURES:
        if any(w in commands for w in words):
            make(folder)


def unroff(line):
    line = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)), line)
    line = line.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")
    return line.replace("\\(aq", "'").replace("\\(dq", '"')


def from_man_page(path):
    """The (command, shown lines) pairs of a page's .EX/.EE blocks."""
    examples, inside, current = [], False, None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith(".EX"):
                inside = True
                continue
            if line.startswith(".EE"):
                inside = False
                continue
            if inside:
                text = unroff(line)
                if text.startswith("$ "):
                    current = (text[2:], [])
                    examples.append(current)
                elif current is not None:
                    current[1].append(text)
    return examples


def readme_sections(path):
    """The README's sections, (heading, text) in order."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [(m.group(1), m.group(2))
            for m in re.finditer(r"^## ([^\n]*)\n(.*?)(?=^## |\Z)", text, re.M | re.S)]


def from_readme(path, section="Using it"):
    """The (command, shown lines) pairs of the console blocks in a section.
    A line "> " just after a command goes on with it, as the shell's second
    prompt shows it."""
    body = dict(readme_sections(path)).get(section, "")
    examples = []
    for block in re.findall(r"```console\n(.*?)```", body, re.S):
        current = None
        for line in block.splitlines():
            if line.startswith("$ "):
                current = [line[2:], []]
                examples.append(current)
            elif line.startswith("> ") and current is not None and not current[1]:
                current[0] += "\n" + line[2:]
            elif current is not None:
                current[1].append(line)
    return [tuple(e) for e in examples]


def subsection(path, heading):
    """The text under a "## " or "### " heading, to the next heading of its
    level or above."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^(#{2,3}) " + re.escape(heading) + r"\n", text, re.M)
    if not m:
        return ""
    level = len(m.group(1))
    end = re.compile(r"^#{2,%d} " % level, re.M).search(text, m.end())
    return text[m.end():end.start() if end else len(text)]


def sh_block(path, heading):
    """The first plain shell block under a heading of the README."""
    blocks = re.findall(r"```sh\n(.*?)```", subsection(path, heading), re.S)
    return blocks[0] if blocks else ""


def sh_lines(path, section):
    """The lines of the plain shell blocks in a section of the README."""
    body = dict(readme_sections(path)).get(section, "")
    return [line for block in re.findall(r"```sh\n(.*?)```", body, re.S)
            for line in block.splitlines()]


def as_shown(data):
    """What a terminal shows for the bytes: backspaces move back and the
    next characters are written over; trailing blanks dropped."""
    lines = []
    for piece in data.replace(b"\r\n", b"\n").split(b"\n"):
        try:
            raw = piece.decode("utf-8")
        except UnicodeDecodeError:
            raw = piece.decode("cp437")   # what a UTF-8 terminal shows for it
        cells, col = [], 0
        for ch in raw:
            if ch == "\b":
                col = max(0, col - 1)
                continue
            if col == len(cells):
                cells.append(ch)
            else:
                cells[col] = ch
            col += 1
        lines.append("".join(cells).rstrip())
    while lines and lines[-1] == "":
        lines.pop()
    return lines


def run_example(command, folder, programs):
    """Runs a documented command line in `folder` as a user would type it,
    with the named programs on PATH; stdout and the console (standard
    error, there being no terminal) together, as shown."""
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(programs) + os.pathsep + env.get("PATH", "")
    p = subprocess.run(["/bin/sh", "-c", command + " 2>&1"], cwd=folder, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       start_new_session=True, timeout=300)
    return p.returncode, as_shown(p.stdout)
