"""What a terminal shows: every name through the safe printer, invisible
characters that change how text reads shown as "?", a progress line that
reads clean whatever the names' widths and stays on its row however narrow
the terminal, prefixes cut at whole characters, and check reports that name
no error of the programs' own terminal probes.  Terminal cases run on a
pseudo-terminal and compare the screen a small terminal model renders from
what it received; piped cases compare the exact bytes, and find each line
in the pipe as soon as it ends."""
import os
import select
import shutil
import signal
import subprocess
import unittest

import harness
import lzh
import vekdata
from harness import (ABNORMAL, KESTRAN, MURVEL, TempDirTest, progress_views, run, run_pty,
                     screen, write)

UTF8 = "C.UTF-8"
GLYPH_BANNER = "MURVEL ver 1.00  \u25a0 A VEK Comment Utility \u25a0"
A = lzh.member(b"A", b"a" * 100)          # 128 bytes: one member per volume at 150
B = lzh.member(b"B", b"b" * 100)
NO_COMMENT = vekdata.archive([vekdata.member(b"M.TXT", b"data")])
WITH_COMMENT = vekdata.archive([vekdata.member(b"M.TXT", b"data")], b"a comment")


def locale_env(lang):
    return dict(os.environ, LANG=lang, LC_ALL=lang)


def os_name(name):
    return name if isinstance(name, bytes) else name.encode()


class TableCase(TempDirTest):
    def fresh(self):
        """Empties the scratch folder for the next case of a table."""
        for name in os.listdir(self.dir):
            path = os.path.join(self.dir, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)


class TerminalCase(TableCase):
    def stage(self, files):
        """files: name -> bytes (a file) or None (a folder)."""
        for name, data in files.items():
            path = os.path.join(os.fsencode(self.dir), os_name(name))
            if data is None:
                os.mkdir(path)
            else:
                write(path, data)

    def on_terminal(self, args, lang=UTF8, keys=b"", prompt=None):
        status, out = run_pty(args, self.dir, keys=keys, env=locale_env(lang), prompt=prompt)
        encoding = "utf-8" if lang == UTF8 else "latin-1"
        return status, screen(out, encoding)

    def split_on_terminal(self, names, columns=None, keys=b"", prompt=None):
        """Splits an archive of the members `names` on a UTF-8 terminal
        `columns` wide (None: of no known width): the first alone in volume
        1, the rest (200 bytes of data each) with A in volume 2.  Returns
        (status, the transcript, the volumes' sizes)."""
        rest = b"".join(lzh.member(os_name(n), b"d" * 200) for n in names[1:]) + A
        first = lzh.member(os_name(names[0]), b"d" * 200)
        first = lzh.member(os_name(names[0]), b"d" * (200 + max(0, len(rest) - len(first))))
        write(self.path("t.lzh"), first + rest + b"\0")
        status, out = run_pty([KESTRAN, "t.lzh", str(len(first) + 1)], self.dir, keys=keys,
                              env=locale_env(UTF8), prompt=prompt, columns=columns)
        return status, out, [len(first) + 1, len(rest) + 1]


