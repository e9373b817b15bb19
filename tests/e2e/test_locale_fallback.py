"""A locale that the C library cannot load (no locale data for it on this
system: a static program elsewhere, another byte order's files) still
means UTF-8 when its name says so: the programs then show what they show
with C.UTF-8, and with any other name what they show in the "C" locale.
Terminal cases: the screen a small terminal model renders."""
import os
import unittest

import harness
import lzh
import vekdata
from harness import KESTRAN, MURVEL, TempDirTest, run_pty, screen

E, JAPAN = "\u00e9", "\u65e5\u672c"
SOURCE = b"".join(lzh.member(name.encode(), b"d" * 300) for name in
                  (f"r{E}sum{E}-{JAPAN}-a-long-name.txt", f"{JAPAN}.dat", "x")) + b"\0"
VEK = vekdata.archive([vekdata.member(b"M", b"data")], "a comment: \u00e9\r\n".encode())
SETTINGS = ("LC_ALL", "LC_CTYPE", "LANG")


class UnloadableLocale(TempDirTest):
    def shown(self, args, settings, keys=b"", prompt=None):
        """(status, screen) of a run in a fresh folder holding the source
        and the VEK archive."""
        harness.lay_out(self.dir, {f"{JAPAN}.lzh": SOURCE, "ARC.VEK": VEK})
        env = {k: v for k, v in os.environ.items() if k not in SETTINGS}
        env.update(settings)
        # run_pty sets LANG=C where it is not set: an empty one is unset.
        env.setdefault("LANG", "")
        status, out = run_pty(args, self.dir, keys=keys, env=env, prompt=prompt)
        return status, screen(out, "utf-8")

    def test_a_name_alone_says_utf8(self):
        prompt = b"Hit any key to EXIT:"
        runs = [([KESTRAN, f"{JAPAN}.lzh", "400"], b"", None),
                ([MURVEL, "v", "arc"], b" ", prompt)]
        cases = [
            # what, settings, shown as with
            ("an unknown UTF-8 locale", {"LC_ALL": "xx_XX.UTF-8"}, "C.UTF-8"),
            ("its codeset in another spelling", {"LC_ALL": "xx_XX.utf8@euro"}, "C.UTF-8"),
            ("LC_CTYPE, LC_ALL empty", {"LC_ALL": "", "LC_CTYPE": "xx_XX.UTF-8", "LANG": "C"},
             "C.UTF-8"),
            ("LANG alone", {"LANG": "xx_XX.UTF-8"}, "C.UTF-8"),
            ("the codeset as the name", {"LC_CTYPE": "UTF-8"}, "C.UTF-8"),
            ("LC_ALL first", {"LC_ALL": "xx_XX.ISO-8859-1", "LANG": "C.UTF-8"}, "C"),
            ("an unknown locale of another codeset", {"LANG": "xx_XX.ISO-8859-15"}, "C"),
            ("no setting at all", {}, "C"),
        ]
        for args, keys, prompt in runs:
            expected = {lang: self.shown(args, {"LC_ALL": lang}, keys, prompt)
                        for lang in ("C.UTF-8", "C")}
            self.assertNotEqual(expected["C.UTF-8"], expected["C"])
            for what, settings, like in cases:
                with self.subTest(what, program=os.path.basename(args[0])):
                    self.assertEqual(self.shown(args, settings, keys, prompt), expected[like])


if __name__ == "__main__":
    unittest.main()
