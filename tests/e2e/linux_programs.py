#!/usr/bin/env python3
"""The Linux programs that the Windows build's parity test compares with:
linux_programs.py CMAKE SOURCE_DIR BUILD_DIR

Those KESTRAN_LINUX and MURVEL_LINUX name when both are set (scripts/test
sets them to its release build), else a release build of kestran and murvel
made here in BUILD_DIR with this system's own compiler.  Ends with status 0
when both programs are there to run, else with status 1, saying why."""
import os
import subprocess
import sys


def say(text):
    sys.stderr.write(f"linux_programs.py: {text}\n")


def runnable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def main():
    if len(sys.argv) != 4:
        say("usage: linux_programs.py CMAKE SOURCE_DIR BUILD_DIR")
        return 2
    cmake, source, build = sys.argv[1:]
    given = [os.environ.get("KESTRAN_LINUX", ""), os.environ.get("MURVEL_LINUX", "")]
    if any(given):
        missing = [p or "(not set)" for p in given if not runnable(p)]
        if missing:
            say("KESTRAN_LINUX and MURVEL_LINUX must both name Linux programs; not runnable: " +
                ", ".join(missing))
            return 1
        print("the Linux programs given: " + ", ".join(given))
        return 0
    # This system's compiler, not the Windows toolchain of the build that
    # runs this.
    env = {k: v for k, v in os.environ.items() if k != "CMAKE_TOOLCHAIN_FILE"}
    steps = [[cmake, "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
              "-DKESTRAN_TESTS=OFF"],
             [cmake, "--build", build, "--target", "kestran", "murvel"]]
    for step in steps:
        p = subprocess.run(step, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            sys.stdout.buffer.write(p.stdout)
            say("the Linux programs could not be built (" + " ".join(step) + "), so the Windows "
                "build cannot be compared with them; give them in KESTRAN_LINUX and MURVEL_LINUX")
            return 1
    built = [os.path.join(build, p) for p in ("kestran", "murvel")]
    if not all(runnable(p) for p in built):
        say("the build made no runnable " + " or ".join(built))
        return 1
    print("the Linux programs built: " + ", ".join(built))
    return 0


if __name__ == "__main__":
    sys.exit(main())
