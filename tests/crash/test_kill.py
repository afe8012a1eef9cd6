#!/usr/bin/env python3
"""A trimming run killed at random moments loses nothing.

Over and over, on a fresh copy of a base of a few thousand message files,
half of which need trimming: a run is started and killed with SIGKILL at a
random moment within the time a whole run takes; a stand-in for the board
then appends one new message to a few message files (among them those a
rewrite was cut short in, when the kill left work files); then a second run
goes to its end (no /RESET). Afterwards every appended message must stand,
unchanged, at the end of its file, every other byte of every message file
must be as the unfaulted run left it, and no work file may be left. Enough
of the kills must have come in the middle of a commit (work files on the
disk), or the test has not tested the commits.

The same is done on a base of large message files (100 KB to 1 MB), which a
run reads and rewrites a piece at a time.

    python3 tests/crash/test_kill.py path/to/veldran [--kills N] [--files N]
        [--big-kills N] [--big-files N]
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashbase  # noqa: E402

BASE_SEED = 1996
APPENDS_PER_KILL = 4


def choose_targets(rng, paths, work_files):
    """The files the board appends to: the message files of the work files
    the kill left (at most two), then random ones."""
    targets = []
    for work in rng.sample(work_files, min(2, len(work_files))):
        target = crashbase.message_file_of(work)
        if target in paths and target not in targets:
            targets.append(target)
    while len(targets) < APPENDS_PER_KILL:
        target = rng.choice(paths)
        if target not in targets:
            targets.append(target)
    return targets


def compare(final, unfaulted, appended, leftovers):
    """The faults of one round: (appended messages lost, other files or
    other text differing, work files left)."""
    lost = differing = 0
    for path, expected in unfaulted.items():
        data = final.get(path)
        message = appended.get(path)
        if message is None:
            differing += data != expected
        elif data != expected + message:
            if data is None or not data.endswith(message):
                lost += 1
            else:
                differing += 1
    differing += len(set(final) - set(unfaulted))
    return lost, differing, len(leftovers)


def kill_round(veldran, base, work, unfaulted, duration, number, seed):
    """One round on a fresh copy: start, kill, append, run again, compare.
    None when the run ended before the kill came."""
    rng = random.Random(seed)
    home = os.path.join(work, f"home{number}")
    crashbase.copy_home(base, home)
    try:
        proc = crashbase.start_run(veldran, home)
        time.sleep(rng.uniform(0, duration))
        if proc.poll() is not None:
            return None
        proc.kill()
        proc.wait()

        work_files = crashbase.other_files(home)
        appended = {}
        for index, target in enumerate(choose_targets(rng, sorted(unfaulted), work_files)):
            message = crashbase.board_message(rng, f"{number}.{index}")
            # The board writes its message whether or not a cut-short rewrite
            # left the file in place.
            crashbase.append_bytes(os.path.join(home, target), message, create=True)
            appended[target] = message

        code = crashbase.run(veldran, home)
        if code != 0:
            raise SystemExit(f"round {number}: the run after the kill ended with {code}")
        lost, differing, left = compare(crashbase.message_files(home), unfaulted, appended,
                                        crashbase.other_files(home))
        return {"round": number, "work": len(work_files), "appended": len(appended),
                "lost": lost, "differing": differing, "left": left}
    finally:
        shutil.rmtree(home, ignore_errors=True)
        if os.path.exists(home + ".out"):
            os.remove(home + ".out")


def kill_runs(veldran, work, base, kills_wanted, rng, label):
    """Kill rounds on copies of a base; returns how many of them failed."""
    unfaulted, duration = crashbase.unfaulted_result(veldran, base, work)

    # Rounds run a few at a time, each on its own copy; a round whose run
    # ended before its kill is tried again.
    workers = max(1, min(3, (os.cpu_count() or 2) // 2))
    results, finished_first, number = [], 0, 0
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        while len(results) < kills_wanted and finished_first < 5 * kills_wanted:
            wanted = kills_wanted - len(results)
            batch = [pool.submit(kill_round, veldran, base, work, unfaulted, duration,
                                 number + i + 1, rng.randrange(1 << 31))
                     for i in range(wanted)]
            number += wanted
            for future in batch:
                result = future.result()
                if result is None:
                    finished_first += 1
                else:
                    results.append(result)
    kills = len(results)
    totals = {key: sum(r[key] for r in results)
              for key in ("work", "appended", "lost", "differing", "left")}
    failed_rounds = [r for r in results if r["lost"] or r["differing"] or r["left"]]
    # Kills that came while rewrites were on their way to the disk: only
    # they test the commits (and the board's appends to a file whose
    # rewrite was cut short).
    mid_commit = sum(1 for r in results if r["work"] > 0)

    if kills < kills_wanted:
        raise SystemExit(f"{label}: only {kills} runs could be killed before they ended")
    print(f"{label}: {kills} runs killed ({finished_first} ended before their kill); "
          f"{mid_commit} of them left work files, {totals['work']} in all")
    print(f"{label}: appended messages: {totals['appended']}, lost: {totals['lost']}; "
          f"files differing otherwise: {totals['differing']}; "
          f"work files left after the second run: {totals['left']}")
    for r in failed_rounds[:10]:
        print(f"  round {r['round']}: {r['work']} work files after the kill; {r['lost']} "
              f"appended messages lost, {r['differing']} files differing, {r['left']} work "
              f"files left")
    if failed_rounds:
        print(f"FAILED: {len(failed_rounds)} of {kills} killed runs on {label} lost or "
              f"changed text")
        return 1
    if mid_commit < max(1, kills // 10):
        print(f"FAILED: only {mid_commit} of {kills} kills on {label} came while rewrites "
              f"were on their way to the disk; the kills missed the commits")
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("veldran")
    parser.add_argument("--kills", type=int, default=50)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--big-kills", type=int, default=15)
    parser.add_argument("--big-files", type=int, default=60)
    args = parser.parse_args()
    veldran = os.path.abspath(args.veldran)
    rng = crashbase.seeded()

    work = crashbase.work_directory()
    try:
        failed = 0
        for label, preset, files, kills in (("small files", "small", args.files, args.kills),
                                            ("large files", "big", args.big_files,
                                             args.big_kills)):
            if kills == 0:
                continue
            base = os.path.join(work, "base")
            crashbase.make_base(base, files, 0.5, BASE_SEED, preset)
            failed += kill_runs(veldran, work, base, kills, rng, label)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
