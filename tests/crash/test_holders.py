#!/usr/bin/env python3
"""Board nodes that hold message files open during a trimming run lose
nothing.

Three cases on copies of a base of a thousand message files, half of which
need trimming:

1. Writers: several board nodes, each in a process of its own, write
   messages of a few lines to message files during runs: a node opens a file
   for appending, writes its lines one write each with 1 to 20 ms between
   them, and only then closes it. A third of the messages go to the file
   being rewritten at that moment, as far as the node can tell (the message
   file of the newest work file), a third to the file whose new text is to
   take its name next (the oldest work file), so that nodes open files while
   their names move, and the rest to random files. Each run must end with
   exit code 0; a second run without the nodes then trims what the first left
   for later. Afterwards every line the nodes wrote must be in its file
   exactly once, each node's lines in the order it wrote them, and each file
   without them as the unfaulted run left it.
2. A node that holds one file needing trimming open through a whole run: the
   run leaves that file as it was, names it on standard error, ends with exit
   code 0, and the next run, once the node has closed it, trims it.
3. Runs where leases are refused: a run that neither owns the message files
   nor may lease files (only where the test runs as root), and a run whose
   file system has no leases (the fault shim of tests/faults, named by
   VELDRAN_FAULTSHIM, fails them with EINVAL): the run says so once on
   standard error and trims the base as the unfaulted run does.

    python3 tests/crash/test_holders.py path/to/veldran [--files N] [--runs N]
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashbase  # noqa: E402
from test_writer import RewriteFinder  # noqa: E402

BASE_SEED = 1997
NODES = 8
LINES_PER_MESSAGE = 5
GAP_MS = (1, 20)
WRITER_LIMIT_S = 300
HELD = re.compile(rb"Node (\d+) line (\d+)\r\n")


def next_to_take_name(finder):
    """The message file of the oldest work file in the directory where the
    finder last found one."""
    directory = finder.directories[finder.current]
    oldest, oldest_ns = None, None
    try:
        for entry in os.scandir(os.path.join(finder.home, directory)):
            if not entry.name.upper().endswith(".MES"):
                changed_ns = entry.stat().st_ctime_ns
                if oldest_ns is None or changed_ns < oldest_ns:
                    oldest, oldest_ns = entry.name, changed_ns
    except FileNotFoundError:
        pass
    return None if oldest is None else crashbase.message_file_of(os.path.join(directory, oldest))


def node(home, record, number, seed):
    """One board node: writes messages until SIGTERM, then writes the record
    of its lines (file and line number, in the order written) as JSON."""
    rng = random.Random(seed)
    paths = sorted(crashbase.message_files(home))
    finder = RewriteFinder(home)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    written, missed, messages = [], 0, 0
    line = 0
    print("ready", flush=True)
    deadline = time.monotonic() + WRITER_LIMIT_S
    while not stop and time.monotonic() < deadline:
        messages += 1
        kind = messages % 3
        path = finder.find() if kind == 0 else next_to_take_name(finder) if kind == 1 else None
        path = path or rng.choice(paths)
        try:
            fd = os.open(os.path.join(home, path), os.O_WRONLY | os.O_APPEND)
        except FileNotFoundError:
            missed += 1
            continue
        try:
            for _ in range(LINES_PER_MESSAGE):
                line += 1
                data = b"Node %d line %d\r\n" % (number, line)
                if os.write(fd, data) != len(data):
                    raise RuntimeError(f"short write to {path}")
                written.append((path, line))
                time.sleep(rng.uniform(*GAP_MS) / 1000)
        finally:
            os.close(fd)
    with open(record, "w") as f:
        json.dump({"written": written, "missed": missed}, f)


def check(home, unfaulted, written):
    """The faults: (lines lost or there twice, files whose lines of one node
    are out of order, files differing beside the nodes' lines, notes)."""
    lost = reordered = differing = 0
    notes = []
    final = crashbase.message_files(home)
    for path, expected in unfaulted.items():
        lines = final.get(path, b"").splitlines(keepends=True)
        found = {}
        for match in map(HELD.fullmatch, lines):
            if match:
                found.setdefault(int(match.group(1)), []).append(int(match.group(2)))
        for number, by_path in written.items():
            wanted = by_path.get(path, [])
            got = found.get(number, [])
            if sorted(got) != sorted(wanted):
                missing = set(wanted) - set(got)
                lost += len(missing) or 1
                if len(notes) < 5:
                    notes.append(f"{path}: node {number} wrote {len(wanted)} lines, "
                                 f"{len(missing)} missing, found {len(got)}")
            elif got != wanted:
                reordered += 1
                if len(notes) < 5:
                    notes.append(f"{path}: node {number}'s lines out of order")
        rest = b"".join(line for line in lines if not HELD.fullmatch(line))
        if rest != expected:
            differing += 1
            if len(notes) < 5:
                notes.append(f"{path}: the text beside the nodes' lines differs")
    return lost, reordered, differing, notes


def output_of(home):
    with open(os.path.join(os.path.dirname(home), os.path.basename(home) + ".out"), "rb") as f:
        return f.read().decode("utf-8", "replace")


def writers_case(veldran, base, work, unfaulted, runs, rng):
    """Case 1; returns the number of failed runs."""
    home = os.path.join(work, "home")
    failed = 0
    for run_number in range(1, runs + 1):
        crashbase.copy_home(base, home)
        nodes = []
        for number in range(1, NODES + 1):
            record = os.path.join(work, f"node{number}.json")
            proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), veldran,
                                     "--node", home, record, str(number),
                                     str(rng.randrange(1 << 31))],
                                    stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            nodes.append((number, record, proc))
        try:
            for _, _, proc in nodes:
                if proc.stdout.readline() != b"ready\n":
                    raise SystemExit("a node did not start")
            code = crashbase.run(veldran, home)
        finally:
            for _, _, proc in nodes:
                proc.send_signal(signal.SIGTERM)
            for _, _, proc in nodes:
                proc.wait()
        said = output_of(home)
        left = said.count("in use by another program")
        again = crashbase.run(veldran, home)
        written = {}
        total = 0
        for number, record, _ in nodes:
            with open(record) as f:
                lines = json.load(f)["written"]
            total += len(lines)
            for path, line in lines:
                written.setdefault(number, {}).setdefault(path, []).append(line)
        lost, reordered, differing, notes = check(home, unfaulted, written)
        leftovers = crashbase.other_files(home)
        print(f"run {run_number}: {total} lines written by {NODES} nodes, exit codes {code} "
              f"and {again}, {left} files left for the next run: {lost} lost, {reordered} "
              f"out of order, {differing} differing otherwise, {len(leftovers)} work files left")
        for note in notes:
            print(f"  {note}")
        if code != 0 or again != 0:
            print("  " + said.strip().replace("\n", "\n  ")[:2000])
        failed += bool(code or again or lost or reordered or differing or leftovers)
    return failed


