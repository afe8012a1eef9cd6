"""What the crash and concurrency tests share: a GT home made by the
benchmark's generator, runs of the real binary without a terminal, and the
message files of a home read back for comparison.

A trimming run is started as cron would start it: GTPATH set, the GT home as
the current directory (the generated area directory names its areas by
relative paths), no standard input, standard output to a file.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("VELDRAN_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENBASE = os.path.join(SOURCE_DIR, "bench", "genbase.py")
CONFIG = os.path.join(SOURCE_DIR, "sample", "TANDRIX", "VELDRAN.CNF")

# Lines a board writes that no default search text, blank-line limit or
# origin limit touches.
BOARD_TEXT = ["Board node {n}: a new message arrives while the base is trimmed.",
              "It has a few lines of text,",
              "none of which a trimming run removes.",
              "Regards, Node {n}"]


def make_base(home, files, trim_share, seed, preset="small"):
    """A GT home of that many message files, the given share of which need
    trimming, with the default configuration: files of a few kilobytes, 250
    per area, or with the preset "big" files of 100 KB to 1 MB, 50 per area."""
    subprocess.run([sys.executable, GENBASE, home, "--preset", preset, "--files", str(files),
                    "--trim-share", str(trim_share), "--seed", str(seed), "--config", CONFIG],
                   check=True)


def copy_home(source, target):
    if os.path.exists(target):
        shutil.rmtree(target)
    shutil.copytree(source, target)


def start_run(veldran, home, args=()):
    """Starts a trimming run on a home; returns the process."""
    env = dict(os.environ, GTPATH=home)
    env.pop("TERM", None)
    out = open(os.path.join(os.path.dirname(home), os.path.basename(home) + ".out"), "wb")
    proc = subprocess.Popen([veldran, *args], cwd=home, env=env, stdin=subprocess.DEVNULL,
                            stdout=out, stderr=subprocess.STDOUT)
    out.close()
    return proc


def run(veldran, home, args=()):
    """Runs a trimming run to its end; returns its exit code."""
    return start_run(veldran, home, args).wait()


def message_directories(home):
    """Every area's GTMSGS directory, relative to the home."""
    found = []
    for dirpath, _, _ in os.walk(home):
        if os.path.basename(dirpath).upper() == "GTMSGS":
            found.append(os.path.relpath(dirpath, home))
    return sorted(found)


def message_files(home):
    """Relative path of each message file to its bytes. Only message files:
    the pointer files, the log and the lock file are not compared, since the
    message text is what a run must get right."""
    files = {}
    for directory in message_directories(home):
        for name in os.listdir(os.path.join(home, directory)):
            if name.upper().endswith(".MES"):
                path = os.path.join(directory, name)
                with open(os.path.join(home, path), "rb") as f:
                    files[path] = f.read()
    return files


def other_files(home):
    """Whatever stands in a GTMSGS directory beside the message files: work
    files of a rewrite, whatever their names."""
    found = []
    for directory in message_directories(home):
        for name in os.listdir(os.path.join(home, directory)):
            if not name.upper().endswith(".MES"):
                found.append(os.path.join(directory, name))
    return sorted(found)


def message_file_of(work_path):
    """The message file a work file belongs to: same directory and base
    name."""
    directory, name = os.path.split(work_path)
    return os.path.join(directory, name.split(".")[0] + ".MES")


def board_message(rng, node):
    """A new message as the board appends it: its separator line and a few
    text lines, with CR LF."""
    lines = [b"\x18SOM%d" % rng.randrange(10)]
    lines += [line.format(n=node).encode() for line in BOARD_TEXT[:rng.randint(2, 4)]]
    return b"".join(line + b"\r\n" for line in lines)


def append_bytes(path, data, create=False):
    """Appends as a board node does: open for appending, one write, close.
    Returns False when the file could not be opened."""
    flags = os.O_WRONLY | os.O_APPEND | (os.O_CREAT if create else 0)
    try:
        fd = os.open(path, flags, 0o644)
    except FileNotFoundError:
        return False
    try:
        written = os.write(fd, data)
    finally:
        os.close(fd)
    if written != len(data):
        raise RuntimeError(f"short append to {path}")
    return True


def unfaulted_result(veldran, base, work):
    """Runs once on a copy of the base without any fault and returns the
    message files afterwards and the run's duration in seconds. Checks the
    assumption the comparisons rest on: trimming the result again, every
    file read (/RESET), changes no message file, so it does not matter from
    which pointer a later run starts."""
    reference = os.path.join(work, "unfaulted")
    copy_home(base, reference)
    start = time.monotonic()
    code = run(veldran, reference)
    duration = time.monotonic() - start
    if code != 0:
        raise SystemExit(f"the unfaulted run ended with exit code {code}")
    result = message_files(reference)
    if other_files(reference):
        raise SystemExit(f"the unfaulted run left {other_files(reference)[:3]}")
    original = message_files(base)
    changed = sum(1 for path, data in original.items() if result.get(path) != data)
    if set(result) != set(original) or changed < len(original) // 4:
        raise SystemExit(f"the unfaulted run rewrote {changed} of {len(original)} files, "
                         f"{len(set(original) - set(result))} missing")

    again = os.path.join(work, "again")
    copy_home(reference, again)
    code = run(veldran, again, ["/RESET"])
    if code != 0:
        raise SystemExit(f"trimming the unfaulted result again ended with exit code {code}")
    retrimmed = message_files(again)
    differing = [path for path in result if retrimmed.get(path) != result[path]]
    if differing or set(retrimmed) != set(result):
        raise SystemExit(f"trimming is not idempotent on the trimmed text: {len(differing)} "
                         f"files changed when trimmed again, e.g. {differing[:3]}")
    shutil.rmtree(again)
    print(f"unfaulted run: {len(original)} message files, {changed} rewritten, "
          f"{duration:.2f} s; trimming the result again changes nothing")
    return result, duration


def work_directory():
    """A scratch directory in memory when the machine has /dev/shm: a process
    killed by a signal leaves the same files on any file system (its writes
    are in the kernel, not in the process), and the syncs of many runs then
    cost nothing."""
    shm = "/dev/shm"
    parent = shm if os.path.isdir(shm) and os.access(shm, os.W_OK) else None
    return tempfile.mkdtemp(prefix="veldran-crash-", dir=parent)


def seeded():
    """The random generator of a test's faults: the seed from
    VELDRAN_CRASH_SEED, else a new one, printed so that the same choices can
    be made again (the moments of the kills still vary with the machine)."""
    seed = int(os.environ.get("VELDRAN_CRASH_SEED", random.randrange(1 << 31)))
    print(f"seed {seed} (VELDRAN_CRASH_SEED)")
    return random.Random(seed)