class NamesOnATerminal(TerminalCase):
    """A file name can hold any byte but "/" and NUL: on a terminal its
    control bytes are shown as "?", and its code page 437 bytes as glyphs,
    wherever the programs show it."""

    def test_every_name_shown_goes_through_the_safe_printer(self):
        big = lzh.member(b"BIG", b"x" * 300)
        cases = [
            # what, files, arguments, key typed at the question, screen
            ("archive and volume names",
             {b"t\x1b]2;X\x07.lzh": A + B + b"\0"}, [KESTRAN, b"t\x1b]2;X\x07.lzh", "150"], None,
             ["Opening archive: t?]2;X?.lzh", "", "...searching file T?]2;X?.LZH",
              "...sizing to 150 bytes", "...writing file T?]2;X?1.LZH -     129 bytes",
              "...writing file T?]2;X?2.LZH -     129 bytes", ""]),
            # The default prefix once cut the escape open: the rest of the
            # output went into the window title.
            ("a cut that ends inside an escape",
             {b"u\x1b]2;Long-title.lzh": A + B + b"\0"},
             [KESTRAN, b"u\x1b]2;Long-title.lzh", "150"], None,
             ["Opening archive: u?]2;Long-title.lzh", "", "...searching file U?]2;LONG-TITLE.LZH",
              "...sizing to 150 bytes", "...writing file U?]2;LO1.LZH -     129 bytes",
              "...writing file U?]2;LO2.LZH -     129 bytes", ""]),
            ("code page 437 bytes",
             {b"\xc9\xcdx.lzh": A + B + b"\0"}, [KESTRAN, b"\xc9\xcdx.lzh", "150"], None,
             ["Opening archive: \u2554\u2550x.lzh", "", "...searching file \u2554\u2550X.LZH",
              "...sizing to 150 bytes", "...writing file \u2554\u2550X1.LZH -     129 bytes",
              "...writing file \u2554\u2550X2.LZH -     129 bytes", ""]),
            ("the overwrite question",
             {"t.lzh": A + B + b"\0", b"p\x1b[7m1.LZH": b"old"},
             [KESTRAN, "t.lzh", b"p\x1b[7m", "150"], b"y",
             ["Opening archive: t.lzh", "", "...searching file T.LZH", "...sizing to 150 bytes",
              "", "File p?[7m1.LZH exists, overwrite(Y/N/G)?y", "",
              "...writing file p?[7m1.LZH -     129 bytes",
              "...writing file p?[7m2.LZH -     129 bytes", ""]),
            ("one member only",
             {b"o\x1b[2Jne.lzh": A + b"\0"}, [KESTRAN, b"o\x1b[2Jne.lzh", "150"], None,
             ["Opening archive: o?[2Jne.lzh", "", "...searching file O?[2JNE.LZH",
              "O?[2JNE.LZH only contains one file!",
              "File cannot be sized!  Use a physical file splitting utility", ""]),
            ("a member too large",
             {b"b\x1b[1m.lzh": big + A + b"\0"}, [KESTRAN, b"b\x1b[1m.lzh", "150"], None,
             ["Opening archive: b?[1m.lzh", "", "...searching file B?[1M.LZH",
              "...sizing to 150 bytes", "Error: Impossible to size archive to 150 bytes.",
              "B?[1M.LZH contains a file, BIG, that is 330 bytes compressed.",
              "Target file size must be at least 331 bytes to accomodate this file.",
              "If you require a 150 byte file size use a physical file splitting utility", ""]),
            ("murvel: an archive that does not open",
             {}, [MURVEL, "v", b"m\x1b]2;X\x07"], None,
             [GLYPH_BANNER, "", "", "Can't open archive 'M?]2;X?.VEK'", ""]),
            ("murvel: code page 437 in a name",
             {}, [MURVEL, "v", b"\xc9\xcd"], None,
             [GLYPH_BANNER, "", "", "Can't open archive '\u2554\u2550.VEK'", ""]),
            ("murvel v: no comment",
             {b"n\x1b[5m.vek": NO_COMMENT}, [MURVEL, "v", b"n\x1b[5m.vek"], None,
             [GLYPH_BANNER, "", "", "No comments are appended to archive N?[5M.VEK", ""]),
            ("murvel d: no comment, on the console",
             {b"n\x1b[5m.vek": NO_COMMENT}, [MURVEL, "d", b"n\x1b[5m.vek"], None,
             [GLYPH_BANNER, "", "No comments are appended to archive N?[5M.VEK"]),
            ("murvel a: no comment file, on the console",
             {"arc.vek": NO_COMMENT}, [MURVEL, "a", "arc", b"c\x1b[5m\xc9.txt"], None,
             [GLYPH_BANNER, "", "Error in opening comment file: C?[5M\u2554.TXT"]),
            ("murvel a: a comment file too long",
             {"arc.vek": NO_COMMENT, b"k\x1b[5m.txt": b"c" * 8192},
             [MURVEL, "a", "arc", b"k\x1b[5m.txt"], None,
             [GLYPH_BANNER, "", "", "Comment error in file: K?[5M.TXT", ""]),
            ("murvel s: a save name that cannot be written",
             {b"s\x1b[5m.vek": WITH_COMMENT, b"S\x1b[5M.cmt": None}, [MURVEL, "s", b"s\x1b[5m.vek"],
             None, [GLYPH_BANNER, "", "", "Error in opening comment file: S?[5M.cmt", ""]),
        ]
        for what, files, args, key, shown in cases:
            with self.subTest(what):
                self.fresh()
                self.stage(files)
                prompt = b"overwrite(Y/N/G)?" if key else None
                _, lines = self.on_terminal(args, keys=key or b"", prompt=prompt)
                self.assertEqual(lines, shown)


