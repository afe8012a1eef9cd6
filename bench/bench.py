#!/usr/bin/env python3
"""Measures a trimming run side by side with what it competes against.

Everything is measured in one run on the same machine, and reported as
ratios: the two floors of bench/floors.c (the bare read pass: open, read whole
and close every message file; the bare serial crash-safe rewrite of every
message file), `cat` of every message file, `cp -r` of the base, `cp -r`
followed by `sync`, a `sed -i` script deleting the lines that begin with a
default search text (what a sysop would write by hand), and veldran on a
fresh copy of each base, without a terminal and through a pseudo-terminal.
The floors run on a fresh copy of each base too, as veldran does.
The parallel floors (the same work on 1, 2, 4 and all usable threads, each
taking whole batches with a trimming run's protocol) tell how near the run
comes to what the machine can do; veldran's time is given with its CPU time
(user + sys) beside it. On the bases of 10,000 files veldran also runs on one
core (taskset -c 0), measured against the serial floors.
Each base's first veldran run is checked: it must rewrite exactly the files
the generator made to need trimming (none of the "none" base), lose no
message file and leave no work file. Two reference times show what a durable
rewrite pays beyond cp -r: bringing a copy to the disk (cp -r then sync), and
deleting files that are on the disk (rm -rf of a synced copy).
"""

import argparse
import hashlib
import os
import pty
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import genbase  # noqa: E402  (the bases' own constants)


PEAK_FILE = None


def measured(cmd):
    """The command run under /usr/bin/time, which reports the peak resident
    size of the command itself (the rusage of a child forked straight from
    Python would count Python's own pages from before the exec)."""
    return ["/usr/bin/time", "-f", "%M %U %S", "-o", PEAK_FILE] + list(cmd)


def peak_kib():
    with open(PEAK_FILE) as f:
        return int(f.read().split()[-3])


def cpu_seconds():
    """The user and system time of the command last measured."""
    with open(PEAK_FILE) as f:
        fields = f.read().split()
    return float(fields[-2]) + float(fields[-1])


LAST_CPU = [0.0]


