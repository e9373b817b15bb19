"""How ctest learns the result of an end-to-end file: run_e2e.py runs it and
ends with 0 only when everything in it ran and passed, 1 on a failure, and
77, which ctest reports as a skip, when something could not run."""
import json
import os
import subprocess
import sys
import textwrap
import unittest

from harness import TempDirTest, need, write

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "run_e2e.py")
BUILD_DIR = os.environ.get("BUILD_DIR", "")

# (what the file's tests do, the status run_e2e.py ends with).
PASS = "    def test_a(self):\n        pass\n"
CASES = [
    ("every test passes", PASS + "    def test_b(self):\n        pass\n", 0),
    ("one test skipped for want of a tool",
     PASS + "    def test_b(self):\n        self.skipTest('zzz is not installed')\n", 77),
    ("one case of a table skipped",
     "    def test_a(self):\n        for n in (1, 2):\n            with self.subTest(n=n):\n"
     "                if n == 2:\n                    self.skipTest('no device node here')\n",
     77),
    ("a failure beside a skip",
     "    def test_a(self):\n        self.fail('wrong')\n"
     "    def test_b(self):\n        self.skipTest('no corpus')\n", 1),
    ("an error", "    def test_a(self):\n        raise OSError('broken')\n", 1),
    ("a case Windows has not, beside a test that ran",
     PASS + "    def test_b(self):\n        self.skipTest('not on Windows: no FIFOs')\n", 0),
    ("cases of a table left out on Windows, beside a test that ran",
     PASS + "    def test_b(self):\n        for n in (1, 2, 3):\n            with self.subTest(n=n):\n"
     "                self.skipTest('not on Windows: no FIFOs')\n", 0),
    ("every test left out on Windows",
     "    def test_a(self):\n        self.skipTest('not on Windows: no FIFOs')\n", 77),
    ("the class skipped before its tests",
     "    @classmethod\n    def setUpClass(cls):\n        raise unittest.SkipTest('no XFS')\n" + PASS,
     77),
    ("no test at all", "    pass\n", 1),
]


class Runner(TempDirTest):
    def run_file(self, body, *args, env=None):
        path = self.path("test_sample.py")
        write(path, ("import unittest\n\n\nclass Sample(unittest.TestCase):\n" + body +
                     "\n\nif __name__ == '__main__':\n    unittest.main()\n").encode())
        return subprocess.run([sys.executable, RUNNER, path, *args], cwd=self.dir, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)

    def test_status_of_each_outcome(self):
        for what, body, status in CASES:
            with self.subTest(what):
                p = self.run_file(body)
                self.assertEqual(p.returncode, status, p.stdout.decode())

    def test_the_reasons_are_listed(self):
        p = self.run_file(PASS + "    def test_b(self):\n        self.skipTest('zzz is not installed')\n")
        self.assertIn(b"skipped __main__.Sample.test_b: zzz is not installed", p.stdout)

    def test_one_test_of_a_file(self):
        body = PASS + "    def test_b(self):\n        self.skipTest('no corpus')\n"
        self.assertEqual(self.run_file(body, "Sample.test_a").returncode, 0)
        self.assertEqual(self.run_file(body, "Sample.test_b").returncode, 77)

    def test_corpus_missing_is_a_skip(self):
        # The corpus is looked for beside the checkout: here there is none.
        env = dict(os.environ, SOURCE_DIR=self.path("checkout"))
        os.mkdir(self.path("checkout"))
        p = subprocess.run([sys.executable, RUNNER, os.path.join(HERE, "test_corpus.py")],
                           cwd=self.dir, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(p.returncode, 77, p.stdout.decode())
        self.assertIn(b"no corpus at", p.stdout)


class Ctest(TempDirTest):
    def test_status_77_shows_as_skipped(self):
        """ctest, given the property every end-to-end test has here, lists
        a file whose test could not run as skipped and counts no pass."""
        need("cmake", "ctest")
        sample = self.path("test_sample.py")
        write(sample, textwrap.dedent("""\
            import unittest
            class Sample(unittest.TestCase):
                def test_a(self):
                    self.skipTest("no corpus")
            unittest.main()
            """).encode())
        write(self.path("CMakeLists.txt"), textwrap.dedent(f"""\
            cmake_minimum_required(VERSION 3.20)
            project(sample NONE)
            enable_testing()
            add_test(NAME e2e.sample COMMAND "{sys.executable}" "{RUNNER}" "{sample}")
            set_tests_properties(e2e.sample PROPERTIES SKIP_RETURN_CODE 77)
            """).encode())
        subprocess.run(["cmake", "-S", self.dir, "-B", self.path("build")], check=True,
                       stdout=subprocess.DEVNULL)
        p = subprocess.run(["ctest", "--test-dir", self.path("build")], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0, out)
        self.assertRegex(out, r"e2e\.sample \.+\s*\*+Skipped")
        self.assertIn("e2e.sample (Skipped)", out)
        self.assertNotIn("Passed", out)

    def test_every_end_to_end_test_runs_through_the_runner(self):
        need("ctest")
        p = subprocess.run(["ctest", "--test-dir", BUILD_DIR, "--show-only=json-v1"],
                           stdout=subprocess.PIPE, check=True)
        # Each test file (not the set-up step that builds the Linux programs
        # for the Windows parity test).
        tests = [t for t in json.loads(p.stdout)["tests"] if t["name"].startswith("e2e.test_")]
        self.assertTrue(tests)
        for t in tests:
            with self.subTest(t["name"]):
                properties = {x["name"]: x["value"] for x in t.get("properties", [])}
                self.assertEqual(properties.get("SKIP_RETURN_CODE"), 77)
                self.assertIn(RUNNER, t["command"])


if __name__ == "__main__":
    unittest.main()