class ProgressLine(TerminalCase):
    """Each member's name is written on the progress line and backspaced
    over; at the end of the volume only its size is left."""

    def test_only_the_size_stays_whatever_the_names(self):
        cases = [
            # what, locale, member names (one volume)
            ("a name longer than the size", UTF8, ["a-rather-long-member-name-0.txt", "x"]),
            ("wide characters", UTF8, ["\u6f22\u5b57\u306e\u540d\u524d.txt", "zz"]),
            ("combining marks", UTF8, ["e\u0301te\u0301\u0301-cafe\u0301.txt", "y"]),
            ("wide and combining after a long name", UTF8,
             ["0123456789abcdefghij.bin", "\u6f22\u0301\u5b57", "q"]),
            ("code page 437 bytes", UTF8, [b"\xc9\xcd\xcd\xbb-long-name.TXT", b"\x82"]),
            ("a terminal that is not UTF-8", "C", [b"caf\xe9-long-name.txt", b"\xe9"]),
        ]
        for what, lang, names in cases:
            with self.subTest(what):
                self.fresh()
                data = b"".join(lzh.member(os_name(n), b"d" * 200) for n in names)
                write(self.path("t.lzh"), data + A + b"\0")  # A in a volume of its own
                status, lines = self.on_terminal([KESTRAN, "t.lzh", str(len(data) + 1)], lang=lang)
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines[4:], [f"...writing file T1.LZH - {len(data) + 1:7d} bytes",
                                             "...writing file T2.LZH -     129 bytes", ""])


# Invisible characters that change how the text around them reads, each
# shown as "?" on a terminal: bidi marks, embeddings, overrides and
# isolates; zero width spaces and word joiners; the Mongolian vowel
# separator; the deprecated format characters; line and paragraph
# separators; the byte order mark; the interlinear annotation marks.
INVISIBLE = ("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"
             "\u200b\u2060\u2061\u2062\u2063\u2064\u180e\u206a\u206b\u206c\u206d\u206e\u206f"
             "\u2028\u2029\ufeff\ufff9\ufffa\ufffb")
STAND_INS = "?" * len(INVISIBLE)


