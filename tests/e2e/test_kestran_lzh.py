"""kestran end to end on LZH archives: exact output, volumes, endings."""
import hashlib
import os
import signal
import subprocess
import sys
import unittest

import lzh
import harness
from harness import (ABNORMAL, HIDE, KESTRAN, SHOW, TempDirTest, check_report, need,
                     random_bytes, read, run, run_pty, write)

USAGE_LINES = [
    b"KESTRAN version 1.00",
    b"===== << An Archive File Sizing Utility Program >> ========= 01/01/96 =========",
    b"\xc9" + b"\xcd" * 77 + b"\xbb",
    b"\xc8" + b"\xcd" * 77 + b"\xbc",
    b"   Syntax:",
    b"              KESTRAN <Archive[.ext]> [Target_Prefix] <Max_Size>",
    b"\xb2" * 79,
    b"   Where:",
    b"       Archive[.ext]: Name of the archive to be broken into smaller files.",
    b"       Target_Prefix: The prefix of the files to be created. The default",
    b"                      prefix is the source archive name.",
    b"       Max_Size: Maximum size (in bytes) of each output file. Also accepts",
    b"                 sizes; 1.44M, 720K, 1.2M or 360K.",
    b"",
    b"   This utility program will take an archive file (ZIP/LZH/ARJ/VEK) and break",
    b"   it up into smaller volumes. You must specify the size of these smaller",
    b"   files. The orginal archive file is left intact. Each of the smaller files",
    b"   will be readable by the orginal archive program. This program will work",
    b"   with archives created with: LHA.EXE v2.13, ARJ.EXE v2.41, PKZIP.EXE v2.04g",
    b"   and VEK.EXE v1.5.",
    b"   This program will NOT work on Self-Extracting archives.",
]
USAGE = b"".join(line.ljust(79) + b"\n" for line in USAGE_LINES)


# A folder to make, where a file of COMMANDS would be.
FOLDER = harness.FOLDER
TWO_MEMBERS = lzh.member(b"A", b"a" * 50) + lzh.member(b"B", b"b" * 50) + b"\0"
OPENING_T = b"Opening archive: t.lzh\n\n...searching file T.LZH\n"

# One command on the files before it, and what it gives: status, standard
# output and standard error; no volume is written.
# (label, files before, arguments, status, out, err)
COMMANDS = [
    ("no arguments", {}, [], 0, USAGE, b""),
    ("no size", {}, ["ARC.LZH"], 0, USAGE, b""),
    ("size 0", {}, ["ARC.LZH", "0"], 0, USAGE, b""),
    ("size not a number", {}, ["ARC.LZH", "abc"], 0, USAGE, b""),
    ("negative size, refused before the archive is looked at", {}, ["MISSING", "-5"], 1,
     b"Error: Invalid file size\n", b""),
    ("missing archive", {}, ["FOO", "720K"], 255, b"Opening archive: FOO.ZIP\n",
     check_report(b"fp!=NULL", b"Could not open source file\n", b"No such file or directory")),
    ("folder as the archive", {"dir.lzh": FOLDER}, ["dir.lzh", "720K"], 255,
     b"Opening archive: dir.lzh\n",
     check_report(b"fp!=NULL", b"Could not open source file\n", b"Is a directory")),
    ("missing target folder", {"t.lzh": TWO_MEMBERS}, ["t.lzh", "nowhere/DISK", "100"], 255,
     OPENING_T + b"...sizing to 100 bytes\n",
     check_report(b"sfp!=NULL", b"Unable to open output file\n", b"No such file or directory")),
]


class Commands(TempDirTest):
    def test_commands(self):
        for label, before, args, status, out, err in COMMANDS:
            with self.subTest(label):
                harness.lay_out(self.dir, before)
                r = run([KESTRAN] + args, self.dir)
                self.assertEqual((r.status, r.out, r.err), (status, out, err))
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(before))


