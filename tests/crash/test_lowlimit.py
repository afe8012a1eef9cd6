#!/usr/bin/env python3
"""A trimming run under a low open-file limit trims everything.

A base of a few hundred message files to trim, in several areas, is trimmed
once with the process's own limit and once under a limit of 48 open files
(as `prlimit --nofile=48` sets it). The files read ahead, the rewrites
waiting for their commit and the originals waiting to be closed must all fit
under the limit: the run ends with exit code 0, every message file holds
what the unlimited run made of it, and no work file is left. Under such a
limit batches are small and several are on their way to the disk at once;
a run that keeps the originals (/KEEP:1) does the same, and its undo under
the limit gives back every original.

    python3 tests/crash/test_lowlimit.py path/to/veldran [--files N] [--limit N]
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashbase  # noqa: E402

BASE_SEED = 4848


def run_limited(veldran, home, limit, args=("/NL",)):
    """A run to its end with at most `limit` descriptors; its exit code and
    what it wrote."""
    def lower_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    env = dict(os.environ, GTPATH=home)
    env.pop("TERM", None)
    done = subprocess.run([veldran, *args], cwd=home, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          preexec_fn=lower_limit)
    return done.returncode, done.stdout.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("veldran")
    parser.add_argument("--files", type=int, default=600)
    parser.add_argument("--limit", type=int, default=48)
    args = parser.parse_args()
    veldran = os.path.abspath(args.veldran)

    work = crashbase.work_directory()
    try:
        base = os.path.join(work, "base")
        crashbase.make_base(base, args.files, 1.0, BASE_SEED)
        expected, _ = crashbase.unfaulted_result(veldran, base, work)

        home = os.path.join(work, "limited")
        crashbase.copy_home(base, home)
        code, output = run_limited(veldran, home, args.limit)
        result = crashbase.message_files(home)
        differing = sorted(path for path in expected if result.get(path) != expected[path])
        left = crashbase.other_files(home)
        print(f"under a limit of {args.limit} open files: exit code {code}, "
              f"{len(differing)} of {len(expected)} message files differ from the unlimited "
              f"run, {len(left)} work files left")
        if code != 0 or differing or left or set(result) != set(expected):
            print(output[-2000:])
            print(f"FAILED: differing {differing[:5]}, left {left[:5]}")
            return 1

        originals = crashbase.message_files(base)
        kept = os.path.join(work, "kept")
        crashbase.copy_home(base, kept)
        code, output = run_limited(veldran, kept, args.limit, ("/NL", "/KEEP:1"))
        differing = sorted(path for path in expected
                           if crashbase.message_files(kept).get(path) != expected[path])
        print(f"keeping the originals under the limit: exit code {code}, "
              f"{len(differing)} message files differ from the unlimited run")
        if code != 0 or differing:
            print(output[-2000:])
            print(f"FAILED: differing {differing[:5]}")
            return 1
        code, output = run_limited(veldran, kept, args.limit, ("/NL", "/UNDO"))
        undone = crashbase.message_files(kept)
        differing = sorted(path for path in originals if undone.get(path) != originals[path])
        print(f"its undo under the limit: exit code {code}, {len(differing)} message files "
              f"differ from the originals")
        if code != 0 or differing or set(undone) != set(originals):
            print(output[-2000:])
            print(f"FAILED: differing {differing[:5]}")
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