class InvisibleCharacters(TerminalCase):
    """A name can read as another on a terminal that applies bidi
    ("Xa<RLO>txt.exe.lzh" reads "Xaexe.txt.lzh"), or hide what it holds:
    every name and text the programs show there has each such character
    as "?", and the characters of no width that no visible character of
    the name (or of the comment's line) comes before as well, since the
    terminal would put them on a cell the name never wrote.  Past a visible
    character the zero width joiner and non-joiner stay, and the soft
    hyphen stays anywhere."""

    def test_every_name_and_text(self):
        rlo = "Xa\u202etxt.exe.lzh"
        cases = [
            # what, files, arguments, key typed at the question, screen
            ("archive, prefix and volume names", {rlo: A + B + b"\0"}, [KESTRAN, rlo, "150"], None,
             ["Opening archive: Xa?txt.exe.lzh", "", "...searching file XA?TXT.EXE.LZH",
              "...sizing to 150 bytes", "...writing file XA?TXT.1.LZH -     129 bytes",
              "...writing file XA?TXT.2.LZH -     129 bytes", ""]),
            ("every invisible character", {"i" + INVISIBLE + ".lzh": A + B + b"\0"},
             [KESTRAN, "i" + INVISIBLE + ".lzh", "150"], None,
             ["Opening archive: i" + STAND_INS + ".lzh", "",
              "...searching file I" + STAND_INS + ".LZH", "...sizing to 150 bytes",
              "...writing file I??????1.LZH -     129 bytes",
              "...writing file I??????2.LZH -     129 bytes", ""]),
            ("a Target_Prefix and the overwrite question",
             {"t.lzh": A + B + b"\0", "p\u20281.LZH": b"old"},
             [KESTRAN, "t.lzh", "p\u2028", "150"], b"y",
             ["Opening archive: t.lzh", "", "...searching file T.LZH", "...sizing to 150 bytes",
              "", "File p?1.LZH exists, overwrite(Y/N/G)?y", "",
              "...writing file p?1.LZH -     129 bytes",
              "...writing file p?2.LZH -     129 bytes", ""]),
            ("a member named in the planner's refusal",
             {"b.lzh": lzh.member("\ufeffBIG\u200b".encode(), b"x" * 300) + A + b"\0"},
             [KESTRAN, "b.lzh", "150"], None,
             ["Opening archive: b.lzh", "", "...searching file B.LZH", "...sizing to 150 bytes",
              "Error: Impossible to size archive to 150 bytes.",
              "B.LZH contains a file, ?BIG?, that is 336 bytes compressed.",
              "Target file size must be at least 337 bytes to accomodate this file.",
              "If you require a 150 byte file size use a physical file splitting utility", ""]),
            ("a name that begins with combining marks",
             {"\u0301\u0302one.lzh": A + b"\0"}, [KESTRAN, "\u0301\u0302one.lzh", "150"], None,
             ["Opening archive: ??one.lzh", "", "...searching file ??ONE.LZH",
              "??ONE.LZH only contains one file!",
              "File cannot be sized!  Use a physical file splitting utility", ""]),
            ("murvel: an archive that does not open", {}, [MURVEL, "v", "m\u202ex"], None,
             [GLYPH_BANNER, "", "", "Can't open archive 'M?X.VEK'", ""]),
            ("murvel v: no comment", {"n\u200f.vek": NO_COMMENT}, [MURVEL, "v", "n\u200f.vek"],
             None, [GLYPH_BANNER, "", "", "No comments are appended to archive N?.VEK", ""]),
            ("murvel v: the comment",
             {"c.vek": vekdata.archive([vekdata.member("M\u2067.TXT".encode(), b"data")],
                                       ("line \u202eone\u2029\n\u0301\ufe0ftwo three " +
                                        INVISIBLE +
                                        "\n\u200d\u0301x \u200da\u0301\u200d").encode())},
             [MURVEL, "v", "c.vek"], b"x",
             [GLYPH_BANNER, "", "line ?one?", "??two three " + STAND_INS,
              "??x \u200da\u0301\u200dHit any key to EXIT:", ""]),
        ]
        prompts = {KESTRAN: b"overwrite(Y/N/G)?", MURVEL: b"Hit any key"}
        for what, files, args, key, shown in cases:
            with self.subTest(what):
                self.fresh()
                self.stage(files)
                prompt = prompts[args[0]] if key else None
                _, lines = self.on_terminal(args, keys=key or b"", prompt=prompt)
                self.assertEqual(lines, shown)

    def test_member_names_on_the_progress_line(self):
        cases = [
            # what, member name, the progress line while it is shown
            ("a right-to-left override", "Xa\u202etxt.exe", "Xa?txt.exe"),
            ("isolates and zero width spaces", "\u2066a\u200bb\u2069", "?a?b?"),
            ("a byte order mark, separators", "\ufeffa\u2028b\u2029", "?a?b?"),
            ("combining marks first", "\u0301\u0302-name", "??-name"),
            ("a variation selector first", "\U000e0100x\ufe0f", "?x\ufe0f"),
            ("an enclosing mark first", "\u20dd\u0301a\u20dd", "??a\u20dd"),
            ("joiners and the soft hyphen stay",
             "\u0645\u06cc\u200c\u062e \U0001f468\u200d\U0001f469 ab\u00adcd",
             "\u0645\u06cc\u200c\u062e \U0001f468\u200d\U0001f469 ab\u00adcd"),
            ("a joiner first, the mark after it", "\u200d\u0301a\u00ad", "??a\u00ad"),
            ("the soft hyphen first", "\u00ad\u0301a", "\u00ad\u0301a"),
        ]
        for what, name, view in cases:
            with self.subTest(what):
                self.fresh()
                status, out, sizes = self.split_on_terminal([name])
                self.assertEqual(status, 0, out)
                self.assertEqual(progress_views(out)[0], "...writing file T1.LZH - " + view)
                self.assertEqual(screen(out)[4:], [f"...writing file T1.LZH - {sizes[0]:7d} bytes",
                                                   "...writing file T2.LZH -     129 bytes", ""])


