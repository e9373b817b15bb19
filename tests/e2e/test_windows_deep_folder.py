"""murvel run in a current folder as deep as Windows lets one be: the
folder's path and the archive's name in it together reach MAX_PATH (260),
so that the archive is opened by its long (\\\\?\\) form, while the new
file is put in place by its handle, under its name in the folder opened.
The rewrite and the save file work there as anywhere, and leave nothing
behind."""
import os
import unittest

import harness
import vekdata
from murvelcase import BANNER, PROMPT, MurvelTest, members

MEMBERS = b"".join(members())
OLD = vekdata.archive(members(), b"old comment")
# The length of a Windows path of a folder of this system: wine shows "/"
# as drive Z:, each "/" as "\".
DRIVE = len("Z:")


@unittest.skipUnless(harness.WINDOWS, "the Windows build's programs under wine: a Linux "
                     "program's current folder may be as long as PATH_MAX")
class DeepCurrentFolder(MurvelTest):
    def deep_folder(self, length):
        """A folder in the scratch folder whose Windows path is `length`
        characters long."""
        path = self.path("")
        path += "q" * (length - DRIVE - len(path))
        os.mkdir(path)
        self.assertEqual(DRIVE + len(path), length)
        return path

    def test_every_command_works_where_the_archive_path_reaches_max_path(self):
        cases = [
            # what, arguments, output, archive after, save file
            ("a", ["a", "DEMO", "C.TXT"], BANNER + b"\n", MEMBERS + b"\x00new", None),
            ("d", ["d", "DEMO"], BANNER + b"\n", MEMBERS + b"\x00", None),
            ("s", ["s", "DEMO"], BANNER + b"\n", OLD, b"old comment"),
            ("v", ["v", "DEMO"], BANNER + b"old comment\n", OLD, None),
        ]
        # 245: shorter than MAX_PATH with the name; 251: exactly MAX_PATH
        # with "\DEMO.VEK"; 252, the reviewer's; 257, the deepest folder
        # Windows may make current (MAX_PATH less its "\" and the null).
        for length in (245, 251, 252, 257):
            deep = self.deep_folder(length)
            for what, args, out, after, saved in cases:
                with self.subTest(length=length, command=what):
                    for name in os.listdir(deep):
                        os.unlink(os.path.join(deep, name))
                    harness.write(os.path.join(deep, "DEMO.VEK"), OLD)
                    harness.write(os.path.join(deep, "C.TXT"), b"new")
                    r = self.murvel(*args, cwd=deep)
                    self.assertResult(r, 0, out, PROMPT)
                    self.assertEqual(harness.read(os.path.join(deep, "DEMO.VEK")), after)
                    expected = ["C.TXT", "DEMO.VEK"]
                    if saved is not None:
                        self.assertEqual(harness.read(os.path.join(deep, "DEMO.cmt")), saved)
                        expected.append("DEMO.cmt")
                    # No temporary file left, nothing else made.
                    self.assertEqual(sorted(os.listdir(deep)), sorted(expected))
            for name in os.listdir(deep):
                os.unlink(os.path.join(deep, name))
            os.rmdir(deep)


if __name__ == "__main__":
    unittest.main()