class UsageAndRefusals(TempDirTest):
    def test_default_extensions_in_order(self):
        write(self.path("FOO.ARJ"), b"x")
        write(self.path("FOO.ZIP"), b"x")
        r = run([KESTRAN, "FOO", "720K"], self.dir)
        self.assertTrue(r.out.startswith(b"Opening archive: FOO.ARJ\n\n...searching file FOO.ARJ\n"),
                        r.out)

    def test_names_are_found_ignoring_case(self):
        archive = lzh.member(b"A", b"a" * 10) + lzh.member(b"B", b"b" * 10) + b"\0"
        write(self.path("Mixed.lzh"), archive)
        for typed, shown in (("mixed", b"mixed.LZH"), ("MIXED.LZH", b"MIXED.LZH")):
            r = run([KESTRAN, typed, "1000"], self.dir)
            self.assertEqual(r.status, 0, r)
            self.assertTrue(r.out.startswith(b"Opening archive: " + shown + b"\n\n"
                                             b"...searching file MIXED.LZH\n"), r.out)
            self.assertIn(b"Nothing to do!\n", r.out)

    def test_other_extension_and_small_archives(self):
        write(self.path("foo.txt"), b"hello")
        write(self.path("one.lzh"), lzh.member(b"ONLY", b"x" * 20) + b"\0")
        write(self.path("none.lzh"), b"\0")
        for name, shown in (("foo.txt", b"FOO.TXT"), ("one.lzh", b"ONE.LZH"),
                            ("none.lzh", b"NONE.LZH")):
            r = run([KESTRAN, name, "720K"], self.dir)
            self.assertEqual(r.status, 1)
            self.assertEqual(r.out, b"Opening archive: " + name.encode() + b"\n\n"
                             b"...searching file " + shown + b"\n" + shown +
                             b" only contains one file!\n"
                             b"File cannot be sized!  Use a physical file splitting utility\n")
            self.assertEqual(os.listdir(self.dir).count(name), 1)

    def test_member_too_large(self):
        big = lzh.member(b"BIG.DAT", b"x" * 1000)
        write(self.path("t.lzh"), big + lzh.member(b"S", b"s") + b"\0")
        r = run([KESTRAN, "t.lzh", str(len(big))], self.dir)
        self.assertEqual(r.status, 1)
        self.assertTrue(r.out.endswith(
            b"...sizing to %d bytes\n"
            b"Error: Impossible to size archive to %d bytes.\n"
            b"T.LZH contains a file, BIG.DAT, that is %d bytes compressed.\n"
            b"Target file size must be at least %d bytes to accomodate this file.\n"
            b"If you require a %d byte file size use a physical file splitting utility\n"
            % (len(big), len(big), len(big), len(big) + 1, len(big))), r.out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["t.lzh"])

    def test_damaged_archives(self):
        good = lzh.member(b"GOOD", b"g" * 30)
        cases = [
            ("method.lzh", good + lzh.member(b"BAD", b"x", method=b"-zz0-"),
             b"!strncmp(temp,\"-lh\",3)", b"LZH file has problems\n"),
            ("level.lzh", good[:20] + b"\x04" + good[21:], b"level<=3",
             b"LZH file has problems\n"),
        ]
        for name, data, expression, message in cases:
            write(self.path(name), data)
            r = run([KESTRAN, name, "720K"], self.dir)
            self.assertEqual(r.status, 255, name)
            self.assertTrue(r.err.startswith(b"\nError ->  " + expression + b"\n" + message +
                                             b"error: "), r.err)
            self.assertTrue(r.err.endswith(ABNORMAL))

    def test_truncated_member_is_refused_before_any_volume(self):
        a = lzh.member(b"A", b"a" * 3000)
        b = lzh.member(b"B", b"b" * 5000)[:2000]   # claims 5000 bytes, holds fewer
        write(self.path("cut.lzh"), a + b)
        r = run([KESTRAN, "cut.lzh", "5100"], self.dir)
        self.assertEqual(r.status, 255)
        self.assertTrue(r.err.startswith(b"\nError ->  srcpos+size<=filesize\n"
                                         b"LZH file has problems\nerror: "), r.err)
        self.assertNotIn(b"...writing file", r.out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["cut.lzh"])