class NarrowTerminal(TerminalCase):
    """A name wider than what is left of the terminal's row is shown cut to
    fit, "..." standing for its middle, so the backspaces bring the cursor
    back and the size lands on the same row; on a row too narrow even for
    "...writing file NAME - " and the size no name is shown.  The row's
    last column stays free (terminals differ in what a backspace and the
    erase do after a character there).  The terminal wraps as xterm does."""

    LONG = "".join(chr(ord("a") + i % 26) for i in range(150))
    KANJI = "\u6f22\u5b57" * 20                  # 80 columns

    def test_each_line_stays_on_its_row(self):
        long, kanji = self.LONG, self.KANJI
        cases = [
            # what, columns, member names (the first alone in volume 1, the
            # rest with A in volume 2), the progress line while each is shown
            ("80 columns, a 150-character name", 80, [long, "x"],
             ["...writing file T1.LZH - " + long[:26] + "..." + long[-25:],
              "...writing file T2.LZH - x", "...writing file T2.LZH - A"]),
            ("40 columns, wide characters", 40, [kanji, "\u6f22\u5b57x"],
             ["...writing file T1.LZH - \u6f22\u5b57\u6f22...\u6f22\u5b57",
              "...writing file T2.LZH - \u6f22\u5b57x", "...writing file T2.LZH - A \u5b57x"]),
            ("40 columns, a wide character at the cut, combining marks kept with theirs",
             40, ["a\u0301" + kanji + "e\u0301\u0302", "b"],
             ["...writing file T1.LZH - a\u0301\u6f22\u5b57...\u6f22\u5b57e\u0301\u0302",
              "...writing file T2.LZH - b", "...writing file T2.LZH - A"]),
            ("39 columns: just room for the size, the name cut to it", 39, [long, "y"],
             ["...writing file T1.LZH - " + long[:5] + "..." + long[-5:],
              "...writing file T2.LZH - y", "...writing file T2.LZH - A"]),
            ("38 columns: no room for a name, the size in the last column", 38, [long, "y"], []),
            ("30 columns: not even the size fits", 30, [long, "y"], []),
            ("a width that is not known: the whole name", None, [long, "y"],
             ["...writing file T1.LZH - " + long,
              "...writing file T2.LZH - y", "...writing file T2.LZH - A"]),
        ]
        for what, columns, names, views in cases:
            with self.subTest(what):
                self.fresh()
                status, out, sizes = self.split_on_terminal(names, columns)
                self.assertEqual(status, 0, out)
                self.assertEqual(progress_views(out, width=columns), views)
                # Each volume's line alone, on as many rows as the terminal
                # needs for it (one, but where not even the size fits).
                rows = []
                for v, size in enumerate(sizes, 1):
                    line = f"...writing file T{v}.LZH - {size:7d} bytes"
                    step = columns or len(line)
                    rows += [line[at:at + step] for at in range(0, len(line), step)]
                self.assertEqual(screen(out, width=columns)[4:], rows + [""])

    def test_a_new_width_counts_from_the_next_name(self):
        """The window is made narrower while kestran asks whether to
        overwrite volume 2: its names are cut to the new width."""
        self.fresh()
        write(self.path("T2.LZH"), b"old")
        back = self.LONG[::-1]
        status, out, sizes = self.split_on_terminal(
            [self.LONG, back], 80, keys=[(b"y", 40)], prompt=b"overwrite(Y/N/G)?")
        self.assertEqual(status, 0, out)
        at = out.index(b"overwrite(Y/N/G)?")
        wide, narrow = out[:at], out[at:]
        self.assertEqual(progress_views(wide, width=80),
                         ["...writing file T1.LZH - " + self.LONG[:26] + "..." + self.LONG[-25:]])
        self.assertEqual(progress_views(narrow, width=40),
                         ["...writing file T2.LZH - " + back[:6] + "..." + back[-5:],
                          "...writing file T2.LZH - A" + back[1:6] + "..." + back[-5:]])
        self.assertEqual(screen(narrow, width=40)[-3:],
                         ["", f"...writing file T2.LZH - {sizes[1]:7d} bytes", ""])


