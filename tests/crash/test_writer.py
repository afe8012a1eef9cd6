#!/usr/bin/env python3
"""A board node appending to message files during a trimming run loses
nothing.

While a run trims a base of a few thousand message files, half of which need
trimming, a writer process appends a line "appended NNNNNN" (CR LF, nothing a
run removes) to a message file, pausing 0.2 ms between appends, each time
opening the file for appending, writing the line and closing it. Every other line goes to a
random message file; the others go to the file being rewritten at that
moment, as far as the writer can tell: the message file of the newest work
file (whatever its name) in the area directories, so that appends meet
rewrites far more often than chance would have them. Afterwards every line
the writer appended must be in its file exactly once, and the file without
them must be as the unfaulted run left it; no work file may be left.

The lines of a file are expected in the order they were written, and a line
out of order is reported, but it is no failure: a node that opened the
original just before its new text took the name and writes after the run's
last look at it writes to a file no longer under the name; the run adds that
line to the new file when it looks again, after the lines that other opens
added there meanwhile.

The same is done on a base of large message files (100 KB to 1 MB), which a
run reads and rewrites a piece at a time.

    python3 tests/crash/test_writer.py path/to/veldran [--files N] [--runs N]
        [--big-files N] [--big-runs N]
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashbase  # noqa: E402

BASE_SEED = 1996
INTERVAL_S = 0.0002
# The writer stops by itself after this long, should nobody stop it.
WRITER_LIMIT_S = 300
APPENDED = re.compile(rb"appended (\d+)\r\n")


class RewriteFinder:
    """Finds the message file most likely being rewritten: the one whose work
    file (any file in a GTMSGS directory that is not a message file) changed
    its name or was created last. Looks in the directory where it last found
    one first, then in the next ones."""

    def __init__(self, home):
        self.home = home
        self.directories = crashbase.message_directories(home)
        self.current = 0

    def find(self):
        for _ in range(len(self.directories)):
            directory = self.directories[self.current]
            newest, newest_ns = None, -1
            try:
                for entry in os.scandir(os.path.join(self.home, directory)):
                    if not entry.name.upper().endswith(".MES"):
                        changed_ns = entry.stat().st_ctime_ns
                        if changed_ns > newest_ns:
                            newest, newest_ns = entry.name, changed_ns
            except FileNotFoundError:
                pass  # a work file went while it was looked at
            if newest is not None:
                return crashbase.message_file_of(os.path.join(directory, newest))
            self.current = (self.current + 1) % len(self.directories)
        return None


def writer(home, record, seed):
    """The writer process: appends until SIGTERM, then writes the record of
    what it appended (file and number, in order) as JSON. A file found
    missing (between the steps of a rewrite) is passed over, as a board would
    try again later; the record counts those attempts."""
    import random
    rng = random.Random(seed)
    paths = sorted(crashbase.message_files(home))
    finder = RewriteFinder(home)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    appended, missed, at_rewrites = [], 0, 0
    print("ready", flush=True)
    number = 0
    deadline = time.monotonic() + WRITER_LIMIT_S
    while not stop and time.monotonic() < deadline:
        number += 1
        path = finder.find() if number % 2 == 0 else None
        at_rewrites += path is not None
        path = path or rng.choice(paths)
        if crashbase.append_bytes(os.path.join(home, path), b"appended %06d\r\n" % number):
            appended.append((path, number))
        else:
            missed += 1
        time.sleep(INTERVAL_S)
    with open(record, "w") as f:
        json.dump({"appended": appended, "missed": missed, "at_rewrites": at_rewrites}, f)


def check(home, unfaulted, appended):
    """The faults of one run: (appended lines lost or there twice, files
    whose other text differs, files whose appended lines are out of order,
    work files left, a few lines telling what went wrong in which file)."""
    by_file = {}
    for path, number in appended:
        by_file.setdefault(path, []).append(number)
    final = crashbase.message_files(home)
    lost = differing = reordered = 0
    notes = []
    for path, expected in unfaulted.items():
        data = final.get(path, b"")
        lines = data.splitlines(keepends=True)
        numbers = [int(m.group(1)) for m in map(APPENDED.fullmatch, lines) if m]
        wanted = by_file.get(path, [])
        if sorted(numbers) != sorted(wanted):
            found = set(numbers)
            missing = [n for n in wanted if n not in found]
            # Lines missing, or else there twice: one fault.
            lost += len(missing) or 1
            if len(notes) < 5:
                notes.append(f"{path}: appended {wanted}, found {numbers}")
        elif numbers != wanted:
            reordered += 1
            if len(notes) < 5:
                notes.append(f"{path}: out of order (no failure): appended {wanted}, "
                             f"found {numbers}")
        rest = b"".join(line for line in lines if not APPENDED.fullmatch(line))
        if rest != expected:
            differing += 1
            if len(notes) < 5:
                notes.append(f"{path}: the text beside the appended lines differs")
    return lost, differing, reordered, len(crashbase.other_files(home)), notes


def runs_with_writer(veldran, work, base, runs, rng, label):
    """Runs on fresh copies of a base while the writer appends; returns the
    totals and the number of runs that lost or changed text."""
    unfaulted, _ = crashbase.unfaulted_result(veldran, base, work)
    home = os.path.join(work, "home")
    record = os.path.join(work, "record.json")
    totals = {"appended": 0, "missed": 0, "lost": 0, "differing": 0, "left": 0}
    failed_runs = 0
    for number in range(1, runs + 1):
        crashbase.copy_home(base, home)
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), veldran,
                                 "--writer", home, record, str(rng.randrange(1 << 31))],
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            if proc.stdout.readline() != b"ready\n":
                raise SystemExit("the writer did not start")
            code = crashbase.run(veldran, home)
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait()
        if code != 0:
            raise SystemExit(f"{label} run {number} ended with exit code {code}")
        with open(record) as f:
            written = json.load(f)
        lost, differing, reordered, left, notes = check(home, unfaulted, written["appended"])
        print(f"{label} run {number}: {len(written['appended'])} lines appended, "
              f"{written['at_rewrites']} of them to a file with a work file beside it "
              f"({written['missed']} times the file was missing): {lost} lost, "
              f"{reordered} files out of order, "
              f"{differing} files differing otherwise, {left} work files left")
        for note in notes:
            print(f"  {note}")
        totals["appended"] += len(written["appended"])
        totals["missed"] += written["missed"]
        totals["lost"] += lost
        totals["differing"] += differing
        totals["left"] += left
        failed_runs += bool(lost or differing or left)
    return totals, failed_runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("veldran")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--big-files", type=int, default=60)
    parser.add_argument("--big-runs", type=int, default=4)
    parser.add_argument("--writer", nargs=3, metavar=("HOME", "RECORD", "SEED"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.writer:
        writer(args.writer[0], args.writer[1], int(args.writer[2]))
        return 0
    veldran = os.path.abspath(args.veldran)
    rng = crashbase.seeded()

    work = crashbase.work_directory()
    try:
        failed_runs = 0
        for label, preset, files, runs in (("small files", "small", args.files, args.runs),
                                           ("large files", "big", args.big_files,
                                            args.big_runs)):
            if runs == 0:
                continue
            base = os.path.join(work, "base")
            crashbase.make_base(base, files, 0.5, BASE_SEED, preset)
            totals, failed = runs_with_writer(veldran, work, base, runs, rng, label)
            print(f"{label}: appended lines: {totals['appended']}, lost: {totals['lost']}; "
                  f"files differing otherwise: {totals['differing']}; work files left: "
                  f"{totals['left']}; file missing at an append: {totals['missed']}")
            if failed:
                print(f"FAILED: {failed} of {runs} runs on {label} lost or changed text")
            failed_runs += failed
        return 1 if failed_runs else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