class Splitting(TempDirTest):
    def split_and_check(self, archive, max_size, prefix=None, cwd=None):
        """Runs kestran and checks stdout and every volume against an
        independent plan; returns the volume paths."""
        cwd = cwd or self.dir
        data = read(os.path.join(cwd, archive))
        before = hashlib.sha256(data).hexdigest()
        mem = lzh.members(data)
        volume, order, fill = lzh.plan([m[1] for m in mem], max_size)
        args = [KESTRAN, archive] + ([prefix] if prefix else []) + [str(max_size)]
        r = run(args, cwd)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.err, b"")
        base = os.path.splitext(os.path.basename(archive))[0].upper()[:8]
        count = len(fill)
        digits = 1 if count <= 9 else 2 if count <= 99 else 3
        if prefix:
            pdir, pname = os.path.split(prefix)
            pname = os.path.splitext(pname)[0][:8]
        else:
            pdir, pname = os.path.dirname(archive), base[:7]
        pname = pname[:8 - digits]
        names = [f"{pname}{v:0{digits}d}.LZH" for v in range(1, count + 1)]
        paths = [os.path.join(cwd, pdir, n) for n in names]
        expected_out = b""
        for v, path in enumerate(paths, 1):
            inside = [i for i in order if volume[i] == v]
            body = b"".join(data[mem[i][0]:mem[i][0] + mem[i][1]] for i in inside) + b"\0"
            self.assertEqual(read(path), body, path)
            self.assertLessEqual(len(body), max_size)
            progress = b"".join(mem[i][2] + b"\b" * len(mem[i][2]) for i in inside)
            shown = (os.path.join(pdir.upper() if not prefix else pdir, names[v - 1])).encode()
            expected_out += b"...writing file " + shown + b" - " + progress
            expected_out += b"%7d bytes\n" % len(body)
        self.assertTrue(r.out.endswith(b"...sizing to %d bytes\n" % max_size + expected_out),
                        r.out)
        self.assertEqual(hashlib.sha256(read(os.path.join(cwd, archive))).hexdigest(), before)
        return paths

    def test_volumes_are_the_planned_members(self):
        members = [lzh.member(b"M%02d.BIN" % i, random_bytes(300 + 97 * i, i)) for i in range(25)]
        write(self.path("many.lzh"), b"".join(members) + b"\0")
        largest = max(len(m) for m in members)
        for limit in (largest + 1, largest + 1500, 3 * largest):
            for f in os.listdir(self.dir):
                if f != "many.lzh":
                    os.remove(self.path(f))
            self.split_and_check(self.path("many.lzh"), limit)

    def test_ten_or_more_volumes_and_a_target_prefix(self):
        members = [lzh.member(b"F%d" % i, random_bytes(1000, i)) for i in range(12)]
        write(self.path("ten.lzh"), b"".join(members) + b"\0")
        os.mkdir(self.path("out"))
        paths = self.split_and_check("ten.lzh", 1100, prefix="out/disk")
        self.assertEqual(os.path.basename(paths[0]), "disk01.LZH")
        self.assertEqual(len(paths), 12)

    def test_member_exactly_filling_a_volume(self):
        a = lzh.member(b"A", b"a" * 500)
        b = lzh.member(b"B", b"b" * 500)
        write(self.path("fit.lzh"), a + b + b"\0")
        paths = self.split_and_check(self.path("fit.lzh"), len(a) + 1)
        self.assertEqual([len(read(p)) for p in paths], [len(a) + 1, len(b) + 1])

    def test_control_bytes_in_names_never_reach_the_terminal(self):
        evil = b"\x1b]2;pwned\x07\x1b[2J.TXT"
        write(self.path("evil.lzh"), lzh.member(evil, b"e" * 300) + lzh.member(b"OK", b"o" * 300)
              + b"\0")
        status, screen = run_pty([KESTRAN, "evil.lzh", "400"], self.dir)
        self.assertEqual(status, 0)
        # Only the program's own sequences: the cursor and the line erase.
        own = screen.replace(HIDE, b"").replace(SHOW, b"").replace(b"\x1b[K", b"")
        self.assertNotIn(b"\x1b", own)
        self.assertNotIn(b"\x07", own)
        safe = b"?]2;pwned??[2J.TXT"
        self.assertIn(safe + b"\b" * len(safe), screen)
        # To a pipe the name is written as it is.
        for v in ("EVIL1.LZH", "EVIL2.LZH"):
            os.unlink(self.path(v))
        r = run([KESTRAN, "evil.lzh", "400"], self.dir)
        self.assertEqual(r.status, 0)
        self.assertIn(evil + b"\b" * len(evil), r.out)


