#!/usr/bin/env python3
"""Makes the release afresh (a no-op when nothing changed), in parallel as ./build.sh does,
and holds the build to saying nothing it should not: make's job server warning of a child
build that was started outside make's jobs.

  build_release.py BUILD_DIR
"""

import subprocess
import sys


def main(build_dir):
    done = subprocess.run(["cmake", "--build", build_dir, "--target", "release", "--parallel", "2"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(done.stdout, end="")
    if done.returncode != 0:
        print(f"FAILED: the release build ended with status {done.returncode}")
        return 1
    warnings = [line for line in done.stdout.splitlines() if "jobserver" in line]
    if warnings:
        print("FAILED: make warned:\n" + "\n".join(warnings))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