def held_through_run_case(veldran, base, work, unfaulted):
    """Case 2; returns the number of faults."""
    home = os.path.join(work, "held")
    crashbase.copy_home(base, home)
    original = crashbase.message_files(home)
    # The first file that the unfaulted run rewrote.
    path = next(p for p in sorted(original) if unfaulted[p] != original[p])
    fd = os.open(os.path.join(home, path), os.O_WRONLY | os.O_APPEND)
    try:
        code = crashbase.run(veldran, home)
        held = crashbase.message_files(home)[path]
        said = output_of(home)
    finally:
        os.close(fd)
    again = crashbase.run(veldran, home)
    final = crashbase.message_files(home)
    faults = []
    if code != 0:
        faults.append(f"the run ended with exit code {code}")
    if held != original[path]:
        faults.append("the file held open was changed")
    if os.path.basename(path) not in said or "in use by another program" not in said:
        faults.append(f"the run did not name the file held open: {said.strip()[:500]}")
    if again != 0 or final != unfaulted:
        faults.append(f"the next run (exit code {again}) did not trim as the unfaulted run: "
                      f"{sum(final.get(p) != d for p, d in unfaulted.items())} files differ")
    print(f"a file held open through a run ({path}): "
          + ("; ".join(faults) if faults else "left as it was, named, trimmed by the next run"))
    return len(faults)


