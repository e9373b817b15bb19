"""The bundled example archive and the murvel demo script."""
import os
import subprocess
import sys
import unittest

import harness

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


class Demo(harness.TempDirTest):
    def test_example_archive_is_what_its_script_builds(self):
        out = self.path("demo.vek")
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make-demo-vek"), out],
                       check=True, capture_output=True)
        self.assertEqual(harness.read(out),
                         harness.read(os.path.join(ROOT, "examples", "demo.vek")))

    @harness.posix_only("scripts/demo-murvel runs the Linux build's murvel")
    def test_demo_script_runs(self):
        if not harness.MURVEL:
            raise AssertionError("MURVEL is not set")
        tmp = self.path("tmp")
        os.mkdir(tmp)
        p = subprocess.run([os.path.join(ROOT, "scripts", "demo-murvel"),
                            os.path.dirname(harness.MURVEL)],
                           capture_output=True, start_new_session=True, timeout=60,
                           env=dict(os.environ, TMPDIR=tmp))
        self.assertEqual(p.returncode, 0, p)
        self.assertEqual(os.listdir(tmp), [], "the scratch folder is left behind")
        self.assertIn(b"Demo archive for murvel.\nMade up for the examples", p.stdout)
        self.assertTrue(p.stdout.endswith(b"and byte for byte the original archive\n"), p.stdout)


if __name__ == "__main__":
    unittest.main()