class RealArchives(TempDirTest):
    """Archives made by jlha at every header level, split at several limits,
    tested and extracted by lhasa and 7-Zip."""

    FILES = {
        "readme.txt": b"".join(b"line %d of a text file\n" % i for i in range(3000)),
        "random.bin": random_bytes(150000, 1),
        "small.txt": b"small\n",
        "sub/inner.dat": random_bytes(40000, 2),
        "sub/deeper/text.txt": b"".join(b"%d\n" % (i * i) for i in range(5000)),
        "empty.txt": b"",
        "medium.bin": random_bytes(60000, 3),
    }

    def test_every_level_splits_into_volumes_the_real_tools_accept(self):
        need("lhasa", "7zz")
        for level in (0, 1, 2):
            work = self.path(f"level{level}")
            os.mkdir(work)
            archive = os.path.join(work, "SRC.LZH")
            src = lzh.made_by_jlha(work, archive, self.FILES, level)
            data = read(archive)
            self.assertEqual(data[20], level)
            largest = max(m[1] for m in lzh.members(data))
            for limit in (largest + 1, largest + 30000, 200000):
                out = os.path.join(work, f"vol{limit}")
                os.mkdir(out)
                paths = Splitting.split_and_check(self, archive, limit, prefix=out + "/PART")
                self.assertGreaterEqual(len(paths), 2)
                extracted = os.path.join(out, "x")
                os.mkdir(extracted)
                for p in paths:
                    t = subprocess.run(["lhasa", "t", p], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
                    self.assertEqual(t.returncode, 0, t.stdout)
                    z = subprocess.run(["7zz", "t", p], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
                    self.assertEqual(z.returncode, 0, z.stdout)
                    self.assertIn(b"Everything is Ok", z.stdout)
                    x = subprocess.run(["lhasa", "xq", os.path.abspath(p)], cwd=extracted,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    self.assertEqual(x.returncode, 0, x.stdout)
                got = {}
                for root, _, files in os.walk(extracted):
                    for f in files:
                        full = os.path.join(root, f)
                        got[os.path.relpath(full, extracted).lower()] = read(full)
                self.assertEqual(got, {k.lower(): v for k, v in self.FILES.items()},
                                 f"level {level} limit {limit}")


    def test_level3_and_os9_archives_split_into_volumes_the_real_tools_accept(self):
        """Level-3 headers (32-bit fields) and the level-2 headers of LHa for
        OS-9/68k (length 2 bytes short), as the fixtures' stored members lay
        them out.  7-Zip does not read level 3, so lhasa alone tests those
        volumes; both test the OS-9 ones."""
        need("lhasa", "7zz")
        files = {b"README.TXT": b"".join(b"line %d\n" % i for i in range(2000)),
                 b"RANDOM.BIN": random_bytes(30000, 7), b"SMALL.TXT": b"small\n",
                 b"EMPTY": b"", b"MEDIUM.BIN": random_bytes(12000, 8)}
        kinds = (("level3", dict(level=3), ["lhasa"]),
                 ("os9", dict(level=2, os_id=b"K", short_by=2), ["lhasa", "7zz"]))
        for label, layout, tools in kinds:
            work = self.path(label)
            os.mkdir(work)
            archive = os.path.join(work, "SRC.LZH")
            data = b"".join(lzh.member(n, d, **layout) for n, d in files.items()) + b"\0"
            write(archive, data)
            self.assertEqual(data[20], layout["level"])
            largest = max(m[1] for m in lzh.members(data))
            for limit in (largest + 1, largest + 15000):
                out = os.path.join(work, f"vol{limit}")
                os.mkdir(out)
                extracted = os.path.join(out, "x")
                os.mkdir(extracted)
                for p in [archive] + Splitting.split_and_check(self, archive, limit,
                                                               prefix=out + "/PART"):
                    for tool in tools:
                        t = subprocess.run([tool, "t", p], stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT)
                        self.assertEqual(t.returncode, 0, (label, tool, p, t.stdout))
                    if p != archive:
                        x = subprocess.run(["lhasa", "xq", os.path.abspath(p)], cwd=extracted,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                        self.assertEqual(x.returncode, 0, x.stdout)
                got = {f.encode(): read(os.path.join(extracted, f))
                       for f in os.listdir(extracted)}
                self.assertEqual(got, files, (label, limit))


class OverwriteQuestion(TempDirTest):
    def setUp(self):
        super().setUp()
        a = lzh.member(b"AAA", b"a" * 100)
        b = lzh.member(b"BBB", b"b" * 100)
        c = lzh.member(b"CCC", b"c" * 100)
        write(self.path("q.lzh"), a + b + c + b"\0")
        self.limit = str(len(a) + 1)
        self.vol = {1: a + b"\0", 2: b + b"\0", 3: c + b"\0"}

    def question(self, name):
        return b"\nFile " + name + b" exists, overwrite(Y/N/G)?"

    def test_answers(self):
        cases = [
            # (existing volumes, keys, status, volumes expected afterwards)
            ([1], b"y", 0, {1: "new", 2: "new", 3: "new"}),
            ([1, 2], b"g", 0, {1: "new", 2: "new", 3: "new"}),
            ([2], b"n", 0, {1: "new", 2: "old"}),
            ([1], b"x\ny", 0, {1: "new", 2: "new", 3: "new"}),
            ([1], b"", 0, {1: "old"}),
        ]
        for existing, keys, status, after in cases:
            for f in os.listdir(self.dir):
                if f != "q.lzh":
                    os.remove(self.path(f))
            for v in existing:
                write(self.path(f"Q{v}.LZH"), b"old")
            r = run([KESTRAN, "q.lzh", self.limit], self.dir, stdin=keys)
            self.assertEqual(r.status, status, (keys, r))
            for v in (1, 2, 3):
                p = self.path(f"Q{v}.LZH")
                want = after.get(v)
                if want is None:
                    self.assertFalse(os.path.exists(p), (keys, v))
                else:
                    self.assertEqual(read(p), self.vol[v] if want == "new" else b"old", (keys, v))
            asked = r.out.count(b"exists, overwrite(Y/N/G)?")
            if keys == b"g":
                self.assertEqual(asked, 1)
            if keys == b"x\ny":
                self.assertEqual(asked, 3)  # 'x' and the line feed are no answers
                self.assertIn(self.question(b"Q1.LZH") + b"x" + self.question(b"Q1.LZH") +
                              self.question(b"Q1.LZH") + b"y\n\n...writing file Q1.LZH - ", r.out)
            if keys == b"":
                self.assertTrue(r.out.endswith(self.question(b"Q1.LZH") + b"\n\n"), r.out)

    def test_existing_volume_found_ignoring_case_is_replaced(self):
        write(self.path("q1.lzh"), b"old")
        r = run([KESTRAN, "q.lzh", self.limit], self.dir, stdin=b"y")
        self.assertEqual(r.status, 0, r)
        self.assertFalse(os.path.exists(self.path("q1.lzh")))
        self.assertEqual(read(self.path("Q1.LZH")), self.vol[1])

    def test_the_source_is_never_overwritten(self):
        os.rename(self.path("q.lzh"), self.path("DISK1.LZH"))
        before = read(self.path("DISK1.LZH"))
        r = run([KESTRAN, "DISK1.LZH", "DISK", self.limit], self.dir, stdin=b"y")
        self.assertEqual(r.status, 255)
        self.assertIn(self.question(b"DISK1.LZH") + b"y\n\n", r.out)
        self.assertEqual(r.err, check_report(b"!remove(temp)", b"Unable to overwrite file\n",
                                             b"Device or resource busy"))
        self.assertEqual(read(self.path("DISK1.LZH")), before)


class Terminal(TempDirTest):
    def setUp(self):
        super().setUp()
        write(self.path("t.lzh"), lzh.member(b"\xc9A", b"a" * 100) + lzh.member(b"B", b"b" * 100)
              + b"\0")

    def test_cursor_is_hidden_while_running_and_shown_at_every_ending(self):
        for args in ([], ["t.lzh", "-1"], ["t.lzh", "150"], ["missing.lzh", "150"]):
            status, screen = run_pty([KESTRAN] + args, self.dir)
            self.assertTrue(screen.startswith(HIDE), (args, screen))
            self.assertTrue(screen.rstrip(b"\r\n").endswith(SHOW) or
                            screen.endswith(SHOW + b"ABNORMAL TERMINATION\r\r\n"), (args, screen))
            self.assertEqual(screen.count(SHOW), 1, args)

    def test_abnormal_termination_goes_to_the_terminal_not_to_stderr(self):
        status, screen = run_pty(["/bin/sh", "-c", f"exec {KESTRAN} missing.lzh 150 2>err.txt"],
                                 self.dir)
        self.assertEqual(status, 255)
        self.assertIn(b"ABNORMAL TERMINATION\r\r\n", screen)  # the terminal adds a return
        self.assertEqual(read(self.path("err.txt")),
                         b"\nError ->  fp!=NULL\nCould not open source file\n"
                         b"error: No such file or directory\n")

    def test_a_closed_output_pipe_still_restores_the_cursor(self):
        # SIGPIPE at its default action, as a shell starts a program (this
        # Python ignores it for itself).
        code = ("import os, signal, sys; r, w = os.pipe(); os.close(r); os.dup2(w, 1); "
                "signal.signal(signal.SIGPIPE, signal.SIG_DFL); "
                "os.execv(sys.argv[1], sys.argv[1:])")
        status, screen = run_pty([sys.executable, "-c", code, KESTRAN, "t.lzh", "150"], self.dir)
        self.assertEqual(status, -signal.SIGPIPE)
        self.assertTrue(screen.startswith(HIDE), screen)
        self.assertTrue(screen.endswith(SHOW), screen)

    def test_utf8_terminal_shows_code_page_437(self):
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        status, screen = run_pty([KESTRAN], self.dir, env=env)
        self.assertIn("╔" + "═" * 77 + "╗", screen.decode("utf-8"))
        self.assertIn("▓" * 79, screen.decode("utf-8"))
        status, screen = run_pty([KESTRAN, "t.lzh", "150"], self.dir, env=env)
        self.assertEqual(status, 0, screen)
        self.assertIn("╔A\b\b".encode(), screen)

    def test_overwrite_key_on_a_terminal_and_interrupt_restores_everything(self):
        write(self.path("T1.LZH"), b"old")
        status, screen = run_pty([KESTRAN, "t.lzh", "150"], self.dir, keys=[b"q", b"Y"],
                                 prompt=b"overwrite(Y/N/G)?")
        self.assertEqual(status, 0, screen)
        self.assertIn(b"overwrite(Y/N/G)?q\r\nFile T1.LZH exists", screen)  # echoed once
        self.assertIn(b"overwrite(Y/N/G)?Y\r\n\r\n...writing file T1.LZH", screen)
        # Interrupted while it waits for the answer: the cursor comes back.
        write(self.path("T1.LZH"), b"old")
        status, screen = run_pty([KESTRAN, "t.lzh", "150"], self.dir, keys=[b"\x03"],
                                 prompt=b"overwrite(Y/N/G)?")
        self.assertEqual(status, -signal.SIGINT)
        self.assertIn(b"overwrite(Y/N/G)?", screen)
        self.assertTrue(screen.endswith(SHOW), screen)
        self.assertEqual(read(self.path("T1.LZH")), b"old")


if __name__ == "__main__":
    unittest.main()
