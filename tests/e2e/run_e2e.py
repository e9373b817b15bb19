#!/usr/bin/env python3
"""Runs one end-to-end test file as ctest runs it:
run_e2e.py FILE [TEST...]
(TEST as unittest takes it: Class, or Class.test_name.)

The file runs as its own main program would (its `unittest.main()` call
included); only the exit status says more than unittest's:

  0   every test ran and passed;
  1   a test failed, or none ran;
  77  none failed, but something could not run (ctest's SKIP_RETURN_CODE:
      ctest reports the file as skipped, never as passed): a test or case
      skipped for want of what it needs (a tool, the corpus, the superuser,
      a file system), or every test of the file skipped.

A case that the Windows build leaves out because Windows has no such thing
(harness.skip_on_windows: a FIFO, a signal, POSIX modes) is no test that
could not run: the rest of the file ran, and it counts as passed, unless
the whole file was left out.  Every skip's reason is listed on standard
error.
"""
import os
import runpy
import sys
import unittest

SKIPPED = 77
# The reason harness.skip_on_windows gives.
WINDOWS_PREFIX = "not on Windows: "


def verdict(result):
    """The exit status for a unittest result, and the skips to list."""
    if not result.wasSuccessful():
        return 1, []
    skips = [(getattr(test, "id", lambda: str(test))(), reason)
             for test, reason in result.skipped]
    wanting = [s for s in skips if not s[1].startswith(WINDOWS_PREFIX)]
    # Tests skipped whole, not one of their cases (a subTest).
    whole = {test.id() for test, _ in result.skipped
             if isinstance(test, unittest.TestCase)
             and not isinstance(test, unittest.case._SubTest)}
    if result.testsRun == 0 and not skips:
        print("run_e2e: no test ran", file=sys.stderr)
        return 1, []
    if wanting or len(whole) >= result.testsRun:
        return SKIPPED, skips
    return 0, skips


def main():
    if len(sys.argv) < 2:
        print("usage: run_e2e.py FILE [TEST...]", file=sys.stderr)
        return 2
    path = os.path.abspath(sys.argv[1])
    sys.argv = [path] + sys.argv[2:]
    sys.path.insert(0, os.path.dirname(path))
    programs = []
    plain_main = unittest.main

    def main_without_exit(*args, **kwargs):
        kwargs["exit"] = False
        programs.append(plain_main(*args, **kwargs))
        return programs[-1]

    unittest.main = main_without_exit
    runpy.run_path(path, run_name="__main__")
    if not programs:
        print(f"run_e2e: {path} ran no unittest.main()", file=sys.stderr)
        return 1
    codes = []
    for program in programs:
        code, skips = verdict(program.result)
        for test, reason in skips:
            print(f"run_e2e: skipped {test}: {reason}", file=sys.stderr)
        codes.append(code)
    if 1 in codes:
        return 1
    if SKIPPED in codes:
        print("run_e2e: reported as skipped: not everything in this file could run",
              file=sys.stderr)
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
