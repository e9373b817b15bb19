"""Configuring: a fuzz build with a compiler that has no libFuzzer stops
at configure time and says why, instead of failing later in the compile."""
import os
import subprocess
import unittest

from harness import TempDirTest, need

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


class Configure(TempDirTest):
    def test_fuzz_build_without_libfuzzer_stops_at_configure(self):
        need("cmake", "g++")
        p = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", self.path("build"), "-DKESTRAN_FUZZ=ON",
                            "-DCMAKE_CXX_COMPILER=g++"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = p.stdout.decode()
        self.assertNotEqual(p.returncode, 0, out)
        self.assertIn("cannot build with -fsanitize=fuzzer (libFuzzer)", " ".join(out.split()))
        self.assertFalse(os.path.exists(self.path("build", "Makefile")), out)


if __name__ == "__main__":
    unittest.main()