def refused_run(veldran, home, reason, command=(), env_extra=None):
    """Runs on the home where leases are refused; returns the faults."""
    env = dict(os.environ, GTPATH=home, **(env_extra or {}))
    env.pop("TERM", None)
    proc = subprocess.run([*command, veldran], cwd=home, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True)
    said = (proc.stdout + proc.stderr).decode("utf-8", "replace")
    faults = []
    if proc.returncode != 0:
        faults.append(f"exit code {proc.returncode}: {said.strip()[:500]}")
    if said.count("refuses leases") != 1 or reason not in said:
        faults.append(f"the refusal ({reason}) is not said exactly once: {said.strip()[:500]}")
    return faults


def refused_case(veldran, base, work, unfaulted):
    """Case 3; returns the number of faults."""
    faults = 0
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or setpriv is None:
        print("leases refused to a user who may not lease: skipped (needs root and setpriv)")
    else:
        home = os.path.join(work, "refused")
        crashbase.copy_home(base, home)
        for dirpath, dirnames, filenames in os.walk(home):
            os.chmod(dirpath, 0o777)
            for name in filenames:
                os.chmod(os.path.join(dirpath, name), 0o666)
        os.chmod(work, 0o755)
        found = refused_run(veldran, home, "Permission denied",
                            [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                             "--inh-caps=-all", "--bounding-set=-all"])
        found += check_trimmed(home, unfaulted)
        print("leases refused to a user who may not lease: " +
              ("; ".join(found) if found else "said once, trimmed as the unfaulted run"))
        faults += len(found)
    shim = os.environ.get("VELDRAN_FAULTSHIM")
    if not shim or not os.path.exists(shim):
        print("leases refused by the file system: skipped (no fault shim in VELDRAN_FAULTSHIM)")
        return faults
    home = os.path.join(work, "noleases")
    crashbase.copy_home(base, home)
    record = os.path.join(work, "faults.log")
    asan = (os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    found = refused_run(veldran, home, "Invalid argument",
                        env_extra=dict(LD_PRELOAD=shim, VELDRAN_FAULTS="lease:EINVAL:GTMSGS",
                                       VELDRAN_FAULTS_LOG=record, ASAN_OPTIONS=asan))
    if not os.path.exists(record) or "lease EINVAL" not in open(record).read():
        found.append("the shim never refused a lease")
    found += check_trimmed(home, unfaulted)
    print("leases refused by the file system: " +
          ("; ".join(found) if found else "said once, trimmed as the unfaulted run"))
    return faults + len(found)


def check_trimmed(home, unfaulted):
    final = crashbase.message_files(home)
    if final == unfaulted:
        return []
    return [f"{sum(final.get(p) != d for p, d in unfaulted.items())} files differ from the "
            "unfaulted run"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("veldran")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--node", nargs=4, metavar=("HOME", "RECORD", "NUMBER", "SEED"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.node:
        node(args.node[0], args.node[1], int(args.node[2]), int(args.node[3]))
        return 0
    veldran = os.path.abspath(args.veldran)
    rng = crashbase.seeded()
    work = crashbase.work_directory()
    try:
        base = os.path.join(work, "base")
        crashbase.make_base(base, args.files, 0.5, BASE_SEED)
        unfaulted, _ = crashbase.unfaulted_result(veldran, base, work)
        failed = writers_case(veldran, base, work, unfaulted, args.runs, rng)
        faults = held_through_run_case(veldran, base, work, unfaulted)
        refused = refused_case(veldran, base, work, unfaulted)
        if failed or faults or refused:
            print(f"FAILED: {failed} of {args.runs} runs with writers lost or changed text; "
                  f"{faults} faults with a file held through a run; {refused} with leases "
                  "refused")
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
