#!/usr/bin/env python3
"""An undo killed at any moment leaves every message file whole, and the
next undo finishes the job without losing a line the board wrote.

A base of a few thousand message files, half of which need trimming, is
trimmed once with /KEEP:1; a stand-in for the board then appends a message
to some files, trimmed ones and untouched ones. Over and over, on a fresh
copy of that, /UNDO is started and killed with SIGKILL at a random moment
within the time a whole undo takes. Every message file must then be whole:
either as the trimming run left it (with the board's message) or as the
undo gives it back (the base's file with the board's message). A second
/UNDO must go to its end with exit code 0 (or say that nothing is left to
undo, when the kill came after the first's last area) and leave exactly the
base with the board's messages, the areas' pointers as they were before the
trimming run, no run folder that could be undone and no work file. Enough of the kills must have come in
the middle of the undo (some files restored, some not).

    python3 tests/crash/test_undo.py path/to/veldran [--kills N] [--files N]
"""

import argparse
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashbase  # noqa: E402

BASE_SEED = 2026
MIDDLE_KILLS_MIN = 3


def pointers(home):
    """Each area's pointer file, by the area's directory; None when missing."""
    found = {}
    for directory in crashbase.message_directories(home):
        area = os.path.dirname(os.path.join(home, directory))
        path = os.path.join(area, "VELDRAN.CTL")
        found[directory] = open(path, "rb").read() if os.path.exists(path) else None
    return found


def run_folders(home):
    """The run folders that can still be undone (those that hold a list;
    what an undo killed while it removed a folder leaves is pruned by the
    next run that keeps)."""
    found = []
    for directory in crashbase.message_directories(home):
        kept = os.path.join(os.path.dirname(os.path.join(home, directory)), "VELDRAN.OLD")
        if os.path.isdir(kept):
            for name in os.listdir(kept):
                if any(entry.startswith("KEPT.0") for entry in os.listdir(os.path.join(kept, name))):
                    found.append(os.path.join(kept, name))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("veldran")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--files", type=int, default=2000)
    args = parser.parse_args()
    veldran = os.path.abspath(args.veldran)
    rng = crashbase.seeded()
    work = crashbase.work_directory()
    try:
        base = os.path.join(work, "base")
        crashbase.make_base(base, args.files, 0.5, BASE_SEED)
        original = crashbase.message_files(base)
        original_pointers = pointers(base)

        kept = os.path.join(work, "kept")
        crashbase.copy_home(base, kept)
        if crashbase.run(veldran, kept, ["/KEEP:1"]) != 0:
            raise SystemExit("the keeping run failed")
        trimmed = crashbase.message_files(kept)
        rewritten = [path for path in original if trimmed[path] != original[path]]
        untouched = [path for path in original if trimmed[path] == original[path]]
        appended = {}
        for node, path in enumerate(rng.sample(rewritten, 20) + rng.sample(untouched, 5)):
            message = crashbase.board_message(rng, node)
            crashbase.append_bytes(os.path.join(kept, path), message)
            appended[path] = message
        before = {path: trimmed[path] + appended.get(path, b"") for path in original}
        after = {path: original[path] + appended.get(path, b"") for path in original}

        whole = os.path.join(work, "whole")
        crashbase.copy_home(kept, whole)
        start = time.monotonic()
        if crashbase.run(veldran, whole, ["/UNDO"]) != 0:
            raise SystemExit("the undo without a kill failed")
        duration = time.monotonic() - start
        if crashbase.message_files(whole) != after or pointers(whole) != original_pointers:
            raise SystemExit("the undo without a kill did not give back the base")
        print(f"{len(rewritten)} files rewritten and kept; a whole undo takes {duration:.2f} s")

        failures = []
        middle = 0
        round_home = os.path.join(work, "round")
        for kill in range(args.kills):
            crashbase.copy_home(kept, round_home)
            process = crashbase.start_run(veldran, round_home, ["/UNDO"])
            time.sleep(rng.uniform(0, duration))
            process.send_signal(signal.SIGKILL)
            process.wait()
            at_kill = crashbase.message_files(round_home)
            broken = [path for path in original if at_kill.get(path) not in (before[path], after[path])]
            restored = sum(1 for path in rewritten if at_kill.get(path) == after[path])
            if 0 < restored < len(rewritten):
                middle += 1
            # An undo killed after its last area is done leaves nothing to
            # undo, which the second one says.
            finished = not run_folders(round_home)
            code = crashbase.run(veldran, round_home, ["/UNDO"])
            if code != (9 if finished else 0):
                with open(round_home + ".out", "rb") as f:
                    said = [line for line in f.read().decode("latin-1").splitlines()
                            if line.startswith("veldran:")]
                failures.append(f"kill {kill}: the second undo ended with exit code {code}: "
                                f"{said[-3:]}")
            final = crashbase.message_files(round_home)
            differing = [path for path in original if final.get(path) != after[path]]
            if broken or differing:
                failures.append(f"kill {kill}: {len(broken)} files not whole at the kill, "
                                f"{len(differing)} differing after the second undo, "
                                f"e.g. {(broken + differing)[:3]}")
            if pointers(round_home) != original_pointers:
                failures.append(f"kill {kill}: pointers not put back")
            if run_folders(round_home) or crashbase.other_files(round_home):
                failures.append(f"kill {kill}: left {run_folders(round_home)[:2]} "
                                f"{crashbase.other_files(round_home)[:2]}")
        print(f"{args.kills} kills, {middle} in the middle of the undo")
        if middle < MIDDLE_KILLS_MIN:
            failures.append(f"only {middle} kills came in the middle of the undo")
        for failure in failures:
            print("FAIL " + failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