class PipedOutput(TableCase):
    """To a pipe every name is written as it is, and the progress line has
    one backspace per byte of the name and no terminal control."""

    def test_the_bytes_are_exact(self):
        evil = b"\x1b]2;pwned\x07\x1b[2J\xc9\xe6\xbc\xa2.TXT"
        first = lzh.member(evil, b"e" * 300)
        cases = [
            # what, files, arguments, status, standard output, standard error
            ("kestran", {b"t\x1b]2;X\x07\xc9.lzh": first + B + b"\0"},
             [KESTRAN, b"t\x1b]2;X\x07\xc9.lzh", "400"], 0,
             b"Opening archive: t\x1b]2;X\x07\xc9.lzh\n\n...searching file T\x1b]2;X\x07\xc9.LZH\n"
             b"...sizing to 400 bytes\n"
             b"...writing file T\x1b]2;X\x071.LZH - " + evil + b"\b" * len(evil) +
             b"%7d bytes\n...writing file T\x1b]2;X\x072.LZH - B\b    129 bytes\n" % (len(first) + 1), b""),
            ("kestran, one member", {b"o\x1b[2J.lzh": A + b"\0"}, [KESTRAN, b"o\x1b[2J.lzh", "150"],
             1, b"Opening archive: o\x1b[2J.lzh\n\n...searching file O\x1b[2J.LZH\n"
             b"O\x1b[2J.LZH only contains one file!\n"
             b"File cannot be sized!  Use a physical file splitting utility\n", b""),
            ("murvel v", {}, [MURVEL, "v", b"m\x1b]2;X\x07\xc9"], 255,
             b"MURVEL ver 1.00  \xfe A VEK Comment Utility \xfe\n\n",
             b"\nCan't open archive 'M\x1b]2;X\x07\xc9.VEK'\n"),
            ("murvel d", {b"n\x1b[5m.vek": NO_COMMENT}, [MURVEL, "d", b"n\x1b[5m.vek"], 255,
             b"MURVEL ver 1.00  \xfe A VEK Comment Utility \xfe\n\n",
             b"No comments are appended to archive N\x1b[5M.VEK"),
            ("murvel a", {"arc.vek": NO_COMMENT}, [MURVEL, "a", "arc", b"c\x1b[5m\xc9.txt"], 255,
             b"MURVEL ver 1.00  \xfe A VEK Comment Utility \xfe\n\n",
             b"Error in opening comment file: C\x1b[5M\xc9.TXT"),
        ]
        for what, files, args, status, out, err in cases:
            with self.subTest(what):
                if not all(map(harness.windows_name, list(files) + args[1:])) and \
                        not harness.posix_case(self, harness.NAME_REASON):
                    continue
                self.fresh()
                for name, data in files.items():
                    write(os.path.join(os.fsencode(self.dir), os_name(name)), data)
                r = run(args, self.dir, env=locale_env(UTF8))
                self.assertEqual((r.status, r.out, r.err), (status, out, err))


    def test_each_line_is_in_the_pipe_when_it_ends(self):
        """kestran is stopped, or ended by a signal, right after it creates
        volume 4 of 5: the lines of volumes 1 to 3 are already in the pipe
        (or the file), their names whole and as they are."""
        hook = harness.open_hook()
        names = [b"L" * 150, "Xa\u202etxt\u0301.exe".encode(), b"\x1b[2J\xc9\xcd", b"D", b"E"]
        # One member a volume, largest first.
        members = [lzh.member(n, b"m" * (1000 - 10 * i)) for i, n in enumerate(names)]
        limit = len(members[0]) + 1
        write(self.path("t.lzh"), b"".join(members) + b"\0")
        expected = (b"Opening archive: t.lzh\n\n...searching file T.LZH\n"
                    b"...sizing to %d bytes\n" % limit)
        for v in range(1, 4):
            name = names[v - 1]
            expected += (b"...writing file T%d.LZH - " % v + name + b"\b" * len(name) +
                         b"%7d bytes\n" % (len(members[v - 1]) + 1))
        env = dict(os.environ, LD_PRELOAD=hook, OPEN_HOOK_PATH="T4.LZH",
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        args = [KESTRAN, "t.lzh", str(limit)]
        cases = [
            # what, signal, where standard output goes
            ("a pipe, the run stopped", signal.SIGSTOP, "pipe"),
            ("a pipe, the run ended by SIGTERM", signal.SIGTERM, "pipe"),
            ("a file, the run killed", signal.SIGKILL, "file"),
        ]
        for what, sig, where in cases:
            with self.subTest(what):
                for v in range(1, 6):
                    if os.path.exists(self.path("T%d.LZH" % v)):
                        os.unlink(self.path("T%d.LZH" % v))
                env["OPEN_HOOK_RAISE"] = str(int(sig))
                if where == "file":
                    with open(self.path("out.txt"), "w+b") as f:
                        p = subprocess.run(args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                           stdout=f, stderr=subprocess.PIPE,
                                           start_new_session=True, timeout=60)
                        f.seek(0)
                        out = f.read()
                    self.assertEqual(p.returncode, -sig, p.stderr)
                elif sig == signal.SIGSTOP:
                    out = self.while_stopped(args, env)
                else:
                    p = subprocess.run(args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                       capture_output=True, start_new_session=True, timeout=60)
                    self.assertEqual(p.returncode, -sig, p.stderr)
                    out = p.stdout
                self.assertEqual(out, expected)
                self.assertTrue(os.path.exists(self.path("T4.LZH")))

    def while_stopped(self, args, env):
        """What the pipe holds once the program has stopped itself; the
        program is then killed."""
        p = subprocess.Popen(args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        try:
            _, status = os.waitpid(p.pid, os.WUNTRACED)
            self.assertTrue(os.WIFSTOPPED(status), status)
            out = b""
            while select.select([p.stdout], [], [], 0.2)[0]:
                data = os.read(p.stdout.fileno(), 65536)
                if not data:
                    break
                out += data
            return out
        finally:
            p.kill()
            p.wait()
            p.stdout.close()


class PrefixCut(TableCase):
    """A prefix is cut at whole characters: a UTF-8 name counts its
    characters, any other name its bytes (as DOS does)."""

    def test_volume_names(self):
        e = "\u00e9".encode()
        kanji = "\u6f22\u5b57".encode()
        warning = b"  **** Warning: Output filename prefix had to be truncated ****\n"
        cases = [
            # source name, Target_Prefix or None, members, volume names, warned
            (b"abcdef" + e + b"-archive.lzh", None, 2,
             [b"ABCDEF" + e + b"1.LZH", b"ABCDEF" + e + b"2.LZH"], False),
            (e * 9 + b".lzh", None, 2, [e * 7 + b"1.LZH", e * 7 + b"2.LZH"], False),
            (kanji * 5 + b".lzh", None, 2, [kanji * 3 + b"\xe6\xbc\xa21.LZH",
                                           kanji * 3 + b"\xe6\xbc\xa22.LZH"], False),
            (b"abcdef\xe9\xe9.lzh", None, 2, [b"ABCDEF\xe91.LZH", b"ABCDEF\xe92.LZH"], False),
            (b"s.lzh", b"abcdef" + e, 2, [b"abcdef" + e + b"1.LZH", b"abcdef" + e + b"2.LZH"],
             False),
            (b"s.lzh", b"abcdefg" + e, 2, [b"abcdefg1.LZH", b"abcdefg2.LZH"], True),
            (b"s.lzh", b"abcdef" + e, 12, [b"abcdef%02d.LZH" % n for n in range(1, 13)], True),
            (b"s.lzh", b"ab" + kanji * 3, 10, [b"ab" + kanji * 2 + b"%02d.LZH" % n
                                               for n in range(1, 11)], True),
            (b"s.lzh", b"abcdefg\xe9", 2, [b"abcdefg1.LZH", b"abcdefg2.LZH"], True),
        ]
        for source, prefix, count, volumes, warned in cases:
            with self.subTest(source=source, prefix=prefix, count=count):
                if not all(map(harness.windows_name, [source, prefix or b""])) and \
                        not harness.posix_case(self, harness.NAME_REASON):
                    continue
                self.fresh()
                folder = os.fsencode(self.dir)
                members = [lzh.member(b"M%02d" % i, b"m" * 100) for i in range(count)]
                write(os.path.join(folder, source), b"".join(members) + b"\0")
                args = [KESTRAN, source] + ([prefix] if prefix else []) + ["140"]
                r = run(args, self.dir)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(sorted(set(os.listdir(folder)) - {source}), volumes)
                self.assertEqual(warning in r.out, warned, r.out)
                for v in volumes:
                    self.assertIn(b"...writing file " + v + b" - ", r.out)


class ErrorOfAReport(TempDirTest):
    """A check that no failed system call caused reports "Success": no
    probe of the terminal (isatty of a pipe, a file or /dev/null, the
    open of a controlling terminal there is none of) leaves its error
    behind."""

    def test_damage_reports_end_in_success(self):
        cases = [
            # what, archive
            ("self-extracting stub", b"MZ" + bytes(510) + b"PK\x03\x04" + bytes(26)),
            ("no ZIP header at all", b"junk" * 10),
        ]
        for what, data in cases:
            write(self.path("bad.zip"), data)
            for out in ("pipe", "file", "/dev/null"):
                with self.subTest(what, stdout=out), open(self.path("out.txt"), "wb") as f:
                    target = {"pipe": subprocess.PIPE, "file": f, "/dev/null": subprocess.DEVNULL}
                    p = subprocess.run([KESTRAN, "bad.zip", "150"], cwd=self.dir,
                                       stdin=subprocess.PIPE, stdout=target[out],
                                       stderr=subprocess.PIPE, start_new_session=True, timeout=60)
                    self.assertEqual(p.returncode, 255)
                    self.assertEqual(p.stderr, b"\nError ->  1==0\nZIP file is damaged\n"
                                               b"error: Success\n" + ABNORMAL)


if __name__ == "__main__":
    unittest.main()
