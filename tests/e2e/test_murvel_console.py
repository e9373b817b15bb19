"""murvel on a terminal: the prompt and the console refusals reach it, the
key is read without echo, and the code page 437 characters of the banner
are shown as glyphs on a UTF-8 terminal."""
import os
import unittest

import harness
import vekdata
from murvelcase import BANNER, PROMPT, USAGE, MurvelTest, members


def on_terminal(data):
    """What a terminal receives for program output: LF becomes CR LF."""
    return data.replace(b"\n", b"\r\n")


class Console(MurvelTest):
    def pty(self, *args, keys=b"", lang="C"):
        env = dict(os.environ, LANG=lang, LC_ALL=lang)
        return harness.run_pty([harness.MURVEL, *args], self.dir, keys=keys, env=env,
                               prompt=PROMPT)

    def test_prompt_waits_for_a_key_and_does_not_echo_it(self):
        self.put("ARC.VEK", vekdata.archive(members(), b"hi\n"))
        for key in (b"q", b"\x1b[A", b"\r"):
            with self.subTest(key=key):
                status, out = self.pty("v", "arc", keys=key)
                self.assertEqual(status, 0)
                self.assertEqual(out, on_terminal(BANNER + b"hi\n") + PROMPT + b"\r\n")

    def test_rewrite_then_prompt(self):
        self.put("ARC.VEK", vekdata.archive(members(), b"old"))
        self.put("c.txt", b"new")
        status, out = self.pty("a", "arc", "c.txt", keys=b"x")
        self.assertEqual((status, out), (0, on_terminal(BANNER) + PROMPT + b"\r\n"))
        self.assertEqual(self.get("ARC.VEK"), vekdata.archive(members(), b"new"))

    def test_console_refusals_go_to_the_terminal(self):
        self.put("ARC.VEK", vekdata.archive(members()))
        status, out = self.pty("d", "arc")
        self.assertEqual((status, out),
                         (255, on_terminal(BANNER) + b"No comments are appended to archive ARC.VEK"))
        status, out = self.pty("a", "arc", "none.txt")
        self.assertEqual((status, out),
                         (255, on_terminal(BANNER) + b"Error in opening comment file: NONE.TXT"))
        self.assertEqual(self.files(), ["ARC.VEK"])

    def test_cp437_glyphs_on_a_utf8_terminal(self):
        self.put("ARC.VEK", vekdata.archive(members(), b"caf\xe9 \xc9\xcd\xbb\n"))
        status, out = self.pty("v", "arc", keys=b"k", lang="C.UTF-8")
        self.assertEqual(status, 0)
        banner = "MURVEL ver 1.00  \u25a0 A VEK Comment Utility \u25a0\n\n".encode()
        comment = "caf\u0398 \u2554\u2550\u2557\n".encode()
        self.assertEqual(out, on_terminal(banner + comment) + PROMPT + b"\r\n")
        status, out = self.pty("x", lang="C.UTF-8")
        self.assertEqual(status, 255)
        self.assertIn("\u2554".encode() + "\u2550".encode() * 77 + "\u2557".encode(), out)
        # Without a UTF-8 character set the exact bytes go out.
        status, out = self.pty("x")
        self.assertEqual((status, out), (255, on_terminal(USAGE)))

    def test_without_a_terminal_the_key_is_one_byte_of_input(self):
        self.put("ARC.VEK", vekdata.archive(members(), b"hi"))
        r = self.murvel("v", "arc", stdin=b"yz")
        self.assertResult(r, 0, BANNER + b"hi\n", PROMPT)


if __name__ == "__main__":
    unittest.main()