def run_timed(cmd, cwd=None, env=None, stdout=subprocess.DEVNULL):
    """Runs a command, returns (seconds, peak resident KiB); its CPU time is
    left in LAST_CPU."""
    start = time.perf_counter()
    proc = subprocess.run(measured(cmd), cwd=cwd, env=env, stdout=stdout,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        told = proc.stderr.decode(errors="replace")[-2000:]
        raise RuntimeError(f"{cmd} in {cwd} ended with {proc.returncode}:\n{told}")
    LAST_CPU[0] = cpu_seconds()
    return seconds, peak_kib()


def run_in_pty(argv, cwd, env, keys=(), rows=25, cols=80):
    """Runs a program on a pseudo-terminal; returns (seconds, peak KiB, bytes
    the program wrote to the terminal)."""
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        cmd = measured(argv)
        os.execve(cmd[0], cmd, env)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    total = 0
    while True:
        try:
            ready, _, _ = select.select([fd], [], [], 1.0)
        except InterruptedError:
            continue
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            total += len(data)
    os.waitpid(pid, 0)
    os.close(fd)
    return time.perf_counter() - start, peak_kib(), total


def editor_down_bytes(veldran, home):
    """Bytes written to the terminal by one Down key in the search-list
    editor."""
    env = dict(os.environ, GTPATH=home, TERM="xterm-256color")
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(veldran, [veldran, "/CONFIG"], env)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def drain(quiet=0.4):
        got = 0
        while True:
            ready, _, _ = select.select([fd], [], [], quiet)
            if not ready:
                return got
            try:
                data = os.read(fd, 65536)
            except OSError:
                return got
            if not data:
                return got
            got += len(data)

    drain(1.0)
    os.write(fd, b"\x1b[13~")  # F3: the search-list editor
    drain()
    os.write(fd, b"\x1b[B")    # Down
    down = drain()
    for key in (b"\x1b", b"\x1b", b"n"):
        time.sleep(0.2)
        os.write(fd, key)
        drain(0.3)
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    return down


def message_files(base):
    for dirpath, _, names in os.walk(base):
        for name in names:
            if name.upper().endswith(".MES"):
                yield os.path.join(dirpath, name)


def snapshot(base):
    """Identity of every message file and the work files present, to tell
    afterwards which files a run rewrote."""
    files, work = {}, []
    for dirpath, _, names in os.walk(base):
        for name in names:
            path = os.path.join(dirpath, name)
            upper = name.upper()
            if upper.endswith(".MES"):
                st = os.stat(path)
                files[path] = (st.st_ino, st.st_mtime_ns, st.st_size)
            elif upper.endswith(".$H$"):
                work.append(path)
    return files, work


def check_run(base, before, label):
    """A run must rewrite exactly the files that need trimming, lose none and
    leave no work file behind; returns the number of files rewritten."""
    after, work = snapshot(base)
    if work:
        raise RuntimeError(f"{label}: work files left behind: {work[:3]}")
    missing = set(before) - set(after)
    if missing:
        raise RuntimeError(f"{label}: message files lost: {sorted(missing)[:3]}")
    rewritten = sum(1 for path, ident in before.items() if after[path] != ident)
    with open(os.path.join(base, genbase.NEEDING_TRIM_FILE)) as f:
        expected = int(f.read())
    if rewritten != expected:
        raise RuntimeError(f"{label}: {rewritten} files rewritten, {expected} need trimming")
    return rewritten


def sed_script(path, texts):
    """A sed script deleting every line that begins with one of the texts."""
    with open(path, "wb") as f:
        for text in texts:
            escaped = re.sub(rb"([\\/.*\[\]^$])", rb"\\\1", text)
            f.write(b"/^" + escaped + b"/d\n")


def default_texts(config):
    data = open(config, "rb").read()
    texts = []
    for offset in range(9, len(data) - 147, 148):
        text = data[offset:offset + 74].split(b"\0")[0].rstrip(b" ")
        if text:
            texts.append(text)
    return texts


def fresh_copy(base, copy):
    if os.path.exists(copy):
        shutil.rmtree(copy)
    subprocess.run(["cp", "-r", base, copy], check=True)
    subprocess.run(["sync"], check=True)


def base_stamp(preset, share):
    """What a base was made from: a changed generator makes the bases anew."""
    digest = hashlib.sha256(open(os.path.join(HERE, "genbase.py"), "rb").read())
    return f"{digest.hexdigest()} {preset} {share}\n"


def make_base(base, preset, share, config):
    stamp = os.path.join(base, ".made")
    wanted = base_stamp(preset, share)
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    subprocess.run([sys.executable, os.path.join(HERE, "genbase.py"), base,
                    "--preset", preset, "--trim-share", str(share),
                    "--config", config], check=True)
    with open(stamp, "w") as f:
        f.write(wanted)


def median(values):
    return statistics.median(values)


def built_floors(work):
    """bench/floors.c compiled into the work directory."""
    binary = os.path.join(work, "floors")
    source = os.path.join(HERE, "floors.c")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        subprocess.run(["cc", "-O2", "-pthread", "-o", binary, source], check=True)
    return binary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--veldran", required=True)
    parser.add_argument("--floors", help="the floors program (built from bench/floors.c if not given)")
    parser.add_argument("--work", default=os.path.join(ROOT, "scratch", "bench"))
    parser.add_argument("--presets", default="small")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true",
                        help="only the floors and veldran without a terminal: no sed -i, no "
                        "pseudo-terminal, the other references once")
    parser.add_argument("--baseline", help="another veldran, run interleaved with the one measured "
                        "on every base; its time is given beside")
    args = parser.parse_args()
    usable = len(os.sched_getaffinity(0))
    thread_counts = sorted({1, 2, 4, usable})
    one_core = shutil.which("taskset") is not None

    veldran = os.path.abspath(args.veldran)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    floors = os.path.abspath(args.floors) if args.floors else built_floors(args.work)
    config = os.path.join(ROOT, "sample", "TANDRIX", "VELDRAN.CNF")
    global PEAK_FILE
    PEAK_FILE = os.path.join(args.work, "peak.txt")
    texts = default_texts(config)
    script = os.path.join(args.work, "trim.sed")
    sed_script(script, texts)

    rows = []
    keep_rows = []
    for preset in args.presets.split(","):
        bases = {}
        for share, label in ((0.0, "none"), (0.1, "10 %"), (1.0, "all")):
            base = os.path.join(args.work, f"{preset}-{int(share * 100)}")
            make_base(base, preset, share, config)
            bases[label] = base
        base0 = bases["none"]
        files = list(message_files(base0))
        size = sum(os.path.getsize(f) for f in files)
        large = preset == "large"
        runs = max(3, args.runs // 2) if large else args.runs
        # sed takes about forty times as long as veldran: fewer runs of it.
        sed_runs = 1 if large else min(runs, 3)
        reference_runs = 1 if args.quick else runs

        def timed(make_cmd, prepare=None, count=runs):
            times, peaks = [], []
            for _ in range(count):
                if prepare:
                    prepare()
                t, peak = run_timed(make_cmd())
                times.append(t)
                peaks.append(peak)
            return median(times), max(peaks)

        def veldran_runs(binaries, base, env, label, prefix=()):
            """For each binary, run in turn with the others: medians of wall
            and CPU time, the peak, and the files its first run rewrote
            (checked)."""
            measured_runs = [([], [], [], [None]) for _ in binaries]
            for _ in range(runs):
                for binary, (times, cpus, peaks, rewritten) in zip(binaries, measured_runs):
                    fresh_copy(base, copy)
                    before = snapshot(copy)[0] if rewritten[0] is None else None
                    with open(out, "wb") as f:
                        t, peak = run_timed(list(prefix) + [binary], cwd=copy, env=env,
                                            stdout=f)
                    if before is not None:
                        rewritten[0] = check_run(copy, before, f"{preset} {label}")
                    times.append(t)
                    cpus.append(LAST_CPU[0])
                    peaks.append(peak)
            return [(median(times), median(cpus), max(peaks), rewritten[0])
                    for times, cpus, peaks, rewritten in measured_runs]

        listing = os.path.join(args.work, "files.txt")
        with open(listing, "w") as f:
            f.write("\0".join(files))
        cat_cmd = f"xargs -0 -a {listing} cat > /dev/null"
        run_timed(["sh", "-c", cat_cmd])  # warm the page cache
        t_cat, _ = timed(lambda: ["sh", "-c", cat_cmd], count=reference_runs)

        copy = os.path.join(args.work, "copy")
        t_cp, _ = timed(lambda: ["cp", "-r", base0, copy],
                        prepare=lambda: shutil.rmtree(copy, ignore_errors=True),
                        count=reference_runs)
        # What the durable rewrite pays beyond the write limit: bringing a
        # copy to the disk, and deleting files that are on the disk.
        t_cp_sync, _ = timed(lambda: ["sh", "-c", f"cp -r {base0} {copy} && sync"],
                             prepare=lambda: (shutil.rmtree(copy, ignore_errors=True),
                                              subprocess.run(["sync"], check=True)),
                             count=reference_runs)
        t_rm, _ = timed(lambda: ["rm", "-rf", copy], prepare=lambda: fresh_copy(base0, copy),
                        count=reference_runs)

        def sed_cmd():
            return ["sh", "-c", f"cd {copy} && find . -name '*.MES' -print0 | "
                                f"LC_ALL=C xargs -0 sed -i -f {script}"]

        results = {}
        extra = {}
        for label, base in bases.items():
            env = dict(os.environ, GTPATH=copy)
            env.pop("TERM", None)
            out = os.path.join(args.work, "stdout.txt")
            t_sed = float("nan")
            if not args.quick:
                t_sed, _ = timed(sed_cmd, prepare=lambda: fresh_copy(base, copy), count=sed_runs)
            t_read, _ = timed(lambda: [floors, "read", copy], prepare=lambda: fresh_copy(base, copy))
            t_rewrite, _ = timed(lambda: [floors, "rewrite", copy],
                                 prepare=lambda: fresh_copy(base, copy))

            parallel = {}
            for kind in ("pread", "prewrite"):
                for threads in thread_counts:
                    parallel[kind, threads], _ = timed(
                        lambda: [floors, kind, copy, str(threads)],
                        prepare=lambda: fresh_copy(base, copy))
            measured_binaries = veldran_runs([veldran] + ([baseline] if baseline else []), base,
                                             env, label)
            t_veldran, cpu, peak, rewritten = measured_binaries[0]
            peaks = [peak]
            t_base = cpu_base = None
            if baseline:
                t_base, cpu_base, _, _ = measured_binaries[1]
            t_one = t_one_floor = None
            if one_core and preset in ("tiny", "small"):
                t_one, _, _, _ = veldran_runs([veldran], base, env, label,
                                              ("taskset", "-c", "0"))[0]
                # The serial floor on the same one core: the kernel's share
                # of the work then stays on that core too.
                floor_kind = "rewrite" if label == "all" else "read"
                t_one_floor, _ = timed(lambda: ["taskset", "-c", "0", floors, floor_kind, copy],
                                       prepare=lambda: fresh_copy(base, copy))
            extra[label] = (parallel, cpu, t_base, cpu_base, t_one, t_one_floor)
            pty_times, pty_bytes = [], [0]
            for _ in range(0 if args.quick else max(1, runs // 2)):
                fresh_copy(base, copy)
                t, peak, written = run_in_pty([veldran], copy,
                                              dict(env, TERM="xterm-256color"))
                pty_times.append(t)
                pty_bytes.append(written)
                peaks.append(peak)
            results[label] = (rewritten, t_read, t_rewrite, t_sed, t_veldran,
                              median(pty_times) if pty_times else float("nan"), max(peaks),
                              max(pty_bytes))
            if label == "all":
                # What keeping the originals costs where every file is
                # rewritten (a first run that keeps: nothing to prune).
                keep_times = []
                for _ in range(runs):
                    fresh_copy(base, copy)
                    with open(out, "wb") as f:
                        t, _ = run_timed([veldran, "/KEEP:1"], cwd=copy, env=env, stdout=f)
                    keep_times.append(t)
                keep_cost = (t_veldran, median(keep_times))
        shutil.rmtree(copy, ignore_errors=True)

        down = editor_down_bytes(veldran, bases["none"] + "/")
        rows.append((preset, len(files), size, t_cat, t_cp, t_cp_sync, t_rm, results, down, extra))
        keep_rows.append((preset, keep_cost))

    print()
    print("| base | files | MiB | trim | rewritten | read floor s | rewrite floor s | cat s "
          "| cp -r s | cp -r + sync s | sed -i s | veldran s | pty s | x read floor "
          "| x rewrite floor | x cat | x cp -r | x cp -r + sync | sed / veldran | peak MiB "
          "| tty KiB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for preset, nfiles, size, t_cat, t_cp, t_cp_sync, _, results, _, _ in rows:
        for label, result in results.items():
            rewritten, t_read, t_rewrite, t_sed, t, t_pty, peak, written = result
            print(f"| {preset} | {nfiles} | {size / 2**20:.0f} | {label} | {rewritten} | "
                  f"{t_read:.3f} | {t_rewrite:.3f} | {t_cat:.3f} | {t_cp:.3f} | "
                  f"{t_cp_sync:.3f} | {t_sed:.3f} | {t:.3f} | {t_pty:.3f} | "
                  f"{t / t_read:.2f} | {t / t_rewrite:.2f} | {t / t_cat:.2f} | {t / t_cp:.2f} | "
                  f"{t / t_cp_sync:.2f} | {t_sed / t:.1f} | {peak / 1024:.1f} | "
                  f"{written / 1024:.0f} |")
    print()
    for preset, _, _, _, t_cp, t_cp_sync, t_rm, _, down, _ in rows:
        print(f"{preset}: one Down key in the editor writes {down} bytes; "
              f"cp -r then sync {t_cp_sync:.3f} s ({t_cp_sync / t_cp:.2f} x cp -r); "
              f"rm -rf of a copy on the disk {t_rm:.3f} s ({t_rm / t_cp:.2f} x cp -r)")
    for preset, (t_plain, t_keep) in keep_rows:
        print(f"{preset}: every file rewritten, /KEEP:1 {t_keep:.3f} s against {t_plain:.3f} s "
              f"without it ({t_keep / t_plain:.2f} x)")
    # The parallel floors: the one veldran is measured against is the read
    # floor where nothing or a tenth is trimmed, the rewrite floor where every
    # file is rewritten.
    print()
    columns = " | ".join(f"{kind} {n} s" for kind in ("read", "rewrite") for n in thread_counts)
    print(f"| base | trim | {columns} | veldran s | cpu s | x best floor | one core s "
          f"| one core floor s | one core x serial floor | baseline s | baseline cpu s "
          f"| x baseline |")
    print("|---|---|" + "---|" * (2 * len(thread_counts)) + "---|---|---|---|---|---|---|---|---|")
    for preset, _, _, _, _, _, _, results, _, extra in rows:
        for label, result in results.items():
            rewritten, t_read, t_rewrite, _, t, _, _, _ = result
            parallel, cpu, t_base, cpu_base, t_one, t_one_floor = extra[label]
            kind = "prewrite" if label == "all" else "pread"
            best = min(parallel[kind, n] for n in thread_counts)
            floors_text = " | ".join(f"{parallel[k, n]:.3f}" for k in ("pread", "prewrite")
                                     for n in thread_counts)
            one = f"{t_one:.3f} | {t_one_floor:.3f} | {t_one / t_one_floor:.2f}" if t_one \
                else "- | - | -"
            base_text = (f"{t_base:.3f} | {cpu_base:.3f} | {t / t_base:.2f}" if t_base
                         else "- | - | -")
            print(f"| {preset} | {label} | {floors_text} | {t:.3f} | {cpu:.3f} | {t / best:.2f} "
                  f"| {one} | {base_text} |")
    print()
    print("Targets: nothing to trim <= 1.5 x the best parallel read floor; every file rewritten "
          "<= 1.1 x the best parallel rewrite floor (many small areas <= 1.5 x, large files "
          "<= 1.2 x); one core <= 1.2 x the serial floors; 10 % to trim <= 1.0 x cp -r + sync; "
          ">= 5 x faster than sed -i; peak < 8 MiB (large files: < 4 x the largest); terminal "
          "output a few hundred KiB; one Down < 400 bytes.")


if __name__ == "__main__":
    main()
